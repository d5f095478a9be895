#include <openssl/crypto.h>

#include <algorithm>
#include <deque>
#include <mutex>

#include "HttpServer/HTTP/DDData.h"
#include "HttpServer/HTTP/HTTPAuthenticationRequest.h"
#include "HttpServer/HTTP/HTTPConnection.h"
#include "platform/Foundation/NSUUID.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

// Nonces stay valid this long after they were handed out.
constexpr double kHTTPNonceLifetime = 300;
// At most this many recent nonces are kept; the oldest goes first.
constexpr std::size_t kHTTPMaxRecentNonces = 1000;

// Each recent nonce with the highest request counter accepted for it, across connections, so
// that a captured request cannot be replayed on another connection either.
struct HTTPRecentNonces {
  std::mutex mutex;
  std::deque<std::pair<std::string, long>> nonces;
  dispatch_queue_t queue = dispatch_queue_create("HTTPConnection-Nonce", nullptr);
};

HTTPRecentNonces& HTTPSharedRecentNonces() {
  static NoDestructor<HTTPRecentNonces> nonces;
  return *nonces;
}

// True when nonce is recent and nc is above every counter accepted for it; then nc is kept.
bool HTTPAcceptNonceCount(const std::string& nonce, long nc) {
  auto& shared = HTTPSharedRecentNonces();
  std::lock_guard lock(shared.mutex);
  for (auto& [known, lastNC] : shared.nonces) {
    if (known != nonce) continue;
    if (nc <= lastNC) return false;
    lastNC = nc;
    return true;
  }
  return false;
}

std::string HTTPMD5Hex(const std::string& text) {
  return DDData::hexStringValue(DDData::md5Digest(Data(text.begin(), text.end())));
}

bool HTTPConstantTimeEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

std::string HTTPConnection::realm() { return "defaultRealm@host.com"; }

std::string HTTPConnection::newNonce() {
  std::string nonce = NSUUID().UUIDString();
  auto& shared = HTTPSharedRecentNonces();
  {
    std::lock_guard lock(shared.mutex);
    shared.nonces.emplace_back(nonce, 0);
    if (shared.nonces.size() > kHTTPMaxRecentNonces) shared.nonces.pop_front();
  }
  dispatch_after(dispatch_time(DISPATCH_TIME_NOW,
                               static_cast<std::int64_t>(kHTTPNonceLifetime * NSEC_PER_SEC)),
                 shared.queue, [nonce] {
                   auto& s = HTTPSharedRecentNonces();
                   std::lock_guard lock(s.mutex);
                   auto it =
                       std::find_if(s.nonces.begin(), s.nonces.end(),
                                    [&nonce](const auto& entry) { return entry.first == nonce; });
                   if (it != s.nonces.end()) s.nonces.erase(it);
                 });
  return nonce;
}

bool HTTPConnection::isAuthenticated() {
  if (!request) return false;
  HTTPAuthenticationRequest auth(*request);
  if (useDigestAccessAuthentication()) {
    if (!auth.isDigest() || !auth.username() || !auth.nonce() || !auth.uri() || !auth.response()) {
      return false;
    }
    // Only qop "auth" with its counter and client nonce: they keep a response from being replayed.
    if (!auth.qop() || *auth.qop() != "auth" || !auth.nc() || !auth.cnonce()) return false;
    auto password = passwordForUser(*auth.username());
    if (!password) return false;
    if (*auth.uri() != requestURI().value_or("")) return false;
    const std::string& ncText = *auth.nc();
    if (ncText.empty() || ncText.size() > 8 ||
        ncText.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos) {
      return false;
    }
    long nc = std::stol(ncText, nullptr, 16);
    std::string ha1 = HTTPMD5Hex(*auth.username() + ":" + realm() + ":" + *password);
    std::string ha2 = HTTPMD5Hex(request->method() + ":" + *auth.uri());
    std::string expected = HTTPMD5Hex(ha1 + ":" + *auth.nonce() + ":" + ncText + ":" +
                                      *auth.cnonce() + ":" + *auth.qop() + ":" + ha2);
    if (!HTTPConstantTimeEquals(expected, *auth.response())) return false;
    // Counted only once the response proved the password, so guesses burn no counters.
    if (!HTTPAcceptNonceCount(*auth.nonce(), nc)) return false;
    nonce_ = *auth.nonce();
    lastNC_ = nc;
    return true;
  }
  if (!auth.isBasic() || !auth.base64Credentials()) return false;
  Data decoded = DDData::base64Decoded(*auth.base64Credentials());
  std::string credentials(decoded.begin(), decoded.end());
  std::size_t colon = credentials.find(':');
  if (colon == std::string::npos) return false;
  auto password = passwordForUser(credentials.substr(0, colon));
  return password && HTTPConstantTimeEquals(*password, credentials.substr(colon + 1));
}

void HTTPConnection::handleAuthenticationFailed() {
  std::string challenge =
      useDigestAccessAuthentication()
          ? "Digest realm=\"" + realm() + "\", qop=\"auth\", nonce=\"" + newNonce() + "\""
          : "Basic realm=\"" + realm() + "\"";
  writeErrorResponse(401, {{"WWW-Authenticate", challenge}}, false);
}

}  // namespace lumra
