#include "foundation/NSURL_Asset.h"

#include <cctype>
#include <string_view>

#include "foundation/URLParser.h"

namespace lumra::NSURL_Asset {

namespace {

constexpr std::string_view kAssetScheme = "assets-library";
constexpr std::string_view kMarker = "/assetExternalForm/";

// The scheme of an absolute URL text: letters, digits, "+", "-" and "." before the first ":",
// starting with a letter. Empty for a relative reference.
std::string_view scheme(std::string_view url) {
  std::size_t colon = url.find(':');
  if (colon == std::string_view::npos || colon == 0) return {};
  if (!std::isalpha(static_cast<unsigned char>(url[0]))) return {};
  for (std::size_t i = 1; i < colon; ++i) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (!std::isalnum(c) && c != '+' && c != '-' && c != '.') return {};
  }
  return url.substr(0, colon);
}

struct AssetQuery {
  std::string id;
  std::string ext;
};

// The id and ext of a photo-library URL, when it has both.
std::optional<AssetQuery> assetQuery(const std::string& url) {
  if (scheme(url) != kAssetScheme || url.find('?') == std::string::npos) return std::nullopt;
  URLParser parser(url);
  std::optional<std::string> id = parser.valueForVariable("id");
  std::optional<std::string> ext = parser.valueForVariable("ext");
  if (!id || !ext) return std::nullopt;
  return AssetQuery{std::move(*id), std::move(*ext)};
}

}  // namespace

std::string toExternalForm(const std::string& url) {
  std::optional<AssetQuery> query = assetQuery(url);
  if (!query) return url;
  return url.substr(0, url.find('?')) + std::string(kMarker) + query->id + "." + query->ext;
}

std::string fromExternalForm(const std::string& url) {
  if (scheme(url) != kAssetScheme) return url;
  std::size_t marker = url.rfind(kMarker);
  std::size_t dot = url.rfind('.');
  if (marker == std::string::npos || dot == std::string::npos) return url;
  std::size_t idStart = marker + kMarker.size();
  if (dot < idStart) return url;
  return url.substr(0, marker) + "?id=" + url.substr(idStart, dot - idStart) +
         "&ext=" + url.substr(dot + 1);
}

std::optional<std::string> toExternalFilename(const std::string& url) {
  std::optional<AssetQuery> query = assetQuery(url);
  if (!query) return std::nullopt;
  return query->id + "." + query->ext;
}

}  // namespace lumra::NSURL_Asset
