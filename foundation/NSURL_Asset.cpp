#include "foundation/NSURL_Asset.h"

#include <string_view>

#include "foundation/URLParser.h"

namespace lumra::NSURL_Asset {

namespace {

constexpr std::string_view kAssetScheme = "assets-library";
constexpr std::string_view kMarker = "/assetExternalForm/";

bool isAssetURL(const NSURL& url) { return url.scheme() == kAssetScheme; }

struct AssetQuery {
  std::string id;
  std::string ext;
};

// The id and ext of a photo-library URL, when it has both.
std::optional<AssetQuery> assetQuery(const NSURL& url) {
  const std::string& text = url.absoluteString();
  if (!isAssetURL(url) || text.find('?') == std::string::npos) return std::nullopt;
  URLParser parser(text);
  std::optional<std::string> id = parser.valueForVariable("id");
  std::optional<std::string> ext = parser.valueForVariable("ext");
  if (!id || !ext) return std::nullopt;
  return AssetQuery{std::move(*id), std::move(*ext)};
}

// The rebuilt text is made of pieces of a valid URL, so it only fails to parse when it outgrows
// the URL size limit; the URL is then left as it was.
NSURL urlOrOriginal(const std::string& text, const NSURL& original) {
  std::optional<NSURL> url = NSURL::URLWithString(text);
  return url ? *url : original;
}

}  // namespace

NSURL toExternalForm(const NSURL& url) {
  std::optional<AssetQuery> query = assetQuery(url);
  if (!query) return url;
  const std::string& text = url.absoluteString();
  return urlOrOriginal(
      text.substr(0, text.find('?')) + std::string(kMarker) + query->id + "." + query->ext, url);
}

NSURL fromExternalForm(const NSURL& url) {
  if (!isAssetURL(url)) return url;
  const std::string& text = url.absoluteString();
  std::size_t marker = text.rfind(kMarker);
  std::size_t dot = text.rfind('.');
  if (marker == std::string::npos || dot == std::string::npos) return url;
  std::size_t idStart = marker + kMarker.size();
  if (dot < idStart) return url;
  return urlOrOriginal(text.substr(0, marker) + "?id=" + text.substr(idStart, dot - idStart) +
                           "&ext=" + text.substr(dot + 1),
                       url);
}

std::optional<std::string> toExternalFilename(const NSURL& url) {
  std::optional<AssetQuery> query = assetQuery(url);
  if (!query) return std::nullopt;
  return query->id + "." + query->ext;
}

}  // namespace lumra::NSURL_Asset
