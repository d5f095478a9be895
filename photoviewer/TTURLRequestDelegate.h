#pragma once

#include "platform/Foundation/Error.h"

namespace lumra {

class TTURLRequest;
struct NSURLAuthenticationChallenge;

// What a picture request tells the objects that wait for it; every method is optional.
class TTURLRequestDelegate {
 public:
  virtual ~TTURLRequestDelegate() = default;
  virtual void requestDidStartLoad(TTURLRequest&) {}
  virtual void requestDidUploadData(TTURLRequest&) {}
  virtual void requestDidFinishLoad(TTURLRequest&) {}
  virtual void requestDidReceiveAuthenticationChallenge(TTURLRequest&,
                                                        const NSURLAuthenticationChallenge&) {}
  virtual void requestDidFailLoadWithError(TTURLRequest&, const Error&) {}
  virtual void requestDidCancelLoad(TTURLRequest&) {}
};

}  // namespace lumra
