#pragma once

#include <optional>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Data.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra {

// The image as JPEG data at compressionQuality 0 to 1 (0.8 is the encoder's quality 80);
// nullopt when its picture data is damaged.
std::optional<Data> UIImageJPEGRepresentation(const UIImageContents& image,
                                              CGFloat compressionQuality);
// The image as PNG data; nullopt when its picture data is damaged.
std::optional<Data> UIImagePNGRepresentation(const UIImageContents& image);

}  // namespace lumra
