/*
 * Exercises HTTPConnection over loopback through curl, ab, socat and raw sockets: byte ranges and
 * If-Range, multipart range bodies, keep-alive, request limits and framing, pipelining, chunked
 * replies and file progress. Each test starts a ServerFixture, sometimes with a connection class
 * of its own, and writes the files it serves. ParseReply turns the bytes of one reply into status,
 * lower-cased headers and body. It can also report how many bytes that reply took, so a caller can
 * parse the next reply from the rest of the same stream. Most tests are tables of cases, each run
 * under SCOPED_TRACE so that a failure names its case.
 */
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <limits>
#include <map>
#include <optional>
#include <vector>

#include "HttpServer/HTTP/HTTPConnection.h"
#include "HttpServer/HTTP/Responses/HTTPDataResponse.h"
#include "platform/Foundation/Settings.h"
#include "tests/httpserver/HTTPTestSupport.h"
#include "tests/httpserver/SocketTestSupport.h"
#include "tests/httpserver/TestConnections.h"

namespace lumra {
namespace {

using test::RunCommand;
using test::ServerFixture;
using test::ShellQuote;
using test::WriteFile;

// One parsed reply; a status of 0 means the bytes held no complete HTTP/1.1 header.
struct Reply {
  int status = 0;
  std::map<std::string, std::string> headers;  // lower-case names
  std::string body;
};

// The first reply in raw bytes: status, headers and a Content-Length or chunked body.
Reply ParseReply(const std::string& raw, std::size_t* consumed = nullptr) {
  // Finds the end of the header first, since header lines are read only up to it and the body
  // starts four bytes past it.
  Reply reply;
  std::size_t end = raw.find("\r\n\r\n");
  // A non-reply leaves `consumed` untouched, so callers set it to 0 beforehand.
  if (raw.compare(0, 9, "HTTP/1.1 ") != 0 || end == std::string::npos) return reply;
  // The three digits after "HTTP/1.1 ", e.g. "HTTP/1.1 206 Partial Content" gives 206.
  reply.status = std::stoi(raw.substr(9, 3));
  std::size_t pos = raw.find("\r\n") + 2;
  while (pos < end) {
    std::size_t eol = raw.find("\r\n", pos);
    std::string line = raw.substr(pos, eol - pos);
    std::size_t colon = line.find(':');
    std::string name = line.substr(0, colon);
    for (char& c : name) c = static_cast<char>(::tolower(c));
    // The value is taken from two characters past the colon, so one space after the colon is
    // assumed; a repeated header keeps its last value.
    reply.headers[name] = line.substr(colon + 2);
    pos = eol + 2;
  }
  std::size_t bodyStart = end + 4;
  // With Content-Length the body is exactly that many bytes, and `consumed` points just past it,
  // where the next pipelined reply starts.
  if (reply.headers.count("content-length")) {
    std::size_t length = std::stoul(reply.headers["content-length"]);
    reply.body = raw.substr(bodyStart, length);
    if (consumed) *consumed = bodyStart + length;
  } else if (consumed) {
    *consumed = raw.size();
    // Without Content-Length (chunked or ended by close) the body is everything after the header,
    // chunk framing included; this body is filled only when `consumed` is given.
    reply.body = raw.substr(bodyStart);
  }
  return reply;
}

// curl with the reply headers written before the body.
std::string CurlWithHeaders(const std::string& arguments) {
  // -i puts the reply header before the body so ParseReply can read it, -s drops the progress
  // meter, and --max-time bounds a server that hangs.
  return RunCommand("curl -s -i --max-time 10 " + arguments).output;
}

TEST(HTTPConnectionRangeTest, RangeRequestsAsCurlSendsThem) {
  ServerFixture f;
  const std::string content = test::PatternBytes(100);
  WriteFile(f.file("r"), content);
  struct Case {
    std::string curlArguments;
    int status;
    std::string contentRange;  // single-range replies
    std::string body;
  };
  // A range set that cannot be served as given gets a plain 200 with the whole file: overlaps,
  // reversed ends, a last position past 99 on a 100-byte file, an empty suffix and other units.
  const Case cases[] = {
      {"-r 10-19", 206, "bytes 10-19/100", content.substr(10, 10)},
      {"-r 0-5,3-8", 200, "", content},  // overlapping ranges: the whole file
      {"-r 5-2", 200, "", content},      // reversed
      {"-r -5", 206, "bytes 95-99/100", content.substr(95)},
      {"-r 10-", 206, "bytes 10-99/100", content.substr(10)},
      {"-r 0-100", 200, "", content},  // last position past the end: not clamped
      {"-r -0", 200, "", content},
      {"-r -101", 200, "", content},
      {"-r 100-", 200, "", content},
      {"-H 'Range: bytes=7'", 206, "bytes 7-7/100", content.substr(7, 1)},  // one position
      {"-H 'Range: lines=1-2'", 200, "", content},
      {"-H 'Range: bytes=+1-2'", 200, "", content},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.curlArguments);
    Reply reply = ParseReply(CurlWithHeaders(c.curlArguments + " " + ShellQuote(f.url("/r"))));
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // Content-Range is checked only where a case names one, that is for single-range 206 replies.
    if (!c.contentRange.empty()) {
      EXPECT_EQ(reply.headers["content-range"], c.contentRange);
    }
  }
  // An empty file has no byte to select.
  WriteFile(f.file("empty"), "");
  // On a zero-length file even "0-0" selects nothing, so the reply is a 200 with a zero length.
  Reply empty = ParseReply(CurlWithHeaders("-r 0-0 " + ShellQuote(f.url("/empty"))));
  EXPECT_EQ(empty.status, 200);
  EXPECT_EQ(empty.headers["content-length"], "0");
}

// Serves "/tagged" from memory with an ETag and a Last-Modified; everything else as files, which
// carry neither.
class ValidatorConnection : public HTTPConnection {
 public:
  using HTTPConnection::HTTPConnection;
  // The data reply with a strong ETag and a Last-Modified added, so that If-Range has validators
  // to compare.
  class TaggedResponse : public HTTPDataResponse {
   public:
    using HTTPDataResponse::HTTPDataResponse;
    std::vector<std::pair<std::string, std::string>> httpHeaders() override {
      return {{"ETag", "\"v2\""}, {"Last-Modified", "Tue, 01 Dec 2026 10:00:00 GMT"}};
    }
  };
  // "/tagged" serves the same 100 pattern bytes as the file "r", so one expected body fits both
  // paths.
  std::shared_ptr<HTTPResponse> httpResponseForMethodURI(const std::string& method,
                                                         const std::string& path) override {
    if (path == "/tagged") {
      std::string text = test::PatternBytes(100);
      return std::make_shared<TaggedResponse>(Data(text.begin(), text.end()));
    }
    return HTTPConnection::httpResponseForMethodURI(method, path);
  }
};

// A range is served only of the version the client names in If-Range; a validator the server
// cannot confirm gets the whole body, never bytes to splice onto another version.
TEST(HTTPConnectionRangeTest, IfRangeServesARangeOnlyOfTheNamedVersion) {
  ServerFixture f(HTTPServer::connectionClassOf<ValidatorConnection>());
  const std::string content = test::PatternBytes(100);
  WriteFile(f.file("r"), content);
  struct Case {
    std::string path;
    std::string ifRange;  // empty: none sent
    int status;
  };
  const Case cases[] = {
      {"/r", "", 206},
      {"/r", "\"v2\"", 200},  // a file reply carries no ETag to compare with
      {"/r", "Tue, 01 Dec 2026 10:00:00 GMT", 200},
      {"/tagged", "\"v2\"", 206},
      {"/tagged", "\"v1\"", 200},
      {"/tagged", "W/\"v2\"", 200},  // weak tags never allow a range
      {"/tagged", "Tue, 01 Dec 2026 10:00:00 GMT", 206},
      {"/tagged", "Mon, 30 Nov 2026 10:00:00 GMT", 200},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path + " " + c.ifRange);
    // Without If-Range no header option is added; the trailing space keeps the option apart from
    // the URL.
    std::string header =
        c.ifRange.empty() ? "" : "-H " + ShellQuote("If-Range: " + c.ifRange) + " ";
    Reply reply = ParseReply(CurlWithHeaders("-r 10-19 " + header + ShellQuote(f.url(c.path))));
    EXPECT_EQ(reply.status, c.status);
    // A 206 must be exactly bytes 10-19; every other status must carry the whole body.
    EXPECT_EQ(reply.body, c.status == 206 ? content.substr(10, 10) : content);
  }
  // A GET with no Range still returns the whole file after all the cases.
  EXPECT_EQ(RunCommand("curl -s --max-time 10 " + ShellQuote(f.url("/r"))).output, content);
}

// The parser alone, where a reply would hide the exact ranges: overlaps between ranges that are
// not neighbours in the header, many ranges, and the 64-bit edges.
TEST(HTTPConnectionRangeTest, RangeHeaderTable) {
  using Ranges = std::vector<DDRange>;
  constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
  struct Case {
    const char* header;
    std::uint64_t length;
    std::optional<Ranges> expected;
  };
  // DDRange is {start, length}: "bytes=20-29,0-9" yields {0,10},{20,10}, sorted by start; touching
  // ranges such as 0-0 and 1-1 stay apart; nullopt means the header is rejected.
  const Case cases[] = {
      {"bytes=20-29,0-9", 100, Ranges{{0, 10}, {20, 10}}},
      {"bytes=0-10,20-30,5-6", 100, std::nullopt},  // the third lies inside the first
      {"bytes=0-0,1-1", 100, Ranges{{0, 1}, {1, 1}}},
      {"bytes=-0", 100, std::nullopt},
      {"bytes=0-", 0, std::nullopt},
      {"bytes=0-18446744073709551613", kMax, Ranges{{0, kMax - 1}}},
      {"bytes=-18446744073709551615", kMax, Ranges{{0, kMax}}},
      {"bytes=18446744073709551616-", kMax, std::nullopt},  // overflows
      {"bytes=+1-2", 100, std::nullopt},
      {"bytes=0x1-2", 100, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.header);
    // Calls the static parser directly, with no server, so the exact ranges can be compared.
    EXPECT_EQ(HTTPConnection::rangesForHeaderWithContentLength(c.header, c.length), c.expected);
  }
  std::string many = "bytes=";
  // 2000 one-byte ranges at 0, 2, …, 3998, each joined with a trailing comma that pop_back then
  // removes.
  for (int i = 0; i < 2000; ++i) many += std::to_string(i * 2) + "-" + std::to_string(i * 2) + ",";
  many.pop_back();
  auto ranges = HTTPConnection::rangesForHeaderWithContentLength(many, 4000);
  ASSERT_TRUE(ranges);
  EXPECT_EQ(ranges->size(), 2000u);
  // The last range is the one at 2 × 1999 = 3998, one byte long.
  EXPECT_EQ(ranges->back(), (DDRange{3998, 1}));
}

TEST(HTTPConnectionRangeTest, MultipartRangesParseBack) {
  ServerFixture f;
  struct Case {
    std::size_t size;
    std::vector<std::pair<std::size_t, std::size_t>> ranges;
  };
  // Two ranges of a 100-byte file, then two ranges of a 200000-byte file sent in reverse order.
  const Case cases[] = {{100, {{0, 0}, {2, 3}}},
                        {200000, {{150000, 199999}, {0, 99999}}}};  // past 64 KiB, unsorted
  for (const Case& c : cases) {
    std::string content = test::PatternBytes(c.size);
    WriteFile(f.file("m"), content);
    std::string spec;
    for (auto [a, b] : c.ranges)
      spec += (spec.empty() ? "" : ",") + std::to_string(a) + "-" + std::to_string(b);
    SCOPED_TRACE(spec);
    Reply reply = ParseReply(CurlWithHeaders("-r " + spec + " " + ShellQuote(f.url("/m"))));
    ASSERT_EQ(reply.status, 206);
    const std::string type = reply.headers["content-type"];
    // rfind at position 0 tests for a prefix.
    ASSERT_EQ(type.rfind("multipart/byteranges; boundary=", 0), 0u) << type;
    const std::string boundary = type.substr(type.find('=') + 1);
    // Parts come sorted by position.
    auto sorted = c.ranges;
    std::sort(sorted.begin(), sorted.end());
    std::string expected;
    for (auto [a, b] : sorted) {
      // Each part is CRLF, "--" and the boundary, its Content-Range and a blank line, then its
      // bytes; the closing delimiter follows the last part.
      expected += "\r\n--" + boundary + "\r\nContent-Range: bytes " + std::to_string(a) + "-" +
                  std::to_string(b) + "/" + std::to_string(c.size) + "\r\n\r\n" +
                  content.substr(a, b - a + 1);
    }
    expected += "\r\n--" + boundary + "--\r\n";
    // EXPECT_TRUE rather than EXPECT_EQ, so a mismatch does not print two bodies of up to 100 kB.
    EXPECT_TRUE(reply.body == expected);
    // The declared length must equal the size of the multipart body built above.
    EXPECT_EQ(std::stoul(reply.headers["content-length"]), expected.size());
  }
}

TEST(HTTPConnectionKeepAliveTest, KeepAliveMatrix) {
  ServerFixture f;
  WriteFile(f.file("k"), "k");
  struct Case {
    std::string options;
    bool reused;
    std::string connectionHeader;
  };
  const Case cases[] = {
      {"", true, ""},
      {"-H 'Connection: close'", false, ""},
      {"--http1.0", false, ""},
      {"--http1.0 -H 'Connection: Keep-Alive'", true, "keep-alive"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    // Both URLs go in one curl run, so the second transfer can reuse the first connection; curl -v
    // prints "Re-using existing connection" when it does.
    auto result = RunCommand("curl -sv --max-time 10 " + c.options + " " + ShellQuote(f.url("/k")) +
                                 " " + ShellQuote(f.url("/k")),
                             true);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.output.find("Re-using existing connection") != std::string::npos, c.reused)
        << result.output;
    if (!c.connectionHeader.empty()) {
      // "< " marks a received header in curl's verbose output; a kept-alive HTTP/1.0 reply must
      // say so.
      EXPECT_NE(result.output.find("< Connection: " + c.connectionHeader), std::string::npos);
    }
  }
}

TEST(HTTPConnectionKeepAliveTest, ApacheBenchKeepsEveryHTTP10RequestAlive) {
  ServerFixture f;
  WriteFile(f.file("ab"), test::PatternBytes(1024));
  // ab -k sends HTTP/1.0 requests asking for keep-alive: 200 requests, four at a time, each socket
  // timing out after 10 s.
  auto result = RunCommand("ab -k -n 200 -c 4 -s 10 " + ShellQuote(f.url("/ab")), true);
  ASSERT_EQ(result.exitCode, 0) << result.output;
  // The spacing is copied from ab's report, so both matches are literal.
  EXPECT_NE(result.output.find("Keep-Alive requests:    200"), std::string::npos) << result.output;
  EXPECT_NE(result.output.find("Failed requests:        0"), std::string::npos);
}

// Sends request on a new loopback connection, ends the client's side of it as HTTP/1.0-style
// tools do, and returns everything the server sends until it closes.
std::string HalfClosedExchange(std::uint16_t port, const std::string& request) {
  int fd = test::ConnectClient(port);
  // A failed connect yields an empty reply.
  if (fd < 0) return "";
  test::SendAll(fd, request);
  ::shutdown(fd, SHUT_WR);
  std::string received;
  char buffer[65536];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    // 30 s without data, or a poll error, ends the read as a closed connection would.
    if (::poll(&p, 1, 30000) <= 0) break;
    ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) break;
    received.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return received;
}

TEST(HTTPConnectionKeepAliveTest, ARequestEndedByAHalfCloseIsAnsweredWhole) {
  ServerFixture f;
  // A 26-byte file and a 1 MiB one, each fetched 100 times.
  for (std::size_t size : {26u, 1u << 20}) {
    SCOPED_TRACE(size);
    std::string name = "h" + std::to_string(size);
    std::string content = test::PatternBytes(size);
    WriteFile(f.file(name), content);
    std::size_t whole = 0;
    for (int i = 0; i < 100; ++i) {
      std::string raw =
          HalfClosedExchange(f.port(), "GET /" + name + " HTTP/1.1\r\nHost: x\r\n\r\n");
      std::size_t consumed = 0;
      Reply reply = ParseReply(raw, &consumed);
      // A reply counts as whole only with status 200, the exact content and no bytes after it.
      whole += reply.status == 200 && reply.body == content && consumed == raw.size();
    }
    EXPECT_EQ(whole, 100u);
  }
  // With nothing to answer it closes at once.
  EXPECT_EQ(HalfClosedExchange(f.port(), "GET /h26 HTTP/1.1\r\n"), "");
}

// Raw requests through socat, which keeps its side open while the reply comes.
std::string Socat(std::uint16_t port, const std::string& request) {
  // The request goes through a file on stdin, so its bytes reach socat unchanged by the shell.
  test::TempDir dir;
  WriteFile(dir.file("req"), request);
  // -t 1 waits a second after stdin ends for the reply, -T 10 ends an idle transfer, and shut-none
  // keeps socat from half-closing the socket when its input ends.
  return RunCommand("socat -t 1 -T 10 - TCP:127.0.0.1:" + std::to_string(port) + ",shut-none < " +
                    ShellQuote(dir.file("req")))
      .output;
}

// Carries a NUL inside a header value; it is used with sizeof - 1, which keeps that NUL and drops
// only the terminator.
constexpr char kNulRequest[] = "GET /x HTTP/1.1\r\nX: a\0b\r\n\r\n";

TEST(HTTPConnectionLimitsTest, FramingAndLimitsThroughSocat) {
  test::ScopedSetting maxBody("httpserver.max_body_bytes", "1000");
  ServerFixture f(HTTPServer::connectionClassOf<test::EchoConnection>());
  WriteFile(f.file("x"), "xyz");
  const std::string host = "Host: t\r\n";
  struct Case {
    std::string name;
    std::string request;
    int status;
    bool closes;
    std::string body;
  };
  // With a 1000-byte body limit, the chunk size 3e9 is 1001 bytes, one past the limit. In the
  // chunked body the chunk extension ";x=y" and the trailer "T: 1" are skipped, and chunk A is 10
  // bytes, giving "abc0123456789".
  const Case cases[] = {
      {"plain GET", "GET /x HTTP/1.1\r\n" + host + "\r\n", 200, false, "xyz"},
      {"request line over 8190", "GET /" + std::string(8200, 'a') + " HTTP/1.1\r\n" + host + "\r\n",
       414, true, ""},
      {"header line over 8190", "GET /x HTTP/1.1\r\nX-Long: " + std::string(8190, 'b') + "\r\n\r\n",
       431, true, ""},
      {"101st line",
       [&] {
         // The request line and 100 header lines make 101 lines, one past what is accepted.
         std::string r = "GET /x HTTP/1.1\r\n";
         for (int i = 0; i < 100; ++i) r += "X-" + std::to_string(i) + ": v\r\n";
         return r + "\r\n";
       }(),
       431, true, ""},
      {"100 lines",
       [&] {
         // The request line and 99 header lines make 100 lines, which are accepted.
         std::string r = "GET /x HTTP/1.1\r\n";
         for (int i = 0; i < 99; ++i) r += "X-" + std::to_string(i) + ": v\r\n";
         return r + "\r\n";
       }(),
       200, false, "xyz"},
      {"body past the limit", "POST /e HTTP/1.1\r\n" + host + "Content-Length: 1001\r\n\r\n", 413,
       true, ""},
      {"chunked body past the limit",
       "POST /e HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n3e9\r\n", 413, true, ""},
      {"version 2.0", "GET /x HTTP/2.0\r\n" + host + "\r\n", 505, false, ""},
      {"TE with CL",
       "POST /e HTTP/1.1\r\n" + host + "Content-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n",
       400, true, ""},
      {"TE on GET", "GET /x HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n", 400, true,
       ""},
      {"TE other than chunked", "POST /e HTTP/1.1\r\n" + host + "Transfer-Encoding: gzip\r\n\r\n",
       400, true, ""},
      {"negative length", "POST /e HTTP/1.1\r\n" + host + "Content-Length: -1\r\n\r\n", 400, true,
       ""},
      {"hex length", "POST /e HTTP/1.1\r\n" + host + "Content-Length: 0x10\r\n\r\n", 400, true, ""},
      {"overflowing length",
       "POST /e HTTP/1.1\r\n" + host + "Content-Length: 18446744073709551616\r\n\r\n", 400, true,
       ""},
      {"GET with length 5", "GET /x HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\n", 400, true,
       ""},
      {"GET with length 0", "GET /x HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 200, false,
       "xyz"},
      {"PUT without length beats 405", "PUT /x HTTP/1.1\r\n" + host + "\r\n", 400, true, ""},
      {"PUT with length", "PUT /x HTTP/1.1\r\n" + host + "Content-Length: 0\r\n\r\n", 405, true,
       ""},
      {"DELETE", "DELETE /x HTTP/1.1\r\n" + host + "\r\n", 405, true, ""},
      {"POST body", "POST /e HTTP/1.1\r\n" + host + "Content-Length: 5\r\n\r\nhello", 200, false,
       "hello"},
      {"chunked body",
       "POST /e HTTP/1.1\r\n" + host +
           "Transfer-Encoding: chunked\r\n\r\n3;x=y\r\nabc\r\nA\r\n0123456789\r\n0\r\nT: 1\r\n\r\n",
       200, false, "abc0123456789"},
      {"bad chunk size", "POST /e HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\nzz\r\n",
       400, true, ""},
      {"signed chunk size",
       "POST /e HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n-1\r\n", 400, true, ""},
      {"overflowing chunk size",
       "POST /e HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n10000000000000000\r\n",
       400, true, ""},
      {"missing chunk CRLF",
       "POST /e HTTP/1.1\r\n" + host + "Transfer-Encoding: chunked\r\n\r\n1\r\naXY", 400, true, ""},
      {"malformed request line", "GARBAGE\r\n\r\n", 400, true, ""},
      {"NUL in a header", std::string(kNulRequest, sizeof kNulRequest - 1), 400, true, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A second request after it shows whether the connection stayed open.
    std::string raw = Socat(f.port(), c.request + "GET /x HTTP/1.1\r\n" + host + "\r\n");
    std::size_t consumed = 0;
    Reply reply = ParseReply(raw, &consumed);
    EXPECT_EQ(reply.status, c.status) << raw.substr(0, 200);
    EXPECT_EQ(reply.body, c.body);
    // Counts as closing only when the reply says "Connection: close".
    EXPECT_EQ(reply.headers.count("connection") && reply.headers["connection"] == "close",
              c.closes);
    Reply next = ParseReply(raw.substr(consumed));
    EXPECT_EQ(next.status, c.closes ? 0 : 200) << raw.substr(consumed, 100);
  }
}

TEST(HTTPConnectionLimitsTest, PipelinedRequestsAnswerInOrder) {
  ServerFixture f;
  for (const char* name : {"1", "2", "3"}) WriteFile(f.file(name), std::string("body") + name);
  // All four requests go out in one write, so the server reads them as one pipelined stream.
  std::string raw =
      Socat(f.port(),
            "GET /1 HTTP/1.1\r\nHost: t\r\n\r\nHEAD /2 HTTP/1.1\r\nHost: t\r\n\r\n"
            "GET /nope HTTP/1.1\r\nHost: t\r\n\r\nGET /3 HTTP/1.1\r\nHost: t\r\n\r\n");
  std::vector<std::pair<int, std::string>> replies;
  std::size_t pos = 0;
  for (int i = 0; i < 4; ++i) {
    std::size_t consumed = 0;
    Reply r = ParseReply(raw.substr(pos), &consumed);
    if (i == 1) {
      // HEAD: the length of the body, but none follows.
      EXPECT_EQ(r.headers["content-length"], "5");
      // HEAD announces the 5 bytes of "body2" but sends none, so the reply ends at its header;
      // otherwise ParseReply would take five bytes of the next reply as its body.
      consumed = raw.find("\r\n\r\n", pos) + 4 - pos;
      r.body.clear();
    }
    replies.emplace_back(r.status, r.body);
    pos += consumed;
  }
  std::vector<std::pair<int, std::string>> expected = {
      {200, "body1"}, {200, ""}, {404, ""}, {200, "body3"}};
  EXPECT_EQ(replies, expected);
}

TEST(HTTPConnectionLimitsTest, ChunkedReplyFraming) {
  ServerFixture f(HTTPServer::connectionClassOf<test::EchoConnection>());
  std::string raw = Socat(f.port(),
                          "GET /chunked/70000 HTTP/1.1\r\nHost: t\r\nRange: bytes=0-1\r\n"
                          "Connection: close\r\n\r\n");
  std::size_t end = raw.find("\r\n\r\n");
  ASSERT_NE(end, std::string::npos);
  std::string head = raw.substr(0, end);
  // The chunked reply is served whole even though the request asked for bytes 0-1.
  EXPECT_NE(head.find("HTTP/1.1 200"), std::string::npos);  // Range ignored when chunked
  EXPECT_NE(head.find("Transfer-Encoding: chunked"), std::string::npos);
  EXPECT_EQ(head.find("Content-Length"), std::string::npos);
  // 65536 bytes queued at most: a first chunk of 0x10000, then the rest, then the footer.
  const std::string body = test::PatternBytes(70000);
  // 70000 − 65536 = 4464 = 0x1170, the size of the second chunk.
  std::string expected = "10000\r\n" + body.substr(0, 65536) + "\r\n" + "1170\r\n" +
                         body.substr(65536) + "\r\n0\r\n\r\n";
  // EXPECT_TRUE, so a mismatch does not print 70 kB twice.
  EXPECT_TRUE(raw.substr(end + 4) == expected);
  // curl decodes it to the same bytes.
  EXPECT_EQ(RunCommand("curl -s --max-time 10 " + ShellQuote(f.url("/chunked/70000"))).output,
            body);
}

TEST(HTTPFileResponseTest, ProgressAndShrinkingFile) {
  ServerFixture f(HTTPServer::connectionClassOf<test::EchoConnection>());
  WriteFile(f.file("p"), test::PatternBytes(100));
  {
    // The log is cleared under its mutex before the request, so only this reply's progress is
    // recorded.
    std::lock_guard lock(test::SharedProgressLog().mutex);
    test::SharedProgressLog().values.clear();
  }
  Reply reply = ParseReply(CurlWithHeaders("-r 10-19 " + ShellQuote(f.url("/p"))));
  EXPECT_EQ(reply.status, 206);
  {
    std::lock_guard lock(test::SharedProgressLog().mutex);
    // The 206 of bytes 10-19 logs one progress value.
    EXPECT_EQ(test::SharedProgressLog().values, std::vector<float>{0.2f});
  }
  // A file that loses its second half after the reply started: the body ends short.
  WriteFile(f.file("s"), test::PatternBytes(1 << 20));
  auto result = RunCommand("curl -s --max-time 10 -o /dev/null " + ShellQuote(f.url("/shrink/s")));
  // curl's exit code 18 means the transfer ended before the announced length.
  EXPECT_EQ(result.exitCode, 18);
}

}  // namespace
}  // namespace lumra
