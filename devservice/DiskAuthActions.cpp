/*
 * Registers two sign-in actions on a DiskService. get_token checks, in order, the app key, the
 * clock skew of the sent time, an HMAC-SHA256 signature and then the account and password.
 * swap_murmo_token reads a JSON object from a "Murmo " Authorization header and checks its app key
 * and sign, then its expiry and token, before mapping the token to a user. Each success goes
 * through signedIn, which issues a new disk token; each failure carries an err_code and a null
 * value.
 */
#include "devservice/DiskAuthActions.h"

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>

#include "devservice/DiskService.h"
#include "devservice/MurmoEndpoints.h"
#include "foundation/Base64.h"
#include "foundation/Hash.h"
#include "foundation/LumraEncode.h"
#include "foundation/SBJsonParser.h"

namespace lumra {
namespace {

// How far the sign-in's time may be from the service's, in seconds.
constexpr std::int64_t kMaxClockSkew = 300;
// err_code values sent back in a failed Reply.
constexpr long kWrongAccountOrPassword = 1;
constexpr long kBadSignature = 2;
constexpr long kClockMismatch = 3;
constexpr long kRefused = 21332;

std::int64_t authNowSeconds() { return static_cast<std::int64_t>(Date::now().secondsSince1970); }

// The whole text as a decimal integer; nullopt for anything else.
std::optional<std::int64_t> parseSeconds(const std::string& text) {
  // At most 18 digits, so strtoll cannot overflow long long. A leading sign is accepted, and
  // "*end" then rejects trailing text such as "12a".
  if (text.empty() || text.size() > 18) return std::nullopt;
  char* end = nullptr;
  long long value = std::strtoll(text.c_str(), &end, 10);
  if (*end != '\0') return std::nullopt;
  return value;
}

// A missing parameter reads as an empty string, so absent and empty are treated alike by every
// check.
std::string authParam(const DiskService::Call& call, const std::string& name) {
  auto it = call.params.find(name);
  return it == call.params.end() ? std::string() : it->second;
}

DiskService::Reply authFailure(long code, std::string message) {
  return {code, std::move(message), Value()};
}

DiskService::Reply signedIn(DiskService& disk, const DiskService::User& user) {
  return {0, "",
          Value{{"token", Value(disk.issueToken(user.uid))},
                {"uid", Value(user.uid)},
                {"app_uid", Value(user.murmoUid)}}};
}

DiskService::Reply getToken(DiskService& disk, const DiskService::Call& call) {
  std::string account = authParam(call, "account"), password = authParam(call, "password");
  std::string time = authParam(call, "time");
  if (authParam(call, "appkey") != disk.appKey()) return authFailure(kRefused, "bad app key");
  std::optional<std::int64_t> seconds = parseSeconds(time);
  // For example, a time 400 s behind the service gives 400 > 300 and code 3. This check runs
  // before the signature check, so a stale time reports 3 even when the signature is wrong.
  if (!seconds || std::llabs(*seconds - authNowSeconds()) > kMaxClockSkew) {
    return authFailure(kClockMismatch, "clock differs");
  }
  // The signature is taken over the raw time text rather than the parsed number, so "0100" and
  // "100" sign differently. A failed HMAC counts as a bad signature.
  std::optional<std::string> expected = Hash::hmacWithAlgo(
      kCCHmacAlgSHA256,
      "account=" + account + "&appkey=" + disk.appKey() + "&password=" + password + "&time=" + time,
      disk.appSecret());
  if (!expected || *expected != authParam(call, "signature"))
    return authFailure(kBadSignature, "bad signature");
  std::optional<DiskService::User> user = disk.findUser([&](const DiskService::User& u) {
    // The non-empty guard keeps an empty account from matching users stored with no account.
    return !account.empty() && u.account == account && u.password == password;
  });
  if (!user) return authFailure(kWrongAccountOrPassword, "wrong account or password");
  return signedIn(disk, *user);
}

DiskService::Reply swapMurmoToken(DiskService& disk, const MurmoEndpoints* murmo,
                                  const DiskService::Call& call) {
  std::string header = call.request.header("Authorization").value_or("");
  constexpr std::string_view kScheme = "Murmo ";
  if (!header.starts_with(kScheme)) return authFailure(kRefused, "no authorization");
  std::optional<Value> auth = SBJsonParser().objectWithString(header.substr(kScheme.size()));
  if (!auth || !auth->isDictionary()) return authFailure(kRefused, "bad authorization");
  std::string token = (*auth)["access_token"].stringValue();
  std::string expires = (*auth)["expires"].stringValue();
  Data mac =
      LumraEncode::HMACSHA1EncodedDataWithKey(disk.appKey() + token + expires, disk.appSecret());
  // A 20-byte SHA-1 MAC encodes to 28 Base64 characters, so this always yields ten characters.
  std::string sign = Base64::base64EncodedString(mac).substr(5, 10);
  std::optional<std::int64_t> expiry = parseSeconds(expires);
  if ((*auth)["appkey"].stringValue() != disk.appKey() || (*auth)["sign"].stringValue() != sign) {
    return authFailure(kRefused, "bad signature");
  }
  // The expiry is checked only after the sign, so a forged header reports a bad signature whatever
  // its expiry.
  if (!expiry || *expiry < authNowSeconds()) return authFailure(kRefused, "authorization expired");
  if (token.empty()) return authFailure(kRefused, "no microblog token");

  // Without murmo, only a user's seeded token can match.
  std::optional<std::string> murmoUid = murmo ? murmo->uidOfAccessToken(token) : std::nullopt;
  std::optional<DiskService::User> user = disk.findUser([&](const DiskService::User& u) {
    return u.murmoToken == token || (murmoUid && u.murmoUid == *murmoUid);
  });
  if (!user) return authFailure(kRefused, "unknown microblog token");
  return signedIn(disk, *user);
}

}  // namespace

void DiskAuthActions::addTo(DiskService& disk, std::shared_ptr<const MurmoEndpoints> murmo) {
  // The actions keep a raw pointer, so disk must outlive them.
  DiskService* service = &disk;
  disk.addAction("auth", "get_token", false,
                 [service](DiskService::Call& call) { return getToken(*service, call); });
  disk.addAction("auth", "swap_murmo_token", false, [service, murmo](DiskService::Call& call) {
    return swapMurmoToken(*service, murmo.get(), call);
  });
}

}  // namespace lumra
