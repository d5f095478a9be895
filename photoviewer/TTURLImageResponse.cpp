/*
 * Turns what a request's loader or the caches hand over into a picture. An image already decoded
 * is kept as it is, and a body is decoded under the request's URL. A body fresh from the network
 * is also filed in the shared cache's memory level.
 */
#include "photoviewer/TTURLImageResponse.h"

#include "photoviewer/TTURLCache.h"
#include "photoviewer/TTURLRequest.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra {

std::optional<Error> TTURLImageResponse::requestProcessResponseData(
    TTURLRequest& request, const NSHTTPURLResponse* /*response*/, const TTURLResponseData& data) {
  if (const auto* image = std::get_if<std::shared_ptr<UIImage>>(&data)) {
    image_ = *image;
    return std::nullopt;
  }
  const auto* body = std::get_if<Data>(&data);
  if (!body) return std::nullopt;
  auto decoded = UIImage::imageWithContents(UIImageContents::imageWithData(*body), request.urlPath);
  // Only the header is read: a 12-megapixel body is decoded later, at the size it is drawn.
  if (!decoded) {
    return Error::withDescription(kTTNetworkErrorDomain, kTTNetworkErrorCodeInvalidImage,
                                  "The image could not be decoded.");
  }
  // A body read back from the disk cache is not stored again. Network bodies go into memory,
  // subject to the cache's own pixel rules.
  if (!request.respondedFromCache) {
    TTURLCache::sharedCache()->storeImageForURL(decoded, request.urlPath);
  }
  image_ = std::move(decoded);
  return std::nullopt;
}

}  // namespace lumra
