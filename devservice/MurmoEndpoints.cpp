/*
 * Serves the microblog's OAuth2 authorization-code flow. GET authorize returns a sign-in form;
 * POST authorize checks an account added with addUser and redirects with a one-time code; the
 * token endpoint trades that code, or a refresh token, for a new token pair; get_uid.json maps an
 * access token back to its uid. Users, codes and tokens all live under mutex_, and each ...Locked
 * helper expects that lock to be held. setNextTokenReply, setTokenLifetime and revokeRefreshToken
 * steer later token replies, and lastTokenRequest shows what the client last sent.
 */
#include "devservice/MurmoEndpoints.h"

#include <random>
#include <utility>

#include "devservice/DevService.h"
#include "foundation/SBJsonWriter.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {

namespace {

// This path is both the route of the token endpoint and the "request" field of its error replies.
constexpr const char* kTokenPath = "/2/oauth2/access_token";

// Escapes the five characters that could end an attribute value or open a tag, so client_id,
// redirect_uri and the message stay inside the sign-in page.
std::string HTMLEscape(std::string_view text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      case '\'':
        out += "&#39;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The fields of an application/x-www-form-urlencoded body; the first of a repeated name wins.
std::map<std::string, std::string> FormFields(const Data& body) {
  // '+' becomes a space before percent-decoding, so only an encoded "%2B" yields '+'. Empty pairs
  // are skipped, and emplace keeps the first value: "a=1&a=2&b" gives a = "1" and b = "".
  std::map<std::string, std::string> fields;
  std::string text(body.begin(), body.end());
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    for (char& c : pair) {
      if (c == '+') c = ' ';
    }
    std::size_t equals = pair.find('=');
    if (!pair.empty()) {
      std::string name = DevPercentDecode(pair.substr(0, equals));
      std::string value =
          equals == std::string::npos ? "" : DevPercentDecode(pair.substr(equals + 1));
      fields.emplace(std::move(name), std::move(value));
    }
    start = end + 1;
  }
  return fields;
}

// If the writer fails, the reply body is "{}" instead of nothing.
std::string JSON(const Value& value) {
  return SBJsonWriter().stringWithObject(value).value_or("{}");
}

void ReplyJSON(DevResponse& response, int status, const std::string& body) {
  response.setStatus(status);
  response.setHeader("Content-Type", "application/json;charset=UTF-8");
  response.setBody(body);
}

// Every error reply uses status 400; the numeric code and the path in the body tell the cases
// apart.
void ReplyError(DevResponse& response, const std::string& path, long code, const char* error,
                const char* description) {
  ReplyJSON(response, 400,
            JSON(Value{{"error", error},
                       {"error_code", code},
                       {"error_description", description},
                       {"request", path}}));
}

// The form posts back to POST /2/oauth2/authorize with client_id and redirect_uri carried in
// hidden fields; an empty message leaves an empty paragraph.
std::string SignInPage(const std::string& clientID, const std::string& redirectURI,
                       const std::string& message) {
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>Murmo</title></head><body>\n"
         "<form method=\"post\" action=\"/2/oauth2/authorize\">\n"
         "<input type=\"hidden\" name=\"client_id\" value=\"" +
         HTMLEscape(clientID) +
         "\">\n"
         "<input type=\"hidden\" name=\"redirect_uri\" value=\"" +
         HTMLEscape(redirectURI) +
         "\">\n"
         "<p>" +
         HTMLEscape(message) +
         "</p>\n"
         "<input type=\"text\" name=\"userId\"> <input type=\"password\" name=\"passwd\">\n"
         "<input type=\"submit\" value=\"Sign in\">\n</form>\n</body></html>\n";
}

}  // namespace

MurmoEndpoints::MurmoEndpoints(std::string appKey, std::string appSecret)
    : appKey_(std::move(appKey)), appSecret_(std::move(appSecret)) {}

void MurmoEndpoints::addUser(const std::string& account, const std::string& password,
                             const std::string& uid) {
  std::lock_guard lock(mutex_);
  users_[account] = {password, uid};
}

// mutex_ must be held because counter_ changes. The result is "2.00", then 16 hex digits taken
// from the low nibble up, then the counter in decimal. The counter suffix makes every value from
// this object differ from the others.
std::string MurmoEndpoints::newSecretLocked() {
  static thread_local std::mt19937_64 generator{std::random_device{}()};
  static constexpr char kHex[] = "0123456789abcdef";
  std::string secret = "2.00";
  std::uint64_t bits = generator() ^ ++counter_;
  for (int i = 0; i < 16; ++i, bits >>= 4) secret += kHex[bits & 15];
  secret += std::to_string(counter_);
  return secret;
}

std::string MurmoEndpoints::issueCode(const std::string& uid, const std::string& redirectURI) {
  std::lock_guard lock(mutex_);
  // substr(4) drops the "2.00" prefix, so a code has the same shape as a token without it.
  std::string code = newSecretLocked().substr(4);
  codes_[code] = {uid, redirectURI};
  return code;
}

// Issuing a new pair revokes nothing, so earlier access tokens for the uid stay valid.
MurmoEndpoints::Grant MurmoEndpoints::issueTokenLocked(const std::string& uid) {
  Grant grant{newSecretLocked(), newSecretLocked(), uid};
  accessTokens_[grant.accessToken] = uid;
  refreshTokens_[grant.refreshToken] = uid;
  return grant;
}

MurmoEndpoints::Grant MurmoEndpoints::issueToken(const std::string& uid) {
  std::lock_guard lock(mutex_);
  return issueTokenLocked(uid);
}

// A remindIn of nullopt leaves remind_in out of later token replies altogether.
void MurmoEndpoints::setTokenLifetime(std::optional<std::int64_t> remindIn,
                                      std::int64_t expiresIn) {
  std::lock_guard lock(mutex_);
  remindIn_ = remindIn;
  expiresIn_ = expiresIn;
}

void MurmoEndpoints::revokeRefreshToken(const std::string& refreshToken) {
  std::lock_guard lock(mutex_);
  refreshTokens_.erase(refreshToken);
}

// A reply set here replaces any pending one and is sent once to the next token request, whatever
// that request contains.
void MurmoEndpoints::setNextTokenReply(int status, std::string body) {
  std::lock_guard lock(mutex_);
  nextTokenReply_.emplace(status, std::move(body));
}

bool MurmoEndpoints::isAccessTokenValid(const std::string& accessToken) const {
  std::lock_guard lock(mutex_);
  return accessTokens_.contains(accessToken);
}

std::optional<std::string> MurmoEndpoints::uidOfAccessToken(const std::string& accessToken) const {
  std::lock_guard lock(mutex_);
  auto it = accessTokens_.find(accessToken);
  if (it == accessTokens_.end()) return std::nullopt;
  return it->second;
}

std::optional<DevRequest> MurmoEndpoints::lastTokenRequest() const {
  std::lock_guard lock(mutex_);
  return lastTokenRequest_;
}

std::string MurmoEndpoints::tokenReplyLocked(const Grant& grant) const {
  Value::Dictionary reply{{"access_token", grant.accessToken}};
  // The service sends the remaining life as text and the lifetime as a number.
  if (remindIn_) reply.set("remind_in", std::to_string(*remindIn_));
  reply.set("expires_in", static_cast<long long>(expiresIn_));
  reply.set("refresh_token", grant.refreshToken);
  reply.set("uid", grant.uid);
  return JSON(Value(std::move(reply)));
}

// The request is recorded before anything else, even when a canned reply or an error is sent. A
// code is used up only on success; a wrong redirect_uri leaves it usable. A refresh rotates: the
// old refresh token is erased and a new pair is issued.
void MurmoEndpoints::tokenEndpoint(const DevRequest& request, DevResponse& response) {
  std::lock_guard lock(mutex_);
  lastTokenRequest_ = request;
  if (nextTokenReply_) {
    ReplyJSON(response, nextTokenReply_->first, nextTokenReply_->second);
    nextTokenReply_.reset();
    return;
  }
  auto param = [&request](const char* name) { return request.queryValue(name).value_or(""); };
  if (param("client_id") != appKey_ || param("client_secret") != appSecret_) {
    return ReplyError(response, kTokenPath, 21323, "invalid_client", "invalid client");
  }
  std::string grantType = param("grant_type");
  if (grantType == "authorization_code") {
    auto found = codes_.find(param("code"));
    if (found == codes_.end() || found->second.redirectURI != param("redirect_uri")) {
      return ReplyError(response, kTokenPath, 21325, "invalid_grant", "invalid authorize code");
    }
    std::string uid = found->second.uid;
    codes_.erase(found);
    return ReplyJSON(response, 200, tokenReplyLocked(issueTokenLocked(uid)));
  }
  if (grantType == "refresh_token") {
    auto found = refreshTokens_.find(param("refresh_token"));
    if (found == refreshTokens_.end()) {
      return ReplyError(response, kTokenPath, 21327, "expired_token", "expired token");
    }
    std::string uid = found->second;
    refreshTokens_.erase(found);
    return ReplyJSON(response, 200, tokenReplyLocked(issueTokenLocked(uid)));
  }
  ReplyError(response, kTokenPath, 21328, "unsupported_grant_type", "unsupported grant type");
}

// GET authorize requires the app key as client_id, response_type=code and a non-empty
// redirect_uri; the POST side asks instead that redirect_uri parse as a URL.
void MurmoEndpoints::registerHandlers(DevService& service) {
  service.handle("GET", "/2/oauth2/authorize",
                 [this](const DevRequest& request, DevResponse& response) {
                   std::string clientID = request.queryValue("client_id").value_or("");
                   std::string redirectURI = request.queryValue("redirect_uri").value_or("");
                   if (clientID != appKey_ || request.queryValue("response_type") != "code" ||
                       redirectURI.empty()) {
                     return ReplyError(response, "/2/oauth2/authorize", 21323, "invalid_client",
                                       "invalid client or request");
                   }
                   response.setHeader("Content-Type", "text/html;charset=UTF-8");
                   response.setBody(SignInPage(clientID, redirectURI, ""));
                 });

  service.handle(
      "POST", "/2/oauth2/authorize", [this](const DevRequest& request, DevResponse& response) {
        // form[] inserts missing keys as empty strings, so absent fields compare as "".
        std::map<std::string, std::string> form = FormFields(request.body);
        std::string redirectURI = form["redirect_uri"];
        if (form["client_id"] != appKey_ || !NSURL::URLWithString(redirectURI)) {
          return ReplyError(response, "/2/oauth2/authorize", 21323, "invalid_client",
                            "invalid client or request");
        }
        std::string uid;
        {
          std::lock_guard lock(mutex_);
          auto user = users_.find(form["userId"]);
          if (user != users_.end() && user->second.first == form["passwd"])
            uid = user->second.second;
        }
        // An unknown account or a wrong password shows the form again with a message, rather than
        // returning an error.
        if (uid.empty()) {
          response.setHeader("Content-Type", "text/html;charset=UTF-8");
          response.setBody(
              SignInPage(form["client_id"], redirectURI, "Wrong account or password."));
          return;
        }
        std::string code = issueCode(uid, redirectURI);
        response.setStatus(302);
        response.setHeader("Location",
                           redirectURI + (redirectURI.find('?') == std::string::npos ? "?" : "&") +
                               "code=" + code);
      });

  service.handle("POST", kTokenPath, [this](const DevRequest& request, DevResponse& response) {
    tokenEndpoint(request, response);
  });

  service.handle(
      "GET", "/2/account/get_uid.json", [this](const DevRequest& request, DevResponse& response) {
        std::string uid;
        {
          std::lock_guard lock(mutex_);
          // A missing access_token is looked up as the empty string and fails with 21332.
          auto found = accessTokens_.find(request.queryValue("access_token").value_or(""));
          if (found != accessTokens_.end()) uid = found->second;
        }
        if (uid.empty()) {
          return ReplyError(response, "/2/account/get_uid.json", 21332, "invalid_access_token",
                            "invalid access token");
        }
        ReplyJSON(response, 200, JSON(Value{{"uid", uid}}));
      });
}

}  // namespace lumra
