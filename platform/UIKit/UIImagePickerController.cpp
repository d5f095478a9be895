#include "platform/UIKit/UIImagePickerController.h"

namespace lumra {

bool UIImagePickerController::isSourceTypeAvailable(UIImagePickerControllerSourceType type) {
  return type != UIImagePickerControllerSourceTypeCamera ||
         Settings::boolValue(kCameraAvailableSetting);
}

std::vector<std::string> UIImagePickerController::availableMediaTypesForSourceType(
    UIImagePickerControllerSourceType type) {
  if (!isSourceTypeAvailable(type)) return {};
  return {"public.image", "public.movie"};
}

}  // namespace lumra
