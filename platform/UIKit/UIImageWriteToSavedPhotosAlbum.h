#pragma once

#include <functional>
#include <memory>

#include "platform/Foundation/Error.h"
#include "platform/UIKit/UIImage.h"

namespace lumra {

// Told whether a save worked: nullptr, or why not (ALAssetsLibraryErrorDomain).
using UIImageSavedCompletion = std::function<void(const Error* error)>;

// Saves the picture of image as the newest photo of the "Saved Photos" album of the photo
// library (the folder ALAssetsLibrary reads, made when missing): a JPEG named "IMG_<nnnn>.JPG"
// after the highest number there, written through a temporary file so the library never lists
// half a picture. The write happens at once, from any thread. completion, when given, hears the
// outcome on a later turn of the main run loop: a library the user denied the app, an image
// without picture data and a folder that cannot be written all fail and leave the album as it
// was.
void UIImageWriteToSavedPhotosAlbum(const std::shared_ptr<const UIImage>& image,
                                    UIImageSavedCompletion completion = nullptr);

}  // namespace lumra
