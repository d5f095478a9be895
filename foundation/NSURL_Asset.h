#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/NSURL.h"

// Photo-library URLs ("assets-library" scheme, with "id" and "ext" query values) in a path-like
// external form and back (the NSURL(NSURL_Asset) category).
namespace lumra::NSURL_Asset {

// "<text before ?>/assetExternalForm/<id>.<ext>" for a photo-library URL with a query holding
// non-empty "id" and "ext" values; any other URL unchanged.
NSURL toExternalForm(const NSURL& url);

// Undoes toExternalForm: "<text before marker>?id=<id>&ext=<ext>", where the last
// "/assetExternalForm/" is the marker and the last "." after it separates id and ext. Any other
// URL, including one whose last "." stands before the marker, unchanged.
NSURL fromExternalForm(const NSURL& url);

// "<id>.<ext>" under the same conditions as toExternalForm; nil otherwise.
std::optional<std::string> toExternalFilename(const NSURL& url);

}  // namespace lumra::NSURL_Asset
