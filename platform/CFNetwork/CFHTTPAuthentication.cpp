/*
 * Turns a 401 or 407 reply into an authentication object and puts Basic or Digest credentials on
 * later requests. parseChallenges splits a WWW-Authenticate or Proxy-Authenticate value into
 * schemes with lower-cased parameters, and chooseChallenge picks the first supported Digest
 * challenge, else the first Basic one. The object keeps, under its mutex, the chosen challenge, an
 * optional error that makes it invalid, whether credentials went out, and the Digest nonce count;
 * adopt resets the last three. The expected order is create from a reply, applyCredentials on a
 * request, then updateFromResponse on each later reply, which either takes the new challenge or
 * marks the object invalid.
 */
#include "platform/CFNetwork/CFHTTPAuthentication.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cctype>
#include <cstdio>

#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSString.h"

namespace lumra {
namespace {

// The cast to unsigned char keeps std::isalnum defined for bytes above 0x7f.
bool isTokenChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

// Every Digest step hashes and sends the MD5 digest as hex text, so each hash goes through here.
std::string md5Hex(std::string_view text) {
  unsigned char digest[CC_MD5_DIGEST_LENGTH];
  CC_MD5(text.data(), text.size(), digest);
  return LowerHex(digest, sizeof digest);
}

std::string base64(std::string_view text) {
  // Four output characters for each started group of three bytes, plus one for the NUL that
  // EVP_EncodeBlock writes: 5 bytes give 4 * ((5 + 2) / 3) + 1 = 9.
  std::string out(4 * ((text.size() + 2) / 3) + 1, '\0');
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(text.data()),
                                static_cast<int>(text.size()));
  // n counts the encoded characters without the NUL, so this drops it.
  out.resize(static_cast<std::size_t>(n));
  return out;
}

// A quoted-string for a Digest parameter.
std::string digestQuoted(std::string_view text) {
  // A quote or backslash inside gets a backslash first: a"b becomes "a\"b".
  std::string out = "\"";
  for (char c : text) {
    if (c == '"' || c == '\\') out += '\\';
    out += c;
  }
  return out + "\"";
}

std::string newClientNonce() {
  unsigned char bytes[16];
  // An empty result tells applyCredentials that no random bytes were available.
  if (RAND_bytes(bytes, sizeof bytes) != 1) return {};
  return LowerHex(bytes, sizeof bytes);
}

// A challenge without an algorithm parameter passes; any algorithm other than MD5 or MD5-sess, or
// a missing nonce, rules it out.
bool isSupportedDigest(const CFHTTPAuthentication::Challenge& challenge) {
  auto algorithm = challenge.parameters.find("algorithm");
  if (algorithm != challenge.parameters.end() &&
      !ASCIIEqualsIgnoringCase(algorithm->second, "MD5") &&
      !ASCIIEqualsIgnoringCase(algorithm->second, "MD5-sess")) {
    return false;
  }
  if (!challenge.parameters.count("nonce")) return false;
  auto qop = challenge.parameters.find("qop");
  if (qop == challenge.parameters.end()) return true;
  // "auth" among the offered qualities; "auth-int" alone is not supported.
  for (std::size_t start = 0; start <= qop->second.size();) {
    std::size_t end = qop->second.find(',', start);
    if (end == std::string::npos) end = qop->second.size();
    std::string_view item(qop->second.data() + start, end - start);
    while (!item.empty() && item.front() == ' ') item.remove_prefix(1);
    while (!item.empty() && item.back() == ' ') item.remove_suffix(1);
    if (ASCIIEqualsIgnoringCase(item, "auth")) return true;
    start = end + 1;
  }
  return false;
}

// The challenge this stack answers among those of response: Digest before Basic.
std::optional<CFHTTPAuthentication::Challenge> chooseChallenge(const CFHTTPMessage& response,
                                                               bool forProxy) {
  // Only the first Basic challenge is kept, while a supported Digest returns at once, so a Digest
  // later in the same or a later header still beats an earlier Basic.
  std::optional<CFHTTPAuthentication::Challenge> basic;
  for (const std::string& value :
       response.headerValues(forProxy ? "Proxy-Authenticate" : "WWW-Authenticate")) {
    for (auto& challenge : CFHTTPAuthentication::parseChallenges(value)) {
      if (ASCIIEqualsIgnoringCase(challenge.scheme, kCFHTTPAuthenticationSchemeDigest) &&
          isSupportedDigest(challenge)) {
        // The scheme is set to the constant's spelling because updateFromResponse and
        // applyCredentials compare schemes with ==.
        challenge.scheme = kCFHTTPAuthenticationSchemeDigest;
        return challenge;
      }
      if (!basic && ASCIIEqualsIgnoringCase(challenge.scheme, kCFHTTPAuthenticationSchemeBasic)) {
        challenge.scheme = kCFHTTPAuthenticationSchemeBasic;
        basic = std::move(challenge);
      }
    }
  }
  return basic;
}

}  // namespace

// A value such as Basic realm="a", Digest realm="b", nonce="n" yields two challenges. After each
// comma a token is read; when no '=' follows it, it is the next scheme, so the position is rewound
// and the outer loop reads it as one.
std::vector<CFHTTPAuthentication::Challenge> CFHTTPAuthentication::parseChallenges(
    std::string_view header) {
  std::vector<Challenge> challenges;
  std::size_t i = 0;
  auto skipSpaces = [&] {
    while (i < header.size() && (header[i] == ' ' || header[i] == '\t')) ++i;
  };
  auto readToken = [&] {
    const std::size_t start = i;
    while (i < header.size() && isTokenChar(header[i])) ++i;
    return std::string(header.substr(start, i - start));
  };
  while (i < header.size()) {
    skipSpaces();
    if (i < header.size() && header[i] == ',') {
      ++i;
      continue;
    }
    std::string scheme = readToken();
    // A character that can start neither a scheme nor a separator ends parsing with the challenges
    // read so far.
    if (scheme.empty()) break;
    Challenge challenge{scheme, {}};
    for (;;) {
      skipSpaces();
      const std::size_t paramStart = i;
      std::string name = readToken();
      skipSpaces();
      if (name.empty() || i >= header.size() || header[i] != '=') {
        // Not a parameter: the next challenge's scheme, or a token68 right after the scheme.
        if (!name.empty() && challenge.parameters.empty() &&
            (i >= header.size() || header[i] == ',')) {
          // A bare token right after the scheme (Negotiate abc) is skipped; the next pass finds
          // the comma or the end and breaks.
          continue;
        }
        // Rewinds to the start of the token so the outer loop reads it as the next challenge's
        // scheme.
        i = paramStart;
        break;
      }
      std::size_t afterEquals = i;
      while (afterEquals < header.size() && header[afterEquals] == '=') ++afterEquals;
      std::size_t next = afterEquals;
      while (next < header.size() && (header[next] == ' ' || header[next] == '\t')) ++next;
      // Negotiate abc== as the first item has '=' padding followed by a comma or the end, so it is
      // skipped instead of read as a parameter abc with an empty value.
      if (challenge.parameters.empty() && (next >= header.size() || header[next] == ',')) {
        // A token68 ("abc==") such as Negotiate sends; no scheme here reads it.
        i = next;
        continue;
      }
      // Steps over the single '=' of name=value.
      ++i;
      skipSpaces();
      std::string value;
      if (i < header.size() && header[i] == '"') {
        ++i;
        while (i < header.size() && header[i] != '"') {
          // A backslash escapes the next character; an unterminated quote takes the value to the
          // end of the header.
          if (header[i] == '\\' && i + 1 < header.size()) ++i;
          value += header[i++];
        }
        if (i < header.size()) ++i;
      } else {
        // An unquoted value ends at the first character that is not a token character.
        value = readToken();
      }
      // A repeated parameter keeps its last value.
      challenge.parameters[ASCIILowercase(name)] = std::move(value);
      skipSpaces();
      if (i < header.size() && header[i] == ',') {
        ++i;
        continue;
      }
      break;
    }
    challenges.push_back(std::move(challenge));
    if (i < header.size() && header[i] != ',' && !isTokenChar(header[i])) break;
  }
  return challenges;
}

CFHTTPAuthentication::CFHTTPAuthentication(bool forProxy, Challenge challenge)
    : forProxy_(forProxy) {
  adopt(std::move(challenge));
}

void CFHTTPAuthentication::adopt(Challenge challenge) {
  // A new challenge starts valid, with no credentials sent and the nonce count back at zero, so
  // the next Digest request sends nc 00000001.
  challenge_ = std::move(challenge);
  invalid_.reset();
  credentialsApplied_ = false;
  nonceCount_ = 0;
}

bool CFHTTPAuthentication::isValid(Error* error) const {
  std::lock_guard lock(mutex_);
  if (!invalid_) return true;
  SetError(error, *invalid_);
  return false;
}

std::string CFHTTPAuthentication::scheme() const {
  std::lock_guard lock(mutex_);
  return challenge_.scheme;
}

std::optional<std::string> CFHTTPAuthentication::realm() const {
  std::lock_guard lock(mutex_);
  auto it = challenge_.parameters.find("realm");
  if (it == challenge_.parameters.end()) return std::nullopt;
  return it->second;
}

bool CFHTTPAuthentication::requiresUserNameAndPassword() const { return true; }

bool CFHTTPAuthentication::requiresAccountDomain() const { return false; }

void CFHTTPAuthentication::updateFromResponse(const CFHTTPMessage& response) {
  std::lock_guard lock(mutex_);
  // Only 407 for a proxy object and 401 otherwise count; any other status leaves the object as it
  // was.
  if (response.responseStatusCode() != (forProxy_ ? 407 : 401)) return;
  std::optional<Challenge> next = chooseChallenge(response, forProxy_);
  if (!next) {
    invalid_ = CFNetworkError(kCFStreamErrorHTTPAuthenticationTypeUnsupported,
                              "The server asks for an authentication scheme that is not "
                              "supported.");
    return;
  }
  auto realmOf = [](const Challenge& c) {
    auto it = c.parameters.find("realm");
    return it == c.parameters.end() ? std::string() : it->second;
  };
  const bool sameChallenge =
      next->scheme == challenge_.scheme && realmOf(*next) == realmOf(challenge_);
  auto stale = next->parameters.find("stale");
  const bool renewedNonce = next->scheme == kCFHTTPAuthenticationSchemeDigest &&
                            stale != next->parameters.end() &&
                            ASCIIEqualsIgnoringCase(stale->second, "true");
  // A different scheme or realm, a Digest challenge with stale=true, or a challenge that arrives
  // before any credentials were applied replaces the current one. Only the same scheme and realm
  // again, after credentials went out, ends as a refused password.
  if (!sameChallenge || renewedNonce || !credentialsApplied_) {
    adopt(std::move(*next));
    return;
  }
  invalid_ = CFNetworkError(kCFStreamErrorHTTPAuthenticationBadPassword,
                            "The server refused the user name or password.");
}

bool CFHTTPAuthentication::applyCredentials(CFHTTPMessage& request,
                                            const Value::Dictionary& credentials, Error* error) {
  std::lock_guard lock(mutex_);
  // Once invalid, the object applies nothing until updateFromResponse adopts a new challenge.
  if (invalid_) {
    SetError(error, *invalid_);
    return false;
  }
  const std::string* user = credentials[kCFHTTPAuthenticationUsername].string();
  const std::string* password = credentials[kCFHTTPAuthenticationPassword].string();
  if (!user || !password) {
    SetError(error, CFNetworkError(kCFStreamErrorHTTPAuthenticationBadUserName,
                                   "No user name and password to apply."));
    return false;
  }
  const char* headerName = forProxy_ ? "Proxy-Authorization" : "Authorization";
  std::string value;
  if (challenge_.scheme == kCFHTTPAuthenticationSchemeBasic) {
    // User u and password p give "Basic dTpw", the base64 of "u:p".
    value = "Basic " + base64(*user + ":" + *password);
  } else {
    const auto& p = challenge_.parameters;
    auto param = [&](const char* name) {
      auto it = p.find(name);
      return it == p.end() ? std::string() : it->second;
    };
    const std::string realm = param("realm");
    const std::string nonce = param("nonce");
    const bool withQop = p.count("qop") > 0;
    const std::optional<NSURL> url = request.copyRequestURL();
    // The digest uri is the request's path plus query, with "/" for an empty path, the same shape
    // as an origin-form request target.
    std::string uri = url ? url->percentEncodedPath() : std::string();
    if (uri.empty()) uri = "/";
    if (url && url->query()) uri += "?" + *url->query();
    const std::string cnonce = newClientNonce();
    if (cnonce.empty()) {
      SetError(error, CFNetworkError(kCFURLErrorUnknown, "No random bytes for the client nonce."));
      return false;
    }
    std::string ha1 = md5Hex(*user + ":" + realm + ":" + *password);
    if (ASCIIEqualsIgnoringCase(param("algorithm"), "MD5-sess")) {
      // MD5-sess hashes HA1 again with the server and client nonces, so each client nonce gives a
      // different HA1.
      ha1 = md5Hex(ha1 + ":" + nonce + ":" + cnonce);
    }
    const std::string ha2 = md5Hex(request.requestMethod() + ":" + uri);
    char nc[9];
    // Counts the requests signed under the current nonce as eight hex digits: the third one sends
    // 00000003.
    std::snprintf(nc, sizeof nc, "%08x", ++nonceCount_);
    // With qop the response hash also covers the count, the client nonce and "auth"; without it
    // only HA1, nonce and HA2.
    const std::string response =
        withQop ? md5Hex(ha1 + ":" + nonce + ":" + nc + ":" + cnonce + ":auth:" + ha2)
                : md5Hex(ha1 + ":" + nonce + ":" + ha2);
    value = "Digest username=" + digestQuoted(*user) + ", realm=" + digestQuoted(realm) +
            ", nonce=" + digestQuoted(nonce) + ", uri=" + digestQuoted(uri) +
            ", response=" + digestQuoted(response);
    if (p.count("algorithm")) value += ", algorithm=" + param("algorithm");
    if (p.count("opaque")) value += ", opaque=" + digestQuoted(param("opaque"));
    // qop=auth is sent because isSupportedDigest only accepts an offer that lists auth.
    if (withQop) value += std::string(", qop=auth, nc=") + nc + ", cnonce=" + digestQuoted(cnonce);
  }
  // setHeaderFieldValue refuses a value with CR, LF or NUL, for example a Digest user name with a
  // line break.
  if (!request.setHeaderFieldValue(headerName, value)) {
    SetError(error, CFNetworkError(kCFStreamErrorHTTPAuthenticationBadUserName,
                                   "The credentials cannot be sent in a header."));
    return false;
  }
  // Set only after success; updateFromResponse reads it to tell a refusal of sent credentials from
  // a first challenge.
  credentialsApplied_ = true;
  return true;
}

CFHTTPAuthenticationRef CFHTTPAuthenticationCreateFromResponse(const CFHTTPMessage& response) {
  // Any status other than 407 reads WWW-Authenticate, so a reply without a supported challenge
  // there gives nullptr.
  const bool forProxy = response.responseStatusCode() == 407;
  std::optional<CFHTTPAuthentication::Challenge> challenge = chooseChallenge(response, forProxy);
  if (!challenge) return nullptr;
  return std::make_shared<CFHTTPAuthentication>(forProxy, std::move(*challenge));
}

bool CFHTTPAuthenticationIsValid(const CFHTTPAuthenticationRef& authentication, Error* error) {
  // The free functions answer false, empty or nullopt for a null reference instead of calling
  // through it.
  return authentication && authentication->isValid(error);
}

std::string CFHTTPAuthenticationCopyMethod(const CFHTTPAuthenticationRef& authentication) {
  return authentication ? authentication->scheme() : std::string();
}

std::optional<std::string> CFHTTPAuthenticationCopyRealm(
    const CFHTTPAuthenticationRef& authentication) {
  return authentication ? authentication->realm() : std::nullopt;
}

bool CFHTTPAuthenticationRequiresUserNameAndPassword(
    const CFHTTPAuthenticationRef& authentication) {
  return authentication && authentication->requiresUserNameAndPassword();
}

bool CFHTTPAuthenticationRequiresAccountDomain(const CFHTTPAuthenticationRef& authentication) {
  return authentication && authentication->requiresAccountDomain();
}

bool CFHTTPMessageApplyCredentialDictionary(CFHTTPMessage& request,
                                            const CFHTTPAuthenticationRef& authentication,
                                            const Value::Dictionary& credentials, Error* error) {
  if (!authentication) return false;
  return authentication->applyCredentials(request, credentials, error);
}

}  // namespace lumra
