/*
 * Runs TLS handshakes over loopback against a server whose leaf certificate comes from one of two
 * test CAs, and checks which OSStatus-domain SSL error each failure becomes. The client trusts a
 * CA only through the CA-file setting, and the relaxed SSLSettings flags only take effect while
 * the insecure setting is on. Each Handshake call builds its own server and connection, so one
 * test can try several leaves in a row.
 */
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>

#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/CFNetwork/HTTPConnection.h"
#include "platform/CFNetwork/TLSClient.h"
#include "tests/support/LoopbackServer.h"
#include "tests/platform/TestCertificates.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// A TLS server on loopback whose certificate comes from a test CA, and a client that trusts
// that CA (or not) through the CA-file setting.
class TLSClientTest : public ::testing::Test {
 protected:
  // Overrides are process-wide, so the CA and insecure settings a test sets are cleared before the
  // next test.
  void TearDown() override { Settings::clearOverrides(); }

  // Connects to a server presenting leaf, as host, and runs the handshake to its end.
  std::optional<Error> Handshake(const test::TestCertificateAuthority::Leaf& leaf,
                                 const std::string& host, SSLSettings settings = {}) {
    // The server presents leaf's certificate and key and answers any request with "ok".
    test::LoopbackServer server(
        [](test::ServerConnection& c) {
          if (auto request = c.readRequest()) c.write("ok");
        },
        leaf.certificateFile, leaf.keyFile);
    HTTPConnection connection("test");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(static_cast<std::uint16_t>(server.port()));
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    Error error;
    // The connect is non-blocking: kWantWrite means it is still in progress, so the code waits
    // until the socket is writable and then asks finishConnect for the outcome.
    HTTPConnection::Status s =
        connection.startConnect(reinterpret_cast<sockaddr*>(&addr), sizeof addr, &error);
    if (s == HTTPConnection::Status::kWantWrite) {
      Wait(connection.fd(), POLLOUT);
      s = connection.finishConnect(&error);
    }
    if (s == HTTPConnection::Status::kError) return error;
    if (!connection.startTLS(host, settings, &error)) return error;
    // Each step reports which direction it is blocked on, and the loop polls for that direction
    // until kDone or kError; certificate failures come out here.
    while (true) {
      s = connection.handshake(&error);
      if (s == HTTPConnection::Status::kDone) break;
      if (s == HTTPConnection::Status::kError) return error;
      Wait(connection.fd(), s == HTTPConnection::Status::kWantRead ? POLLIN : POLLOUT);
    }
    // The session carries data both ways once the handshake is done.
    std::string request = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";
    EXPECT_EQ(
        connection
            .write(reinterpret_cast<const std::uint8_t*>(request.data()), request.size(), &error)
            .bytes,
        request.size());
    // Eight bytes hold the two-byte "ok"; the read repeats while the session has no plaintext
    // ready yet.
    std::uint8_t buf[8];
    HTTPConnection::IOResult r;
    do {
      Wait(connection.fd(), POLLIN);
      r = connection.read(buf, sizeof buf, &error);
    } while (r.status == HTTPConnection::Status::kWantRead);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), r.bytes), "ok");
    return std::nullopt;
  }

  // The poll result is ignored: after the ten-second timeout, the next I/O call reports the real
  // state.
  static void Wait(int fd, short events) {
    pollfd p{fd, events, 0};
    ::poll(&p, 1, 10000);
  }

  test::TempDir dir_;
  // Members are built in declaration order, so dir_ exists before both CAs write their files into
  // it.
  test::TestCertificateAuthority trusted_{dir_.path(), "trusted"};
  test::TestCertificateAuthority stranger_{dir_.path(), "stranger"};
};

TEST_F(TLSClientTest, TrustedCertificateForTheHostIsAccepted) {
  Settings::setOverride(kTLSCAFileSetting.name, trusted_.certificateFile());
  auto leaf = trusted_.issue("localhost", {"localhost"}, {"127.0.0.1"});
  EXPECT_EQ(Handshake(leaf, "localhost"), std::nullopt);
  EXPECT_EQ(Handshake(leaf, "127.0.0.1"), std::nullopt);
}

TEST_F(TLSClientTest, CertificateFailuresMapToSSLStatuses) {
  Settings::setOverride(kTLSCAFileSetting.name, trusted_.certificateFile());
  struct Case {
    const char* name;
    test::TestCertificateAuthority::Leaf leaf;
    const char* host;
    long status;
  };
  // The last two issue arguments shift the validity window: negative offsets give the expired case
  // and positive ones the not-yet-valid case.
  const Case cases[] = {
      {"unknown issuer", stranger_.issue("s", {"localhost"}, {}), "localhost", errSSLNoRootCert},
      {"other host", trusted_.issue("o", {"other.example"}, {}), "localhost",
       errSSLHostNameMismatch},
      {"other address", trusted_.issue("ip", {}, {"127.0.0.2"}), "127.0.0.1",
       errSSLHostNameMismatch},
      {"expired", trusted_.issue("e", {"localhost"}, {}, -30, -1), "localhost", errSSLCertExpired},
      {"not yet valid", trusted_.issue("f", {"localhost"}, {}, 2, 30), "localhost",
       errSSLCertNotYetValid},
  };
  for (const Case& c : cases) {
    std::optional<Error> error = Handshake(c.leaf, c.host);
    ASSERT_TRUE(error) << c.name;
    EXPECT_EQ(error->domain, kCFErrorDomainOSStatus) << c.name;
    EXPECT_EQ(error->code, c.status) << c.name;
  }
}

// Without the override the test CA is not trusted, so its leaf has no known root.
TEST_F(TLSClientTest, WithoutTheCASettingTheTestCAIsNotTrusted) {
  auto leaf = trusted_.issue("localhost", {"localhost"}, {});
  std::optional<Error> error = Handshake(leaf, "localhost");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, errSSLNoRootCert);
}

TEST_F(TLSClientTest, RelaxedSettingsNeedTheInsecureSwitch) {
  // This leaf fails every check at once: unknown issuer, wrong name and expired.
  auto untrusted = stranger_.issue("s", {"other.example"}, {}, -30, -1);
  SSLSettings noChecks;
  noChecks.validatesCertificateChain = false;
  noChecks.allowsAnyRoot = true;
  noChecks.allowsExpiredCertificates = true;
  noChecks.peerName = "";

  // With the insecure switch off, the relaxed flags do not help and the connection fails.
  std::optional<Error> refused = Handshake(untrusted, "localhost", noChecks);
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->domain, kCFErrorDomainOSStatus);

  Settings::setOverride(kTLSAllowInsecureSetting.name, "1");
  EXPECT_EQ(Handshake(untrusted, "localhost", noChecks), std::nullopt);

  // With the switch on, each relaxation forgives only its own failure.
  Settings::setOverride(kTLSCAFileSetting.name, trusted_.certificateFile());
  SSLSettings expiredOnly;
  expiredOnly.allowsExpiredCertificates = true;
  // The chain is trusted again through the CA override, so only the expiry is forgiven here.
  EXPECT_EQ(Handshake(trusted_.issue("e", {"localhost"}, {}, -30, -1), "localhost", expiredOnly),
            std::nullopt);
  std::optional<Error> stillChecksName =
      Handshake(trusted_.issue("n", {"other.example"}, {}, -30, -1), "localhost", expiredOnly);
  ASSERT_TRUE(stillChecksName);
  EXPECT_EQ(stillChecksName->code, errSSLHostNameMismatch);
}

// A CA path that cannot be read still ends in an OSStatus error, not a completed handshake.
TEST_F(TLSClientTest, UnreadableCAFileFailsTheConnection) {
  Settings::setOverride(kTLSCAFileSetting.name, dir_.file("missing.pem"));
  auto leaf = trusted_.issue("localhost", {"localhost"}, {});
  std::optional<Error> error = Handshake(leaf, "localhost");
  ASSERT_TRUE(error);
  EXPECT_EQ(error->domain, kCFErrorDomainOSStatus);
}

}  // namespace
}  // namespace lumra
