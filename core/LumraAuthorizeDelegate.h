#pragma once

#include <string>

#include "platform/Foundation/Error.h"

namespace lumra {

class LumraAuthorize;

// What a sign-in exchange tells its owner, on the main thread. Every method is optional.
class LumraAuthorizeDelegate {
 public:
  virtual ~LumraAuthorizeDelegate() = default;

  // The service accepted the sign-in: the disk access token, the disk user id and the account's
  // microblog user id, as the answer gave them.
  virtual void authorizeDidSucceedWithAccessTokenUserIDMurmoUserID(LumraAuthorize& authorize,
                                                                   const std::string& accessToken,
                                                                   const std::string& userID,
                                                                   const std::string& murmoUserID) {
  }
  // The exchange failed: the request's error unchanged (a refusal is LumraSDKErrorDomain 100
  // with the service's "err_code"), or 101 with LumraSDKErrorCodeKey "203" for an answer that
  // lacks one of the three values.
  virtual void authorizeDidFailWithError(LumraAuthorize& authorize, const Error& error) {}
};

}  // namespace lumra
