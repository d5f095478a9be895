/*
 * Tests LumraRequest in two layers: the static helpers that turn parameters into query or form
 * text, then whole exchanges against a local DevService over HTTPS. The exchange tests check the
 * request the service saw, how the reply body rather than the HTTP status picks success or
 * failure, that transport errors keep their own domain, that a disconnected request reports
 * nothing, and that replies past a size bound fail. A Recorder is the delegate of each exchange:
 * it logs the order of callbacks and keeps the last payload of each. The fixture's run helper
 * connects a request and turns the run loop until the recorder holds an error or a result.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/CLog.h"
#include "core/LumraRequest.h"
#include "core/LumraUtil.h"
#include "core/Static.h"
#include "devservice/DevService.h"
#include "foundation/ASIHTTPRequestErrorDomain.h"
#include "foundation/LumraEncode.h"
#include "foundation/SBJsonParser.h"
#include "platform/Foundation/Settings.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using test::runUntil;

// Records what a request tells its owner.
class Recorder : public LumraRequestDelegate {
 public:
  // Each callback appends its name before storing its argument, so a test can check both the order
  // of callbacks and what they carried.
  void requestDidReceiveResponseHeaders(LumraRequest&, const HTTPHeaders& headers) override {
    events.push_back("headers");
    this->headers = headers;
  }
  void requestDidReceiveRawData(LumraRequest&, const Data& data) override {
    events.push_back("raw");
    raw = data;
  }
  void requestDidFailWithError(LumraRequest&, const Error& e) override {
    events.push_back("failed");
    error = e;
  }
  void requestDidFinishLoadingWithResult(LumraRequest&, const Value& r) override {
    events.push_back("finished");
    result = r;
  }
  // An exchange counts as over once either ending callback has fired; runUntil polls this, so a
  // request that sends neither only stops at runUntil's time-out.
  bool ended() const { return error.has_value() || result.has_value(); }

  std::vector<std::string> events;
  HTTPHeaders headers;
  Data raw;
  std::optional<Error> error;
  std::optional<Value> result;
};

TEST(LumraRequestSerialisationTest, QueryAndParameterText) {
  struct Case {
    const char* url;
    LumraRequest::Params params;
    const char* method;
    const char* expected;
  };
  // For GET, params are appended in key order after an "&" when the URL already has a query and
  // after a "?" otherwise, and the bare separator is still added with no params. POST and PUT
  // leave the URL as given. E.g. "...getlist" with dir_id=0 and token=T gives
  // "...getlist&dir_id=0&token=T", dir_id first because it sorts before token.
  for (const Case& c : std::vector<Case>{
           {"https://h/?m=dir&a=getlist",
            {{"token", "T"}, {"dir_id", "0"}},
            "GET",
            "https://h/?m=dir&a=getlist&dir_id=0&token=T"},
           {"https://h/1/task/iad", {}, "GET", "https://h/1/task/iad?"},
           {"https://h/?m=file&a=hot&type=ios", {}, "GET", "https://h/?m=file&a=hot&type=ios&"},
           {"https://h/1/task/iad",
            {{"hot_client", "ios"}},
            "GET",
            "https://h/1/task/iad?hot_client=ios"},
           {"https://h/?m=dir&a=getlist", {{"dir_id", "0"}}, "POST", "https://h/?m=dir&a=getlist"},
           {"https://h/x", {{"a", "1"}}, "PUT", "https://h/x"},
       }) {
    EXPECT_EQ(LumraRequest::serializeURL(c.url, c.params, c.method), c.expected);
  }
  // Values are encoded (only A-Z a-z 0-9 - _ . ~ kept), keys are not; the order is the keys'.
  LumraRequest::Params params;
  // Traced: the space becomes %20, "/" %2F, the two UTF-8 bytes of the umlaut %C3%BC, "&" %26 and
  // "=" %3D, while "~" stays.
  params["keyword"] = "a b/ü&=~";
  params["dir_id"] = "0";
  EXPECT_EQ(LumraRequest::stringFromDictionary(params), "dir_id=0&keyword=a%20b%2F%C3%BC%26%3D~");
  // An empty map gives empty text, with no separator.
  EXPECT_EQ(LumraRequest::stringFromDictionary({}), "");

  // The given token is stored under "token" and replaces the one already in params, so "old" gives
  // way to "new" while the other pair stays.
  auto withToken = LumraRequest::requestWithAccessToken(
      "new", "https://h/", "POST", {{"token", "old"}, {"a", "1"}}, {}, nullptr);
  EXPECT_EQ(withToken->params, (LumraRequest::Params{{"a", "1"}, {"token", "new"}}));
}

class LumraRequestTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Error error;
    // ASSERT in SetUp stops the test before any request is made if the service cannot start.
    ASSERT_TRUE(service_.start(&error)) << error.localizedDescription();
    service_.setTrustedCAOverride();
    // Answers the body named by "case", with the status of "status".
    service_.handle("", "/reply", [](const DevRequest& request, DevResponse& response) {
      // With no status in the query the reply is 200; std::stoi throws on a status that is not a
      // number.
      response.setStatus(std::stoi(request.queryValue("status").value_or("200")));
      response.setHeader("x-lumra-cip", "10.1.2.3");
      response.setBody(request.queryValue("body").value_or(""));
    });
  }
  void TearDown() override {
    // Frees any reply a test left held by a stall, and drops the settings overrides that tests
    // set, so the next test starts from the defaults.
    service_.releaseStalls();
    Settings::clearOverrides();
  }

  // Runs one exchange to its end.
  std::shared_ptr<LumraRequest> run(const std::string& url, const std::string& method,
                                    LumraRequest::Params params, Recorder& recorder,
                                    LumraRequest::HeaderFields headers = {}) {
    // Every exchange through run carries the token "T0k", which the wire checks expect to find as
    // token=T0k.
    auto request = LumraRequest::requestWithAccessToken("T0k", url, method, std::move(params),
                                                        std::move(headers), &recorder);
    request->connect();
    // EXPECT rather than ASSERT, so on a time-out the request is still returned and the test goes
    // on with whatever the recorder holds.
    EXPECT_TRUE(runUntil([&] { return recorder.ended(); }));
    return request;
  }

  // Declared before service_, so it is built first and destroyed last.
  test::TempSandbox sandbox_;
  DevService service_;
};

TEST_F(LumraRequestTest, WireOfAGetAndAPost) {
  Recorder get;
  run(service_.httpsUrl("/echo?m=dir&a=getlist"), "GET", {{"dir_id", "0"}}, get,
      {{"X-Extra", "1"}});
  std::string wire = StringFromData(get.raw);
  // rfind with position 0 matches only at the start, so this checks that the request line begins
  // the echoed request.
  EXPECT_EQ(wire.rfind("GET /echo?m=dir&a=getlist&dir_id=0&token=T0k HTTP/1.1\r\n", 0), 0u) << wire;
  EXPECT_NE(wire.find("\r\nx-lumra-device-uuid: " + Static::generateUuid() + "\r\n"),
            std::string::npos)
      << wire;
  EXPECT_NE(wire.find("\r\nX-Extra: 1\r\n"), std::string::npos);
  EXPECT_EQ(wire.find("Cookie"), std::string::npos);
  // The echo is no JSON.
  ASSERT_TRUE(get.error);
  EXPECT_EQ(get.error->domain, LumraSDKErrorDomain);
  EXPECT_EQ(get.error->code, LumraSDKErrorClient);
  // The raw data reaches the delegate before parsing fails, so "raw" comes between "headers" and
  // "failed".
  EXPECT_EQ(get.events, (std::vector<std::string>{"headers", "raw", "failed"}));

  // The form: every pair in key order, keys and values escaped by the form encoder (which keeps
  // only letters, digits, "-", "_" and ".").
  Recorder post;
  // Unlike stringFromDictionary, the form encoding escapes "~": the value "a b&c~ü" goes out as
  // a%20b%26c%7E%C3%BC, and token sorts after name.
  run(service_.httpsUrl("/echo/body?m=dir&a=getlist"), "POST",
      {{"dir_id", "0"}, {"name", "a b&c~\xC3\xBC"}}, post, {{"x-lumra-device-uuid", "override"}});
  EXPECT_EQ(StringFromData(post.raw), "dir_id=0&name=a%20b%26c%7E%C3%BC&token=T0k");

  Recorder postWire;
  run(service_.httpsUrl("/echo"), "POST", {{"dir_id", "0"}}, postWire,
      {{"x-lumra-device-uuid", "override"}});
  std::string postText = StringFromData(postWire.raw);
  EXPECT_EQ(postText.rfind("POST /echo HTTP/1.1\r\n", 0), 0u) << postText;
  // A header passed by the caller replaces the default device uuid rather than being sent beside
  // it.
  EXPECT_NE(postText.find("\r\nx-lumra-device-uuid: override\r\n"), std::string::npos);
  EXPECT_NE(postText.find("\r\nContent-Type: application/x-www-form-urlencoded; charset=utf-8\r\n"),
            std::string::npos)
      << postText;
  // The form text follows the blank line that ends the headers, so the parameters travel in the
  // body and not in the URL.
  EXPECT_NE(postText.find("\r\n\r\ndir_id=0&token=T0k"), std::string::npos) << postText;

  // Other methods send no parameters at all.
  Recorder put;
  run(service_.httpsUrl("/echo"), "PUT", {{"dir_id", "0"}}, put);
  std::string putText = StringFromData(put.raw);
  EXPECT_EQ(putText.rfind("PUT /echo HTTP/1.1\r\n", 0), 0u) << putText;
  // PUT carries the token neither in the URL nor in a body.
  EXPECT_EQ(putText.find("token"), std::string::npos) << putText;
}

TEST_F(LumraRequestTest, BodyDecidesTheOutcomeWhateverTheStatus) {
  struct Case {
    std::string_view body;
    int status;
    long code;  // 0: success
  };
  using namespace std::literals;
  // Traced: err_code 0, either as a number or as the string "0", succeeds even under status 500; a
  // top-level array with no err_code succeeds; a nonzero err_code gives code 100; text that is not
  // JSON, empty text and "null" give code 101. The sv literal keeps the NUL and the bytes after it
  // in the served body.
  for (const Case& c : std::vector<Case>{{"{\"err_code\":0,\"data\":{}}", 200, 0},
                                         {"[1]\0garbage"sv, 200, 0},
                                         {"{\"err_code\":\"0\"}", 200, 0},
                                         {"{\"err_code\":0}", 500, 0},
                                         {"[1,2]", 200, 0},
                                         {"{\"err_code\":702,\"err_msg\":\"expired\"}", 200, 100},
                                         {"{\"err_code\":\"3\"}", 404, 100},
                                         {"<html>oops</html>", 404, 101},
                                         {"", 200, 101},
                                         {"null", 200, 101}}) {
    SCOPED_TRACE(c.body);
    Recorder r;
    std::string body(c.body);
    // The body is URL-encoded into the query and the /reply handler serves it back decoded.
    run(service_.httpsUrl("/reply?status=" + std::to_string(c.status) +
                          "&body=" + LumraEncode::URLEncodedString(body)),
        "GET", {}, r);
    if (c.code == 0) {
      ASSERT_TRUE(r.result);
      EXPECT_FALSE(r.error);
      // The expected value is parsed from the very text that was served, so the request's parse
      // must agree with SBJsonParser on it.
      EXPECT_EQ(*r.result, *SBJsonParser().objectWithString(body));
    } else {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->domain, LumraSDKErrorDomain);
      EXPECT_EQ(r.error->code, c.code);
      if (c.code == 100) {
        // For code 100 the whole parsed reply becomes the error's userInfo.
        EXPECT_EQ(Value(r.error->userInfo), *SBJsonParser().objectWithString(body));
      } else {
        // For code 101 the userInfo holds "200" whatever status was served, 404 included.
        EXPECT_EQ(Value(r.error->userInfo), (Value{{LumraSDKErrorCodeKey, Value("200")}}));
      }
    }
  }
  EXPECT_EQ(CLog::clientIp(), "10.1.2.3");
}

TEST_F(LumraRequestTest, TransportErrorsPassThroughAndDisconnectIsSilent) {
  Recorder badURL;
  // With no URL at all, connect fails in the HTTP client's own error domain, not the SDK one.
  auto request = LumraRequest::requestWithURL(std::nullopt, "POST", {}, {}, &badURL);
  request->connect();
  ASSERT_TRUE(runUntil([&] { return badURL.ended(); }));
  ASSERT_TRUE(badURL.error);
  EXPECT_EQ(badURL.error->domain, ASIHTTPRequestErrorDomain);
  EXPECT_EQ(badURL.error->code, ASIUnableToCreateRequestErrorType);

  // A reply held by the service, dropped by the client before it comes.
  Recorder dropped;
  // The service holds this reply back, so the request is still waiting when it is disconnected.
  auto held = LumraRequest::requestWithURL(service_.httpsUrl("/bytes/10?stall=10000"), "GET", {},
                                           {}, &dropped);
  held->connect();
  // Waits until the service has the one held reply, so the disconnect surely hits a request in
  // flight.
  ASSERT_TRUE(service_.waitUntil([&] { return service_.stalledCount() == 1; }, 30));
  held->disconnect();
  service_.releaseStalls();
  // A later exchange on the same thread ends after anything the first could still have sent.
  Recorder later;
  // The later run and runPendingWork together drain anything the dropped request could still queue
  // before the checks below.
  run(service_.httpsUrl("/reply?body=%5B%5D"), "GET", {}, later);
  test::runPendingWork();
  EXPECT_TRUE(dropped.events.empty());
  EXPECT_EQ(held->responseDataLength(), 0u);
}

TEST_F(LumraRequestTest, AnAnswerPastItsBoundFailsAndOneWithinItParses) {
  // "/big?framing=F&entries=N": a listing of N entries, framed as F.
  service_.handle("", "/big", [](const DevRequest& request, DevResponse& response) {
    // Each entry is like {"fid":7,"name":"f"}, about 24 bytes, so 12000 entries come to about 300
    // KiB and 2000 to about 48 KiB.
    std::string listing = "{\"err_code\":0,\"list\":[";
    const int entries = std::stoi(request.queryValue("entries").value_or("0"));
    for (int i = 0; i < entries; ++i) {
      listing += (i ? ",{\"fid\":" : "{\"fid\":") + std::to_string(i) + ",\"name\":\"f\"}";
    }
    listing += "]}";
    const std::string framing = request.queryValue("framing").value_or("");
    // Three framings: gzip, a Content-Length by default, or, for "close", an end marked only by
    // the connection closing.
    if (framing == "gzip") {
      response.setGzipBody(DataFromString(listing));
      return;
    }
    response.setBody(listing);
    if (framing == "close") response.setFraming(DevFraming::kClose);
  });
  // The answer has a bound of its own, not the HTTP client's.
  Settings::setOverride(kMaxApiReplyBytes.name, std::to_string(64 << 10));
  Settings::setOverride(kMaxInflatedBodyBytes.name, std::to_string(16 << 10));
  for (const char* framing : {"length", "close", "gzip"}) {
    SCOPED_TRACE(framing);
    // About 300 KiB, then about 48 KiB.
    Recorder tooLarge;
    run(service_.httpsUrl(std::string("/big?entries=12000&framing=") + framing), "GET", {},
        tooLarge);
    ASSERT_TRUE(tooLarge.error);
    EXPECT_EQ(tooLarge.error->domain, ASIHTTPRequestErrorDomain);
    // A reply past the bound is reported as a compression error, which isReplyTooLarge tells apart
    // from other compression errors.
    EXPECT_EQ(tooLarge.error->code, ASICompressionError);
    EXPECT_EQ(tooLarge.events.back(), "failed");
    EXPECT_FALSE(tooLarge.result);
    EXPECT_TRUE(tooLarge.raw.empty()) << "nothing of it was handed on to be parsed";
    EXPECT_TRUE(LumraRequest::isReplyTooLarge(*tooLarge.error));

    Recorder fits;
    run(service_.httpsUrl(std::string("/big?entries=2000&framing=") + framing), "GET", {}, fits);
    ASSERT_TRUE(fits.result) << fits.error->localizedDescription();
    ASSERT_TRUE((*fits.result)["list"].array());
    EXPECT_EQ((*fits.result)["list"].array()->size(), 2000u);
  }
}

// A listing past 32 MiB of JSON (long names keep the entries few) is listed at the default
// bound; a failure of the network or of gzip is no answer past the bound.
TEST_F(LumraRequestTest, ALargeFolderIsListedAndOnlyATooLargeAnswerSaysSo) {
  // With the override gone the default bound applies; 17000 entries of over 2000 bytes each come
  // to more than 34,000,000 bytes, past 32 MiB (33,554,432).
  Settings::clearOverride(kMaxApiReplyBytes.name);
  service_.handle("", "/big", [](const DevRequest&, DevResponse& response) {
    std::string listing = "{\"err_code\":0,\"list\":[";
    const std::string name(2000, 'f');
    for (int i = 0; i < 17000; ++i) {
      listing +=
          (i ? ",{\"fid\":" : "{\"fid\":") + std::to_string(i) + ",\"name\":\"" + name + "\"}";
    }
    listing += "]}";
    response.setBody(listing);
  });
  Recorder large;
  auto request =
      LumraRequest::requestWithAccessToken("T0k", service_.url("/big"), "GET", {}, {}, &large);
  request->connect();
  ASSERT_TRUE(runUntil([&] { return large.ended(); }, test::kPatientRequestTimeOut));
  ASSERT_TRUE(large.result) << large.error->localizedDescription();
  EXPECT_GT(large.raw.size(), std::size_t{32} << 20);
  ASSERT_TRUE((*large.result)["list"].array());
  EXPECT_EQ((*large.result)["list"].array()->size(), 17000u);

  service_.handle("", "/notgzip", [](const DevRequest&, DevResponse& response) {
    // The header claims gzip but the body is plain text, so inflating fails with the same error
    // code as an over-large reply.
    response.setHeader("Content-Encoding", "gzip");
    response.setBody(std::string_view("<html>not gzip</html>"));
  });
  Recorder broken;
  run(service_.httpsUrl("/notgzip"), "GET", {}, broken);
  ASSERT_TRUE(broken.error);
  EXPECT_EQ(broken.error->code, ASICompressionError);
  EXPECT_FALSE(LumraRequest::isReplyTooLarge(*broken.error));
  Recorder refused;
  // Nothing listens on port 1, so this connection fails in the network.
  run("https://127.0.0.1:1/", "GET", {}, refused);
  ASSERT_TRUE(refused.error);
  EXPECT_FALSE(LumraRequest::isReplyTooLarge(*refused.error));
}

}  // namespace
}  // namespace lumra
