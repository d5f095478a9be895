#pragma once

#include <cstdint>

#include "foundation/ASIHTTPRequestDelegate.h"

namespace lumra {

// A listener for the progress of one direction of a request (and, through its queue, of many).
// Optional like the delegate's methods; amounts are signed because a new attempt takes back
// what an earlier one reported. Messages arrive on the main thread.
class ASIProgressDelegate {
 public:
  virtual ~ASIProgressDelegate() = default;

  virtual bool respondsToSelector(ASISelector selector) const { return false; }

  // The fraction done, from 0 to 1.
  virtual void setProgress(float newProgress) {}
  virtual void requestDidReceiveBytes(ASIHTTPRequest& request, std::int64_t bytes) {}
  virtual void requestDidSendBytes(ASIHTTPRequest& request, std::int64_t bytes) {}
  virtual void requestIncrementDownloadSizeBy(ASIHTTPRequest& request, std::int64_t newLength) {}
  virtual void requestIncrementUploadSizeBy(ASIHTTPRequest& request, std::int64_t newLength) {}
};

}  // namespace lumra
