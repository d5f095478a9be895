#pragma once

#include <optional>
#include <string>

// Photo-library URLs ("assets-library" scheme, with "id" and "ext" query values) in a path-like
// external form and back (the NSURL(NSURL_Asset) category). The URLs are their absolute text.
namespace lumra::NSURL_Asset {

// "<text before ?>/assetExternalForm/<id>.<ext>" for a photo-library URL with a query holding
// non-empty "id" and "ext" values; any other URL unchanged.
std::string toExternalForm(const std::string& url);

// Undoes toExternalForm: "<text before marker>?id=<id>&ext=<ext>", where the last
// "/assetExternalForm/" is the marker and the last "." after it separates id and ext. Any other
// URL, including one whose last "." stands before the marker, unchanged.
std::string fromExternalForm(const std::string& url);

// "<id>.<ext>" under the same conditions as toExternalForm; nil otherwise.
std::optional<std::string> toExternalFilename(const std::string& url);

}  // namespace lumra::NSURL_Asset
