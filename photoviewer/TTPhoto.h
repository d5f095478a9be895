#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

class TTPhotoSource;

// Versions of a photo, as URLForVersion takes them.
enum TTPhotoVersion : int {
  TTPhotoVersionNone = 0,
  TTPhotoVersionLarge = 1,
  TTPhotoVersionMedium = 2,
  TTPhotoVersionSmall = 3,
  TTPhotoVersionThumbnail = 4,
};

// Position of a photo that belongs to no collection.
inline constexpr std::int32_t kTTPhotoIndexNotSet = 2'147'483'647;

// One picture of the viewer: its addresses per version, its collection, size, place and caption.
class TTPhoto {
 public:
  virtual ~TTPhoto() = default;
  // The address of a version; nullopt for versions it has no address for.
  virtual std::optional<std::string> URLForVersion(int version) const = 0;
  // The collection, not owned: the collection clears it before it goes away.
  virtual TTPhotoSource* photoSource() const = 0;
  virtual void setPhotoSource(TTPhotoSource* source) = 0;
  virtual CGSize size() const = 0;
  virtual void setSize(CGSize size) = 0;
  virtual std::int32_t index() const = 0;
  virtual void setIndex(std::int32_t index) = 0;
  virtual const std::string& caption() const = 0;
  virtual void setCaption(std::string caption) = 0;
};

}  // namespace lumra
