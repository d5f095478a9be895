#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/CachedFile.h"
#include "core/HotFile.h"
#include "platform/Foundation/HeapOptional.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class UIImage;

// Where a File came from.
inline constexpr std::int32_t FileSourceOwn = 0;     // the user's own disk
inline constexpr std::int32_t FileSourceShared = 1;  // a public share

// The offline-favourite state of a File.
inline constexpr std::int32_t DownloadStatusWaiting = 0;
inline constexpr std::int32_t DownloadStatusSucceeded = 1;
inline constexpr std::int32_t DownloadStatusFailed = 2;

// One folder or file of the user's disk, or a publicly shared file. The reply adapters fill it
// once; the values it computes (download URL, local cache path, icons, viewer kind) are made on
// first read and kept. Not thread-safe: a File belongs to one thread at a time.
//
// The local copy of a file lives at Documents/userdata/<user id>/cache/files/<SHA-1>/<name>.
// The SHA-1, the name and the user id come from the service, so a path is only made when the
// SHA-1 is 40 hex digits, the name is a plain file name (no "/", no NUL, not "." or "..") and
// the user id is a plain token; otherwise the file has no cache path.
class File {
 public:
  File();
  virtual ~File() = default;

  std::optional<Date> ctime;
  std::optional<Date> ltime;
  HeapOptional<Date> dtime;  // never set by the listing adapters
  std::int32_t fileSource = FileSourceOwn;
  std::uint64_t fileDirId = 0;
  std::uint64_t fileId = 0;
  std::uint64_t fileLength = 0;
  std::optional<std::string> fileName;  // absent for a folder
  std::optional<std::string> fileSize;  // display text, as the service formats it
  std::optional<std::string> fileMD5;
  std::optional<std::string> fileSHA1;
  std::optional<std::string> fileType;
  HeapOptional<NSURL> s3URL;  // set only when a download asks for it
  HeapOptional<std::string> sharedURL;  // likewise rarely set
  std::uint32_t fileImageWidth = 0;
  std::uint32_t fileImageHeight = 0;
  std::uint64_t dirId = 0;
  std::uint32_t dirChildNum = 0;
  std::uint32_t dirFileNum = 0;
  std::uint64_t dirParentId = 0;
  std::optional<std::string> dirName;  // absent for a file
  // The file-type table (extension -> {"icon", "reader"}, with the fallback row "other"), set
  // by whoever builds the object; loadFileExt() reads it from the bundle.
  std::shared_ptr<const Value> fileExt;
  std::shared_ptr<HotFile> hotFile;
  std::optional<std::string> thumbnailURLString;
  std::int32_t downloadStatus = DownloadStatusWaiting;

  // The bundle's "FileExt" table; an empty dictionary when it cannot be read.
  static std::shared_ptr<const Value> loadFileExt();
  // base with the bundle image badgeName drawn at its bottom-left corner, at the screen's scale;
  // nullptr without base.
  static std::shared_ptr<UIImage> imageWithBadge(const std::shared_ptr<UIImage>& base,
                                                 const std::string& badgeName);

  // True exactly when there is a folder name and no file name (a nameless entry is no folder).
  // The computed value is stored and wins over setIsDir at the next read.
  bool isDir();
  void setIsDir(bool isDir) { isDir_ = isDir; }

  // The stored download URL; else, for a file of a signed-in user, the API base followed by
  // "?m=file&a=jump_to_s3&uid=<user id>&fid=<fileId>", stored. Absent for a folder and when
  // nobody is signed in.
  std::optional<NSURL> fileURL();
  void setFileURL(std::optional<NSURL> url) { fileURL_ = std::move(url); }

  // The path of the local copy (see the class comment); its folder is created on every call
  // when the SHA-1 and user id are usable. Absent when nothing was stored and no safe path can
  // be made. Files kept elsewhere (received over Wi-Fi) answer with their own place.
  virtual std::optional<std::string> fileCachePath();
  void setFileCachePath(std::optional<std::string> path) { fileCachePath_ = std::move(path); }

  // Icons: "folder@4x.png" / "folder.png" for a folder; for a file the icon of its table row
  // (the list icon prefers the cached "<cache path>.icon.png" when the extension has a row).
  std::shared_ptr<UIImage> bigIcon();
  void setBigIcon(std::shared_ptr<UIImage> image) { icons().big = std::move(image); }
  std::shared_ptr<UIImage> icon();
  void setIcon(std::shared_ptr<UIImage> image) { icons().list = std::move(image); }
  // The list icon with the favourite badge at its bottom-left corner.
  std::shared_ptr<UIImage> favIcon();
  void setFavIcon(std::shared_ptr<UIImage> image) { icons().fav = std::move(image); }
  // The icon of the offline-download list: the list icon until a status below replaces it.
  std::shared_ptr<UIImage> downloadIcon();
  void setDownloadIcon(std::shared_ptr<UIImage> image) { icons().download = std::move(image); }
  // Store the list icon with a status badge into downloadIcon.
  void iconRunStatus();
  void iconFailStatus();
  void iconWaitingStatus();
  void iconSuccessStatus();

  // The viewer kind: "dir" for a folder, else the "reader" of the file's table row.
  std::string reader();
  void setReader(std::optional<std::string> reader) { reader_ = std::move(reader); }

  // The fields the cache helpers of Static work on, and taking their updated values back.
  CachedFile cachedFile();
  void takeCachedFile(const CachedFile& cached);

  // True when no thumbnail is expected or the cached "<cache path>.icon.png" exists.
  bool hasIconCache();

  // The checks applied to values from the service before they name a path.
  static bool isValidSHA1(const std::string& sha1);
  static bool isSafeFileName(const std::string& name);

 private:
  // The row of the file's extension, else the "other" row; ownRow tells which.
  const Value& fileExtRow(bool* ownRow);
  std::string iconBaseName(bool* ownRow);
  std::shared_ptr<UIImage> iconWithBadge(const std::string& badgeName);

  // The icons made or set so far: a listing makes thousands of Files that a screen shows only
  // a few rows of, so they live apart until one is wanted.
  struct Icons {
    std::shared_ptr<UIImage> big;
    std::shared_ptr<UIImage> list;
    std::shared_ptr<UIImage> fav;
    std::shared_ptr<UIImage> download;
  };
  Icons& icons();

  bool isDir_ = false;
  HeapOptional<NSURL> fileURL_;  // most Files never make theirs
  HeapOptional<std::string> fileCachePath_;
  HeapOptional<Icons> icons_;
  HeapOptional<std::string> reader_;
};

}  // namespace lumra
