#pragma once

#include "platform/CFNetwork/HTTPHeaders.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class LumraRequest;

// What a LumraRequest tells its owner, on the main thread. Every method is optional. After
// requestDidFailWithError or requestDidFinishLoadingWithResult the request sends nothing more.
class LumraRequestDelegate {
 public:
  virtual ~LumraRequestDelegate() = default;

  // The status line and headers are in.
  virtual void requestDidReceiveResponseHeaders(LumraRequest& request,
                                                const HTTPHeaders& responseHeaders) {}
  // The whole body is in, before it is parsed.
  virtual void requestDidReceiveRawData(LumraRequest& request, const Data& data) {}
  // The exchange failed (the HTTP client's error, unchanged), or the body gave a
  // LumraSDKErrorDomain error.
  virtual void requestDidFailWithError(LumraRequest& request, const Error& error) {}
  // The body parsed without error: a dictionary or an array.
  virtual void requestDidFinishLoadingWithResult(LumraRequest& request, const Value& result) {}
};

}  // namespace lumra
