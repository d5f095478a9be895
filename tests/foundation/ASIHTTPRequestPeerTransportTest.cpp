// ASIHTTPRequest through real peers on loopback: SOCKS5 proxies (Debian's microsocks) with and
// without a user name and password, and client certificates against openssl s_server, which
// demands one.

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "devservice/DevService.h"
#include "devservice/ScriptedEndpoints.h"
#include "foundation/ASIHTTPRequest.h"
#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/CFNetwork/CFProxySupport.h"
#include "platform/CFNetwork/TLSClient.h"
#include "platform/Foundation/Settings.h"
#include "platform/Security/SecImportExport.h"
#include "tests/support/FreeLoopbackPort.h"
#include "tests/support/PeerProcess.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using test::FreeLoopbackPort;
using test::PeerProcess;

// Reads the whole file as raw bytes; a missing or unreadable file yields empty Data.
Data peerFileData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  return Data(bytes.begin(), bytes.end());
}

// The underlying error of a connection failure, which says what the proxy or the TLS layer saw.
const Error* underlyingError(const ASIHTTPRequest& request) {
  // Null when the request has no error; otherwise the pointer belongs to the request's error and
  // is valid only while that error is kept.
  return request.error() ? request.error()->underlying.get() : nullptr;
}

class ASIHTTPRequestSOCKSTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    // Each test starts the local service that the proxied requests target, then sets the service's
    // CA override.
    service.setTrustedCAOverride();
  }
  void TearDown() override { Settings::clearOverrides(); }

  // A microsocks on a free loopback port; with a user, it asks for that user and password.
  std::unique_ptr<PeerProcess> startProxy(const std::string& user = "",
                                          const std::string& password = "") {
    // A new free port for each proxy, stored in proxyPort so that throughProxy aims later requests
    // at it.
    proxyPort = FreeLoopbackPort();
    std::vector<std::string> args = {"-i", "127.0.0.1", "-p", std::to_string(proxyPort)};
    // The proxy asks for authentication only when -u and -P are passed, so an empty user starts an
    // open proxy.
    if (!user.empty()) args.insert(args.end(), {"-u", user, "-P", password});
    auto proxy = std::make_unique<PeerProcess>("microsocks", args);
    EXPECT_TRUE(proxy->running());
    // EXPECT rather than ASSERT because this helper returns a value; a proxy that didn't start
    // then shows up as failing requests.
    EXPECT_TRUE(PeerProcess::waitForListener(proxyPort, 30));
    return proxy;
  }

  std::shared_ptr<ASIHTTPRequest> throughProxy(const std::string& url) {
    auto r = ASIHTTPRequest::requestWithURL(NSURL::URLWithString(url));
    r->proxyHost = "127.0.0.1";
    r->proxyPort = proxyPort;
    r->proxyType = kCFProxyTypeSOCKS;
    // SOCKS proxy on the current port; the 10-second timeout limits how long a dead or refusing
    // proxy can hold a test.
    r->timeOutSeconds = 10;
    return r;
  }

  test::TempSandbox sandbox;
  DevService service;
  Error error;
  int proxyPort = 0;
};

TEST_F(ASIHTTPRequestSOCKSTest, HTTPAndHTTPSGoThroughTheProxyWithAndWithoutAPassword) {
  // Each pass starts its own proxy, with or without credentials, and sends one plain and one TLS
  // request through it; both bodies must match the service's 70,000-byte pattern.
  for (bool withPassword : {false, true}) {
    SCOPED_TRACE(withPassword ? "user and password" : "no authentication");
    auto proxy = withPassword ? startProxy("lumra", "s3cret") : startProxy();
    for (bool tls : {false, true}) {
      auto r = throughProxy(tls ? service.httpsUrl("/bytes/70000") : service.url("/bytes/70000"));
      if (withPassword) {
        r->proxyUsername = "lumra";
        r->proxyPassword = "s3cret";
      }
      r->startSynchronous();
      ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
      EXPECT_EQ(r->responseStatusCode(), 200);
      EXPECT_EQ(r->responseData(), ScriptedEndpoints::pattern(0, 70000)) << "tls " << tls;
    }
    // The proxy really carries the requests: without it they fail.
    proxy.reset();
    auto r = throughProxy(service.url("/bytes/10"));
    r->startSynchronous();
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->code, ASIConnectionFailureErrorType);
  }
}

TEST_F(ASIHTTPRequestSOCKSTest, RefusalsEndAsConnectionFailures) {
  auto proxy = startProxy("lumra", "s3cret");
  struct Case {
    const char* name;
    std::optional<std::string> password;
    bool closedTarget;
    long underlyingCode;
  };
  // Each refusal keeps its SOCKS5 reason in the CFNetwork underlying error: a wrong password gives
  // bad credentials, no credentials gives no acceptable method, and an unreachable target gives
  // bad state.
  const Case cases[] = {
      {"wrong password", "wrong", false, kCFSOCKS5ErrorBadCredentials},
      {"no credentials for a proxy that wants them", std::nullopt, false,
       kCFSOCKS5ErrorNoAcceptableMethod},
      {"the proxy cannot connect to the target", "s3cret", true, kCFSOCKS5ErrorBadState},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // For the last case the target is a fresh free loopback port where nothing was started, so the
    // proxy accepts the login but can't connect onward.
    const std::string target = c.closedTarget
                                   ? "http://127.0.0.1:" + std::to_string(FreeLoopbackPort()) + "/"
                                   : service.url("/bytes/10");
    auto r = throughProxy(target);
    // A nullopt password sends no credentials at all, not even the user name.
    if (c.password) {
      r->proxyUsername = "lumra";
      r->proxyPassword = *c.password;
    }
    r->startSynchronous();
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->code, ASIConnectionFailureErrorType);
    const Error* cause = underlyingError(*r);
    ASSERT_TRUE(cause);
    EXPECT_EQ(cause->domain, kCFErrorDomainCFNetwork);
    EXPECT_EQ(cause->code, c.underlyingCode) << cause->localizedDescription();
  }
}

// A CA, a server certificate for 127.0.0.1 and a client identity in a PKCS#12 file, made with
// the openssl tool in a folder of the test's own.
class ASIHTTPRequestClientCertificateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string d = folder.path() + "/";
    const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
    const std::string commands[] = {
        "openssl req -x509" + ec + " -keyout " + d + "ca.key -out " + d +
            "ca.pem -days 2 -subj '/CN=Lumra Test Client CA'",
        "openssl req -new" + ec + " -keyout " + d + "server.key -out " + d +
            "server.csr -subj /CN=127.0.0.1 -addext subjectAltName=IP:127.0.0.1",
        "openssl x509 -req -in " + d + "server.csr -CA " + d + "ca.pem -CAkey " + d +
            "ca.key -CAcreateserial -days 2 -copy_extensions copy -out " + d + "server.pem",
        "openssl req -new" + ec + " -keyout " + d + "client.key -out " + d +
            "client.csr -subj '/CN=Lumra Client'",
        "openssl x509 -req -in " + d + "client.csr -CA " + d + "ca.pem -CAkey " + d +
            "ca.key -CAcreateserial -days 2 -out " + d + "client.pem",
        "openssl pkcs12 -export -inkey " + d + "client.key -in " + d + "client.pem -certfile " + d +
            "ca.pem -name 'Lumra Client' -passout pass:secret -out " + d + "client.p12",
    };
    for (const std::string& command : commands) {
      // Each openssl command must exit 0; its output is discarded, so a failing command is named
      // only by the assert message.
      ASSERT_EQ(std::system((command + " >/dev/null 2>&1").c_str()), 0) << command;
    }
    // Pointing the CA setting at ca.pem is what lets the request verify the server certificate.
    Settings::setOverride(kTLSCAFileSetting.name, d + "ca.pem");
    // -Verify 1 makes s_server demand a client certificate, -www answers with a status page, and
    // port 0 leaves the choice of port to the system.
    server = std::make_unique<PeerProcess>(
        "openssl", std::vector<std::string>{"s_server", "-accept", "127.0.0.1:0", "-cert",
                                            d + "server.pem", "-key", d + "server.key", "-CAfile",
                                            d + "ca.pem", "-Verify", "1", "-www"});
    std::optional<std::string> accept = server->waitForLine("ACCEPT", 10);
    ASSERT_TRUE(accept);
    // The ACCEPT line ends with the listening address; the digits after its last colon are the
    // chosen port.
    url = "https://127.0.0.1:" + accept->substr(accept->rfind(':') + 1) + "/";
  }
  void TearDown() override { Settings::clearOverrides(); }

  // Returns the first imported identity, or null if the import gave none; the passphrase matches
  // the -passout used at export.
  SecIdentityRef importIdentity() {
    std::vector<SecPKCS12ImportItem> items;
    Value::Dictionary options;
    options.set(kSecImportExportPassphrase, "secret");
    EXPECT_EQ(SecPKCS12Import(peerFileData(folder.file("client.p12")), options, &items),
              errSecSuccess);
    return items.empty() ? nullptr : items[0].identity;
  }

  test::TempSandbox sandbox;
  test::TempDir folder;
  std::unique_ptr<PeerProcess> server;
  std::string url;
};

TEST_F(ASIHTTPRequestClientCertificateTest, PKCS12ImportGivesTheIdentityOrSaysWhyNot) {
  const Data p12 = peerFileData(folder.file("client.p12"));
  std::vector<SecPKCS12ImportItem> items;
  Value::Dictionary options;
  options.set(kSecImportExportPassphrase, "secret");
  ASSERT_EQ(SecPKCS12Import(p12, options, &items), errSecSuccess);
  // One item: its identity holds the client certificate, its chain holds just the CA added with
  // -certfile, and its label is the -name given at export.
  ASSERT_EQ(items.size(), 1u);
  ASSERT_TRUE(items[0].identity);
  EXPECT_EQ(items[0].identity->certificate()->subjectSummary(), "Lumra Client");
  ASSERT_EQ(items[0].certChain.size(), 1u);
  EXPECT_EQ(items[0].certChain[0]->subjectSummary(), "Lumra Test Client CA");
  EXPECT_EQ(items[0].label, "Lumra Client");

  // Error codes: a wrong passphrase gives errSecAuthFailed, bytes that are not PKCS#12 give
  // errSecDecode, and a null output vector gives errSecParam. The correct passphrase is restored
  // so that only the data or output differs.
  options.set(kSecImportExportPassphrase, "wrong");
  EXPECT_EQ(SecPKCS12Import(p12, options, &items), errSecAuthFailed);
  options.set(kSecImportExportPassphrase, "secret");
  EXPECT_EQ(SecPKCS12Import(DataFromString("not a PKCS#12 file"), options, &items), errSecDecode);
  EXPECT_EQ(SecPKCS12Import(p12, options, nullptr), errSecParam);
}

TEST_F(ASIHTTPRequestClientCertificateTest, TheHandshakeNeedsTheIdentity) {
  auto without = ASIHTTPRequest::requestWithURL(NSURL::URLWithString(url));
  // Without an identity the server's demand fails the handshake, which is reported as a connection
  // failure.
  without->startSynchronous();
  ASSERT_TRUE(without->error());
  EXPECT_EQ(without->error()->code, ASIConnectionFailureErrorType);

  SecIdentityRef identity = importIdentity();
  ASSERT_TRUE(identity);
  auto with = ASIHTTPRequest::requestWithURL(NSURL::URLWithString(url));
  with->setClientCertificateIdentity(identity);
  with->startSynchronous();
  ASSERT_FALSE(with->error()) << with->error()->localizedDescription();
  EXPECT_EQ(with->responseStatusCode(), 200);
  // The server's status page shows the certificate it was given.
  const std::string page = with->responseString().value_or("");
  // The status page lists the certificate the server received, so finding its subject proves the
  // identity was sent.
  EXPECT_NE(page.find("Client certificate"), std::string::npos);
  EXPECT_NE(page.find("CN=Lumra Client"), std::string::npos);

  // Copies carry the identity.
  auto copy = with->copyWithZone();
  // The copy holds the same identity pointer, not a new import.
  EXPECT_EQ(copy->clientCertificateIdentity(), identity);
}

}  // namespace
}  // namespace lumra
