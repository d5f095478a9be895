/*
 * Gathers app-wide helpers for the Static class. It picks a device IPv4 address from getifaddrs,
 * filtered by a comma-separated interface setting. It builds paths under Documents and the
 * signed-in user's cached-file folder, where it renames files and writes small-pic, thumb and icon
 * side files next to a cached file. It keeps a PBKDF2 passcode lock whose record and wrong-entry
 * count live in the keychain, mirrored in the cache model, and getPasscode settles which copy
 * holds. Alerts keep their delegate alive in a static map until dismissed, and global.plist
 * records the version for which the help guide was last shown.
 */
#include "core/Static.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <unicode/uchar.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <utility>

#include "core/CacheModel.h"
#include "core/DetailPaneViewer.h"
#include "core/DetailViewController.h"
#include "core/LockerScreen.h"
#include "core/LumraEngine.h"
#include "core/PinyinInitials.h"
#include "core/ShellServices.h"
#include "core/UserData.h"
#include "foundation/GTMBase64.h"
#include "foundation/Hash.h"
#include "foundation/LumraEncode.h"
#include "foundation/NSObject_SBJSON.h"
#include "foundation/SFHFKeychainUtils.h"
#include "platform/Foundation/FileReplace.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NSUUID.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIGraphics.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

// Read by acceptedInterfaceNames as a comma-separated list of interface names; an empty value lets
// any interface name through.
const SettingKey kDeviceIPInterfaces{"device.ip_interfaces", "", false};

namespace {

// Defaults key under which generateUuid keeps the one UUID it hands out.
constexpr char kUuidDefaultsKey[] = "lumraPushUuid";
constexpr char kGlobalPlist[] = "global.plist";
// Key in global.plist holding the short version for which the guide was last marked seen.
constexpr char kLastVersionKey[] = "last_version";
// Cache-model keys under kCacheServicePasscode, holding the cache's copy of the record and of the
// count.
constexpr char kPasscodeKey[] = "passcode";
constexpr char kPasscodeFailuresKey[] = "passcode_failures";
// The passcode is a few digits, so only a slow hash keeps it from a copied cache database.
constexpr int kPasscodeIterations = 100000;
// Each setPasscode draws a fresh salt of this many random bytes.
constexpr std::size_t kPasscodeSaltBytes = 16;
// PBKDF2 output length; passcodeMatches rejects a stored hash of any other length.
constexpr std::size_t kPasscodeHashBytes = 32;
// The lock's record is kept in the keychain as well, where damage to the cache cannot drop it:
// "<iterations>$<salt>$<hash>" (Base64), or empty once the lock was turned off. The keychain's
// copy decides; the cache's stays in step for those who read it there.
constexpr char kPasscodeKeychainService[] = "LumraServiceNamePasscode";
// The wrong-entry count lives beside it, as decimal text, for the same account: what a lock
// counts must outlive the cache as the lock does.
constexpr char kPasscodeFailuresKeychainService[] = "LumraServiceNamePasscodeFailures";
// Stands for a record that cannot be read: no dictionary, so nothing matches it.
constexpr char kUnreadablePasscode[] = "unreadable";

// Returns one entry per ifaddrs node in list order, so an interface with several addresses appears
// several times; only AF_INET nodes get an ipv4 text.
std::vector<Static::InterfaceAddress> systemInterfaces() {
  std::vector<Static::InterfaceAddress> entries;
  struct ifaddrs* list = nullptr;
  // On failure the list is empty, so both IP getters return nothing.
  if (getifaddrs(&list) != 0) return entries;
  for (struct ifaddrs* a = list; a; a = a->ifa_next) {
    // A node without a name gets an empty name, which only an empty accepted list lets through.
    Static::InterfaceAddress entry{a->ifa_name ? a->ifa_name : "", std::nullopt, a->ifa_flags};
    if (a->ifa_addr && a->ifa_addr->sa_family == AF_INET) {
      char text[INET_ADDRSTRLEN];
      const auto* in = reinterpret_cast<const struct sockaddr_in*>(a->ifa_addr);
      // When inet_ntop fails, ipv4 stays empty and eligible rejects the entry.
      if (inet_ntop(AF_INET, &in->sin_addr, text, sizeof text)) entry.ipv4 = text;
    }
    entries.push_back(std::move(entry));
  }
  // The name and address texts were copied into entries, so freeing the system list here leaves
  // them intact.
  freeifaddrs(list);
  return entries;
}

// Splits the setting on commas, trims spaces and tabs, and drops empty pieces: " en0, ,pdp_ip0"
// gives {"en0", "pdp_ip0"}.
std::vector<std::string> acceptedInterfaceNames() {
  std::vector<std::string> names;
  std::string list = Settings::value(kDeviceIPInterfaces);
  std::size_t start = 0;
  // The "<=" lets the piece after the last comma be read: for "a," the second pass takes the empty
  // tail, drops it, and start becomes 3, ending the loop.
  while (start <= list.size()) {
    std::size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string name = list.substr(start, comma - start);
    // For an all-blank piece find_first_not_of gives npos, which erases everything; the next line
    // then erases from npos + 1, which is 0, on an empty string.
    name.erase(0, name.find_first_not_of(" \t"));
    name.erase(name.find_last_not_of(" \t") + 1);
    if (!name.empty()) names.push_back(name);
    start = comma + 1;
  }
  return names;
}

// An entry qualifies with an IPv4 text and no loopback flag; an empty accepted list admits every
// name, otherwise the name must match one exactly and case-sensitively.
bool eligible(const Static::InterfaceAddress& entry, const std::vector<std::string>& accepted) {
  if (!entry.ipv4 || (entry.flags & IFF_LOOPBACK)) return false;
  return accepted.empty() ||
         std::find(accepted.begin(), accepted.end(), entry.name) != accepted.end();
}

// Nothing unless account info holds a non-empty string userID; fileCacheFolder and everything
// built on it depend on this.
std::optional<std::string> signedInUserID() {
  std::optional<Value> uid = LumraEngine::accountInfoOfKey("userID");
  if (!uid || !uid->isString() || uid->string()->empty()) return std::nullopt;
  return *uid->string();
}

// Exactly 40 hex digits in either case; renameFile uses it so the SHA1 part of a path holds no
// separator or dots.
bool isSHA1Text(const std::string& text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](char c) {
           return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
         });
}

// A name stays inside its folder: not empty, not "." or "..", no "/" and no NUL.
bool isSafeFileName(const std::string& name) {
  // The string_view is built with length 2 so that NUL is searched for too; a plain "/\0" literal
  // would stop at the NUL.
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of(std::string_view("/\0", 2)) == std::string::npos;
}

// Empty when the bundle has no string version, in which case isShowGuide compares the stored
// version with an empty string.
std::string currentShortVersion() {
  const Value version = Static::infoValueForKey("CFBundleShortVersionString");
  return version.isString() ? *version.string() : std::string();
}

std::string globalPlistPath() { return Static::documentsPath() + "/" + kGlobalPlist; }

// "6.1" against 5.0: the numeric components in order, missing ones counted as 0.
bool systemVersionAtLeast(int major, int minor) {
  // Majors decide first, minors only on equal majors; fields sscanf cannot read stay 0, so "7"
  // reads as 7.0 and "5.0.1" as 5.0.
  const std::string version = UIDevice::currentDevice().systemVersion();
  int parts[2] = {0, 0};
  std::sscanf(version.c_str(), "%d.%d", &parts[0], &parts[1]);
  return parts[0] != major ? parts[0] > major : parts[1] >= minor;
}

// PBKDF2-HMAC-SHA256 over the passcode's bytes with the given salt and count, giving 32 bytes;
// nothing when OpenSSL reports failure.
std::optional<Data> passcodeHash(const std::string& passcode, const Data& salt, int iterations) {
  Data hash(kPasscodeHashBytes);
  if (PKCS5_PBKDF2_HMAC(passcode.data(), static_cast<int>(passcode.size()), salt.data(),
                        static_cast<int>(salt.size()), iterations, EVP_sha256(),
                        static_cast<int>(hash.size()), hash.data()) != 1) {
    return std::nullopt;
  }
  return hash;
}

// The keychain account of a user's passcode, named as the cache names its entry.
std::string passcodeAccountOf(const std::optional<Value>& userID) {
  // Without a user ID every caller shares the "(null)" account.
  return userID ? userID->stringValue() : std::string("(null)");
}

std::string passcodeAccount() { return passcodeAccountOf(LumraEngine::accountInfoOfKey("userID")); }

// Serialises a record as "<iterations>$<Base64 salt>$<Base64 hash>"; a field that is not data
// contributes an empty part.
std::string passcodeText(const Value& record) {
  auto base64 = [](const Value& bytes) {
    return bytes.isData() ? GTMBase64::stringByEncodingData(*bytes.data()).value_or("") : "";
  };
  return std::to_string(record["iterations"].int64Value()) + "$" + base64(record["salt"]) + "$" +
         base64(record["hash"]);
}

// Parses the keychain text back into a dictionary; nothing when a '$' is missing, the count is not
// plain digits, or either Base64 part fails to decode.
std::optional<Value> passcodeRecord(const std::string& text) {
  const std::size_t first = text.find('$');
  // With no first '$', second is npos as well and the single test below catches both cases.
  const std::size_t second = first == std::string::npos ? first : text.find('$', first + 1);
  if (second == std::string::npos) return std::nullopt;
  const std::string iterations = text.substr(0, first);
  // At most nine digits keeps std::stoi inside int: 999,999,999 is below INT_MAX.
  if (iterations.empty() || iterations.size() > 9 ||
      !std::all_of(iterations.begin(), iterations.end(),
                   [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::optional<Data> salt = GTMBase64::decodeString(text.substr(first + 1, second - first - 1));
  // Everything after the second '$', further '$' included, goes to the hash decoder, which
  // decides.
  std::optional<Data> hash = GTMBase64::decodeString(text.substr(second + 1));
  if (!salt || !hash) return std::nullopt;
  return Value::Dictionary{
      {"salt", Value(*salt)}, {"hash", Value(*hash)}, {"iterations", std::stoi(iterations)}};
}

// A wrong-entry count as the keychain keeps it: decimal text; nothing when it is not.
std::optional<int> failureCount(const std::string& text) {
  // At most seven digits keeps std::stoi inside int; a sign or space rejects the text, while
  // leading zeros pass ("0012" reads as 12).
  if (text.empty() || text.size() > 7 ||
      !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; })) {
    return std::nullopt;
  }
  return std::stoi(text);
}

// Draws `image` stretched over `rect` into a new image context of `size` points at `scale` and
// writes the result beside the cached file with `suffix`, atomically.
std::shared_ptr<const UIImageContents> drawSideFile(const UIImageContents& image, CGSize size,
                                                    CGFloat scale, CGRect rect,
                                                    const std::function<void()>& decorate,
                                                    const std::string& path, bool jpeg) {
  // createSmallPic and createIconWithThumb pass scale 1, createThumb passes 0.
  UIGraphicsBeginImageContextWithOptions(size, false, scale);
  std::shared_ptr<const UIImageContents> drawn;
  // decorate runs after the image is drawn, so whatever it draws lies on top, as the icon's frame
  // does.
  if (UIGraphicsGetCurrentContext() && image.drawInRect(rect)) {
    if (decorate) decorate();
    drawn = UIGraphicsGetImageFromCurrentImageContext();
  }
  // The context is ended on every path, including when drawing failed.
  UIGraphicsEndImageContext();
  if (!drawn) return nullptr;
  std::optional<Data> encoded =
      jpeg ? UIImageJPEGRepresentation(*drawn, 0.8) : UIImagePNGRepresentation(*drawn);
  // When encoding or the atomic write fails, the drawn image is dropped too, so the caller treats
  // the side file as not made.
  if (!encoded || !DataWriteToFile(*encoded, path, true)) return nullptr;
  return drawn;
}

// The side file at `path` when it exists already and reads whole; a damaged one is made again.
std::shared_ptr<const UIImageContents> existingSideFile(const std::string& path) {
  if (!NSFileManager::defaultManager().fileExistsAtPath(path)) return nullptr;
  std::shared_ptr<const UIImageContents> existing = UIImageContents::imageWithContentsOfFile(path);
  if (!existing || !existing->CGImage()) return nullptr;
  return existing;
}

char32_t lowerCodePoint(char32_t c) { return static_cast<char32_t>(u_tolower(c)); }

// Lowercases each code point with ICU's u_tolower; a byte that does not decode becomes U+FFFD and
// the index moves one byte on.
std::u32string lowerCodePoints(const std::string& text) {
  std::u32string out;
  std::size_t index = 0;
  while (index < text.size()) {
    std::optional<char32_t> c = DecodeUTF8(text, index);
    if (!c) {
      c = U'\uFFFD';
      ++index;
    }
    out.push_back(lowerCodePoint(*c));
  }
  return out;
}

}  // namespace

// The first Documents search result, or the home folder plus "/Documents" when the search gives
// nothing usable.
std::string Static::documentsPath() {
  std::vector<std::string> paths =
      NSSearchPathForDirectoriesInDomains(NSDocumentDirectory, NSUserDomainMask, true);
  if (!paths.empty() && !paths.front().empty()) return paths.front();
  return NSHomeDirectory() + "/Documents";
}

// The path is taken relative to Documents; an existing directory counts as success without a
// create call.
bool Static::createDirectory(const std::string& path) {
  std::string full = documentsPath() + "/" + path;
  NSFileManager& files = NSFileManager::defaultManager();
  bool isDirectory = false;
  if (files.fileExistsAtPathIsDirectory(full, &isDirectory) && isDirectory) return true;
  return files.createDirectoryAtPath(full, true);
}

Value Static::infoValueForKey(const std::string& key) {
  return NSBundle::mainBundle()->objectForInfoDictionaryKey(key);
}

std::string Static::generateUuid() {
  // Report and upload threads ask as early as the main thread: without the lock two of them
  // could each mint a UUID and requests would go out with one that the defaults then lose.
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::shared_ptr<NSUserDefaults> defaults = NSUserDefaults::standardUserDefaults();
  // Once a UUID is stored, every later call returns it unchanged; only the first call writes one.
  if (std::optional<std::string> uuid = defaults->stringForKey(kUuidDefaultsKey)) return *uuid;
  std::string uuid = generateNewUuid();
  defaults->setObject(uuid, kUuidDefaultsKey);
  defaults->synchronize();
  return uuid;
}

// A fresh UUID on each call, not stored anywhere.
std::string Static::generateNewUuid() { return NSUUID().UUIDString(); }

std::vector<std::string> Static::deviceIPInterfaceNames() { return acceptedInterfaceNames(); }

std::vector<Static::InterfaceAddress> Static::interfaceAddresses() { return systemInterfaces(); }

std::optional<std::string> Static::getDeviceIPAddress() {
  return getDeviceIPAddress(systemInterfaces(), acceptedInterfaceNames());
}

std::optional<std::string> Static::getDeviceIPAddress(
    const std::vector<InterfaceAddress>& interfaces,
    const std::vector<std::string>& acceptedNames) {
  for (const InterfaceAddress& entry : interfaces) {
    if (eligible(entry, acceptedNames)) return entry.ipv4;
  }
  return std::nullopt;
}

std::optional<std::string> Static::getIPAddress() {
  return getIPAddress(systemInterfaces(), acceptedInterfaceNames());
}

// The overloads that take both lists let callers supply fixed data instead of the system's.
std::optional<std::string> Static::getIPAddress(const std::vector<InterfaceAddress>& interfaces,
                                                const std::vector<std::string>& acceptedNames) {
  std::optional<std::string> last;
  for (const InterfaceAddress& entry : interfaces) {
    if (eligible(entry, acceptedNames)) last = entry.ipv4;
  }
  return last;
}

// Documents/userdata/<uid>/cache/files; nothing without a signed-in user, which makes clearCache
// skip file removal and renameFile fail.
std::optional<std::string> Static::fileCacheFolder() {
  std::optional<std::string> uid = signedInUserID();
  if (!uid) return std::nullopt;
  return documentsPath() + "/userdata/" + *uid + "/cache/files";
}

// Removes every entry of the file folder except starred files and, on iPad, the file open in the
// detail reader, then clears the API, URL-image and read-record cache services and the image cache
// hook when one is set.
void Static::clearCache() {
  NSFileManager& files = NSFileManager::defaultManager();
  std::optional<std::string> folder = fileCacheFolder();
  bool isDirectory = false;
  if (folder && files.fileExistsAtPathIsDirectory(*folder, &isDirectory) && isDirectory) {
    std::optional<std::vector<std::string>> entries = files.contentsOfDirectoryAtPath(*folder);
    // What is starred is what the favourites table holds; when it cannot be read, no copy goes.
    const std::optional<std::set<std::string>> starred =
        entries && !entries->empty() ? UserData::favoriteSHA1s() : std::nullopt;
    if (starred) {
      ShellServices& services = ShellServices::shared();
      std::optional<std::string> shown;
      if (UIDeviceIsPad()) {
        if (auto detail = services.detailViewController.lock()) {
          auto* viewer = dynamic_cast<DetailPaneViewer*>(detail->childViewController().get());
          if (viewer) shown = viewer->readerFileSHA1();
        }
      }
      for (const std::string& entry : *entries) {
        // Entry names are compared with SHA1 values, both the reader's and the favourites'.
        if (shown && entry == *shown) continue;
        if (starred->contains(entry)) continue;
        // Removal results are ignored; an entry that cannot be removed stays.
        files.removeItemAtPath(*folder + "/" + entry);
      }
    }
  }
  CacheModel& cache = CacheModel::cacheModel();
  cache.clearCacheForService(kCacheServiceApi);
  cache.clearCacheForService(kCacheServiceURLImage);
  cache.clearCacheForService(kCacheServiceReadRecord);
  if (ShellServices::shared().removeAllImageCache)
    ShellServices::shared().removeAllImageCache(true);
}

void Static::clearDirCache(const std::string& dirId) {
  // The key is "1_" followed by the MD5 of the query text stringFromDictionary builds, so dir_id
  // "42" hashes "dir_id=42".
  const std::string parameters = stringFromDictionary(Value::Dictionary{{"dir_id", dirId}});
  CacheModel::cacheModel().clearCacheForKey("1_" + Hash::md5WithString(parameters),
                                            kCacheServiceApi);
}

std::string Static::taskOfClearDirsCache(const std::vector<std::string>& dirIds) {
  Value::Array ids(dirIds.begin(), dirIds.end());
  Value task = Value::Dictionary{{"task_name", "clear_dir"}, {"dir_id", Value(std::move(ids))}};
  // The task carries task_name "clear_dir" and the ids as a dir_id array; a failed serialisation
  // gives an empty string.
  return NSObject_SBJSON::JSONRepresentation(task).value_or("");
}

// Moves the cached file to <folder>/<sha1>/<newName> and updates the record and the favourites
// store; it returns false with nothing changed when there is no user, the name is unsafe, or the
// SHA1 is missing or not hex.
bool Static::renameFile(CachedFile& file, const std::string& newName) {
  std::optional<std::string> folder = fileCacheFolder();
  if (!folder || !isSafeFileName(newName) || !file.fileSHA1 || !isSHA1Text(*file.fileSHA1)) {
    return false;
  }
  const std::string target = *folder + "/" + *file.fileSHA1 + "/" + newName;
  NSFileManager& files = NSFileManager::defaultManager();
  if (file.fileCachePath) {
    const std::string& old = *file.fileCachePath;
    // When a partial download exists, only that part file moves; the main file and side files are
    // not moved in this case.
    if (files.fileExistsAtPath(old + kDownloadSuffix)) {
      files.moveItemAtPath(old + kDownloadSuffix, target + kDownloadSuffix);
    } else {
      if (file.reader && *file.reader == "image") {
        // The old small-pic suffix moves too, so side files of either naming follow the image.
        for (const char* suffix :
             {kSmallPicSuffix, kOldSmallPicSuffix, kThumbSuffix, kIconSuffix}) {
          files.moveItemAtPath(old + suffix, target + suffix);
        }
      }
      // Move results are ignored: the record below is updated even if a move failed, and also when
      // no cache path was set.
      files.moveItemAtPath(old, target);
    }
  }
  file.fileName = newName;
  file.fileCachePath = target;
  ShellServices& services = ShellServices::shared();
  if (services.makeFavoriteDB) {
    // The factory may give nothing, and then the favourites store is left as it is.
    if (std::unique_ptr<FavoriteStore> favorites = services.makeFavoriteDB()) {
      favorites->renameWithFid(file.fileId, newName);
    }
  }
  return true;
}

// Reuses a readable small pic; otherwise it fits the image inside limit × limit keeping its
// aspect, truncates to whole pixels and writes a JPEG at quality 0.8. For 3000×2000 with limit
// 1024 the size becomes 1024×682.67 and then 1024×682.
std::shared_ptr<const UIImageContents> Static::createSmallPic(
    const std::shared_ptr<const UIImageContents>& image, CachedFile& file, int sizeMax) {
  if (!file.fileCachePath) return nullptr;
  const std::string path = *file.fileCachePath + kSmallPicSuffix;
  if (auto existing = existingSideFile(path)) return existing;
  if (!image) return nullptr;
  const CGFloat limit = sizeMax > 0 ? sizeMax : 1024;
  CGSize size = image->size();
  // Images already within the limit keep their size, only truncated.
  if (size.width > limit || size.height > limit) {
    size = size.width >= size.height ? CGSizeMake(limit, size.height * limit / size.width)
                                     : CGSizeMake(size.width * limit / size.height, limit);
  }
  // The stored size is the size of the file written, so both take whole pixels.
  const auto width = static_cast<std::uint32_t>(size.width);
  const auto height = static_cast<std::uint32_t>(size.height);
  // A side under one pixel gives nothing: 5000×3 at 1024 scales to 1024×0.61, which truncates to
  // 0.
  if (width == 0 || height == 0) return nullptr;
  const CGSize canvas = CGSizeMake(width, height);
  auto drawn = drawSideFile(*image, canvas, 1, CGRectMake(0, 0, canvas.width, canvas.height), {},
                            path, true);
  if (!drawn) return nullptr;
  // The pixel size is recorded only when a new file was written; a reused file leaves these fields
  // as they were.
  file.fileImageWidth = width;
  file.fileImageHeight = height;
  return drawn;
}

// The long side becomes exactly limit (100 when sizeMax is not positive), enlarging small images
// too: 400×300 gives 100×75, and 50×20 gives 100×40; the result is written as PNG.
std::shared_ptr<const UIImageContents> Static::createThumb(
    const std::shared_ptr<const UIImageContents>& image, const CachedFile& file, int sizeMax) {
  if (!file.fileCachePath) return nullptr;
  const std::string path = *file.fileCachePath + kThumbSuffix;
  if (auto existing = existingSideFile(path)) return existing;
  if (!image) return nullptr;
  const CGFloat limit = sizeMax > 0 ? sizeMax : 100;
  const CGSize size = image->size();
  if (size.width <= 0 || size.height <= 0) return nullptr;
  const CGSize canvas = size.width >= size.height
                            ? CGSizeMake(limit, size.height * limit / size.width)
                            : CGSizeMake(size.width * limit / size.height, limit);
  return drawSideFile(*image, canvas, 0, CGRectMake(0, 0, canvas.width, canvas.height), {}, path,
                      false);
}

// Fills a 32×32 square by scaling the short side to 32 and centring, so the long side overflows
// and the canvas crops it. A 100×75 thumb gets factor 32/75, size 42.67×32 and x offset −5.33; a
// soft-light frame is drawn over the square's edge.
std::shared_ptr<const UIImageContents> Static::createIconWithThumb(
    const std::shared_ptr<const UIImageContents>& thumb, const CachedFile& file) {
  if (!file.fileCachePath) return nullptr;
  const std::string path = *file.fileCachePath + kIconSuffix;
  if (auto existing = existingSideFile(path)) return existing;
  if (!thumb) return nullptr;
  constexpr CGFloat kSide = 32;
  const CGSize size = thumb->size();
  if (size.width <= 0 || size.height <= 0) return nullptr;
  const CGFloat factor = kSide / std::min(size.width, size.height);
  const CGFloat width = size.width * factor, height = size.height * factor;
  const CGRect rect = CGRectMake((kSide - width) / 2, (kSide - height) / 2, width, height);
  return drawSideFile(
      *thumb, CGSizeMake(kSide, kSide), 1, rect,
      [] { UIRectFrameUsingBlendMode(CGRectMake(0, 0, kSide, kSide), kCGBlendModeSoftLight); },
      path, false);
}

// Joins key=value pairs with '&', skipping values that are not strings; only values are
// URL-encoded, and the order is the dictionary's iteration order.
std::string Static::stringFromDictionary(const Value::Dictionary& parameters) {
  std::string text;
  for (const auto& [key, value] : parameters) {
    if (!value.isString()) continue;
    if (!text.empty()) text += '&';
    text += key + "=" + LumraEncode::URLEncodedString(*value.string());
  }
  return text;
}

// The keychain decides. A read error gives the cache's record or the unreadable marker; a missing
// item gives the cache's record, copied into the keychain; an empty item means off; parsed text
// refreshes the cache and is returned; unparsed text comes back as a plain string.
std::optional<Value> Static::getPasscode() {
  CacheModel& cache = CacheModel::cacheModel();
  std::optional<Value> cached = cache.getCacheFromKey(kPasscodeKey, kCacheServicePasscode);
  const std::string account = passcodeAccount();
  Error error;
  std::optional<std::string> kept =
      SFHFKeychainUtils::getPasswordForUsername(account, kPasscodeKeychainService, &error);
  // A nonzero error code tells a failed read from an item that is simply absent, since both give
  // no string.
  if (!kept && error.code != 0) {
    // The keychain cannot be read: the cache's record holds, and without one the app stays
    // locked rather than open.
    return cached ? cached : Value(std::string(kUnreadablePasscode));
  }
  if (!kept) {
    // Set before the keychain kept it: the cache's record holds, and is kept there from now on.
    if (cached) {
      // The store result is ignored; if it fails, the next call finds the item missing again and
      // retries.
      SFHFKeychainUtils::storeUsername(account, passcodeText(*cached), kPasscodeKeychainService,
                                       true);
    }
    return cached;
  }
  if (kept->empty()) return std::nullopt;  // turned off; a record the cache shows is stale
  std::optional<Value> record = passcodeRecord(*kept);
  // A lock whose record cannot be read stays locked: nothing matches it.
  if (!record) return Value(*kept);
  // The cache copy is rewritten only when it differs from the keychain's.
  if (cached != record) cache.setCacheData(*record, kPasscodeKey, kCacheServicePasscode);
  return record;
}

// Derives a fresh salted hash at the current iteration count; when random bytes or hashing fail it
// returns silently and the earlier lock stays.
void Static::setPasscode(const std::string& passcode) {
  Data salt(kPasscodeSaltBytes);
  if (RAND_bytes(salt.data(), static_cast<int>(salt.size())) != 1) return;
  std::optional<Data> hash = passcodeHash(passcode, salt, kPasscodeIterations);
  if (!hash) return;
  Value record = Value::Dictionary{
      {"salt", Value(salt)}, {"hash", Value(*hash)}, {"iterations", kPasscodeIterations}};
  // The record first: cut short after it, the old count stands against the new passcode.
  SFHFKeychainUtils::storeUsername(passcodeAccount(), passcodeText(record),
                                   kPasscodeKeychainService, true);
  // The keychain count is reset to 0 after the record; the cache's count is then dropped and the
  // cache flushed.
  setPasscodeFailures(0);
  CacheModel& cache = CacheModel::cacheModel();
  cache.setCacheData(std::move(record), kPasscodeKey, kCacheServicePasscode);
  cache.clearCacheForKey(kPasscodeFailuresKey, kCacheServicePasscode);
  cache.flush();
}

// The cache goes first and then the keychain of the current user; with no user ID the keychain is
// left as it is.
void Static::clearPasscode() {
  clearCachedPasscode();
  clearPasscodeOfUser(LumraEngine::accountInfoOfKey("userID"));
}

void Static::clearCachedPasscode() {
  CacheModel& cache = CacheModel::cacheModel();
  cache.clearCacheForKey(kPasscodeKey, kCacheServicePasscode);
  cache.clearCacheForKey(kPasscodeFailuresKey, kCacheServicePasscode);
  cache.flush();
}

void Static::clearPasscodeOfUser(const std::optional<Value>& userID) {
  SFHFKeychainUtils::applyChanges(passcodeClearChanges(userID));
}

std::vector<SFHFKeychainUtils::Change> Static::passcodeClearChanges(
    const std::optional<Value>& userID) {
  // No user ID means no changes at all.
  if (!userID) return {};
  // The empty record decides over any copy the cache still shows.
  const std::string account = passcodeAccountOf(userID);
  // An empty record makes getPasscode report the lock off, and the count restarts at "0".
  return {{account, kPasscodeKeychainService, std::string()},
          {account, kPasscodeFailuresKeychainService, std::string("0")}};
}

// Clears a user's lock once the keychain count reaches kPasscodeMaxErrorTime; a missing or
// non-decimal count clears nothing. The user ID is used as the account directly.
std::vector<SFHFKeychainUtils::Change> Static::spentPasscodeChanges(const std::string& userID) {
  std::optional<std::string> kept =
      SFHFKeychainUtils::getPasswordForUsername(userID, kPasscodeFailuresKeychainService);
  std::optional<int> failures = kept ? failureCount(*kept) : std::nullopt;
  if (!failures || *failures < kPasscodeMaxErrorTime) return {};
  return passcodeClearChanges(Value(userID));
}

// Nothing on a keychain read error or on a stored count that is not decimal text; a missing item
// falls back to the cache's count.
std::optional<int> Static::passcodeFailures() {
  Error error;
  std::optional<std::string> kept = SFHFKeychainUtils::getPasswordForUsername(
      passcodeAccount(), kPasscodeFailuresKeychainService, &error);
  if (!kept && error.code != 0) return std::nullopt;
  if (!kept) {
    // Counted before the keychain kept the count: the cache's holds until the next entry.
    std::optional<Value> count =
        CacheModel::cacheModel().getCacheFromKey(kPasscodeFailuresKey, kCacheServicePasscode);
    if (!count || !count->isInteger()) return 0;
    // The cache's count is clamped to 0 to 1,000,000; a missing or non-integer value counts as 0.
    return static_cast<int>(std::clamp<std::int64_t>(count->int64Value(), 0, 1000000));
  }
  return failureCount(*kept);
}

bool Static::setPasscodeFailures(int count) {
  // Negative counts are stored as "0"; the keychain store's result is returned.
  return SFHFKeychainUtils::storeUsername(passcodeAccount(), std::to_string(std::max(count, 0)),
                                          kPasscodeFailuresKeychainService, true);
}

// Recomputes the hash with the record's own salt and iteration count and compares in constant time
// with CRYPTO_memcmp; a plain string record, including the unreadable marker, never matches.
bool Static::passcodeMatches(const std::string& passcode) {
  std::optional<Value> record = getPasscode();
  if (!record || !record->isDictionary()) return false;
  const Value& salt = (*record)["salt"];
  const Value& stored = (*record)["hash"];
  const Value& iterations = (*record)["iterations"];
  // Iterations must lie between 1 and kPasscodeIterations × 100, which is 10,000,000; the stored
  // hash must be 32 bytes, so comparing hash->size() bytes stays inside it. The salt's length is
  // not checked.
  if (!salt.isData() || !stored.isData() || !iterations.isInteger() ||
      stored.data()->size() != kPasscodeHashBytes || iterations.int64Value() < 1 ||
      iterations.int64Value() > kPasscodeIterations * 100) {
    return false;
  }
  std::optional<Data> hash =
      passcodeHash(passcode, *salt.data(), static_cast<int>(iterations.int64Value()));
  return hash && CRYPTO_memcmp(hash->data(), stored.data()->data(), hash->size()) == 0;
}

// False when nobody is logged in or no lock record exists; otherwise it tells the setHasPasscode
// hook, when set, and returns true.
bool Static::openPasscode() {
  ShellServices& services = ShellServices::shared();
  if (!services.loggedIn() || !getPasscode()) return false;
  if (services.setHasPasscode) services.setHasPasscode();
  // Asked for whether the help guide is due or not: global.plist carries no check, and a disk
  // too full to record the guide as seen would otherwise leave the account open at every launch.
  return true;
}

// The guide is due when global.plist is missing, is not a dictionary, or holds a version other
// than the running one, so an app update shows it again.
bool Static::isShowGuide() {
  std::optional<Value> global =
      NSPropertyListSerialization::propertyListWithContentsOfFile(globalPlistPath());
  if (!global || !global->isDictionary()) return true;
  const Value& last = (*global)[kLastVersionKey];
  return !(last.isString() && *last.string() == currentShortVersion());
}

// Read, modify, write: other keys in global.plist are kept, and a missing or unreadable file
// starts a new dictionary.
void Static::alwaysHiddenGuide() {
  std::optional<Value> read =
      NSPropertyListSerialization::propertyListWithContentsOfFile(globalPlistPath());
  Value::Dictionary global;
  if (read && read->isDictionary()) global = *read->dictionary();
  global.set(kLastVersionKey, currentShortVersion());
  NSPropertyListSerialization::writePropertyList(Value(std::move(global)), globalPlistPath(),
                                                 NSPropertyListXMLFormat_v1_0, true);
}

void Static::removeGlobalPlistLeftovers() { RemoveFileReplaceLeftovers(globalPlistPath()); }

// On iPad the master popover is dismissed and the guide is presented from the split view when it
// still exists; otherwise it is presented from the given controller.
void Static::showGuide(UIViewController& controller) {
  ShellServices& services = ShellServices::shared();
  std::shared_ptr<UIViewController> guide =
      ShellServices::screen(services.makeHelpGuideController, "帮助");
  if (UIDeviceIsPad()) {
    if (auto detail = services.detailViewController.lock()) {
      if (detail->masterPopoverController)
        detail->masterPopoverController->dismissPopoverAnimated(false);
    }
    if (auto split = services.splitViewController.lock()) {
      split->presentViewController(guide, true);
      return;
    }
  }
  controller.presentViewController(guide, true);
}

// The guide is marked seen only after it is presented; if that write fails, the guide is due again
// at the next check.
void Static::showGuideOnFirshLogin(UIViewController& controller) {
  if (!ShellServices::shared().loggedIn() || !isShowGuide()) return;
  showGuide(controller);
  alwaysHiddenGuide();
}

// An alert with one button and no delegate, so nothing runs when it closes.
void Static::alertTitle(const std::string& title, const std::string& message) {
  auto alert = std::make_shared<UIAlertView>(title, message, nullptr, "确定");
  alert->show();
}

namespace {

// Runs its function once its alert starts to go (or, when asked, only once its button is
// pressed), then goes itself when the alert has gone.
class DismissalListener : public UIAlertViewDelegate {
 public:
  // Owns each listener keyed by its alert, since the alert keeps only a raw delegate pointer;
  // NoDestructor keeps the map alive through static destruction.
  static std::map<UIAlertView*, std::unique_ptr<DismissalListener>>& listening() {
    static NoDestructor<std::map<UIAlertView*, std::unique_ptr<DismissalListener>>> listeners;
    return *listeners;
  }
  DismissalListener(std::function<void()> dismissed, bool onPressOnly)
      : dismissed_(std::move(dismissed)), onPressOnly_(onPressOnly) {}
  void alertViewClickedButtonAtIndex(UIAlertView&, long) override {
    // std::exchange empties the function first, so it runs at most once whichever callback arrives
    // first.
    if (std::function<void()> dismissed = std::exchange(dismissed_, nullptr)) dismissed();
  }
  void alertViewWillDismissWithButtonIndex(UIAlertView&, long) override {
    // In press-only mode a dismissal without a button press never runs the function.
    if (onPressOnly_) return;
    if (std::function<void()> dismissed = std::exchange(dismissed_, nullptr)) dismissed();
  }
  void alertViewDidDismissWithButtonIndex(UIAlertView& alert, long) override {
    // The delegate is cleared before erase, which destroys this listener, so nothing touches its
    // members after that.
    alert.delegate = nullptr;
    listening().erase(&alert);  // this goes here
  }

 private:
  std::function<void()> dismissed_;
  bool onPressOnly_ = false;
};

void showUntil(const std::string& title, const std::string& message,
               std::function<void()> dismissed, bool onPressOnly) {
  // When an alert with the same title and message is already visible, no alert is shown and the
  // function is dropped unrun.
  for (const std::shared_ptr<UIAlertView>& shown : UIAlertView::visibleAlertViews()) {
    if (shown->title == title && shown->message == message) return;
  }
  auto listener = std::make_unique<DismissalListener>(std::move(dismissed), onPressOnly);
  auto alert = std::make_shared<UIAlertView>(title, message, listener.get(), "确定");
  // The listener is stored before show, so it exists before any delegate callback.
  DismissalListener::listening()[alert.get()] = std::move(listener);
  alert->show();
}

}  // namespace

void Static::alertTitleUntilDismissed(const std::string& title, const std::string& message,
                                      std::function<void()> dismissed) {
  showUntil(title, message, std::move(dismissed), false);
}

void Static::alertTitleUntilPressed(const std::string& title, const std::string& message,
                                    std::function<void()> pressed) {
  showUntil(title, message, std::move(pressed), true);
}

// Walks the whole subview tree, hiding every UIImageView at any depth, including ones nested
// inside other image views.
void Static::hideGradientBackground(UIView& view) {
  for (const std::shared_ptr<UIView>& subview : view.subviews()) {
    if (dynamic_cast<UIImageView*>(subview.get())) subview->hidden = true;
    hideGradientBackground(*subview);
  }
}

// iPhone only: the bar background image is set on system 5.0 or later, while the tint, RGB 16,
// 100, 185, is set on every version.
void Static::customizeNavigationController(UINavigationController& navigationController) {
  if (UIDeviceIsPad()) return;
  std::shared_ptr<UINavigationBar> bar = navigationController.navigationBar();
  if (systemVersionAtLeast(5, 0)) bar->backgroundImage = UIImage::imageNamed("top_nav.png");
  bar->tintColor = UIColor::colorWithRedGreenBlueAlpha(16 / 255.0, 100 / 255.0, 185 / 255.0, 1);
}

void Static::revertNavigationController(UINavigationController& navigationController) {
  if (UIDeviceIsPad()) return;
  // Only barStyle is set; a background image or tint set by customizeNavigationController stays.
  navigationController.navigationBar()->barStyle = 0;
}

// Checks in order: byte-order marks, then any NUL byte or all-ASCII data, both reported as GBK,
// then UTF-8 validity after trimming a character cut off at the end of a full block.
std::string Static::textEncoding(const Data& data) {
  auto startsWith = [&data](std::initializer_list<std::uint8_t> mark) {
    return data.size() >= mark.size() && std::equal(mark.begin(), mark.end(), data.begin());
  };
  if (startsWith({0xFF, 0xFE})) return "UTF-16LE";
  if (startsWith({0xFE, 0xFF})) return "UTF-16";
  if (startsWith({0xEF, 0xBB, 0xBF})) return "UTF-8";
  // NUL never occurs in a text of either encoding; the reader takes such data for GBK.
  if (std::find(data.begin(), data.end(), 0) != data.end()) return "GBK";
  const bool ascii = std::all_of(data.begin(), data.end(), [](std::uint8_t b) { return b < 0x80; });
  if (ascii) return "GBK";
  std::string_view text(reinterpret_cast<const char*>(data.data()), data.size());
  // A full detection block (2,048 bytes, read from a longer file) may end inside a character:
  // a lead byte with fewer continuation bytes than it announces, at its very end, starts a
  // character that the next block completes.
  constexpr std::size_t kDetectionBlock = 2048;
  std::size_t tail = 0;
  // Counts up to three continuation bytes at the end of a block of at least 2,048 bytes.
  while (text.size() >= kDetectionBlock && tail < 3 && tail < text.size() &&
         (static_cast<std::uint8_t>(text[text.size() - 1 - tail]) & 0xC0) == 0x80) {
    ++tail;
  }
  if (text.size() >= kDetectionBlock && tail < text.size()) {
    const auto lead = static_cast<std::uint8_t>(text[text.size() - 1 - tail]);
    const std::size_t announced = lead >= 0xF0 ? 3 : lead >= 0xE0 ? 2 : lead >= 0xC0 ? 1 : 0;
    // A block ending E4 B8 has tail 1 against the 2 bytes announced by E4, so both bytes are
    // dropped; ending E4 B8 AD gives tail 2, which equals 2, so nothing is dropped. Leads outside
    // C2 to F4 are left for validation to judge.
    if (lead >= 0xC2 && lead <= 0xF4 && tail < announced) text.remove_suffix(tail + 1);
  }
  return IsValidUTF8(text) ? "UTF-8" : "GBK";
}

std::string Static::convertFileSize(std::uint64_t size) {
  static constexpr const char* kUnits[] = {" Bytes", " KB", " MB", " GB", " TB",
                                           " PB",    " EB", " ZB", " YB"};
  if (size == 0) return "0 Bytes";
  // The exponent is floor(log2 size) / 10, the power of 1024. 1536 has its top bit at 10, giving
  // exponent 1 and "1.50 KB"; 1023 gives exponent 0 and "1023.00 Bytes". A 64-bit size reaches at
  // most exponent 6.
  const int exponent = (63 - std::countl_zero(size)) / 10;
  char text[64];
  std::snprintf(text, sizeof text, "%.2f%s", static_cast<double>(size) / std::pow(1024.0, exponent),
                kUnits[exponent]);
  return text;
}

// Lowercases both texts and maps the name's first code point through kPinyinInitials when it is in
// the table's range; it matches only a one-character query equal to that result, so "Apple"
// matches "A" but not "ap".
bool pinyinInitialMatches(const std::string& name, const std::string& query) {
  const std::u32string lowerName = lowerCodePoints(name);
  const std::u32string lowerQuery = lowerCodePoints(query);
  if (lowerName.empty() || lowerQuery.empty()) return false;
  char32_t first = lowerName.front();
  if (first >= kPinyinFirst && first <= kPinyinLast) {
    first = static_cast<unsigned char>(kPinyinInitials[first - kPinyinFirst]);
  }
  return lowerQuery.size() == 1 && lowerQuery.front() == first;
}

}  // namespace lumra
