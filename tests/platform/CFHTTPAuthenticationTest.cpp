#include <gtest/gtest.h>

#include "platform/CFNetwork/CFHTTPAuthentication.h"
#include "platform/CFNetwork/CFNetworkErrors.h"
#include "platform/CommonCrypto/CommonDigest.h"

namespace lumra {
namespace {

CFHTTPMessageRef challengeReply(int status, std::vector<std::string> challenges) {
  CFHTTPMessageRef reply = CFHTTPMessageCreateResponse(status, "", kCFHTTPVersion1_1);
  const char* name = status == 407 ? "Proxy-Authenticate" : "WWW-Authenticate";
  for (const std::string& c : challenges) reply->addHeaderFieldValue(name, c);
  return reply;
}

Value::Dictionary credentials(const std::string& user, const std::string& password) {
  Value::Dictionary map;
  map.set(kCFHTTPAuthenticationUsername, user);
  map.set(kCFHTTPAuthenticationPassword, password);
  return map;
}

std::string md5Hex(const std::string& text) {
  unsigned char digest[CC_MD5_DIGEST_LENGTH];
  CC_MD5(text.data(), text.size(), digest);
  std::string hex;
  char pair[3];
  for (unsigned char b : digest) {
    std::snprintf(pair, sizeof pair, "%02x", b);
    hex += pair;
  }
  return hex;
}

TEST(CFHTTPAuthenticationTest, ParsesSeveralChallengesAndQuotedParameters) {
  auto challenges = CFHTTPAuthentication::parseChallenges(
      R"(Negotiate abc==, Basic realm="a, \"b\"", Digest realm=x,nonce="n1", qop="auth,auth-int")");
  ASSERT_EQ(challenges.size(), 3u);
  EXPECT_EQ(challenges[0].scheme, "Negotiate");
  EXPECT_TRUE(challenges[0].parameters.empty());
  EXPECT_EQ(challenges[1].scheme, "Basic");
  EXPECT_EQ(challenges[1].parameters["realm"], "a, \"b\"");
  EXPECT_EQ(challenges[2].scheme, "Digest");
  EXPECT_EQ(challenges[2].parameters["realm"], "x");
  EXPECT_EQ(challenges[2].parameters["nonce"], "n1");
  EXPECT_EQ(challenges[2].parameters["qop"], "auth,auth-int");
}

TEST(CFHTTPAuthenticationTest, ChoosesDigestOverBasicAndNothingForUnsupportedSchemes) {
  struct Case {
    std::vector<std::string> offered;
    std::string scheme;  // empty: no object
  };
  const Case cases[] = {
      {{"Basic realm=\"r\""}, "Basic"},
      {{"basic realm=\"r\"", "Digest realm=\"r\", nonce=\"n\", qop=\"auth\""}, "Digest"},
      {{"Digest realm=\"r\", nonce=\"n\", qop=\"auth-int\"", "Basic realm=\"r\""}, "Basic"},
      {{"Digest realm=\"r\", nonce=\"n\", algorithm=SHA-512"}, ""},
      {{"NTLM"}, ""},
      {{"Negotiate"}, ""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    auto auth = CFHTTPAuthenticationCreateFromResponse(*challengeReply(401, c.offered));
    EXPECT_EQ(CFHTTPAuthenticationCopyMethod(auth), c.scheme) << c.scheme;
    if (auth) {
      EXPECT_EQ(CFHTTPAuthenticationCopyRealm(auth), "r");
      EXPECT_TRUE(CFHTTPAuthenticationRequiresUserNameAndPassword(auth));
      EXPECT_FALSE(CFHTTPAuthenticationRequiresAccountDomain(auth));
    }
  }
}

TEST(CFHTTPAuthenticationTest, BasicAndProxyHeaders) {
  auto server = CFHTTPAuthenticationCreateFromResponse(*challengeReply(401, {"Basic realm=r"}));
  auto request = CFHTTPMessageCreateRequest("GET", "http://h/x", kCFHTTPVersion1_1);
  ASSERT_TRUE(CFHTTPMessageApplyCredentialDictionary(*request, server,
                                                     credentials("Aladdin", "open sesame")));
  EXPECT_EQ(request->copyHeaderFieldValue("Authorization"), "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ==");

  auto proxy = CFHTTPAuthenticationCreateFromResponse(*challengeReply(407, {"Basic realm=p"}));
  ASSERT_TRUE(CFHTTPMessageApplyCredentialDictionary(*request, proxy, credentials("u", "p")));
  EXPECT_EQ(request->copyHeaderFieldValue("Proxy-Authorization"), "Basic dTpw");

  // A Digest user name goes into the header as text: one that would break the line is refused.
  auto digest = CFHTTPAuthenticationCreateFromResponse(
      *challengeReply(401, {R"(Digest realm="r", nonce="n", qop="auth")"}));
  Error error;
  EXPECT_FALSE(CFHTTPMessageApplyCredentialDictionary(
      *request, digest, credentials("a\r\nX-Forged: 1", "p"), &error));
  Value::Dictionary userOnly;
  userOnly.set(kCFHTTPAuthenticationUsername, "u");
  EXPECT_FALSE(CFHTTPMessageApplyCredentialDictionary(*request, server, userOnly));
}

TEST(CFHTTPAuthenticationTest, DigestAnswerMatchesTheChallenge) {
  auto auth = CFHTTPAuthenticationCreateFromResponse(*challengeReply(
      401, {R"(Digest realm="testrealm@host.com", qop="auth", nonce="dcd98b", opaque="5ccc")"}));
  ASSERT_TRUE(auth);
  auto request =
      CFHTTPMessageCreateRequest("GET", "http://h/dir/index.html?a=1", kCFHTTPVersion1_1);
  ASSERT_TRUE(CFHTTPMessageApplyCredentialDictionary(*request, auth,
                                                     credentials("Mufasa", "Circle Of Life")));
  const std::string header = *request->copyHeaderFieldValue("Authorization");
  ASSERT_EQ(header.rfind("Digest ", 0), 0u);
  auto p = CFHTTPAuthentication::parseChallenges(header)[0].parameters;
  EXPECT_EQ(p["username"], "Mufasa");
  EXPECT_EQ(p["uri"], "/dir/index.html?a=1");
  EXPECT_EQ(p["nc"], "00000001");
  EXPECT_EQ(p["opaque"], "5ccc");
  const std::string ha1 = md5Hex("Mufasa:testrealm@host.com:Circle Of Life");
  const std::string ha2 = md5Hex("GET:/dir/index.html?a=1");
  EXPECT_EQ(p["response"], md5Hex(ha1 + ":dcd98b:00000001:" + p["cnonce"] + ":auth:" + ha2));

  // Each use counts up, with a new client nonce.
  ASSERT_TRUE(CFHTTPMessageApplyCredentialDictionary(*request, auth,
                                                     credentials("Mufasa", "Circle Of Life")));
  auto again =
      CFHTTPAuthentication::parseChallenges(*request->copyHeaderFieldValue("Authorization"))[0]
          .parameters;
  EXPECT_EQ(again["nc"], "00000002");
  EXPECT_NE(again["cnonce"], p["cnonce"]);
}

TEST(CFHTTPAuthenticationTest, TheSameChallengeAfterCredentialsMeansTheyWereRefused) {
  const std::string digest = R"(Digest realm="r", qop="auth", nonce="n1")";
  auto auth = CFHTTPAuthenticationCreateFromResponse(*challengeReply(401, {digest}));
  auto request = CFHTTPMessageCreateRequest("GET", "http://h/", kCFHTTPVersion1_1);

  // Before credentials went out, a challenge again is just the challenge.
  auth->updateFromResponse(*challengeReply(401, {digest}));
  EXPECT_TRUE(CFHTTPAuthenticationIsValid(auth, nullptr));

  ASSERT_TRUE(CFHTTPMessageApplyCredentialDictionary(*request, auth, credentials("u", "p")));
  // A stale nonce is renewed, not a refusal.
  auth->updateFromResponse(
      *challengeReply(401, {R"(Digest realm="r", qop="auth", nonce="n2", stale=true)"}));
  EXPECT_TRUE(CFHTTPAuthenticationIsValid(auth, nullptr));

  ASSERT_TRUE(CFHTTPMessageApplyCredentialDictionary(*request, auth, credentials("u", "p")));
  auth->updateFromResponse(*challengeReply(401, {R"(Digest realm="r", qop="auth", nonce="n2")"}));
  Error why;
  EXPECT_FALSE(CFHTTPAuthenticationIsValid(auth, &why));
  EXPECT_EQ(why.domain, kCFErrorDomainCFNetwork);
  EXPECT_EQ(why.code, kCFStreamErrorHTTPAuthenticationBadPassword);
  EXPECT_FALSE(CFHTTPMessageApplyCredentialDictionary(*request, auth, credentials("u", "p")));
}

}  // namespace
}  // namespace lumra
