/*
 * Tracks one first responder in a single static pointer. Becoming first asks the current holder to
 * resign before taking over. Touch events pass along nextResponder until an override handles them
 * or the chain ends.
 */
#include "platform/UIKit/UIResponder.h"

namespace lumra {

UIResponder* UIResponder::current_ = nullptr;

UIResponder::~UIResponder() {
  // Without this, the static pointer would keep referring to a destroyed responder.
  if (current_ == this) current_ = nullptr;
}

bool UIResponder::becomeFirstResponder() {
  if (current_ == this) return true;
  if (!canBecomeFirstResponder()) return false;
  if (current_ && !current_->resignFirstResponder()) return false;
  current_ = this;
  didBecomeFirstResponder();
  return true;
}

bool UIResponder::resignFirstResponder() {
  if (current_ != this) return true;
  if (!canResignFirstResponder()) return false;
  // Cleared before the hook runs, so didResignFirstResponder already sees isFirstResponder as
  // false.
  current_ = nullptr;
  didResignFirstResponder();
  return true;
}

void UIResponder::touchesBegan(const Touches& touches) {
  if (UIResponder* next = nextResponder()) next->touchesBegan(touches);
}

void UIResponder::touchesMoved(const Touches& touches) {
  if (UIResponder* next = nextResponder()) next->touchesMoved(touches);
}

void UIResponder::touchesEnded(const Touches& touches) {
  if (UIResponder* next = nextResponder()) next->touchesEnded(touches);
}

void UIResponder::touchesCancelled(const Touches& touches) {
  if (UIResponder* next = nextResponder()) next->touchesCancelled(touches);
}

}  // namespace lumra
