#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace lumra {

class File;
class Photo;

// A photo locator: the JSON object a Photo address holds to name one picture of the disk
// service with the local path of its display copy (large) or of its thumbnail (small):
//   {"fid": <uint64>, "fileCachePath"|"thumbCachePath": <path>, "type": "big"|"small",
//    "share": "1" (shared files only)}
struct PhotoLocator {
  std::uint64_t fid = 0;
  bool large = false;
  // "fileCachePath" of a large locator, "thumbCachePath" of a small one.
  std::string path;
  // "share" as it stands, passed on to the server unchanged.
  std::optional<std::string> share;

  // The JSON text.
  std::string JSONRepresentation() const;
  // The locator in text that parses as a JSON object with a "fid"; nullopt for anything else
  // (a URL, a JSON array), which then is an address for the request queue.
  static std::optional<PhotoLocator> fromText(const std::string& text);
  // The locator of a file's display copy (large) or thumbnail: its local copy path plus
  // ".small.jpg" or ".thumb.png", or the path itself when the file is shown directly. nullopt
  // when the file has no local copy path.
  static std::optional<PhotoLocator> forFile(File& file, bool large, bool showDirectly);
};

// The viewer's Photo of a file: both locators and the file name as caption; nullptr when the
// file has no local copy path.
std::shared_ptr<Photo> PhotoForFile(File& file, bool showDirectly);

// "documents://" + the path relative to Documents, for a path under <home>/Documents/; nullopt
// for other paths.
std::optional<std::string> DocumentsURLForPath(const std::string& path);
// "documents://" + the part of the path from its first "userdata" on; nullopt without one (such
// a path never counts as held offline).
std::optional<std::string> DocumentsURLFromUserdata(const std::string& path);

}  // namespace lumra
