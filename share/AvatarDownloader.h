#pragma once

#include <memory>
#include <string>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSURLConnection.h"
#include "platform/UIKit/NSIndexPath.h"
#include "share/AvatarDownloaderProtocol.h"

namespace lumra {

// Loads one friend's avatar for a row of a list. Main thread only.
class AvatarDownloader : public NSURLConnectionDelegate {
 public:
  AvatarDownloader() = default;
  // Cancels the load in flight.
  ~AvatarDownloader() override;
  AvatarDownloader(const AvatarDownloader&) = delete;
  AvatarDownloader& operator=(const AvatarDownloader&) = delete;

  // Not owned; cleared (by cancelDownload) before it goes.
  AvatarDownloaderProtocol* delegate = nullptr;
  NSIndexPath indexPath;

  // Starts loading the picture at url; only http and https addresses are loaded, anything else
  // is told as a failure at once. A decodable picture goes to the delegate, an undecodable body
  // is dropped. A text/html answer (the service asking for a sign-in) stops the load and has
  // the application's engine sign in again unless a sign-in is already running.
  void downLoadPic(const std::string& url);
  // Clears the delegate and stops the load.
  void cancelDownload();

  // NSURLConnectionDelegate.
  void connectionDidReceiveResponse(NSURLConnection& connection,
                                    const NSHTTPURLResponse& response) override;
  void connectionDidReceiveData(NSURLConnection& connection, const Data& data) override;
  void connectionDidFinishLoading(NSURLConnection& connection) override;
  void connectionDidFailWithError(NSURLConnection& connection, const Error& error) override;

 private:
  Data picDatas;
  std::shared_ptr<NSURLConnection> connection;
};

}  // namespace lumra
