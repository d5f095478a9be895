/*
 * Implements redirect chains, resumable pattern downloads, and Basic, Digest and arbitrary-scheme
 * authentication challenges. The handlers keep no state of their own; the only state is the Digest
 * nonce, made once per instance and captured by value into the digest handler. redirect and range
 * read their number from the path after the prefix and answer 400 to anything that is not a
 * number. range streams ScriptedEndpoints::fillPattern bytes at absolute offsets, so a resumed
 * body continues the same bytes a full one would have. The auth handlers take the expected user
 * and password from the query, so each test chooses its own credentials.
 */
#include "devservice/ConnectionEndpoints.h"

#include <openssl/rand.h>

#include <charconv>
#include <map>
#include <optional>

#include "devservice/DevService.h"
#include "devservice/ScriptedEndpoints.h"
#include "foundation/Base64.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/Foundation/Data.h"

namespace lumra {
namespace {

// Upper bound for /range/<n>; a larger n gets 400, which keeps a streamed body within 64 MiB.
constexpr std::uint64_t kMaxRangeBody = 64 * 1024 * 1024;

// Accepts only an unbroken run of decimal digits that fits in 64 bits. "12x", "", "-1" and "+1"
// give nullopt, and so does an overflowing run.
std::optional<std::uint64_t> parseNumber(std::string_view text) {
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Lower-case hex MD5, the form in which Digest hashes are compared.
std::string md5Hex(const std::string& text) {
  unsigned char digest[CC_MD5_DIGEST_LENGTH];
  CC_MD5(text.data(), text.size(), digest);
  return LowerHex(digest, sizeof digest);
}

std::string base64(const std::string& text) {
  return Base64::base64EncodedString(DataFromString(text));
}

// The name=value pairs of a Digest Authorization value (after "Digest ").
std::map<std::string, std::string> digestParameters(std::string_view text) {
  std::map<std::string, std::string> out;
  std::size_t i = 0;
  // Skips separators, reads a name up to '=', then takes either a quoted value with backslash
  // escapes removed or a bare value up to the next comma. For example, `username="u", nc=00000001`
  // gives username→u and nc→00000001. A repeated name keeps its last value, and text with no
  // further '=' ends the scan.
  while (i < text.size()) {
    while (i < text.size() && (text[i] == ' ' || text[i] == ',')) ++i;
    const std::size_t eq = text.find('=', i);
    if (eq == std::string_view::npos) break;
    std::string name(text.substr(i, eq - i));
    i = eq + 1;
    std::string value;
    if (i < text.size() && text[i] == '"') {
      ++i;
      while (i < text.size() && text[i] != '"') {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        value += text[i++];
      }
      // Steps past the closing quote; the comma or space after it is skipped on the next pass.
      ++i;
    } else {
      while (i < text.size() && text[i] != ',') value += text[i++];
    }
    out[name] = value;
  }
  return out;
}

// Every auth failure goes through here: 401, the given WWW-Authenticate value and a short text
// body.
void challenge(DevResponse& response, std::string value) {
  response.setStatus(401);
  response.setHeader("WWW-Authenticate", std::move(value));
  response.setBody("authentication needed\n");
}

void redirect(const DevRequest& request, DevResponse& response) {
  // The path starts with /redirect/ because the handler is registered under that prefix.
  const std::string rest = request.path.substr(std::string_view("/redirect/").size());
  std::optional<std::uint64_t> n = parseNumber(rest);
  std::optional<std::uint64_t> code = parseNumber(request.queryValue("code").value_or("302"));
  // Rejects a non-numeric n, /redirect/0, and codes outside 300–399 such as ?code=200.
  if (!n || *n == 0 || !code || *code < 300 || *code > 399) {
    response.setStatus(400);
    response.setBody("bad redirect\n");
    return;
  }
  response.setStatus(static_cast<int>(*code));
  // The whole query is carried along, so code and to stay the same on every hop.
  // /redirect/3?code=307 points to /redirect/2?code=307, and /redirect/1 points to the to value or
  // /echo.
  const std::string query = request.query.empty() ? "" : "?" + request.query;
  response.setHeader("Location", *n > 1 ? "/redirect/" + std::to_string(*n - 1) + query
                                        : request.queryValue("to").value_or("/echo"));
  response.setBody("redirecting\n");
}

void range(const DevRequest& request, DevResponse& response) {
  std::optional<std::uint64_t> total =
      parseNumber(request.path.substr(std::string_view("/range/").size()));
  if (!total || *total > kMaxRangeBody) {
    response.setStatus(400);
    response.setBody("bad length\n");
    return;
  }
  std::optional<std::uint64_t> from;
  const std::optional<std::string> asked = request.header("Range");
  // Only the open-ended form bytes=N- is honoured; "bytes=0-99" leaves from empty, and the full
  // body is sent. substr(6, size-7) takes what lies between "bytes=" and the trailing '-': for
  // "bytes=100-" that is "100".
  if (asked && asked->rfind("bytes=", 0) == 0 && asked->back() == '-') {
    from = parseNumber(std::string_view(*asked).substr(6, asked->size() - 7));
  }
  // mode=full drops the parsed start, so the reply is 200 with the whole body even when a Range
  // header was sent.
  if (request.queryValue("mode") == "full") from.reset();
  auto generator = [](std::uint64_t offset, std::span<std::uint8_t> out) {
    ScriptedEndpoints::fillPattern(offset, out);
  };
  if (!from) {
    response.setStreamedBody(*total, generator);
    // The stall applies only to requests without any Range header, so a retry that resumes with
    // Range is not held. The reply passes 30 and the byte count to stall.
    if (!asked) {
      if (auto after = request.queryValue("first_stall_after")) {
        if (auto bytes = parseNumber(*after)) response.stall(30, *bytes);
      }
    }
    return;
  }
  if (*from >= *total) {
    response.setStatus(416);
    response.setHeader("Content-Range", "bytes */" + std::to_string(*total));
    return;
  }
  // start=<k> replaces N only when k < n; an invalid or too large k leaves N in place.
  if (auto start = request.queryValue("start")) {
    std::optional<std::uint64_t> forced = parseNumber(*start);
    if (forced && *forced < *total) from = forced;
  }
  response.setStatus(206);
  response.setHeader("Content-Range", "bytes " + std::to_string(*from) + "-" +
                                          std::to_string(*total - 1) + "/" +
                                          std::to_string(*total));
  // Content-Range and the body both begin at base. For n=10 and base 4 the header is "bytes
  // 4-9/10", and the 6 streamed bytes are pattern bytes 4 to 9.
  const std::uint64_t base = *from;
  response.setStreamedBody(*total - base,
                           [base](std::uint64_t offset, std::span<std::uint8_t> out) {
                             ScriptedEndpoints::fillPattern(base + offset, out);
                           });
}

}  // namespace

// Each instance takes 16 random bytes, written as 32 lower-case hex digits, for its nonce. It
// stays fixed for the instance's life, so a client can reuse it across requests.
ConnectionEndpoints::ConnectionEndpoints()
    : nonce_([] {
        unsigned char bytes[16] = {};
        RAND_bytes(bytes, sizeof bytes);
        return LowerHex(bytes, sizeof bytes);
      }()) {}

void ConnectionEndpoints::registerHandlers(DevService& service) {
  service.handlePrefix("", "/redirect/", redirect);
  service.handlePrefix("", "/range/", range);

  service.handle("", "/auth/basic", [](const DevRequest& request, DevResponse& response) {
    const std::string expected = "Basic " + base64(request.queryValue("user").value_or("") + ":" +
                                                   request.queryValue("pass").value_or(""));
    // Exact text comparison with "Basic " followed by the Base64 of user:pass; missing query
    // values count as empty.
    if (request.header("Authorization") == expected) {
      response.setBody("authenticated\n");
      return;
    }
    challenge(response, std::string("Basic realm=\"") + kBasicRealm + "\"");
  });

  service.handle("", "/auth/digest",
                 [nonce = nonce_](const DevRequest& request, DevResponse& response) {
                   const std::string user = request.queryValue("user").value_or("");
                   const std::string pass = request.queryValue("pass").value_or("");
                   const std::optional<std::string> given = request.header("Authorization");
                   if (given && given->rfind("Digest ", 0) == 0) {
                     auto p = digestParameters(std::string_view(*given).substr(7));
                     // Computes HA1 = MD5(user:realm:pass), HA2 = MD5(method:uri) and expected =
                     // MD5(HA1:nonce:nc:cnonce:qop:HA2), the qop=auth form. A parameter the client
                     // left out counts as empty, because map operator[] inserts it.
                     const std::string ha1 = md5Hex(user + ":" + kDigestRealm + ":" + pass);
                     const std::string ha2 = md5Hex(request.method + ":" + p["uri"]);
                     const std::string expected = md5Hex(ha1 + ":" + nonce + ":" + p["nc"] + ":" +
                                                         p["cnonce"] + ":" + p["qop"] + ":" + ha2);
                     // Besides the hash, the client's uri must equal the request target exactly,
                     // qop must be auth, and opaque must echo lumra. Any mismatch falls through to
                     // a fresh challenge.
                     if (p["username"] == user && p["realm"] == kDigestRealm &&
                         p["nonce"] == nonce && p["uri"] == request.target && p["qop"] == "auth" &&
                         p["opaque"] == "lumra" && p["response"] == expected) {
                       response.setBody("authenticated\n");
                       return;
                     }
                   }
                   challenge(response, std::string("Digest realm=\"") + kDigestRealm +
                                           "\", qop=\"auth\", nonce=\"" + nonce +
                                           "\", opaque=\"lumra\", algorithm=MD5");
                 });

  service.handle("", "/auth/offer", [](const DevRequest& request, DevResponse& response) {
    // The query's scheme becomes the entire WWW-Authenticate value, NTLM by default.
    challenge(response, request.queryValue("scheme").value_or("NTLM"));
  });
}

}  // namespace lumra
