#pragma once

#include <memory>

#include "platform/UIKit/NSIndexPath.h"

namespace lumra {

class UIImage;

// Where an AvatarDownloader delivers the avatar of one row.
class AvatarDownloaderProtocol {
 public:
  virtual ~AvatarDownloaderProtocol() = default;
  // The decoded avatar of the row at indexPath.
  virtual void updateViewWithImage(const std::shared_ptr<UIImage>& image,
                                   const NSIndexPath& indexPath) = 0;
  // The avatar of the row could not be loaded.
  virtual void updateImageFailedAtIndexPath(const NSIndexPath& indexPath) {}
};

}  // namespace lumra
