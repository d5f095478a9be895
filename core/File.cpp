/*
 * Computes and keeps the derived values of a File: the download URL, the local cache path, the
 * icons and the viewer kind. Each is stored in its own member on first read, so later reads return
 * the stored value even if the inputs change; the setters write the same members. The extension
 * table (fileExt) is loaded from the bundle when first needed. Rows are looked up by the
 * lower-cased extension, with the "other" row as the fallback. The user id, SHA-1 and file name
 * are checked before any of them enters a path or URL.
 */
#include "core/File.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "core/LumraEngine.h"
#include "core/LumraUtil.h"
#include "core/Static.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIScreen.h"

namespace lumra {
namespace {

// The fallback row of the extension table, used when a name has no extension or its extension has
// no dictionary row.
constexpr const char* kOtherRow = "other";

// The signed-in user id when it can stand in a path or URL: letters, digits, "-" and "_".
std::optional<std::string> safeUserID() {
  std::optional<Value> uid = LumraEngine::accountInfoOfKey("userID");
  if (!uid || !uid->string() || uid->string()->empty()) return std::nullopt;
  const std::string& text = *uid->string();
  bool safe = std::all_of(text.begin(), text.end(),
                          [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '_'; });
  // Any other character rejects the whole id, so "ab/c" or "a.b" yields nothing, just as an
  // absent, non-text or empty id does.
  if (!safe) return std::nullopt;
  return text;
}

// The pixels of an image: its own, or those of the bundle file it was named after.
std::shared_ptr<const UIImageContents> contentsOf(const UIImage& image) {
  if (image.contents) return image.contents;
  // A name without a dot is looked up as a PNG, so "doc" means doc.png, while "doc.jpg" is split
  // into base "doc" and type "jpg".
  std::string base = image.name, type = "png";
  if (auto dot = base.rfind('.'); dot != std::string::npos) {
    type = base.substr(dot + 1);
    base.erase(dot);
  }
  auto bundle = NSBundle::mainBundle();
  std::optional<std::string> path;
  // On a 2x image the "@2x" file is tried first, and the plain file only when that one is missing.
  if (image.scale >= 2) path = bundle->pathForResource(base + "@2x", type);
  if (!path) path = bundle->pathForResource(base, type);
  if (!path) return nullptr;
  return UIImageContents::imageWithContentsOfFile(*path);
}

// The scale of composed icons: the screen's on every system version above 3.2.
CGFloat compositeScale() {
  // strtod reads only the leading number of the version text, so "4.3.1" gives 4.3; text it cannot
  // parse gives 0 and so scale 1.
  double version = std::strtod(UIDevice::currentDevice().systemVersion().c_str(), nullptr);
  if (version <= 3.2) return 1;
  UIScreen* screen = UIScreen::mainScreen();
  return screen ? screen->scale() : 1;
}

}  // namespace

// Defined here so that make_shared does not zero the whole object before constructing it.
File::File() = default;

std::shared_ptr<const Value> File::loadFileExt() {
  std::optional<std::string> path = NSBundle::mainBundle()->pathForResource("FileExt", "plist");
  std::optional<Value> table;
  if (path) table = NSPropertyListSerialization::propertyListWithContentsOfFile(*path);
  // A missing file, an unreadable one or a top level that is not a dictionary all give an empty
  // dictionary, so the lookups below always have a dictionary to index.
  if (!table || !table->isDictionary()) table = Value(Value::Dictionary{});
  return std::make_shared<const Value>(std::move(*table));
}

bool File::isValidSHA1(const std::string& sha1) {
  return sha1.size() == 40 &&
         std::all_of(sha1.begin(), sha1.end(), [](unsigned char c) { return std::isxdigit(c); });
}

bool File::isSafeFileName(const std::string& name) {
  // The NUL is searched for through a two-character string_view, since a plain C string would end
  // before it.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

bool File::isDir() {
  isDir_ = !fileName && dirName.has_value();
  return isDir_;
}

std::optional<NSURL> File::fileURL() {
  // A stored URL, including one given to setFileURL, is returned without any of the checks below.
  if (fileURL_) return fileURL_;
  if (isDir()) return std::nullopt;
  std::optional<std::string> uid = safeUserID();
  if (!uid) return std::nullopt;
  // The file id is written in decimal, so fileId 42 ends the URL with "&fid=42".
  fileURL_ = NSURL::URLWithString(LumraUtil::apiBaseURL() + "?m=file&a=jump_to_s3&uid=" + *uid +
                                  "&fid=" + std::to_string(fileId));
  return fileURL_;
}

std::optional<std::string> File::fileCachePath() {
  // With an unusable SHA-1 or no signed-in user, the stored path (from setFileCachePath or
  // takeCachedFile) is returned as it is, and no folder is made.
  if (!fileSHA1 || fileSHA1->empty() || !isValidSHA1(*fileSHA1)) return fileCachePath_;
  std::optional<std::string> uid = safeUserID();
  if (!uid) return fileCachePath_;
  std::string folder = "userdata/" + *uid + "/cache/files/" + *fileSHA1;
  // The folder is created before the stored path is checked, so it is made on every qualifying
  // call, even when a path is already stored or the name is unsafe.
  Static::createDirectory(folder);
  // A stored path is never replaced here, so the first path made or set stays in place even if
  // fileName changes later.
  if (!fileCachePath_ && fileName && isSafeFileName(*fileName)) {
    fileCachePath_ = Static::documentsPath() + "/" + folder + "/" + *fileName;
  }
  return fileCachePath_;
}

const Value& File::fileExtRow(bool* ownRow) {
  if (!fileExt) fileExt = loadFileExt();
  *ownRow = false;
  std::string name = fileName.value_or("");
  if (auto dot = name.rfind('.'); dot != std::string::npos) {
    // The extension is lower-cased before the lookup, so "Photo.JPG" reads row "jpg".
    const Value& row = (*fileExt)[ASCIILowercase(name.substr(dot + 1))];
    if (row.isDictionary()) {
      *ownRow = true;
      return row;
    }
  }
  // Reached for a name without a dot (including an absent name) or an extension whose entry is not
  // a dictionary.
  return (*fileExt)[kOtherRow];
}

std::string File::iconBaseName(bool* ownRow) {
  const Value& row = fileExtRow(ownRow);
  return row["icon"].stringValue();
}

File::Icons& File::icons() {
  if (!icons_) icons_ = Icons{};
  return *icons_;
}

std::shared_ptr<UIImage> File::bigIcon() {
  std::shared_ptr<UIImage>& big = icons().big;
  bool ownRow = false;
  // ownRow is ignored here, so the big icon always comes from the table, never from a cached
  // thumbnail.
  if (!big) big = UIImage::imageNamed(isDir() ? "folder@4x.png" : iconBaseName(&ownRow) + "@4x.png");
  return big;
}

std::shared_ptr<UIImage> File::icon() {
  std::shared_ptr<UIImage>& list = icons().list;
  if (list) return list;
  if (isDir()) {
    list = UIImage::imageNamed("folder.png");
    return list;
  }
  bool ownRow = false;
  std::string base = iconBaseName(&ownRow);
  // Only an extension with its own row may use the cached thumbnail; files that fall back to
  // "other" always get the table icon.
  if (ownRow) {
    if (std::optional<std::string> path = fileCachePath()) {
      std::string iconPath = *path + ".icon.png";
      if (NSFileManager::defaultManager().fileExistsAtPath(iconPath)) {
        if (auto contents = UIImageContents::imageWithContentsOfFile(iconPath)) {
          // The image keeps the file's path as its name and carries its decoded pixels, so
          // contentsOf later uses those pixels instead of searching the bundle.
          list = UIImage::imageWithNameSize(iconPath, contents->size(), contents->scale());
          list->contents = std::move(contents);
          return list;
        }
      }
    }
  }
  // Also reached when there is no cache path, no thumbnail file, or a thumbnail that fails to
  // decode.
  list = UIImage::imageNamed(base + ".png");
  return list;
}

std::shared_ptr<UIImage> File::iconWithBadge(const std::string& badgeName) {
  return imageWithBadge(icon(), badgeName);
}

std::shared_ptr<UIImage> File::imageWithBadge(const std::shared_ptr<UIImage>& base,
                                              const std::string& badgeName) {
  std::shared_ptr<UIImage> badge = UIImage::imageNamed(badgeName);
  if (!base) return nullptr;
  CGFloat scale = compositeScale();
  // The canvas has the base's size in points; scale decides how many pixels each point gets.
  UIGraphicsBeginImageContextWithOptions(base->size, false, scale);
  if (auto contents = contentsOf(*base)) {
    contents->drawInRect(CGRectMake(0, 0, base->size.width, base->size.height));
  }
  if (badge) {
    if (auto contents = contentsOf(*badge)) {
      // The badge keeps its own size, and its bottom edge sits on the base's bottom edge: a
      // 16-point badge on a 48-point icon is drawn from y = 32.
      contents->drawInRect(CGRectMake(0, base->size.height - badge->size.height, badge->size.width,
                                      badge->size.height));
    }
  }
  std::shared_ptr<const UIImageContents> drawn = UIGraphicsGetImageFromCurrentImageContext();
  UIGraphicsEndImageContext();
  // The name joins both names, such as "pdf.png+synced.png", and the image records the canvas
  // scale.
  auto image = UIImage::imageWithNameSize(base->name + "+" + badgeName, base->size, scale);
  image->contents = std::move(drawn);
  return image;
}

std::shared_ptr<UIImage> File::favIcon() {
  std::shared_ptr<UIImage>& fav = icons().fav;
  if (!fav) fav = iconWithBadge("favorite.png");
  return fav;
}

std::shared_ptr<UIImage> File::downloadIcon() {
  std::shared_ptr<UIImage>& download = icons().download;
  // The list icon is used only while no status badge is stored; the status methods below overwrite
  // this value.
  if (!download) download = icon();
  return download;
}

// Each call draws the badge again over the current list icon and replaces whatever downloadIcon
// held.
void File::iconRunStatus() { icons().download = iconWithBadge("syncing.png"); }
void File::iconFailStatus() { icons().download = iconWithBadge("outofdate.png"); }
void File::iconWaitingStatus() { icons().download = iconWithBadge("uploadWaiting.png"); }
void File::iconSuccessStatus() { icons().download = iconWithBadge("synced.png"); }

std::string File::reader() {
  if (reader_) return *reader_;
  if (isDir()) {
    reader_ = "dir";
  } else {
    bool ownRow = false;
    const Value& row = fileExtRow(&ownRow);
    // A row without a text "reader" falls back to the reader of the "other" row, so an extension
    // row may set only an icon.
    const Value& kind = row["reader"].isString() ? row["reader"] : (*fileExt)[kOtherRow]["reader"];
    reader_ = kind.stringValue();
  }
  return *reader_;
}

bool File::hasIconCache() {
  // With no thumbnail URL there is nothing to fetch, so the icon counts as present.
  if (!thumbnailURLString || thumbnailURLString->empty()) return true;
  std::optional<std::string> path = fileCachePath();
  return path && NSFileManager::defaultManager().fileExistsAtPath(*path + ".icon.png");
}

CachedFile File::cachedFile() {
  CachedFile cached;
  cached.fileId = fileId;
  cached.fileName = fileName;
  cached.fileSHA1 = fileSHA1;
  // Calling fileCachePath here may create the cache folder as a side effect.
  cached.fileCachePath = fileCachePath();
  cached.reader = reader();
  cached.fileImageWidth = fileImageWidth;
  cached.fileImageHeight = fileImageHeight;
  return cached;
}

// fileId, fileSHA1 and reader are not taken back; the path is stored directly, without the checks
// that fileCachePath applies.
void File::takeCachedFile(const CachedFile& cached) {
  fileName = cached.fileName;
  fileCachePath_ = cached.fileCachePath;
  fileImageWidth = cached.fileImageWidth;
  fileImageHeight = cached.fileImageHeight;
}

}  // namespace lumra
