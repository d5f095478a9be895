#include <gtest/gtest.h>

#include <string>

#include "platform/CFNetwork/CFHTTPMessage.h"

namespace lumra {
namespace {

std::string serialized(const CFHTTPMessageRef& m,
                       CFHTTPRequestTarget target = CFHTTPRequestTarget::kOrigin) {
  return StringFromData(m->serializedMessage(target));
}

TEST(CFHTTPMessageTest, RequestSerialisationAddsHostAndUsesPathAndQuery) {
  struct Case {
    const char* url;
    const char* origin;
    const char* absolute;
    const char* host;
  };
  const Case cases[] = {
      {"http://example.com", "/", "http://example.com/", "example.com"},
      {"http://example.com:80/a/b?x=1&y=2#frag", "/a/b?x=1&y=2",
       "http://example.com:80/a/b?x=1&y=2", "example.com"},
      {"https://example.com:443/", "/", "https://example.com:443/", "example.com"},
      {"http://127.0.0.1:8080/p", "/p", "http://127.0.0.1:8080/p", "127.0.0.1:8080"},
      {"HTTPS://user:pw@Example.com:8443?q", "/?q", "https://example.com:8443/?q",
       "example.com:8443"},
      {"https://[::1]:4443/v6", "/v6", "https://[::1]:4443/v6", "[::1]:4443"},
      {"http://example.com:443/x", "/x", "http://example.com:443/x", "example.com:443"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    CFHTTPMessageRef m = CFHTTPMessageCreateRequest("GET", c.url, kCFHTTPVersion1_1);
    ASSERT_TRUE(m);
    EXPECT_EQ(m->requestURL(), c.url);
    EXPECT_EQ(serialized(m),
              std::string("GET ") + c.origin + " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
    EXPECT_EQ(serialized(m, CFHTTPRequestTarget::kAbsolute),
              std::string("GET ") + c.absolute + " HTTP/1.1\r\nHost: " + c.host + "\r\n\r\n");
  }
}

TEST(CFHTTPMessageTest, RequestURLIsOfferedAsTextAndAsNSURL) {
  std::optional<NSURL> url = NSURL::URLWithString("http://h.example:8080/a%20b?x=%2F");
  ASSERT_TRUE(url);
  CFHTTPMessageRef m = CFHTTPMessageCreateRequest("PUT", *url, kCFHTTPVersion1_1);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->requestURL(), "http://h.example:8080/a%20b?x=%2F");
  EXPECT_EQ(m->copyRequestURL(), url);
  EXPECT_EQ(m->serializedHeader(), "PUT /a%20b?x=%2F HTTP/1.1\r\nHost: h.example:8080\r\n\r\n");
  EXPECT_FALSE(CFHTTPMessageCreateRequest("GET", *NSURL::URLWithString("/relative"), "HTTP/1.1"));

  CFHTTPMessageRef parsed = CFHTTPMessageCreateEmpty(true);
  ASSERT_TRUE(parsed->appendBytes("GET /dir/file.txt?v=1 HTTP/1.1\r\n\r\n"));
  std::optional<NSURL> target = parsed->copyRequestURL();
  ASSERT_TRUE(target);
  EXPECT_EQ(target->path(), "/dir/file.txt");
  EXPECT_EQ(target->query(), "v=1");
  EXPECT_FALSE(CFHTTPMessageCreateResponse(200, "", kCFHTTPVersion1_1)->copyRequestURL());
}

TEST(CFHTTPMessageTest, RequestCarriesHeadersInOrderAndBody) {
  CFHTTPMessageRef m =
      CFHTTPMessageCreateRequest("POST", "http://h.example:81/up", kCFHTTPVersion1_0);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->setHeaderFieldValue("User-Agent", "ua"));
  EXPECT_TRUE(m->setHeaderFieldValue("Content-Length", "999"));
  EXPECT_TRUE(m->setHeaderFieldValue("content-length", "5"));  // replaces, any case
  m->setBody(DataFromString("hello"));
  EXPECT_EQ(serialized(m),
            "POST /up HTTP/1.0\r\nHost: h.example:81\r\nUser-Agent: ua\r\ncontent-length: 5\r\n"
            "\r\nhello");
  EXPECT_EQ(m->serializedHeader().size(), serialized(m).size() - 5);

  // A Host of the caller's own is kept and not doubled.
  EXPECT_TRUE(m->setHeaderFieldValue("HOST", "other"));
  EXPECT_EQ(serialized(m).find("Host: h.example"), std::string::npos);
  EXPECT_NE(serialized(m).find("HOST: other\r\n"), std::string::npos);
}

TEST(CFHTTPMessageTest, RefusesUnsafeOrMalformedInput) {
  CFHTTPMessageRef m = CFHTTPMessageCreateRequest("GET", "http://h/", kCFHTTPVersion1_1);
  ASSERT_TRUE(m);
  for (std::string_view value : {std::string_view("a\r\nX-Injected: 1"), std::string_view("a\n"),
                                 std::string_view("a\rb"), std::string_view("a\0b", 3)}) {
    EXPECT_FALSE(m->setHeaderFieldValue("X-Test", value));
    EXPECT_FALSE(m->addHeaderFieldValue("X-Test", value));
  }
  for (std::string_view name : {"", "X Test", "X:Test", "X\r\nTest"}) {
    EXPECT_FALSE(m->setHeaderFieldValue(name, "v"));
  }
  EXPECT_EQ(serialized(m), "GET / HTTP/1.1\r\nHost: h\r\n\r\n");
  EXPECT_TRUE(m->setHeaderFieldValue("X-Tab", "a\tb"));

  EXPECT_FALSE(CFHTTPMessageCreateRequest("GET", "", kCFHTTPVersion1_1));
  EXPECT_FALSE(CFHTTPMessageCreateRequest("GET", "/relative", kCFHTTPVersion1_1));
  EXPECT_FALSE(CFHTTPMessageCreateRequest("GET", "http:///nohost", kCFHTTPVersion1_1));
  EXPECT_FALSE(CFHTTPMessageCreateRequest("GET", "http://h/a b", kCFHTTPVersion1_1));
  EXPECT_FALSE(CFHTTPMessageCreateRequest("GET", "http://h/a\r\nX: y", kCFHTTPVersion1_1));
  EXPECT_FALSE(CFHTTPMessageCreateRequest("GET", "http://h:99999/", kCFHTTPVersion1_1));
  EXPECT_FALSE(CFHTTPMessageCreateRequest("GET", "http://h:8x/", kCFHTTPVersion1_1));
  EXPECT_FALSE(CFHTTPMessageCreateRequest("GE T", "http://h/", kCFHTTPVersion1_1));
  EXPECT_FALSE(CFHTTPMessageCreateRequest("GET", "http://h/", "HTTP/11"));
  EXPECT_FALSE(CFHTTPMessageCreateResponse(200, "OK\r\nX: y", kCFHTTPVersion1_1));
  EXPECT_FALSE(CFHTTPMessageCreateResponse(42, "", kCFHTTPVersion1_1));
}

TEST(CFHTTPMessageTest, ResponseSerialisationUsesStandardReasonPhrase) {
  CFHTTPMessageRef m = CFHTTPMessageCreateResponse(404, "", kCFHTTPVersion1_1);
  ASSERT_TRUE(m);
  EXPECT_TRUE(m->addHeaderFieldValue("Set-Cookie", "a=1"));
  EXPECT_TRUE(m->addHeaderFieldValue("Set-Cookie", "b=2"));
  m->setBody(DataFromString("gone"));
  EXPECT_EQ(serialized(m),
            "HTTP/1.1 404 Not Found\r\nSet-Cookie: a=1\r\nSet-Cookie: b=2\r\n\r\ngone");
  EXPECT_EQ(m->responseStatusLine(), "HTTP/1.1 404 Not Found");

  CFHTTPMessageRef own = CFHTTPMessageCreateResponse(200, "Fine", kCFHTTPVersion1_0);
  EXPECT_EQ(serialized(own), "HTTP/1.0 200 Fine\r\n\r\n");
  EXPECT_EQ(StringFromData(CFHTTPMessageCreateResponse(599, "", "HTTP/1.1")->serializedMessage()),
            "HTTP/1.1 599 \r\n\r\n");
}

const std::string kResponse =
    "HTTP/1.1 200 OK\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "Set-Cookie: a=1; Path=/\r\n"
    "Cache-Control: no-cache\r\n"
    "set-cookie: b=2, expires=Wed, 09 Jun 2021 10:18:14 GMT\r\n"
    "Cache-Control:   max-age=0  \r\n"
    "Etag: \"x\"\r\n"
    "Content-Length: 5\r\n"
    "\r\n"
    "hello";

void expectParsedResponse(const CFHTTPMessage& m) {
  ASSERT_TRUE(m.isHeaderComplete());
  EXPECT_EQ(m.responseStatusCode(), 200);
  EXPECT_EQ(m.responseStatusLine(), "HTTP/1.1 200 OK");
  EXPECT_EQ(m.httpVersion(), "HTTP/1.1");
  EXPECT_EQ(m.copyHeaderFieldValue("content-type"), "text/plain; charset=utf-8");
  EXPECT_EQ(m.copyHeaderFieldValue("CACHE-CONTROL"), "no-cache, max-age=0");
  EXPECT_EQ(m.copyHeaderFieldValue("ETag"), "\"x\"");
  EXPECT_EQ(m.copyHeaderFieldValue("Location"), std::nullopt);
  EXPECT_EQ(
      m.headerValues("Set-Cookie"),
      (std::vector<std::string>{"a=1; Path=/", "b=2, expires=Wed, 09 Jun 2021 10:18:14 GMT"}));
  HTTPHeaders all = m.copyAllHeaderFields();
  EXPECT_EQ(all.size(), 5u);
  EXPECT_EQ(all.begin()->first, "Content-Type");
  EXPECT_EQ(all.value("set-cookie"), "a=1; Path=/, b=2, expires=Wed, 09 Jun 2021 10:18:14 GMT");
  EXPECT_EQ(StringFromData(m.body()), "hello");
}

TEST(CFHTTPMessageTest, ParsesResponseSplitAtEveryByteBoundary) {
  for (std::size_t split = 0; split <= kResponse.size(); ++split) {
    SCOPED_TRACE(split);
    CFHTTPMessageRef m = CFHTTPMessageCreateEmpty(false);
    ASSERT_TRUE(m->appendBytes(std::string_view(kResponse).substr(0, split)));
    EXPECT_EQ(m->isHeaderComplete(), split >= kResponse.size() - 5);
    ASSERT_TRUE(m->appendBytes(std::string_view(kResponse).substr(split)));
    expectParsedResponse(*m);
  }
  CFHTTPMessageRef bytewise = CFHTTPMessageCreateEmpty(false);
  for (char c : kResponse) ASSERT_TRUE(bytewise->appendBytes(std::string_view(&c, 1)));
  expectParsedResponse(*bytewise);
}

TEST(CFHTTPMessageTest, InterimResponsesAreSkippedByStartingOver) {
  const std::string wire =
      "HTTP/1.1 100 Continue\r\n\r\n"
      "HTTP/1.1 102 Processing\r\nX-A: 1\r\n\r\n"
      "HTTP/1.0 201 Created\nLocation: /n\n\nbody";
  CFHTTPMessageRef m = CFHTTPMessageCreateEmpty(false);
  ASSERT_TRUE(m->appendBytes(wire));
  int skipped = 0;
  while (m->isInterimResponse()) {
    Data rest = m->body();
    m = CFHTTPMessageCreateEmpty(false);
    ASSERT_TRUE(m->appendBytes(rest));
    ++skipped;
  }
  EXPECT_EQ(skipped, 2);
  EXPECT_EQ(m->responseStatusCode(), 201);
  EXPECT_EQ(m->httpVersion(), "HTTP/1.0");
  EXPECT_EQ(m->copyHeaderFieldValue("location"), "/n");
  EXPECT_EQ(StringFromData(m->body()), "body");

  CFHTTPMessageRef upgrade = CFHTTPMessageCreateEmpty(false);
  ASSERT_TRUE(upgrade->appendBytes("HTTP/1.1 101 Switching Protocols\r\n\r\n"));
  EXPECT_FALSE(upgrade->isInterimResponse());
  CFHTTPMessageRef partial = CFHTTPMessageCreateEmpty(false);
  ASSERT_TRUE(partial->appendBytes("HTTP/1.1 100 Continue\r\n"));
  EXPECT_FALSE(partial->isInterimResponse());
}

TEST(CFHTTPMessageTest, ParsesRequestsForTheServerSide) {
  const std::string wire =
      "\r\nPOST /upload/file.bin?x=%20y HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n"
      "Content-Length: 7\r\nX-Empty:\r\n\r\npayloadGET / HTTP/1.1\r\n";
  CFHTTPMessageRef m = CFHTTPMessageCreateEmpty(true);
  ASSERT_TRUE(m->appendBytes(wire));
  ASSERT_TRUE(m->isHeaderComplete());
  EXPECT_EQ(m->requestMethod(), "POST");
  EXPECT_EQ(m->requestURL(), "/upload/file.bin?x=%20y");
  EXPECT_EQ(m->httpVersion(), "HTTP/1.1");
  EXPECT_EQ(m->copyHeaderFieldValue("host"), "127.0.0.1:8080");
  EXPECT_EQ(m->copyHeaderFieldValue("x-empty"), "");
  // Everything after the header is left to the caller, who frames the body.
  EXPECT_EQ(StringFromData(m->body()), "payloadGET / HTTP/1.1\r\n");
  EXPECT_EQ(m->responseStatusCode(), 0);

  // A server answers with a response built on the same class.
  CFHTTPMessageRef reply = CFHTTPMessageCreateResponse(200, "", m->httpVersion());
  ASSERT_TRUE(reply->setHeaderFieldValue("Content-Length", "0"));
  EXPECT_EQ(serialized(reply), "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n");
}

TEST(CFHTTPMessageTest, RefusesMalformedWireInput) {
  struct Case {
    bool request;
    std::string wire;
  };
  const Case cases[] = {
      {false, "HTTP/1.1 2000 OK\r\n\r\n"},
      {false, "HTTP/1.1 20 OK\r\n\r\n"},
      {false, "HTTP/1.1 200OK\r\n\r\n"},
      {false, "HTTP/2 200 OK\r\n\r\n"},
      {false, "ICY 200 OK\r\n\r\n"},
      {false, "HTTP/1.1 200 OK\r\nNo-Colon\r\n\r\n"},
      {false, "HTTP/1.1 200 OK\r\nBad Name: v\r\n\r\n"},
      {false, "HTTP/1.1 200 OK\r\nName : v\r\n\r\n"},
      {false, "HTTP/1.1 200 OK\r\nA: 1\r\n folded\r\n\r\n"},
      {false, "HTTP/1.1 200 OK\r\nA: x\ry\r\n\r\n"},
      {false, std::string("HTTP/1.1 200 OK\r\nA: x\0y\r\n\r\n", 27)},
      {true, "GET /\r\n\r\n"},
      {true, "GET  / HTTP/1.1\r\n\r\n"},
      {true, "GET / HTTP/1.1 extra\r\n\r\n"},
      {true, "G(T / HTTP/1.1\r\n\r\n"},
      {true, "GET /a\x01 HTTP/1.1\r\n\r\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.wire);
    CFHTTPMessageRef m = CFHTTPMessageCreateEmpty(c.request);
    EXPECT_FALSE(m->appendBytes(c.wire));
    EXPECT_FALSE(m->isHeaderComplete());
    EXPECT_FALSE(m->appendBytes("\r\n\r\n"));  // a failed parse stays failed
  }
}

TEST(CFHTTPMessageTest, OversizedHeadersAreRefused) {
  // One line past the bound, even before its end arrives.
  CFHTTPMessageRef longLine = CFHTTPMessageCreateEmpty(true);
  std::string start = "GET /" + std::string(CFHTTPMessage::kMaxLineLength, 'a');
  EXPECT_FALSE(longLine->appendBytes(start));

  // A line just within the bound is fine.
  CFHTTPMessageRef fits = CFHTTPMessageCreateEmpty(false);
  std::string value(CFHTTPMessage::kMaxLineLength - 3, 'v');
  EXPECT_TRUE(fits->appendBytes("HTTP/1.1 200 OK\r\nA: " + value + "\r\n\r\n"));
  EXPECT_TRUE(fits->isHeaderComplete());

  // Too many header lines.
  CFHTTPMessageRef many = CFHTTPMessageCreateEmpty(false);
  std::string wire = "HTTP/1.1 200 OK\r\n";
  for (std::size_t i = 0; i <= CFHTTPMessage::kMaxHeaderCount; ++i) wire += "X: 1\r\n";
  EXPECT_FALSE(many->appendBytes(wire + "\r\n"));

  // Too many bytes in all, fed a little at a time.
  CFHTTPMessageRef big = CFHTTPMessageCreateEmpty(false);
  bool accepted = big->appendBytes("HTTP/1.1 200 OK\r\n");
  std::string line = "X: " + std::string(8000, 'x') + "\r\n";
  for (std::size_t sent = 0; accepted && sent <= CFHTTPMessage::kMaxHeaderBytes;
       sent += line.size()) {
    accepted = big->appendBytes(line);
  }
  EXPECT_FALSE(accepted);

  // Endless blank lines before a start line count against the header too.
  CFHTTPMessageRef blanks = CFHTTPMessageCreateEmpty(true);
  EXPECT_FALSE(blanks->appendBytes(std::string(CFHTTPMessage::kMaxHeaderBytes + 2, '\n')));
}

TEST(CFHTTPMessageTest, HeaderDictionaryIgnoresCaseAndKeepsOrder) {
  HTTPHeaders h{{"B", "1"}, {"a", "2"}};
  h.set("b", "3");
  h.set("C", "4");
  EXPECT_EQ(h.value("B"), "3");
  EXPECT_EQ(h.begin()->first, "B");
  EXPECT_TRUE(h.erase("A"));
  EXPECT_FALSE(h.erase("a"));
  EXPECT_EQ(h, (HTTPHeaders{{"b", "3"}, {"c", "4"}}));
  EXPECT_FALSE(h == (HTTPHeaders{{"c", "4"}, {"b", "3"}}));
}

TEST(CFHTTPMessageTest, BytesAfterTheHeaderGoToTheBody) {
  CFHTTPMessageRef m = CFHTTPMessageCreateEmpty(false);
  ASSERT_TRUE(m->appendBytes("HTTP/1.1 200 OK\r\n\r\nab"));
  ASSERT_TRUE(m->appendBytes("\r\ncd"));
  EXPECT_EQ(StringFromData(m->body()), "ab\r\ncd");
  m->setBody({});
  EXPECT_TRUE(m->body().empty());
}

}  // namespace
}  // namespace lumra
