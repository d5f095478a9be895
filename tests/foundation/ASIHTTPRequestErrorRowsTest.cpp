#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devservice/DevService.h"
#include "foundation/ASIHTTPRequest.h"
#include "platform/CFNetwork/CFProxySupport.h"
#include "platform/Foundation/Settings.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

class Reports : public ASIHTTPRequestDelegate {
 public:
  bool respondsToSelector(ASISelector selector) const override {
    return selector == ASISelector::requestFinished || selector == ASISelector::requestFailed;
  }
  void requestFinished(ASIHTTPRequest&) override { add("finished"); }
  void requestFailed(ASIHTTPRequest& request) override {
    add("failed:" + std::to_string(request.error()->code));
  }
  std::vector<std::string> events() const {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  void add(std::string event) {
    std::lock_guard lock(mutex_);
    events_.push_back(std::move(event));
  }
  mutable std::mutex mutex_;
  std::vector<std::string> events_;
};

// Rows of the error table that the request tests elsewhere leave out.
class ASIHTTPRequestErrorRowsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    ASIHTTPRequest::clearSession();
  }
  void TearDown() override {
    Settings::clearOverrides();
    ASIHTTPRequest::clearSession();
  }

  // Runs r synchronously and waits for its one report on the main loop.
  std::vector<std::string> run(const std::shared_ptr<ASIHTTPRequest>& r) {
    auto reports = std::make_shared<Reports>();
    r->setDelegate(reports);
    r->startSynchronous();
    EXPECT_TRUE(test::runUntil([&] { return !reports->events().empty(); }, 10));
    test::runPendingWork();
    return reports->events();
  }

  test::TempSandbox sandbox;
  DevService service;
  Error error;
};

TEST_F(ASIHTTPRequestErrorRowsTest, AStreamThatCannotOpenIsABuildingError) {
  // This platform has no SOCKS client: the stream refuses to open.
  auto r = ASIHTTPRequest::requestWithURL(NSURL::URLWithString(service.url("/bytes/10")));
  r->proxyHost = "127.0.0.1";
  r->proxyPort = service.port();
  r->proxyType = kCFProxyTypeSOCKS;
  EXPECT_EQ(run(r), std::vector<std::string>{"failed:6"});
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->domain, ASIHTTPRequestErrorDomain);
  EXPECT_EQ(r->error()->localizedDescription(), "Unable to start HTTP connection");
  EXPECT_EQ(service.requestsServed(), 0u);
}

}  // namespace
}  // namespace lumra
