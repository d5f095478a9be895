// What servers send about state and sign-in: Set-Cookie values (their dates too) and
// WWW-Authenticate challenges, whose state then follows a reply that repeats them.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "fuzz/FuzzInput.h"
#include "platform/CFNetwork/CFHTTPAuthentication.h"
#include "platform/CFNetwork/CFHTTPMessage.h"
#include "platform/Foundation/NSHTTPCookie.h"
#include "platform/Foundation/NSURL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Static, so the URL is built once per process and shared by every run.
  static const lumra::NSURL kURL = *lumra::NSURL::URLWithString("https://a.example.com/dir/page");
  lumra::fuzz::FuzzInput input(data, size);
  // Bit 0 chooses cookies or challenges; bit 1 later chooses proxy or server authentication.
  std::uint8_t mode = input.takeByte();
  if (mode & 1) {
    std::vector<std::string> values;
    while (input.size() > 0) values.emplace_back(input.takeLine());
    lumra::NSHTTPCookie::cookiesWithSetCookieHeaders(values, kURL);
    for (const std::string& value : values) lumra::ParseCookieDate(value);
    return 0;
  }
  std::string header(input.remainingText());
  lumra::CFHTTPAuthentication::parseChallenges(header);
  bool proxy = mode & 2;
  lumra::CFHTTPMessageRef reply =
      lumra::CFHTTPMessageCreateResponse(proxy ? 407 : 401, "", "HTTP/1.1");
  // A header value the reply refuses ends the run, since no challenge can be built from it.
  if (!reply->setHeaderFieldValue(proxy ? "Proxy-Authenticate" : "WWW-Authenticate", header)) {
    return 0;
  }
  lumra::CFHTTPAuthenticationRef auth = lumra::CFHTTPAuthenticationCreateFromResponse(*reply);
  if (!auth) return 0;
  lumra::CFHTTPAuthenticationCopyMethod(auth);
  lumra::CFHTTPAuthenticationCopyRealm(auth);
  lumra::CFHTTPMessageRef request = lumra::CFHTTPMessageCreateRequest("GET", kURL, "HTTP/1.1");
  lumra::Value::Dictionary credentials{{lumra::kCFHTTPAuthenticationUsername, "u"},
                                       {lumra::kCFHTTPAuthenticationPassword, "p"}};
  // Credentials are applied first, so the update below starts from a challenge that has already
  // been answered.
  lumra::CFHTTPMessageApplyCredentialDictionary(*request, auth, credentials);
  // Feeding the same reply again reaches the path where a challenge is repeated after credentials
  // were sent.
  auth->updateFromResponse(*reply);
  return 0;
}
