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

  // Runs f on the whole record under the lock, for changes that touch several fields at once.
  template <class F>
  decltype(auto) with(F&& f) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(value_);
  }
  template <class F>
  decltype(auto) with(F&& f) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(f)(static_cast<const T&>(value_));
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
