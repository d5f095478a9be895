#pragma once

#include <cstddef>
#include <memory>
#include <optional>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSURLConnection.h"
#include "platform/UIKit/NSIndexPath.h"

namespace lumra {

class File;
class IconDownloader;
class UITableView;

class IconDownloaderDelegate {
 public:
  virtual ~IconDownloaderDelegate() = default;
  // The loader's file has its list icon now; redraw its row.
  virtual void appImageDidLoad(IconDownloader& loader) = 0;
};

// Fetches the server thumbnail of one listed file, writes it as the file's list icon
// ("<cache path>.icon.png", 32 x 32) and tells the list which row to redraw. Failures, refused
// replies and bytes that are no picture end silently. Only http and https addresses are fetched
// (the address comes from the service's reply), and a body above kMaxBytes is dropped. Created,
// started, called back and cancelled on the main thread.
class IconDownloader : public NSURLConnectionDelegate {
 public:
  static constexpr std::size_t kMaxBytes = 4 * 1024 * 1024;

  IconDownloader() = default;
  ~IconDownloader() override;
  IconDownloader(const IconDownloader&) = delete;
  IconDownloader& operator=(const IconDownloader&) = delete;

  std::shared_ptr<File> file;
  // The row to redraw, and the table it is in (not owned).
  NSIndexPath indexPathInTableView;
  UITableView* tableView = nullptr;
  // Not owned.
  IconDownloaderDelegate* delegate = nullptr;
  // The bytes so far; nothing while no load runs.
  std::optional<Data> activeDownload;
  std::shared_ptr<NSURLConnection> imageConnection;

  void startDownload();
  // Clears the delegate first, so that no call can follow, then stops the load.
  void cancelDownload();

  void connectionDidReceiveResponse(NSURLConnection&, const NSHTTPURLResponse& response) override;
  void connectionDidReceiveData(NSURLConnection&, const Data& data) override;
  void connectionDidFinishLoading(NSURLConnection&) override;
  void connectionDidFailWithError(NSURLConnection&, const Error&) override;

 private:
  void endLoad();
};

}  // namespace lumra
