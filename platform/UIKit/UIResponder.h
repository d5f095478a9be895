#pragma once

#include <memory>
#include <vector>

namespace lumra {

class UITouch;

// Something that takes part in event handling. Touch handlers forward to the next responder
// unless overridden. At most one responder is the first responder (the one that gets the
// keyboard) at a time; everything here runs on the main thread.
class UIResponder {
 public:
  UIResponder() = default;
  virtual ~UIResponder();
  UIResponder(const UIResponder&) = delete;
  UIResponder& operator=(const UIResponder&) = delete;

  virtual UIResponder* nextResponder() const { return nullptr; }

  virtual bool canBecomeFirstResponder() const { return false; }
  // Makes this the first responder (asking the current one to resign first); false when this
  // responder cannot become first or the current one refuses to resign.
  virtual bool becomeFirstResponder();
  virtual bool canResignFirstResponder() const { return true; }
  // Stops being the first responder; false when this responder refuses.
  virtual bool resignFirstResponder();
  bool isFirstResponder() const { return current_ == this; }
  // The current first responder, or nullptr.
  static UIResponder* currentFirstResponder() { return current_; }

  using Touches = std::vector<std::shared_ptr<UITouch>>;
  virtual void touchesBegan(const Touches& touches);
  virtual void touchesMoved(const Touches& touches);
  virtual void touchesEnded(const Touches& touches);
  virtual void touchesCancelled(const Touches& touches);

 protected:
  // Called by becomeFirstResponder / resignFirstResponder once the change is made.
  virtual void didBecomeFirstResponder() {}
  virtual void didResignFirstResponder() {}

 private:
  static UIResponder* current_;
};

}  // namespace lumra
