/*
 * Two view-tree searches by dynamic type. The downward search checks the view, then its subviews
 * depth first and in order; the upward search walks the superview chain. Both return nullptr
 * without a match.
 */
#pragma once

#include "platform/UIKit/UIView.h"

namespace lumra::TTCategory {

template <class T>
T* descendantOrSelfWithClass(UIView& view) {
  if (auto* self = dynamic_cast<T*>(&view)) return self;
  for (const auto& child : view.subviews()) {
    if (T* found = descendantOrSelfWithClass<T>(*child)) return found;
  }
  return nullptr;
}

template <class T>
T* ancestorOrSelfWithClass(UIView& view) {
  for (UIView* at = &view; at; at = at->superview()) {
    if (auto* match = dynamic_cast<T*>(at)) return match;
  }
  return nullptr;
}

}  // namespace lumra::TTCategory
