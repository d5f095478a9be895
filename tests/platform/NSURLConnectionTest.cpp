#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Foundation/NSHTTPCookieStorage.h"
#include "platform/Foundation/NSURLConnection.h"
#include "tests/support/LoopbackServer.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra {
namespace {

struct Recorder : NSURLConnectionDelegate {
  std::vector<std::string> events;
  std::string body;
  // Placeholder response with status 0, replaced when a real response arrives.
  NSHTTPURLResponse response{*NSURL::URLWithString("http://x/"), 0, {}};
  std::optional<Error> error;
  bool done = false;
  void connectionDidReceiveResponse(NSURLConnection&, const NSHTTPURLResponse& r) override {
    events.push_back("response");
    response = r;
  }
  void connectionDidReceiveData(NSURLConnection&, const Data& data) override {
    // Data may arrive in several pieces; appending them gathers the whole body.
    body.append(data.begin(), data.end());
  }
  void connectionDidFinishLoading(NSURLConnection&) override {
    events.push_back("finish");
    done = true;
  }
  void connectionDidFailWithError(NSURLConnection&, const Error& e) override {
    events.push_back("fail");
    error = e;
    done = true;
  }
};

class NSURLConnectionTest : public ::testing::Test {
 protected:
  void SetUp() override { NSHTTPCookieStorage::sharedHTTPCookieStorage().resetForTesting(); }
  void TearDown() override { NSHTTPCookieStorage::sharedHTTPCookieStorage().resetForTesting(); }
};

TEST_F(NSURLConnectionTest, PostsAndHandlesCookies) {
  std::mutex mutex;
  std::vector<std::string> received;
  test::LoopbackServer server([&](test::ServerConnection& c) {
    // Serves requests on one connection until readRequest returns empty. The mutex guards
    // received, because the main thread reads it afterwards.
    while (auto request = c.readRequest()) {
      {
        std::lock_guard lock(mutex);
        received.push_back(request->header + request->body);
      }
      // Every reply sets the sid cookie, and Content-Length marks where the 5-byte body ends.
      c.write(
          "HTTP/1.1 201 Created\r\nContent-Length: 5\r\nSet-Cookie: sid=abc; Path=/\r\n\r\nhello");
    }
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/a/t";

  // Two rounds: the first receives the cookie and the second must send it back.
  for (int round = 0; round < 2; ++round) {
    Recorder recorder;
    NSURLRequest request(*NSURL::URLWithString(url), NSURLRequestReloadIgnoringLocalCacheData, 30);
    request.HTTPMethod = "POST";
    request.HTTPBody = Data{'k', '=', 'v'};
    request.setValueForHTTPHeaderField("yes", "X-Test");
    // connection holds the request while runUntil pumps the loop that delivers the callbacks.
    auto connection = NSURLConnection::initWithRequest(request, &recorder);
    ASSERT_TRUE(test::runUntil([&] { return recorder.done; }));
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"response", "finish"}));
    EXPECT_EQ(recorder.response.statusCode, 201);
    EXPECT_EQ(recorder.body, "hello");
  }
  std::lock_guard lock(mutex);
  ASSERT_EQ(received.size(), 2u);
  EXPECT_NE(received[0].find("POST /a/t HTTP/1.1\r\n"), std::string::npos);
  EXPECT_NE(received[0].find("X-Test: yes\r\n"), std::string::npos);
  EXPECT_NE(received[0].find("\r\n\r\nk=v"), std::string::npos);
  // The reply's cookie went into the store and back out with the next request.
  EXPECT_EQ(received[0].find("Cookie:"), std::string::npos);
  EXPECT_NE(received[1].find("Cookie: sid=abc\r\n"), std::string::npos);
}

TEST_F(NSURLConnectionTest, TimesOutOnTheClockAndCancelStopsReports) {
  // The virtual clock stands in for real time, so the 180-second timeout is reached by advancing
  // it.
  test::ScopedVirtualClock clock;
  test::LoopbackServer server([](test::ServerConnection& c) {
    c.readRequest();
    // The server reads the request and never answers, so only the timeout can end it.
    c.waitForPeerClose();
  });
  const std::string url = "http://127.0.0.1:" + std::to_string(server.port()) + "/";
  NSURLRequest request(*NSURL::URLWithString(url), NSURLRequestUseProtocolCachePolicy, 180);

  Recorder timedOut;
  auto connection = NSURLConnection::initWithRequest(request, &timedOut);
  ASSERT_TRUE(test::runUntil([&] { return server.connectionCount() == 1; }));
  test::runPendingWork();
  // 179 seconds is below the 180-second limit, so nothing is reported; 2 more seconds pass it.
  clock.advance(179);
  test::runPendingWork();
  EXPECT_FALSE(timedOut.done);
  clock.advance(2);
  ASSERT_TRUE(test::runUntil([&] { return timedOut.done; }));
  EXPECT_EQ(timedOut.events, std::vector<std::string>{"fail"});
  EXPECT_EQ(timedOut.error->domain, NSURLErrorDomain);
  EXPECT_EQ(timedOut.error->code, NSURLErrorTimedOut);

  Recorder cancelled;
  // Cancelling right after start must suppress every callback, even after the clock passes the
  // timeout.
  connection = NSURLConnection::initWithRequest(request, &cancelled);
  connection->cancel();
  clock.advance(200);
  test::runPendingWork();
  EXPECT_TRUE(cancelled.events.empty());
}

}  // namespace
}  // namespace lumra
