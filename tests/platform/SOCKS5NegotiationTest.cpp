/*
 * Tests the SOCKS5 client handshake as a byte-driven state machine. takeOutput hands over the next
 * message to send, feed takes proxy bytes, bytesWanted says how many more it will read, and done
 * or error gives the outcome. The helper feeds scripted answers one byte at a time and joins
 * everything the client sent.
 */
#include <gtest/gtest.h>

#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/CFNetwork/SOCKS5Negotiation.h"

namespace lumra {
namespace {

// Runs a negotiation against a scripted proxy: the answers are fed one byte at a time, as a
// slow proxy would send them. Returns what the client sent, all messages joined.
Data runSOCKS(SOCKS5Negotiation& negotiation, const std::vector<Data>& answers) {
  Data sent;
  for (const Data& answer : answers) {
    Data out = negotiation.takeOutput();
    sent.insert(sent.end(), out.begin(), out.end());
    for (std::uint8_t byte : answer) {
      // Surplus bytes of a scripted answer are not fed once the negotiation wants none.
      if (negotiation.bytesWanted() == 0) break;
      negotiation.feed(&byte, 1);
    }
    // Stops at the first error or completion; later scripted answers go unused.
    if (negotiation.error() || negotiation.done()) break;
  }
  return sent;
}

TEST(SOCKS5NegotiationTest, NegotiatesATunnelWithOrWithoutAPassword) {
  // Success reply bound to a domain address: type 3, length 4, "host", then port 0x1f90, which is
  // 8080.
  const Data connectAnswer = {5, 0, 0, 3, 4, 'h', 'o', 's', 't', 0x1f, 0x90};
  SOCKS5Negotiation open("example.org", 443, std::nullopt);
  // Greeting 5,1,0 offers only method 0; the request is connect (1) to address type 3 with length
  // 11 for "example.org" and port 443 as 0x01,0xbb.
  EXPECT_EQ(runSOCKS(open, {{5, 0}, connectAnswer}),
            (Data{5,   1,   0,   5,   1,   0,   3,   11,  'e',  'x', 'a',
                  'm', 'p', 'l', 'e', '.', 'o', 'r', 'g', 0x01, 0xbb}));
  EXPECT_TRUE(open.done());
  EXPECT_EQ(open.bytesWanted(), 0u);

  SOCKS5Negotiation withPassword("h", 80, SOCKS5Negotiation::Credentials{"u", "pw"});
  // With credentials the greeting offers methods 0 and 2. Once the proxy picks 2, the client sends
  // version 1, then "u" and "pw" each behind its length, then the connect request for "h" on port
  // 80.
  EXPECT_EQ(runSOCKS(withPassword, {{5, 2}, {1, 0}, {5, 0, 0, 1, 127, 0, 0, 1, 0, 80}}),
            (Data{5, 2, 0, 2, 1, 1, 'u', 2, 'p', 'w', 5, 1, 0, 3, 1, 'h', 0, 80}));
  EXPECT_TRUE(withPassword.done());
}

TEST(SOCKS5NegotiationTest, ProxyAnswersThatEndIt) {
  struct Case {
    const char* name;
    bool withCredentials;
    std::vector<Data> answers;
    long code;
  };
  // Reply code 5 maps to BadState and address type 9 to BadResponseAddr; a proxy picking method 2
  // when only 0 was offered is its own error.
  const Case cases[] = {
      {"not SOCKS5", false, {{4, 0}}, kCFSOCKSErrorUnsupportedServerVersion},
      {"no acceptable method", false, {{5, 0xff}}, kCFSOCKS5ErrorNoAcceptableMethod},
      {"a method not offered", false, {{5, 2}}, kCFSOCKS5ErrorUnsupportedNegotiationMethod},
      {"credentials refused", true, {{5, 2}, {1, 1}}, kCFSOCKS5ErrorBadCredentials},
      {"connection refused",
       false,
       {{5, 0}, {5, 5, 0, 1, 0, 0, 0, 0, 0, 0}},
       kCFSOCKS5ErrorBadState},
      {"unknown address type",
       false,
       {{5, 0}, {5, 0, 0, 9, 0, 0, 0, 0, 0, 0}},
       kCFSOCKS5ErrorBadResponseAddr},
  };
  for (const Case& c : cases) {
    SOCKS5Negotiation negotiation(
        "h", 80,
        c.withCredentials ? std::optional(SOCKS5Negotiation::Credentials{"u", "p"}) : std::nullopt);
    runSOCKS(negotiation, c.answers);
    // After any of these the negotiation is not done, reads no more and has nothing left to send.
    ASSERT_TRUE(negotiation.error()) << c.name;
    EXPECT_EQ(negotiation.error()->code, c.code) << c.name;
    EXPECT_FALSE(negotiation.done());
    EXPECT_EQ(negotiation.bytesWanted(), 0u);
    EXPECT_TRUE(negotiation.takeOutput().empty());
  }
  // What the protocol cannot carry fails before anything is sent.
  SOCKS5Negotiation longName(std::string(256, 'a'), 80, std::nullopt);
  // 256 characters exceed the one-byte length field (at most 255), so the error is set at
  // construction and nothing is queued.
  EXPECT_TRUE(longName.error());
  EXPECT_TRUE(longName.takeOutput().empty());
}

}  // namespace
}  // namespace lumra
