#pragma once

#include <string>
#include <vector>

#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UINavigationController.h"

namespace lumra {

enum UIImagePickerControllerSourceType {
  UIImagePickerControllerSourceTypePhotoLibrary = 0,
  UIImagePickerControllerSourceTypeCamera = 1,
  UIImagePickerControllerSourceTypeSavedPhotosAlbum = 2,
};

// Whether the device has a camera; a headless device has none unless this is on.
inline constexpr SettingKey kCameraAvailableSetting{"camera.available", "0", false};

// The system's picker of photos and of the camera.
class UIImagePickerController : public UINavigationController {
 public:
  const char* className() const override { return "UIImagePickerController"; }

  static bool isSourceTypeAvailable(UIImagePickerControllerSourceType type);
  // "public.image" and "public.movie" for a source that is available; nothing otherwise.
  static std::vector<std::string> availableMediaTypesForSourceType(
      UIImagePickerControllerSourceType type);
};

}  // namespace lumra
