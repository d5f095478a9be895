#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/CachedFile.h"
#include "foundation/SFHFKeychainUtils.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// The names of the network interfaces whose IPv4 address getDeviceIPAddress reports, separated
// by commas. The phone's Wi-Fi interfaces were en0 and en1; Linux names them otherwise, so the
// default is empty: any interface but the loopback.
extern const SettingKey kDeviceIPInterfaces;

class UIImageContents;
class UINavigationController;
class UIView;
class UIViewController;

// Helpers shared by the whole application: the Documents folder, the information table, the
// per-install device UUID, the device's IP address, the per-user cache folders and the picture
// side files beside a cached file, clearing caches, the help-guide flag, the passcode, a few
// interface touches, text encodings and size texts.
class Static {
 public:
  // One address entry of a network interface, as the system lists them (an interface has one
  // entry per address).
  struct InterfaceAddress {
    std::string name;
    std::optional<std::string> ipv4;  // dotted IPv4 address; absent for other address kinds
    unsigned int flags = 0;           // IFF_* flags; IFF_LOOPBACK marks the loopback
  };

  // The application's Documents folder.
  static std::string documentsPath();
  // Makes the folder path (relative to Documents) with its missing parents; true when it exists
  // as a folder afterwards (a file in the way gives false).
  static bool createDirectory(const std::string& path);
  // A value of the application's information table (Info.plist); null when absent.
  static Value infoValueForKey(const std::string& key);

  // The per-install device UUID: read from the user default "lumraPushUuid", or made, stored
  // and written to disk on first use. Concurrent first calls agree on one UUID.
  static std::string generateUuid();
  // A new random UUID in upper-case 8-4-4-4-12 form.
  static std::string generateNewUuid();

  // The IPv4 address of the first entry, in system order, that has one, is not the loopback and
  // belongs to an accepted interface (kDeviceIPInterfaces).
  static std::optional<std::string> getDeviceIPAddress();
  // The same choice over given entries; empty acceptedNames accepts every interface.
  static std::optional<std::string> getDeviceIPAddress(
      const std::vector<InterfaceAddress>& interfaces,
      const std::vector<std::string>& acceptedNames);
  // The interface names kDeviceIPInterfaces accepts; empty accepts every interface.
  static std::vector<std::string> deviceIPInterfaceNames();
  // The system's interface address entries, in system order.
  static std::vector<InterfaceAddress> interfaceAddresses();
  // As getDeviceIPAddress, but the last matching entry.
  static std::optional<std::string> getIPAddress();
  static std::optional<std::string> getIPAddress(const std::vector<InterfaceAddress>& interfaces,
                                                 const std::vector<std::string>& acceptedNames);

  // Suffixes of the files kept beside a cached file.
  static constexpr const char* kDownloadSuffix = ".download";
  static constexpr const char* kSmallPicSuffix = ".small.jpg";
  static constexpr const char* kOldSmallPicSuffix = ".small.png";
  static constexpr const char* kThumbSuffix = ".thumb.png";
  static constexpr const char* kIconSuffix = ".icon.png";

  // Documents/userdata/<user id>/cache/files for the signed-in user; nothing when nobody is.
  static std::optional<std::string> fileCacheFolder();
  // Deletes the signed-in user's cached files except favourites and the file the tablet's reader
  // shows, empties the reply-cache services "Api", "URLImage" and "ReadRecord", and empties the
  // photo viewer's image cache in memory and on disk.
  static void clearCache();
  // Deletes the cached listing (API 1) of the folder.
  static void clearDirCache(const std::string& dirId);
  // {"task_name": "clear_dir", "dir_id": [ids]} as JSON text: an upload clears the cached
  // listings of these folders once it has finished.
  static std::string taskOfClearDirsCache(const std::vector<std::string>& dirIds);
  // Moves the cached copy of `file` (its partial download, or the copy and, for pictures, its side
  // files) to the new name in its SHA-1 folder, sets fileName and fileCachePath, and renames its
  // favourites row. A name that could leave the folder ("", ".", "..", or one with "/" or NUL), a
  // SHA-1 that is not 40 hex digits, or nobody signed in: false, and nothing changes.
  static bool renameFile(CachedFile& file, const std::string& newName);

  // Picture side files. Each returns the image it wrote, or the one already on disk without
  // drawing (one that does not decode whole is drawn again); nullptr when the file has no cache
  // path or the picture cannot be drawn or written. Safe on any thread: each writes only the side
  // file of the one file it is given.
  //
  // ".small.jpg": at most sizeMax (1024 when not above 0) on either side, scaled down in
  // proportion when larger; its whole-pixel size is stored in the file's fileImageWidth and
  // fileImageHeight; JPEG at quality 0.8.
  static std::shared_ptr<const UIImageContents> createSmallPic(
      const std::shared_ptr<const UIImageContents>& image, CachedFile& file, int sizeMax);
  // ".thumb.png": the longer side exactly sizeMax points (100 when not above 0), at the screen's
  // scale, transparent.
  static std::shared_ptr<const UIImageContents> createThumb(
      const std::shared_ptr<const UIImageContents>& image, const CachedFile& file, int sizeMax);
  // ".icon.png": 32 by 32 at scale 1, the picture centre-cropped to fill it, with a one-point
  // soft-light frame along the edge.
  static std::shared_ptr<const UIImageContents> createIconWithThumb(
      const std::shared_ptr<const UIImageContents>& thumb, const CachedFile& file);

  // The parameter text of a disk API call: "key=value" for each string value in the
  // dictionary's order, the value URL-encoded, joined with "&"; other values are left out.
  static std::string stringFromDictionary(const Value::Dictionary& parameters);

  // The lock passcode as stored in the reply cache (service "Passcode", key "passcode"): a
  // salted slow hash, never the passcode itself. Nothing when no passcode is set. The keychain
  // keeps the same record, so a damaged or emptied cache neither lifts the lock nor brings back
  // one that was turned off; a record that cannot be read, or none at all while the keychain
  // cannot be read, answers a value nothing matches.
  static std::optional<Value> getPasscode();
  // Stores `passcode` as a fresh salted hash, in the keychain and the cache, and starts its
  // wrong-entry count again; both have landed when it returns, so the next read finds them.
  static void setPasscode(const std::string& passcode);
  // Whether `passcode` is the stored one.
  static bool passcodeMatches(const std::string& passcode);
  // Clears the signed-in user's passcode with its wrong-entry count, in the keychain and the
  // cache; landed when it returns.
  static void clearPasscode();
  // Clears the cache's copies of the signed-in user's passcode and count; the keychain's decide.
  static void clearCachedPasscode();
  // Clears the keychain's passcode and count of the user with that id, who may be signed out by
  // now, in one write; a copy the cache still shows no longer counts.
  static void clearPasscodeOfUser(const std::optional<Value>& userID);
  // The keychain changes that clear the passcode and count of the user with that id (none
  // without one), for a write that takes them with other changes (a sign-out's).
  static std::vector<SFHFKeychainUtils::Change> passcodeClearChanges(
      const std::optional<Value>& userID);
  // The same changes when that user's lock is spent (its count reached kPasscodeMaxErrorTime: a
  // sign-out at the limit stopped before it cleared it), else none: a sign-in takes them with
  // its account, so that it never inherits a lock whose right passcode signs out at once.
  static std::vector<SFHFKeychainUtils::Change> spentPasscodeChanges(const std::string& userID);
  // The wrong unlock entries counted for the signed-in user since the last right one. Kept in
  // the keychain beside the passcode, so that neither restarting the app nor losing the cache
  // gives fresh tries; nothing when the count cannot be read.
  static std::optional<int> passcodeFailures();
  // Stores the count; false when it could not be stored (a full disk, an unreadable keychain).
  static bool setPasscodeFailures(int count);
  // Signed in with a passcode set: marks the lock as set and answers true (the lock is raised,
  // the help guide due or not). Otherwise false, changing nothing.
  static bool openPasscode();

  // Whether the help guide is due: Documents/global.plist does not record the current short
  // version as "last_version".
  static bool isShowGuide();
  // Records the current short version as "last_version" in global.plist (written atomically).
  static void alwaysHiddenGuide();
  // Removes what writes of global.plist cut short by a kill left beside it; at launch, before
  // anything writes it.
  static void removeGlobalPlistLeftovers();
  // Presents the help guide, modally and animated: on a tablet from the split view (after closing
  // the master popover), on a phone from `controller`.
  static void showGuide(UIViewController& controller);
  // Signed in and the guide due: shows it and records that it was shown.
  static void showGuideOnFirshLogin(UIViewController& controller);

  // Shows an alert with the title, the message and the one button "确定", without a delegate.
  static void alertTitle(const std::string& title, const std::string& message);
  // The same for a notice kept until the user has seen it: `dismissed` runs once the alert goes,
  // by its button or by the app. While one with the same title and message is on the screen,
  // nothing more is shown (and `dismissed` is dropped).
  static void alertTitleUntilDismissed(const std::string& title, const std::string& message,
                                       std::function<void()> dismissed);
  // The same for a notice that counts as seen only when the user presses its button: the app
  // dismisses every alert at a launch from a notification or another app's file, unseen.
  static void alertTitleUntilPressed(const std::string& title, const std::string& message,
                                     std::function<void()> pressed);
  // The title of the alert that tells of a stored file found damaged.
  static constexpr const char* kLocalDataDamagedTitle = "本地数据已损坏";
  // Hides every image view below `view` (a web view's shadow images).
  static void hideGradientBackground(UIView& view);
  // The app's navigation bar on a phone: "top_nav.png" as background (system 5.0 and later) and
  // the blue tint. A tablet's bar is left alone.
  static void customizeNavigationController(UINavigationController& navigationController);
  // The default bar style again, on a phone.
  static void revertNavigationController(UINavigationController& navigationController);

  // The encoding of a text file's bytes for the text reader: a byte-order mark decides
  // ("UTF-16LE", "UTF-16", "UTF-8"); otherwise well-formed UTF-8 with at least one non-ASCII
  // character is "UTF-8", and everything else (pure ASCII included) is "GBK".
  static std::string textEncoding(const Data& data);
  // "0 Bytes", or the size in the largest unit of 1024 steps that keeps it at least 1, as
  // "%.2f" and the unit (" Bytes", " KB", " MB", ...).
  static std::string convertFileSize(std::uint64_t size);
};

// Whether `query` is the pinyin initial of the first character of `name` (for a Chinese
// character of U+4E00 to U+9FA5) or that character itself (for any other), both lower-cased. An
// empty name or query never matches.
bool pinyinInitialMatches(const std::string& name, const std::string& query);

}  // namespace lumra
