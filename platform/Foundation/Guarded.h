#pragma once

#include <mutex>
#include <utility>

namespace lumra {

// A record that several threads read and write field by field, each access under one lock.
//
//   Guarded<Facts> facts_;
//   std::string model() const { return facts_.get(&Facts::model); }
template <class T>
class Guarded {
 public:
  template <class Field>
  Field get(Field T::*field) const {
    std::lock_guard lock(mutex_);
    return value_.*field;
  }

  template <class Field, class V>
  void set(Field T::*field, V&& value) {
    std::lock_guard lock(mutex_);
    value_.*field = std::forward<V>(value);
  }

  void reset(T value = T{}) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

}  // namespace lumra
