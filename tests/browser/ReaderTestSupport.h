#pragma once

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "browser/ReaderViewController.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "foundation/Hash.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UISplitViewController.h"
#include "tests/browser/BrowserTestSupport.h"

namespace lumra::test {

// The favourites store as the readers use it: which file ids are favourites, and every
// download status written.
class RecordingFavorites : public FavoriteStore {
 public:
  struct Log {
    std::vector<std::uint64_t> favourites;
    std::vector<std::pair<std::uint64_t, std::int32_t>> statuses;
  };
  explicit RecordingFavorites(std::shared_ptr<Log> log) : log_(std::move(log)) {}
  std::optional<CachedFile> fileBySHA1(const std::string&) override { return std::nullopt; }
  bool renameWithFid(std::uint64_t, const std::string&) override { return false; }
  std::optional<CachedFile> fileByFid(std::uint64_t fid) override {
    for (std::uint64_t id : log_->favourites) {
      if (id == fid) return CachedFile{fid};
    }
    return std::nullopt;
  }
  bool updateDownloadStatus(std::uint64_t fid, std::int32_t status) override {
    log_->statuses.emplace_back(fid, status);
    return true;
  }

 private:
  std::shared_ptr<Log> log_;
};

// The answers of a storage host that are not the file: a 404 page, a 500 page and a gzip-
// compressed 503 page, each of `size` bytes (the inflated page for the 503), so that a copy of
// the file's length proves nothing.
struct NotTheFile {
  std::string name;
  int status;
  DevFault fault;
};
inline std::vector<NotTheFile> notTheFileAnswers(std::size_t size) {
  auto page = [size](const std::string& title) {
    std::string text = "<html><head><title>" + title + "</title></head><body>";
    text.resize(size > text.size() + 14 ? size - 14 : text.size(), '.');
    return text + "</body></html>";
  };
  return {{"404 page", 404, DevFault::answer(404, page("Not Found"))},
          {"500 page", 500, DevFault::answer(500, page("Internal Server Error"))},
          {"gzip 503 page", 503, DevFault::gzipAnswer(503, page("Service Unavailable"))}};
}

// The whole content of the file at path (nothing when it cannot be read).
inline Data readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Writes data over the file at path.
inline void writeAll(const std::string& path, const Data& data) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// Every name in the folder (nothing when the folder is not there).
inline std::vector<std::string> folderNames(const std::string& folder) {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) {
    names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

// A reader of a file of the demo user, shown on the root navigation stack of a phone (or in the
// detail pane of a tablet), against the in-process disk service.
class ReaderTest : public BrowserTest {
 protected:
  void SetUp() override {
    BrowserTest::SetUp();
    ShellServices::shared().makeFavoriteDB = [log = favourites] {
      return std::make_unique<RecordingFavorites>(log);
    };
  }
  void TearDown() override {
    nav.reset();
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPhone);
    BrowserTest::TearDown();
  }

  static std::string readerSha1Hex(const Data& data) {
    unsigned char digest[CC_SHA1_DIGEST_LENGTH];
    CC_SHA1(data.data(), data.size(), digest);
    static const char* const kHex = "0123456789abcdef";
    std::string text;
    for (unsigned char byte : digest) {
      text += kHex[byte >> 4];
      text += kHex[byte & 15];
    }
    return text;
  }

  // A new file of the demo user's root, as the browser's adapter makes it.
  std::shared_ptr<File> serverFile(const std::string& name, const Data& content) {
    auto file = std::make_shared<File>();
    file->fileId = disk->addFile("10001", 0, name, content);
    file->fileName = name;
    file->fileLength = content.size();
    file->fileSHA1 = readerSha1Hex(content);
    file->fileMD5 = Hash::md5WithData(content);
    file->fileExt = File::loadFileExt();
    return file;
  }
  // The same file already complete in the cache.
  static void cacheCopy(File& file, const Data& content) {
    std::ofstream out(*file.fileCachePath(), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(content.data()),
              static_cast<std::streamsize>(content.size()));
  }

  // Shows reader at the root of a navigation stack in a phone's window.
  template <typename Reader>
  std::shared_ptr<Reader> show(std::shared_ptr<Reader> reader) {
    nav = std::make_shared<UINavigationController>(reader);
    showInWindow(nav, CGRectMake(0, 0, 320, 480));
    return reader;
  }

  // A tablet's split view in a window, its detail pane made the shell's: what a tablet shows
  // readers in and presents the photo viewer from.
  std::shared_ptr<UISplitViewController> showTabletSplit() {
    UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
    UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
    auto detail = std::make_shared<DetailViewController>();
    auto split = std::make_shared<UISplitViewController>();
    split->setViewControllers(
        {std::make_shared<UINavigationController>(std::make_shared<UIViewController>()),
         std::make_shared<UINavigationController>(detail)});
    showInWindow(split, CGRectMake(0, 0, 768, 1024));
    ShellServices::shared().detailViewController = detail;
    ShellServices::shared().splitViewController = split;
    return split;
  }

  static bool shown(const ReaderViewController& reader) {
    return reader.readerDownloadView->hidden && reader.readerFailView->hidden;
  }
  static bool failed(const ReaderViewController& reader) { return !reader.readerFailView->hidden; }

  std::shared_ptr<RecordingFavorites::Log> favourites = std::make_shared<RecordingFavorites::Log>();
  std::shared_ptr<UINavigationController> nav;
};

}  // namespace lumra::test
