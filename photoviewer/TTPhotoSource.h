#pragma once

#include <memory>

namespace lumra {

class TTPhoto;

// A collection of photos by position.
class TTPhotoSource {
 public:
  virtual ~TTPhotoSource() = default;
  // The photo at a position, or nullptr beyond the end or for a missing entry.
  virtual std::shared_ptr<TTPhoto> photoAtIndex(int index) = 0;
  virtual int numberOfPhotos() = 0;
  virtual int maxPhotoIndex() = 0;
};

}  // namespace lumra
