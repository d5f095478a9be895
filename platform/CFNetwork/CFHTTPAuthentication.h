#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "platform/CFNetwork/CFHTTPMessage.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Keys of a credentials dictionary applied to a request message, with the platform's values.
inline constexpr const char* kCFHTTPAuthenticationUsername = "kCFHTTPAuthenticationUsername";
inline constexpr const char* kCFHTTPAuthenticationPassword = "kCFHTTPAuthenticationPassword";
inline constexpr const char* kCFHTTPAuthenticationAccountDomain =
    "kCFHTTPAuthenticationAccountDomain";

// Authentication scheme names, with the platform's values.
inline constexpr const char* kCFHTTPAuthenticationSchemeBasic = "Basic";
inline constexpr const char* kCFHTTPAuthenticationSchemeDigest = "Digest";
inline constexpr const char* kCFHTTPAuthenticationSchemeNTLM = "NTLM";
inline constexpr const char* kCFHTTPAuthenticationSchemeNegotiate = "Negotiate";

// Why an authentication object is not valid (kCFErrorDomainCFNetwork codes).
enum CFHTTPAuthenticationError : long {
  kCFStreamErrorHTTPAuthenticationTypeUnsupported = -1000,
  kCFStreamErrorHTTPAuthenticationBadUserName = -1001,
  kCFStreamErrorHTTPAuthenticationBadPassword = -1002,
};

// The authentication object made from a 401 or 407 challenge: it knows the scheme the server
// asked for (Basic or Digest; NTLM and Negotiate are not available here), the realm, and how to
// put a user name and password on a request. Requests share it through their credential records,
// so it locks itself.
class CFHTTPAuthentication {
 public:
  struct Challenge {
    std::string scheme;
    // Parameter names in lower case; values unquoted.
    std::map<std::string, std::string> parameters;
  };

  CFHTTPAuthentication(bool forProxy, Challenge challenge);

  bool isValid(Error* error) const;
  std::string scheme() const;
  std::optional<std::string> realm() const;
  // Both schemes here need a user name and a password and neither an account domain.
  bool requiresUserNameAndPassword() const;
  bool requiresAccountDomain() const;
  // A later reply to a request that carried credentials applied with this object. The same
  // challenge again means the server refused them: the object turns invalid (bad password),
  // so a wrong password is not sent again and again. A Digest challenge marked stale only
  // brings a new nonce; a challenge for another realm or scheme starts afresh.
  void updateFromResponse(const CFHTTPMessage& response);
  // Sets Authorization (or Proxy-Authorization) on request from the user name and password of
  // credentials. False for missing credentials, an invalid object, or text that cannot go in a
  // header.
  bool applyCredentials(CFHTTPMessage& request, const Value::Dictionary& credentials, Error* error);

  // The challenges of a WWW-Authenticate or Proxy-Authenticate header value, in order.
  static std::vector<Challenge> parseChallenges(std::string_view header);

 private:
  void adopt(Challenge challenge);

  mutable std::mutex mutex_;
  const bool forProxy_;
  Challenge challenge_;
  std::optional<Error> invalid_;
  bool credentialsApplied_ = false;
  std::uint32_t nonceCount_ = 0;
};

using CFHTTPAuthenticationRef = std::shared_ptr<CFHTTPAuthentication>;

// The authentication object for a 401 (WWW-Authenticate) or 407 (Proxy-Authenticate) reply:
// Digest when offered, else Basic. nullptr when the reply offers neither.
CFHTTPAuthenticationRef CFHTTPAuthenticationCreateFromResponse(const CFHTTPMessage& response);
bool CFHTTPAuthenticationIsValid(const CFHTTPAuthenticationRef& authentication, Error* error);
std::string CFHTTPAuthenticationCopyMethod(const CFHTTPAuthenticationRef& authentication);
std::optional<std::string> CFHTTPAuthenticationCopyRealm(
    const CFHTTPAuthenticationRef& authentication);
bool CFHTTPAuthenticationRequiresUserNameAndPassword(const CFHTTPAuthenticationRef& authentication);
bool CFHTTPAuthenticationRequiresAccountDomain(const CFHTTPAuthenticationRef& authentication);
bool CFHTTPMessageApplyCredentialDictionary(CFHTTPMessage& request,
                                            const CFHTTPAuthenticationRef& authentication,
                                            const Value::Dictionary& credentials,
                                            Error* error = nullptr);

}  // namespace lumra
