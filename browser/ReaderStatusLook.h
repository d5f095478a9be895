#pragma once

#include <memory>

#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UILabel.h"

namespace lumra::ReaderStatusLook {

// The reader's status views sit lower by this much in their "update" layouts, and lower by
// kFullScreenShift in their full-screen ones.
inline constexpr CGFloat kUpdateShift = 25;
inline constexpr CGFloat kFullScreenShift = 32;

inline UIColor background() { return UIColor::colorWithRedGreenBlueAlpha(0.933, 0.933, 0.933, 1); }
inline UIColor titleColour() { return UIColor::colorWithRedGreenBlueAlpha(0.376, 0.404, 0.435, 1); }

// A bold, centred label on a clear background that shortens long text in its middle.
inline std::shared_ptr<UILabel> label(CGFloat fontSize, UIColor colour) {
  auto made = std::make_shared<UILabel>();
  made->font = UIFont::boldSystemFontOfSize(fontSize);
  made->setBackgroundColor(UIColor::clearColor());
  made->textAlignment = UITextAlignmentCenter;
  made->lineBreakMode = UILineBreakModeMiddleTruncation;
  made->textColor = colour;
  return made;
}

}  // namespace lumra::ReaderStatusLook
