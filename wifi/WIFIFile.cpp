/*
 * Places one shared file on disk under the signed-in user's wifi folder and cleans up after it. A
 * file whose wifiHash is 32 lowercase hex digits lives in a folder named by that hash; otherwise
 * it goes to a temporary folder named by the millisecond clock, and wifiTransPath prefers the
 * first. Each path is worked out once and kept in cachePath_ or tmpPath_, and names pass through
 * safeFileName and pathInFolder so a received name stays inside its folder. The remove methods
 * delete the file and then its folder only when empty, while removeLeftoverTemporaryFolders clears
 * whole digit-named folders.
 */
#include "wifi/WIFIFile.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>

#include "core/Static.h"
#include "core/UserData.h"
#include "platform/Foundation/NSFileManager.h"
#include "wifi/FileReqInfo.h"

namespace lumra {
namespace {

constexpr std::size_t kWifiHashLength = 32;

bool isWifiHash(const std::string& text) {
  return text.size() == kWifiHashLength && std::all_of(text.begin(), text.end(), [](char c) {
           // Uppercase hex is rejected, so a hash must already be lowercase to name a history
           // folder.
           return std::isxdigit(static_cast<unsigned char>(c)) &&
                  !std::isupper(static_cast<unsigned char>(c));
         });
}

// A temporary folder's name: the decimal milliseconds of its creation (never 32 characters, so
// never a history folder's MD5, even one made only of digits).
bool isTemporaryFolderName(const std::string& name) {
  return !name.empty() && name.size() != kWifiHashLength &&
         std::all_of(name.begin(), name.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); });
}

// Documents-relative folder of the signed-in user's Wi-Fi files, with `child` below it.
std::optional<std::string> wifiRelativeFolder(const std::string& child) {
  std::optional<std::string> user = UserData::relativeFolder();
  if (!user) return std::nullopt;
  return *user + "/wifi/" + child;
}

// The folder of `path`, when nothing is left in it.
void removeFolderOfPathIfEmpty(const std::string& path) {
  std::error_code ignored;
  // remove fails on a directory that still holds anything and that error is ignored, so only an
  // empty folder goes.
  std::filesystem::remove(std::filesystem::path(path).parent_path(), ignored);
}

std::string milliStampSince2001() {
  char stamp[64];
  // Seconds since the 2001 reference date times 1000, printed with no fraction or exponent, so the
  // name is digits only, as isTemporaryFolderName expects.
  std::snprintf(stamp, sizeof stamp, "%.0f", Date::now().timeIntervalSinceReferenceDate() * 1000.0);
  return stamp;
}

}  // namespace

std::string WIFIFile::safeFileName(std::string_view name) {
  std::string safe;
  safe.reserve(name.size());
  for (char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Bytes of 0x80 and up pass unchanged, so UTF-8 names survive.
    safe += (c == '/' || byte < 0x20 || byte == 0x7f) ? '_' : c;
  }
  // A name that would point at the folder itself or its parent becomes "file".
  if (safe.empty() || safe == "." || safe == "..") return "file";
  if (safe.size() <= kMaxFileNameBytes) return safe;
  std::string extension;
  // A leading dot is not taken as an extension, and an extension too long to leave room for any of
  // the stem is dropped.
  if (std::size_t dot = safe.rfind('.');
      dot != std::string::npos && dot > 0 && safe.size() - dot < kMaxFileNameBytes) {
    extension = safe.substr(dot);
  }
  // Back off to the first byte of the character that would be split.
  std::size_t cut = kMaxFileNameBytes - extension.size();
  while (cut > 0 && (static_cast<unsigned char>(safe[cut]) & 0xC0) == 0x80) --cut;
  return safe.substr(0, cut) + extension;
}

std::optional<std::string> WIFIFile::pathInFolder(const std::string& folder,
                                                  const std::string& name) {
  // An empty folder, or a name that File::isSafeFileName rejects, yields nullopt.
  if (folder.empty() || !File::isSafeFileName(name)) return std::nullopt;
  const std::filesystem::path path = std::filesystem::path(folder) / name;
  // This is a lexical check: the joined path's parent must be the folder itself, so a name holding
  // a separator or "..", which would land elsewhere, yields nullopt.
  if (path.lexically_normal().parent_path() != std::filesystem::path(folder).lexically_normal()) {
    return std::nullopt;
  }
  return folder + "/" + name;
}

std::optional<std::string> WIFIFile::wifiFolderPath() {
  std::optional<std::string> folder = UserData::folderPath();
  if (!folder) return std::nullopt;
  return *folder + "/wifi";
}

std::optional<std::string> WIFIFile::fileCachePath() {
  // Without a usable hash the stored path, if any, is returned, so a path found earlier survives a
  // later change of wifiHash.
  if (!wifiHash || !isWifiHash(*wifiHash)) return cachePath_;
  std::optional<std::string> folder = wifiRelativeFolder(*wifiHash);
  // The folder is created on every call, so a removed history folder comes back before the path is
  // used.
  if (!folder || !Static::createDirectory(*folder)) return cachePath_;
  if (!cachePath_) {
    cachePath_ =
        pathInFolder(Static::documentsPath() + "/" + *folder, safeFileName(fileName.value_or("")));
  }
  return cachePath_;
}

std::optional<std::string> WIFIFile::wifiTmpPath() {
  if (tmpPath_) {
    // removeTemporaryFiles may have removed the stored path's folder, so it is made again before
    // the path is returned.
    NSFileManager::defaultManager().createDirectoryAtPath(
        std::filesystem::path(*tmpPath_).parent_path().string(), true);
    return tmpPath_;
  }
  // Each new temporary file gets a folder of its own, named by the current millisecond stamp.
  std::optional<std::string> folder = wifiRelativeFolder(milliStampSince2001());
  if (!folder || !Static::createDirectory(*folder)) return std::nullopt;
  tmpPath_ =
      pathInFolder(Static::documentsPath() + "/" + *folder, safeFileName(fileName.value_or("")));
  return tmpPath_;
}

std::optional<std::string> WIFIFile::wifiTransPath() {
  if (std::optional<std::string> path = fileCachePath()) return path;
  return wifiTmpPath();
}

std::string WIFIFile::getXMLChild() const {
  ShareFileInfo entry;
  entry.fileName = fileName.value_or("");
  entry.wifiFileUUID = wifiFileUUID.value_or("");
  entry.wifiTransHash = wifiTransHash.value_or("");
  entry.wifiFileURLString = wifiFileURLString.value_or("");
  entry.fileLength = fileLength;
  entry.accept = accept;
  return entry.getXMLChild();
}

std::string WIFIFile::description() {
  std::optional<std::string> path = fileCachePath();
  // Falls back to the temporary path without creating one, unlike wifiTmpPath.
  if (!path) path = tmpPath_;
  return "fileName: " + fileName.value_or("") + "; filePath: " + path.value_or("") +
         "; fileLength: " + std::to_string(fileLength);
}

void WIFIFile::removeTemporaryFiles() {
  if (!tmpPath_) return;
  NSFileManager& files = NSFileManager::defaultManager();
  files.removeItemAtPath(*tmpPath_);
  // The partial download beside the file, named with kDownloadSuffix, goes too.
  files.removeItemAtPath(*tmpPath_ + std::string(kDownloadSuffix));
  // The folder was made for this file alone; anything else in it is not ours to remove.
  removeFolderOfPathIfEmpty(*tmpPath_);
}

void WIFIFile::removeHistoryFile() {
  std::optional<std::string> path = fileCachePath();
  if (!path) return;
  NSFileManager::defaultManager().removeItemAtPath(*path);
  removeFolderOfPathIfEmpty(*path);
}

int WIFIFile::removeLeftoverTemporaryFolders() {
  std::optional<std::string> folder = wifiFolderPath();
  if (!folder) return 0;
  NSFileManager& files = NSFileManager::defaultManager();
  int removed = 0;
  for (const std::string& name :
       files.contentsOfDirectoryAtPath(*folder).value_or(std::vector<std::string>{})) {
    // A history folder's name is 32 characters and never matches, even when all digits; regular
    // files with digit names fail the directory check below.
    if (!isTemporaryFolderName(name)) continue;
    bool isDirectory = false;
    const std::string path = *folder + "/" + name;
    if (files.fileExistsAtPathIsDirectory(path, &isDirectory) && isDirectory &&
        files.removeItemAtPath(path)) {
      ++removed;
    }
  }
  // Counts only the folders that were actually removed.
  return removed;
}

}  // namespace lumra
