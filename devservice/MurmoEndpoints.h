#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "devservice/DevRequest.h"
#include "devservice/DevResponse.h"
#include "devservice/DevServiceModule.h"

namespace lumra {

// The Murmo OAuth host: the authorise page and the token endpoint of the microblog sign-in, and
// one API call. Parameters of the token endpoint are read from the query, where the client puts
// them (its POST body repeats them as multipart without a Content-Type).
//
//   GET  /2/oauth2/authorize     the sign-in page (client_id, response_type=code, redirect_uri)
//   POST /2/oauth2/authorize     the page's form (client_id, redirect_uri, userId, passwd): 302
//                                to redirect_uri?code=..., or the page again with a message
//   POST /2/oauth2/access_token  grant_type=authorization_code (client_id, client_secret,
//                                redirect_uri, code) or refresh_token (client_id,
//                                client_secret, refresh_token): {"access_token", "remind_in",
//                                "expires_in", "refresh_token", "uid"}, or {"error",
//                                "error_code", "error_description", "request"} with status 400
//   GET  /2/account/get_uid.json access_token: {"uid"}, or 21332 for an unknown token
//
// Error codes: 21323 invalid client, 21325 invalid or used code, 21327 expired or revoked
// refresh token, 21328 unsupported grant, 21332 invalid access token.
class MurmoEndpoints : public DevServiceModule {
 public:
  struct Grant {
    std::string accessToken;
    std::string refreshToken;
    std::string uid;
  };

  explicit MurmoEndpoints(std::string appKey = "4702913586",
                          std::string appSecret = "5be07a3c91d4f6e28a0c3b7d15f9e46a");

  void registerHandlers(DevService& service) override;

  // An account of the sign-in form.
  void addUser(const std::string& account, const std::string& password, const std::string& uid);
  // A single-use authorisation code for uid, bound to the redirect URI, as the form issues one.
  std::string issueCode(const std::string& uid, const std::string& redirectURI);
  // A token pair for uid, as the Murmo app hands one over in single sign-on.
  Grant issueToken(const std::string& uid);
  // The lifetime in token replies: "remind_in" (left out when nullopt) and "expires_in".
  void setTokenLifetime(std::optional<std::int64_t> remindIn, std::int64_t expiresIn);
  // Makes the next refresh with this token fail with 21327.
  void revokeRefreshToken(const std::string& refreshToken);
  // The next token request gets exactly this reply instead.
  void setNextTokenReply(int status, std::string body);
  bool isAccessTokenValid(const std::string& accessToken) const;
  // The Murmo user an access token was issued to; nullopt for an unknown token.
  std::optional<std::string> uidOfAccessToken(const std::string& accessToken) const;
  // The last request the token endpoint received.
  std::optional<DevRequest> lastTokenRequest() const;

 private:
  struct Code {
    std::string uid;
    std::string redirectURI;
  };

  void tokenEndpoint(const DevRequest& request, DevResponse& response);
  std::string tokenReplyLocked(const Grant& grant) const;
  Grant issueTokenLocked(const std::string& uid);
  std::string newSecretLocked();

  const std::string appKey_;
  const std::string appSecret_;
  mutable std::mutex mutex_;
  std::map<std::string, std::pair<std::string, std::string>> users_;  // account -> password, uid
  std::map<std::string, Code> codes_;
  std::map<std::string, std::string> accessTokens_;   // token -> uid
  std::map<std::string, std::string> refreshTokens_;  // token -> uid
  std::optional<std::int64_t> remindIn_ = 157679999;
  std::int64_t expiresIn_ = 157679999;
  std::optional<std::pair<int, std::string>> nextTokenReply_;
  std::optional<DevRequest> lastTokenRequest_;
  std::uint64_t counter_ = 0;
};

}  // namespace lumra
