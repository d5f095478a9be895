#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/File.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {

// A file moved over Wi-Fi: a received file of the history (it has a row id), a file being
// received (it has only a temporary place), or a file offered to a peer. Paths live under the
// signed-in user's folder, Documents/userdata/<userID>/wifi:
//   history:   wifi/<MD5 of the row id>/<name>
//   temporary: wifi/<milliseconds since 2001>/<name>, the partial download beside it + ".download"
// The name in a path is always safeFileName(fileName), so a name given by a peer never leaves
// its folder. Not thread-safe: a WIFIFile belongs to one thread at a time.
class WIFIFile : public File {
 public:
  // The suffix of the partial download beside the temporary path.
  static constexpr std::string_view kDownloadSuffix = ".download";
  // The longest name a path gets, in bytes: the partial download's name, which adds the suffix,
  // must still fit the common file-system limit of 255.
  static constexpr std::size_t kMaxFileNameBytes = 255 - kDownloadSuffix.size();

  // The history row id, as decimal text.
  std::optional<std::string> wifiFid;
  // Lower-case hex MD5 of wifiFid: names the history folder.
  std::optional<std::string> wifiHash;
  // Transfer fields: the file hash, the file UUID and "fileUrl" of an offer, whether the
  // receiver took it (1) or not (0), and the photo-library item a sender serves.
  std::optional<std::string> wifiTransHash;
  std::optional<std::string> wifiFileUUID;
  std::optional<std::string> wifiFileURLString;
  int accept = 0;
  std::optional<NSURL> assetsURL;

  // With a usable wifiHash and a signed-in user: creates the history folder and, when no path is
  // stored yet, stores the history path. Returns the stored path (nothing for a file without a
  // row, or when signed out).
  std::optional<std::string> fileCachePath() override;
  void setFileCachePath(std::optional<std::string> path) { cachePath_ = std::move(path); }

  // The temporary path, made on first use (its folder created each time); nothing when signed
  // out or the folder cannot be made.
  std::optional<std::string> wifiTmpPath();
  void setWifiTmpPath(std::optional<std::string> path) { tmpPath_ = std::move(path); }
  // The path a sender serves: the history path when there is one, else the temporary path.
  std::optional<std::string> wifiTransPath();

  // The file as an entry of an answer list ("<ShareFileInfo>...</ShareFileInfo>"), texts
  // escaped for XML.
  std::string getXMLChild() const;
  // "fileName: <name>; filePath: <path>; fileLength: <length>", the path being the history path
  // or else the temporary path.
  std::string description();

  // Removes the temporary file, its partial download and its folder (the folder is the file's
  // own). Safe to call when none of them exists.
  void removeTemporaryFiles();
  // Removes the history file and then its folder when nothing else is in it; errors are ignored
  // (the file may be gone already).
  void removeHistoryFile();

  // A name for a path made from a peer's file name: "/" and control characters become "_"; an
  // empty name, "." and ".." become "file"; a name longer than kMaxFileNameBytes is cut at a
  // character boundary, keeping its extension.
  static std::string safeFileName(std::string_view name);
  // folder + "/" + name when that path stays directly inside folder (name one plain component);
  // nothing otherwise.
  static std::optional<std::string> pathInFolder(const std::string& folder,
                                                 const std::string& name);
  // The signed-in user's Wi-Fi folder, Documents/userdata/<userID>/wifi; nothing when signed out.
  static std::optional<std::string> wifiFolderPath();
  // Removes the temporary folders left in the signed-in user's Wi-Fi folder by a process that
  // was stopped while receiving. History folders stay. Call it before the first transfer of a
  // run; returns how many folders went.
  static int removeLeftoverTemporaryFolders();

 private:
  std::optional<std::string> cachePath_;
  std::optional<std::string> tmpPath_;
};

}  // namespace lumra
