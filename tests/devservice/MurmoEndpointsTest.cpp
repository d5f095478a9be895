/*
 * Drives MurmoEndpoints over real HTTP through a started DevService. Each request is built as raw
 * text and sent over a fresh TestClient, and the test checks the status and searches the body
 * text. One test follows sign-in from the form page to the redirect code to a token. The other
 * checks the error codes the token endpoint returns and that codes and refresh tokens work only
 * once.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devservice/DevService.h"
#include "devservice/MurmoEndpoints.h"
#include "tests/devservice/TestClient.h"

namespace lumra {
namespace {

using test::TestClient;

class MurmoEndpointsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start());
    service.addModule(murmo);
  }

  // Each call opens a new connection. A non-empty form gets a urlencoded Content-Type and a
  // Content-Length equal to its byte count. The blank line that ends the headers is sent even when
  // there is no form.
  TestClient::Response send(const std::string& method, const std::string& target,
                            const std::string& form = "") {
    TestClient client(service.port());
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    if (!form.empty()) {
      request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(form.size()) + "\r\n";
    }
    EXPECT_TRUE(client.send(request + "\r\n" + form));
    return client.readResponse();
  }

  static std::string text(const TestClient::Response& r) {
    return std::string(r.body.begin(), r.body.end());
  }

  DevService service;
  // The requests below must repeat this client id and secret: client_id=9 is refused, and a wrong
  // secret gives 21323.
  std::shared_ptr<MurmoEndpoints> murmo = std::make_shared<MurmoEndpoints>("100", "s3cret");
};

TEST_F(MurmoEndpointsTest, SignInFormIssuesACodeThatBuysOneToken) {
  murmo->addUser("ann@murmo.test", "pw 1", "42");
  // The redirect_uri decodes to a URL ending in a double quote, so the page must HTML-escape it
  // inside the value attribute.
  auto page = send("GET",
                   "/2/oauth2/authorize?client_id=100&response_type=code&redirect_uri="
                   "http%3A%2F%2Fd.test%2Fcb%3Fx%3D%22");
  ASSERT_TRUE(page.complete);
  EXPECT_EQ(page.head->responseStatusCode(), 200);
  // The redirect URI comes from the query and is escaped in the page.
  EXPECT_NE(text(page).find("value=\"http://d.test/cb?x=&quot;\""), std::string::npos);
  // An unknown client_id is refused with 400 before any form is shown.
  EXPECT_EQ(send("GET", "/2/oauth2/authorize?client_id=9&response_type=code&redirect_uri=x")
                .head->responseStatusCode(),
            400);

  const std::string form =
      "client_id=100&redirect_uri=http%3A%2F%2Fd.test%2Fcb&userId=ann%40murmo.test";
  // A wrong password redisplays the form with status 200 instead of failing the request. "+"
  // decodes to a space, so the password sent is "pw 2".
  auto wrong = send("POST", "/2/oauth2/authorize", form + "&passwd=pw+2");
  EXPECT_EQ(wrong.head->responseStatusCode(), 200);
  EXPECT_NE(text(wrong).find("Wrong account or password."), std::string::npos);

  auto signedIn = send("POST", "/2/oauth2/authorize", form + "&passwd=pw+1");
  ASSERT_EQ(signedIn.head->responseStatusCode(), 302);
  // The code is everything after "?code=" in Location, and it is reused verbatim in the grant
  // below.
  std::string location = signedIn.head->copyHeaderFieldValue("Location").value_or("");
  ASSERT_TRUE(location.starts_with("http://d.test/cb?code="));
  std::string code = location.substr(std::string("http://d.test/cb?code=").size());

  const std::string grant =
      "/2/oauth2/access_token?client_id=100&client_secret=s3cret&grant_type=authorization_code&"
      "redirect_uri=http%3A%2F%2Fd.test%2Fcb&code=" +
      code;
  auto token = send("POST", grant);
  ASSERT_EQ(token.head->responseStatusCode(), 200);
  EXPECT_NE(text(token).find("\"uid\":\"42\""), std::string::npos);
  EXPECT_NE(text(token).find("\"remind_in\":\"157679999\""), std::string::npos);
  // A code is good once.
  auto again = send("POST", grant);
  EXPECT_EQ(again.head->responseStatusCode(), 400);
  EXPECT_NE(text(again).find("\"error_code\":21325"), std::string::npos);
}

TEST_F(MurmoEndpointsTest, TokenEndpointErrors) {
  MurmoEndpoints::Grant grant = murmo->issueToken("7");
  const std::string base = "/2/oauth2/access_token?client_id=100&client_secret=";
  struct Case {
    std::string query;
    std::string errorCode;
  };
  // Each query breaks the request in one way: a wrong secret with an otherwise valid refresh
  // token, an unknown refresh token, the password grant type, or an unknown code.
  const Case cases[] = {
      {"wrong&grant_type=refresh_token&refresh_token=" + grant.refreshToken, "21323"},
      {"s3cret&grant_type=refresh_token&refresh_token=nope", "21327"},
      {"s3cret&grant_type=password", "21328"},
      {"s3cret&grant_type=authorization_code&code=nope&redirect_uri=x", "21325"},
  };
  for (const Case& c : cases) {
    auto reply = send("POST", base + c.query);
    EXPECT_EQ(reply.head->responseStatusCode(), 400) << c.query;
    EXPECT_NE(text(reply).find("\"error_code\":" + c.errorCode), std::string::npos) << text(reply);
  }
  // A refresh token buys one new pair; the old one is spent.
  auto renewed =
      send("POST", base + "s3cret&grant_type=refresh_token&refresh_token=" + grant.refreshToken);
  EXPECT_EQ(renewed.head->responseStatusCode(), 200);
  EXPECT_EQ(
      send("POST", base + "s3cret&grant_type=refresh_token&refresh_token=" + grant.refreshToken)
          .head->responseStatusCode(),
      400);
  // Refreshing spends only the refresh token; the original access token still passes validation
  // and serves get_uid.json.
  EXPECT_TRUE(murmo->isAccessTokenValid(grant.accessToken));
  EXPECT_EQ(send("GET", "/2/account/get_uid.json?access_token=" + grant.accessToken)
                .head->responseStatusCode(),
            200);
}

}  // namespace
}  // namespace lumra
