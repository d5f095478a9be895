#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "foundation/ASIHTTPRequest.h"
#include "foundation/ASIHTTPRequestDelegate.h"
#include "foundation/ASIProgressDelegate.h"
#include "wifi/FileReqInfo.h"
#include "wifi/WIFIReceiveDelegate.h"

namespace lumra {

inline constexpr int kWIFIReceiveNotFound = 404;
inline constexpr int kWIFIReceiveNetworkError = 2012;
inline constexpr int kWIFIReceiveServerBusy = 2013;

// The receiver's fetch of one accepted file from the offering peer:
// GET http://inHost:inPort/getFile/ with the offer's token, the file's UUID and this device's
// install UUID, into wifiTmpPath (".download" appended while it arrives). Only a 200 whose
// Content-Length is the offered size is taken, redirects are not followed, and a body that
// grows past the size is cut off. On success storeFile puts the file into the history; any
// failure removes the temporary file, its ".download" and the folder they were in.
// Main thread only; callbacks arrive there.
class WIFIReceive : public ASIHTTPRequestDelegate,
                    public ASIProgressDelegate,
                    public std::enable_shared_from_this<WIFIReceive> {
 public:
  // Stores the fetched file (at receivedPath) in the history: inserts the row with the sending
  // peer's udn, friendlyName and modelName and moves the file into its folder. False: 2013.
  using StoreBlock = std::function<bool(WIFIReceive& receive, const std::string& receivedPath)>;

  // Starts the GET of wifiFile; nothing happens without a file, a host, a name or wifiTmpPath.
  void startReceiveWithReqInfo(const FileReqInfo& info);
  // Stops the fetch without telling the delegate anything more, and removes what it left.
  void clearDelegatesAndCancel();

  std::shared_ptr<ASIHTTPRequest> downloadRequest;
  std::optional<ShareFileInfo> wifiFile;
  std::weak_ptr<WIFIReceiveDelegate> delegate;
  std::string udn;
  std::string friendlyName;
  std::string modelName;
  // The temporary path of this file, in a folder of its own (the history decides where).
  std::string wifiTmpPath;
  StoreBlock storeFile;

  bool respondsToSelector(ASISelector selector) const override;
  void requestDidReceiveResponseHeaders(ASIHTTPRequest& request,
                                        const HTTPHeaders& responseHeaders) override;
  void requestFinished(ASIHTTPRequest& request) override;
  void requestFailed(ASIHTTPRequest& request) override;
  void requestDidReceiveBytes(ASIHTTPRequest& request, std::int64_t amount) override;
  void setProgress(float newProgress) override;

 private:
  void success();
  // Ends with the fault and its own message.
  void errCode(int code);
  // Cancels the request and removes the temporary files and folder once it has stopped.
  void discard();

  bool ended_ = false;
};

}  // namespace lumra
