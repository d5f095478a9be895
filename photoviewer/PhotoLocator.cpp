#include "photoviewer/PhotoLocator.h"

#include <charconv>

#include "core/File.h"
#include "core/Static.h"
#include "foundation/NSObject_SBJSON.h"
#include "foundation/NSString_SBJSON.h"
#include "photoviewer/Photo.h"
#include "photoviewer/TTGlobal.h"
#include "platform/Foundation/Value.h"

namespace lumra {

std::string PhotoLocator::JSONRepresentation() const {
  Value::Dictionary object;
  object.set("fid", Value(static_cast<unsigned long long>(fid)));
  // Only one path key is written, chosen by large; fromText tells large from small by which key is
  // present.
  object.set(large ? "fileCachePath" : "thumbCachePath", path);
  object.set("type", large ? "big" : "small");
  if (share) object.set("share", *share);
  // An empty string when serialisation fails.
  return NSObject_SBJSON::JSONRepresentation(Value(std::move(object))).value_or("");
}

std::optional<PhotoLocator> PhotoLocator::fromText(const std::string& text) {
  auto value = NSString_SBJSON::JSONValue(text);
  if (!value || !value->isDictionary()) return std::nullopt;
  const Value& fid = (*value)["fid"];
  PhotoLocator locator;
  // Integers are taken if they are non-negative or marked unsigned; a negative signed value is not
  // accepted by this branch.
  if (fid.isInteger() && !(fid.int64Value() < 0 && !fid.isUnsigned())) {
    locator.fid = fid.uint64Value();
  } else if (const std::string* literal = fid.decimalLiteral()) {
    // Ids above 2^63 are read as decimal literals: take the digits exactly.
    const char* end = literal->data() + literal->size();
    auto [at, failed] = std::from_chars(literal->data(), end, locator.fid);
    // Overflow, a literal with no digits and trailing characters all reject the locator; for
    // example "18446744073709551616" exceeds uint64 and fails.
    if (failed != std::errc() || at != end) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // "fileCachePath" is checked first, so an object with both keys reads as large; "type" is never
  // read.
  if (const std::string* path = (*value)["fileCachePath"].string()) {
    locator.large = true;
    locator.path = *path;
  } else if (const std::string* thumb = (*value)["thumbCachePath"].string()) {
    locator.path = *thumb;
  } else {
    return std::nullopt;
  }
  // A "share" that is not a string is ignored, not rejected.
  if (const std::string* share = (*value)["share"].string()) locator.share = *share;
  return locator;
}

std::optional<PhotoLocator> PhotoLocator::forFile(File& file, bool large, bool showDirectly) {
  auto cachePath = file.fileCachePath();
  if (!cachePath) return std::nullopt;
  PhotoLocator locator;
  locator.fid = file.fileId;
  locator.large = large;
  // Example: cache path "/c/a.jpg" gives "/c/a.jpg.small.jpg" for large and "/c/a.jpg.thumb.png"
  // for small.
  locator.path = showDirectly ? *cachePath : *cachePath + (large ? ".small.jpg" : ".thumb.png");
  if (file.fileSource == FileSourceShared) locator.share = "1";
  return locator;
}

std::shared_ptr<Photo> PhotoForFile(File& file, bool showDirectly) {
  auto large = PhotoLocator::forFile(file, true, showDirectly);
  auto small = PhotoLocator::forFile(file, false, showDirectly);
  if (!large || !small) return nullptr;
  return std::make_shared<Photo>(large->JSONRepresentation(), small->JSONRepresentation(), CGSize{},
                                 file.fileName.value_or(""));
}

std::optional<std::string> DocumentsURLForPath(const std::string& path) {
  // The same home text File uses for its cache paths, so the prefix matches as written.
  const std::string prefix = Static::documentsPath() + "/";
  // The trailing "/" keeps a sibling such as "<home>/DocumentsOld/x" from matching. Example:
  // "<home>/Documents/userdata/a.png" becomes the prefix plus "userdata/a.png".
  if (!path.starts_with(prefix)) return std::nullopt;
  return std::string(kTTDocumentsURLPrefix) + path.substr(prefix.size());
}

std::optional<std::string> DocumentsURLFromUserdata(const std::string& path) {
  const std::size_t at = path.find("userdata");
  if (at == std::string::npos) return std::nullopt;
  // The result keeps "userdata" itself and starts at its first occurrence anywhere, even inside a
  // longer folder name.
  return std::string(kTTDocumentsURLPrefix) + path.substr(at);
}

}  // namespace lumra
