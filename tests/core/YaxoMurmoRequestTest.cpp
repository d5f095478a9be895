/*
 * Checks the static helpers of YaxoMurmoRequest and YaxoMurmoEncode against literal expected
 * strings: putting parameters onto a URL, finding one parameter in a URL, building the multipart
 * POST body, adding the access token, and percent-encoding. Each test walks a table of cases in
 * order. Exact text is compared, so parameter order, separators and the upper-case hex of escapes
 * are all part of what is checked.
 */
#include <gtest/gtest.h>

#include <string>

#include "core/YaxoMurmo/YaxoMurmoEncode.h"
#include "core/YaxoMurmo/YaxoMurmoRequest.h"

namespace lumra {
namespace {

TEST(YaxoMurmoRequestTest, SerializeURL) {
  struct Case {
    std::string base;
    Value::Dictionary params;
    std::string expected;
  };
  const Case cases[] = {
      {"https://h/2/oauth2/authorize",
       {{"client_id", "4702913586"}, {"redirect_uri", "http://d.test/callback.php"}},
       "https://h/2/oauth2/authorize?client_id=4702913586&"
       "redirect_uri=http%3A%2F%2Fd.test%2Fcallback.php"},
      {"https://h/x?a=1", {{"b", "2"}}, "https://h/x?a=1&b=2"},
      {"https://h/x", {}, "https://h/x?"},
      {"https://h/x?a=1", {}, "https://h/x?a=1&"},
      // Raw data never goes into a URL.
      {"https://h/x", {{"pic", Value(Data{1, 2, 3})}, {"status", "hi"}}, "https://h/x?status=hi"},
      // Reserved characters are escaped in values, never in keys; numbers are written as text.
      {"yaxomurmosso://login",
       {{"v", "!*'();:@&=+$,/?%#[] ~-_."}, {"k=", 7}},
       "yaxomurmosso://login?v=%21%2A%27%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D%20~-_.&"
       "k==7"},
      {"https://h/x", {{"t", "你好"}}, "https://h/x?t=%E4%BD%A0%E5%A5%BD"},
  };
  for (const Case& c : cases) {
    // Streaming the expected text names the failing case, since the table has no labels.
    EXPECT_EQ(YaxoMurmoRequest::serializeURL(c.base, c.params, "GET"), c.expected) << c.expected;
  }
}

// A value runs to the next "&" and is percent-decoded, UTF-8 included. A missing name gives
// nullopt, while "code=" with nothing after it gives an empty string. A bare query with no "?" is
// searched too.
TEST(YaxoMurmoRequestTest, GetParamValueFromUrl) {
  struct Case {
    std::string url;
    std::string name;
    std::optional<std::string> expected;
  };
  const Case cases[] = {
      {"code=abc", "code", "abc"},
      {"http://d/cb.php?code=abc", "code", "abc"},
      {"http://d/cb.php?a=1&code=abc&b=2", "code", "abc"},
      {"http://d/cb.php#code=abc", "code=", "abc"},
      {"http://d/cb.php?code=", "code", ""},
      {"http://d/cb.php?error_description=a%20b%E4%BD%A0", "error_description", "a b你"},
      {"http://d/cb.php?other=1", "code", std::nullopt},
      // Only the first occurrence counts: the tail of a longer name hides a later real one.
      {"http://d/cb.php?xcode=1&code=abc", "code", std::nullopt},
      {"http://d/cb.php?error_code=21330&code=abc", "code", std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(YaxoMurmoRequest::getParamValueFromUrl(c.url, c.name), c.expected) << c.url;
  }
}

// Each string parameter becomes a part that ends with the fixed boundary line. Without data the
// body stops after a plain boundary line and has no closing "--". Once any Data value is present,
// string parts come first and data parts follow in their listed order, each named "file" with
// binary headers.
TEST(YaxoMurmoRequestTest, PostBodyIsTheFixedBoundaryMultipart) {
  auto text = YaxoMurmoRequest::requestWithURL(
      "https://h/t", "POST", {{"client_id", "1"}, {"grant_type", "refresh_token"}}, nullptr);
  // Starts as true so the false result proves postBody wrote the flag.
  bool binary = true;
  Data body = text->postBody(&binary);
  EXPECT_FALSE(binary);
  const std::string b = "--293iosfksdfkiowjksdf31jsiuwq003s02dsaffafass3qw\r\n";
  EXPECT_EQ(std::string(body.begin(), body.end()),
            b + "Content-Disposition: form-data; name=\"client_id\"\r\n\r\n1\r\n" + b +
                "Content-Disposition: form-data; name=\"grant_type\"\r\n\r\nrefresh_token\r\n" + b);

  auto withData = YaxoMurmoRequest::requestWithURL(
      "https://h/t", "POST", {{"a", Value(Data{'x'})}, {"s", "v"}, {"b", Value(Data{'y', 'z'})}},
      nullptr);
  // Here the body closes with the boundary followed by "--", and the flag turns true.
  body = withData->postBody(&binary);
  EXPECT_TRUE(binary);
  const std::string part =
      "Content-Type: content/unknown\r\nContent-Transfer-Encoding: binary\r\n\r\n";
  EXPECT_EQ(std::string(body.begin(), body.end()),
            b + "Content-Disposition: form-data; name=\"s\"\r\n\r\nv\r\n" + b +
                "Content-Disposition: form-data; name=\"a\"; filename=\"file\"\r\n" + part + "x" +
                "\r\n" + b + "Content-Disposition: form-data; name=\"b\"; filename=\"file\"\r\n" +
                part + "yz" + "\r\n--293iosfksdfkiowjksdf31jsiuwq003s02dsaffafass3qw--\r\n");
}

TEST(YaxoMurmoRequestTest, RequestWithAccessTokenAddsTheToken) {
  // The token is added as an ordinary "access_token" parameter next to the caller's own.
  auto request = YaxoMurmoRequest::requestWithAccessToken("tok", "https://h/2/x.json", "GET",
                                                          {{"a", "1"}}, nullptr);
  EXPECT_EQ(request->params["a"].stringValue(), "1");
  EXPECT_EQ(request->params["access_token"].stringValue(), "tok");
}

// Only letters, digits and "-_.~" pass through unchanged. Every other byte, including "%" and each
// byte of a multi-byte UTF-8 character, becomes "%XX". The encoding variant, given UTF-8, encodes
// "é" as its two bytes.
TEST(YaxoMurmoEncodeTest, URLEncodedString) {
  EXPECT_EQ(YaxoMurmoEncode::URLEncodedString("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(YaxoMurmoEncode::URLEncodedString("=,!$&'()*+;@?\n\"<>#\t :/"),
            "%3D%2C%21%24%26%27%28%29%2A%2B%3B%40%3F%0A%22%3C%3E%23%09%20%3A%2F");
  EXPECT_EQ(YaxoMurmoEncode::URLEncodedString("%[]\xEF\xBF\xBC"), "%25%5B%5D%EF%BF%BC");
  EXPECT_EQ(YaxoMurmoEncode::URLEncodedStringWithCFStringEncoding("é", kCFStringEncodingUTF8),
            "%C3%A9");
}

}  // namespace
}  // namespace lumra
