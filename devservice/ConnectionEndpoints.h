#pragma once

#include <string>

#include "devservice/DevServiceModule.h"

namespace lumra {

// Endpoints for the HTTP client's redirects, resumed downloads and authentication.
//
//   /redirect/<n>        a redirect to /redirect/<n-1> (query kept), and /redirect/1 to the
//                        query's "to" (default /echo): n redirects in a row. Query: code=<3xx>
//                        (default 302).
//   /range/<n>           n bytes of ScriptedEndpoints::pattern(). "Range: bytes=N-" gives 206
//                        with "Content-Range: bytes N-<n-1>/<n>", or 416 with "bytes */<n>" when
//                        N >= n. Query: mode=full answers 200 with the whole body whatever the
//                        Range; start=<k> answers 206 from offset k instead of N;
//                        first_stall_after=<k> holds a reply asked without Range after k body
//                        bytes (for time-out retries).
//   /auth/basic          200 "authenticated" for "Authorization: Basic" with the query's user
//                        and pass; else 401 with a Basic challenge for realm "lumra-basic".
//   /auth/digest         the same with a Digest challenge (realm "lumra-digest", qop auth, MD5);
//                        the answer is checked against the request's method and target.
//   /auth/offer          401 with "WWW-Authenticate: " and the query's "scheme" (for schemes the
//                        client does not support).
class ConnectionEndpoints : public DevServiceModule {
 public:
  static constexpr const char* kBasicRealm = "lumra-basic";
  static constexpr const char* kDigestRealm = "lumra-digest";

  ConnectionEndpoints();
  void registerHandlers(DevService& service) override;

 private:
  const std::string nonce_;
};

}  // namespace lumra
