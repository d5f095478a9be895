#pragma once

#include <memory>

namespace lumra {

// The base of a delegate interface whose holders must notice when the delegate goes away
// before they do (a screen that opened a chooser in a popover can be replaced while the
// chooser stays). Each object carries a token that ends with it.
class WatchedDelegate {
 public:
  // Expires when this object is destroyed.
  std::weak_ptr<const void> watchToken() const { return token_; }

 protected:
  WatchedDelegate() = default;
  // A copy is another object, with its own token.
  WatchedDelegate(const WatchedDelegate&) {}
  WatchedDelegate& operator=(const WatchedDelegate&) { return *this; }
  ~WatchedDelegate() = default;

 private:
  std::shared_ptr<const int> token_ = std::make_shared<const int>(0);
};

// A delegate pointer, not owning, that reads as null once its delegate was destroyed. It is
// set and read like a plain pointer. Main thread only, as the delegates are.
template <class Delegate>
class WeakDelegate {
 public:
  WeakDelegate() = default;
  WeakDelegate(Delegate* delegate) { reset(delegate); }  // NOLINT: reads as the pointer it holds
  WeakDelegate& operator=(Delegate* delegate) {
    reset(delegate);
    return *this;
  }

  // The delegate while it lives; nullptr when none was set or it has gone.
  Delegate* get() const { return token_.expired() ? nullptr : delegate_; }
  operator Delegate*() const { return get(); }  // NOLINT: reads as the pointer it holds
  Delegate* operator->() const { return get(); }

 private:
  void reset(Delegate* delegate) {
    delegate_ = delegate;
    token_ = delegate ? delegate->watchToken() : std::weak_ptr<const void>();
  }

  Delegate* delegate_ = nullptr;
  std::weak_ptr<const void> token_;
};

}  // namespace lumra
