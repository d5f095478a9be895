/*
 * Holds a photo's three addresses and the viewer's page fields, and maps the viewer's version
 * numbers to one of the addresses.
 */
#include "photoviewer/Photo.h"

namespace lumra {

Photo::Photo(std::string URL, std::string smallURL, CGSize size, std::string caption)
    : URL(std::move(URL)),
      smallURL(smallURL),
      thumbURL(std::move(smallURL)),
      size_(size),
      caption_(std::move(caption)) {}

std::optional<std::string> Photo::URLForVersion(int version) const {
  switch (version) {
    case TTPhotoVersionLarge:
    case TTPhotoVersionMedium:
      return URL;
    case TTPhotoVersionSmall:
      return smallURL;
    case TTPhotoVersionThumbnail:
      return thumbURL;
    default:
      // Any other version number has no address.
      return std::nullopt;
  }
}

}  // namespace lumra
