/*
 * Tests of the HTTP server's authentication, TLS and custom responses, run against a live server
 * through curl or raw socket exchanges. Each test builds a ServerFixture around an HTTPConnection
 * subclass that overrides hooks (which paths need a password, digest or basic, the TLS identity,
 * the response per path), writes files for it to serve, then checks statuses, headers or bodies.
 * The digest tests compute the client's hashes themselves so they can replay a nonce count, use a
 * made-up nonce or drop a field. SecureConnection reads a shared static identity, which a test
 * must set before its fixture starts.
 */
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "HttpServer/HTTP/DDData.h"
#include "HttpServer/HTTP/HTTPConnection.h"
#include "HttpServer/HTTP/Responses/HTTPAsyncFileResponse.h"
#include "HttpServer/HTTP/Responses/HTTPDynamicFileResponse.h"
#include "HttpServer/HTTP/Responses/HTTPRedirectResponse.h"
#include "tests/httpserver/HTTPTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TestCertificates.h"

namespace lumra {
namespace {

using test::RunCommand;
using test::ServerFixture;
using test::ShellQuote;
using test::WriteFile;

// "/secret..." asks for digest, "/basic..." for basic authentication; alice's password is
// "wonderland".
class AuthConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  bool isPasswordProtected(const std::string& path) override {
    // rfind with position 0 only matches at the start, so this is a prefix test and "/secretx" is
    // protected too.
    return path.rfind("/secret", 0) == 0 || path.rfind("/basic", 0) == 0;
  }
  bool useDigestAccessAuthentication() override {
    // Basic is chosen only when a request exists and its URL starts with "/basic"; otherwise
    // digest is asked for, which is why basic credentials sent to "/secret" get 401.
    return !(request && request->url().rfind("/basic", 0) == 0);
  }
  std::optional<std::string> passwordForUser(const std::string& username) override {
    // Any other user has no password, which the "bob" case expects to end in 401.
    if (username == "alice") return std::string("wonderland");
    return std::nullopt;
  }
};

int StatusOf(const std::string& raw) {
  // Anything not starting with "HTTP/1.1 " gives 0, so an empty reply fails the expectation
  // instead of throwing; "HTTP/1.1 401 Unauthorized" gives substr(9, 3) == "401".
  return raw.compare(0, 9, "HTTP/1.1 ") == 0 ? std::stoi(raw.substr(9, 3)) : 0;
}

int CurlStatus(const std::string& arguments) {
  // The body is discarded and -w prints only the three-digit code; an empty output and curl's
  // "000" both become 0.
  auto out = RunCommand("curl -s -o /dev/null -w '%{http_code}' --max-time 10 " + arguments).output;
  return out.empty() ? 0 : std::stoi(out);
}

TEST(HTTPAuthenticationTest, CurlDigestAndBasic) {
  ServerFixture f(HTTPServer::connectionClassOf<AuthConnection>());
  WriteFile(f.file("secret"), "digest body");
  WriteFile(f.file("basic"), "basic body");
  struct Case {
    std::string arguments;
    int status;
  };
  // Right credentials, wrong password, unknown user, no credentials, and basic against a path
  // wanting digest.
  const Case cases[] = {
      {"--digest -u alice:wonderland " + ShellQuote(f.url("/secret")), 200},
      {"--digest -u alice:wrong " + ShellQuote(f.url("/secret")), 401},
      {"--digest -u bob:wonderland " + ShellQuote(f.url("/secret")), 401},
      {ShellQuote(f.url("/secret")), 401},
      {"--basic -u alice:wonderland " + ShellQuote(f.url("/basic")), 200},
      {"--basic -u alice:wonderlan " + ShellQuote(f.url("/basic")), 401},
      {"--basic -u alice:wonderland " + ShellQuote(f.url("/secret")), 401},  // digest wanted
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments);
    EXPECT_EQ(CurlStatus(c.arguments), c.status);
  }
  EXPECT_EQ(RunCommand("curl -s --max-time 10 --digest -u alice:wonderland " +
                       ShellQuote(f.url("/secret")))
                .output,
            "digest body");
  // -I sends HEAD and prints the headers, so an unauthenticated request shows the Basic challenge.
  auto challenge = RunCommand("curl -s -I --max-time 10 " + ShellQuote(f.url("/basic"))).output;
  EXPECT_NE(challenge.find("WWW-Authenticate: Basic realm=\""), std::string::npos);
}

std::string MD5Hex(const std::string& text) {
  // Lowercase-or-not hex of the MD5 digest is whatever DDData gives; the server must compare
  // against the same form.
  return DDData::hexStringValue(DDData::md5Digest(Data(text.begin(), text.end())));
}

// A digest request for /secret with nonce count nc.
std::string DigestRequest(const std::string& nonce, int nc) {
  // Nine bytes hold eight hex digits and the terminating null; nc 1 becomes "00000001".
  char ncText[9];
  std::snprintf(ncText, sizeof ncText, "%08x", nc);
  // HA1 is MD5(user:realm:password) and HA2 is MD5(method:uri); the response hashes HA1, nonce,
  // nc, cnonce "abc", qop "auth" and HA2, so the realm here must be the server's.
  std::string ha1 = MD5Hex("alice:defaultRealm@host.com:wonderland");
  std::string ha2 = MD5Hex("GET:/secret");
  std::string response = MD5Hex(ha1 + ":" + nonce + ":" + ncText + ":abc:auth:" + ha2);
  return "GET /secret HTTP/1.1\r\nHost: t\r\nConnection: close\r\nAuthorization: Digest "
         "username=\"alice\", realm=\"defaultRealm@host.com\", nonce=\"" +
         nonce + "\", uri=\"/secret\", cnonce=\"abc\", nc=" + ncText + ", qop=auth, response=\"" +
         response + "\"\r\n\r\n";
}

TEST(HTTPAuthenticationTest, DigestNonceCountsAndExpiry) {
  // A virtual clock lets advance(301) move the server's time without waiting.
  test::ScopedVirtualClock clock;
  ServerFixture f(HTTPServer::connectionClassOf<AuthConnection>());
  WriteFile(f.file("secret"), "s");
  // A request without Authorization gets 401 carrying the challenge whose nonce the rest of the
  // test uses.
  std::string challenge =
      test::RawExchange(f.port(), "GET /secret HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n");
  ASSERT_EQ(StatusOf(challenge), 401);
  std::size_t at = challenge.find("nonce=\"");
  ASSERT_NE(at, std::string::npos);
  // +7 skips `nonce="`; the length runs up to the closing quote.
  std::string nonce = challenge.substr(at + 7, challenge.find('"', at + 7) - at - 7);
  EXPECT_NE(challenge.find("qop=\"auth\""), std::string::npos);

  EXPECT_EQ(StatusOf(test::RawExchange(f.port(), DigestRequest(nonce, 1))), 200);
  EXPECT_EQ(StatusOf(test::RawExchange(f.port(), DigestRequest(nonce, 1))), 401);  // replayed
  EXPECT_EQ(StatusOf(test::RawExchange(f.port(), DigestRequest(nonce, 2))), 200);
  // A nonce the server never issued is refused even with an unused count.
  EXPECT_EQ(StatusOf(test::RawExchange(f.port(), DigestRequest("made-up", 3))), 401);
  // Without qop, nc and cnonce the older digest form is refused.
  std::string legacy = DigestRequest(nonce, 3);
  // 14 is the length of `, cnonce="abc"`; count 3 is still unused on this nonce, so only the
  // missing field can cause the refusal.
  legacy.replace(legacy.find(", cnonce=\"abc\""), 14, "");
  EXPECT_EQ(StatusOf(test::RawExchange(f.port(), legacy)), 401);

  clock.advance(301);
  // The expiry runs on its own queue once the clock moved; each try uses a fresh count.
  int status = 0;
  // Each try uses a new count so a 401 cannot come from a replay; the loop stops at the first 401
  // or after counts 4 to 199.
  for (int nc = 4; nc < 200 && status != 401; ++nc) {
    status = StatusOf(test::RawExchange(f.port(), DigestRequest(nonce, nc)));
  }
  EXPECT_EQ(status, 401);
}

// The server remembers the latest thousand nonces it handed out: an older one is refused, so
// that clients asking for challenges cannot grow the list without end.
TEST(HTTPAuthenticationTest, OnlyTheLatestThousandNoncesAreKept) {
  ServerFixture f(HTTPServer::connectionClassOf<AuthConnection>());
  WriteFile(f.file("secret"), "s");
  std::string requests;
  // A thousand requests share one connection, each answered 401 with its own nonce; the last
  // closes it, giving 1001 nonces in one reply stream.
  for (int i = 0; i < 1000; ++i) requests += "GET /secret HTTP/1.1\r\nHost: t\r\n\r\n";
  requests += "GET /secret HTTP/1.1\r\nHost: t\r\nConnection: close\r\n\r\n";
  std::string replies = test::RawExchange(f.port(), requests, 60);
  std::vector<std::string> nonces;
  for (std::size_t at = replies.find("nonce=\""); at != std::string::npos;
       at = replies.find("nonce=\"", at + 7)) {
    nonces.push_back(replies.substr(at + 7, replies.find('"', at + 7) - at - 7));
  }
  ASSERT_EQ(nonces.size(), 1001u);
  // Of 1001 issued, nonces[0] has already been pushed out, so nonces[1] is the oldest one still
  // accepted.
  EXPECT_EQ(StatusOf(test::RawExchange(f.port(), DigestRequest(nonces[1], 1))), 200);
  // The refusal hands out one more nonce, which pushes the second one out in turn.
  EXPECT_EQ(StatusOf(test::RawExchange(f.port(), DigestRequest(nonces.front(), 1))), 401);
  // Count 2 is unused on nonces[1], so this refusal comes only from its eviction.
  EXPECT_EQ(StatusOf(test::RawExchange(f.port(), DigestRequest(nonces[1], 2))), 401);
  // The newest nonce survives the two extra challenges.
  EXPECT_EQ(StatusOf(test::RawExchange(f.port(), DigestRequest(nonces.back(), 1))), 200);
}

// Serves every request over TLS with the identity a test sets.
class SecureConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  static TLSIdentity& identity() {
    // A function-local static shared by every SecureConnection, so the identity set by a test
    // applies to all its connections.
    static TLSIdentity id;
    return id;
  }
  bool isSecureServer() override { return true; }
  std::vector<TLSIdentity> sslIdentityAndCertificates() override { return {identity()}; }
};

TEST(HTTPSecureServerTest, CurlOverTLSWithTheTestCA) {
  test::TempDir certs;
  test::TestCertificateAuthority ca(certs.path(), "Lumra HTTP Test CA");
  auto leaf = ca.issue("server", {"localhost"}, {"127.0.0.1"});
  SecureConnection::identity() = {test::ReadFile(leaf.certificateFile),
                                  test::ReadFile(leaf.keyFile)};
  ServerFixture f(HTTPServer::connectionClassOf<SecureConnection>());
  const std::string content = test::PatternBytes(300000);
  WriteFile(f.file("big"), content);
  std::string https = "https://127.0.0.1:" + std::to_string(f.port());
  std::string cacert = "--cacert " + ShellQuote(ca.certificateFile()) + " ";

  EXPECT_EQ(RunCommand("curl -s --max-time 10 " + cacert + ShellQuote(https + "/big")).output,
            content);
  // -r 299990- asks for the last 10 bytes over TLS.
  EXPECT_EQ(
      RunCommand("curl -s --max-time 10 -r 299990- " + cacert + ShellQuote(https + "/big")).output,
      content.substr(299990));
  // Two URLs in one curl run; the verbose output shows whether the second reused the first TLS
  // connection.
  auto reuse = RunCommand("curl -sv --max-time 10 -o /dev/null -o /dev/null " + cacert +
                              ShellQuote(https + "/big") + " " + ShellQuote(https + "/big"),
                          true);
  EXPECT_EQ(reuse.exitCode, 0);
  EXPECT_NE(reuse.output.find("Re-using existing connection"), std::string::npos) << reuse.output;
  EXPECT_NE(reuse.output.find("TLSv1.3"), std::string::npos);
  // Without the CA the client refuses the server; plain HTTP gets no reply.
  EXPECT_EQ(RunCommand("curl -s --max-time 10 -o /dev/null " + ShellQuote(https + "/big")).exitCode,
            60);
  EXPECT_NE(RunCommand("curl -s --max-time 10 -o /dev/null " +
                       ShellQuote("http://127.0.0.1:" + std::to_string(f.port()) + "/big"))
                .exitCode,
            0);
}

// Serves "/async/<name>" through the asynchronous file response, "/page" as a template and
// "/moved" as a redirect.
class ResponsesConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  std::shared_ptr<HTTPResponse> httpResponseForMethodURI(const std::string& method,
                                                         const std::string& path) override {
    if (path.rfind("/async/", 0) == 0) {
      // substr(6) keeps the slash: "/async/a" maps to "/a".
      return HTTPAsyncFileResponse::initWithFilePathForConnection(filePathForURI(path.substr(6)),
                                                                  shared_from_this());
    }
    if (path == "/page") {
      // Keys are wrapped in "%%"; only NAME and COUNT have replacements.
      return HTTPDynamicFileResponse::initWithFilePathForConnectionSeparatorReplacementDictionary(
          filePathForURI("/page.tmpl"), shared_from_this(), "%%",
          {{"NAME", "Lumra"}, {"COUNT", "3"}});
    }
    // Any other path is served by the base class.
    if (path == "/moved") return std::make_shared<HTTPRedirectResponse>("/elsewhere");
    return HTTPConnection::httpResponseForMethodURI(method, path);
  }
};

TEST(HTTPResponsesTest, AsyncDynamicAndRedirect) {
  ServerFixture f(HTTPServer::connectionClassOf<ResponsesConnection>());
  const std::string content = test::PatternBytes(200000);
  WriteFile(f.file("a"), content);
  EXPECT_EQ(RunCommand("curl -s --max-time 10 " + ShellQuote(f.url("/async/a"))).output, content);
  // Curl ranges are inclusive, so 70000-70009 is 10 bytes.
  EXPECT_EQ(
      RunCommand("curl -s --max-time 10 -r 70000-70009 " + ShellQuote(f.url("/async/a"))).output,
      content.substr(70000, 10));
  // A key split across reads still gets replaced; unknown keys stay.
  std::string page = std::string(70000, '.') + "Hello %%NAME%%, %%COUNT%% times %%OTHER%% 50%%";
  WriteFile(f.file("page.tmpl"), page);
  auto result = RunCommand("curl -s -i --max-time 10 " + ShellQuote(f.url("/page"))).output;
  // The test expects the template reply sent chunked.
  EXPECT_NE(result.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_NE(result.find(std::string(70000, '.') + "Hello Lumra, 3 times %%OTHER%% 50%%"),
            std::string::npos);
  auto redirect = RunCommand("curl -s -i --max-time 10 " + ShellQuote(f.url("/moved"))).output;
  // Checks the reply starts with the 302 status line.
  EXPECT_EQ(redirect.rfind("HTTP/1.1 302 Found\r\n", 0), 0u);
  EXPECT_NE(redirect.find("Location: /elsewhere\r\n"), std::string::npos);
}

}  // namespace
}  // namespace lumra
