#pragma once

#include <memory>
#include <string>

#include "core/MBProgressHUD.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"

namespace lumra {

// The images of a panel that reports how a request ended.
inline constexpr const char* kMBProgressHUDSuccessImage = "37x-Checkmark.png";
inline constexpr const char* kMBProgressHUDFailureImage = "X.png";

// Turns the panel into a result panel: the named image in place of the spinner. With
// `blankWhenMissing`, an image the bundle lacks becomes a blank 37-point square of that name, so
// the panel keeps its size; without it the panel shows no image.
inline void MBProgressHUDShowImage(MBProgressHUD& hud, const std::string& imageName,
                                   bool blankWhenMissing = false) {
  std::shared_ptr<UIImage> image = UIImage::imageNamed(imageName);
  if (!image && blankWhenMissing) image = UIImage::imageWithNameSize(imageName, {37, 37});
  hud.setCustomView(std::make_shared<UIImageView>(image));
  hud.setMode(MBProgressHUDModeCustomView);
}

}  // namespace lumra
