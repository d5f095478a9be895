#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devservice/DevService.h"
#include "foundation/ASIHTTPRequest.h"
#include "platform/CFNetwork/CFProxySupport.h"
#include "platform/Foundation/Settings.h"
#include "tests/support/EventLog.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

class Reports : public ASIHTTPRequestDelegate, public test::EventLog {
 public:
  bool respondsToSelector(ASISelector selector) const override {
    return selector == ASISelector::requestFinished || selector == ASISelector::requestFailed;
  }
  void requestFinished(ASIHTTPRequest&) override { add("finished"); }
  void requestFailed(ASIHTTPRequest& request) override {
    add("failed:" + std::to_string(request.error()->code));
  }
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
    EXPECT_TRUE(test::runUntil([&] { return !reports->events().empty(); }, 30));
    test::runPendingWork();
    return reports->events();
  }

  test::TempSandbox sandbox;
  DevService service;
  Error error;
};

TEST_F(ASIHTTPRequestErrorRowsTest, AStreamThatCannotOpenIsABuildingError) {
  // The HTTP stream speaks http and https only: it refuses to open for another scheme.
  auto r = ASIHTTPRequest::requestWithURL(
      NSURL::URLWithString("ftp://127.0.0.1:" + std::to_string(service.port()) + "/bytes/10"));
  EXPECT_EQ(run(r), std::vector<std::string>{"failed:6"});
  ASSERT_TRUE(r->error());
  EXPECT_EQ(r->error()->domain, ASIHTTPRequestErrorDomain);
  EXPECT_EQ(r->error()->localizedDescription(), "Unable to start HTTP connection");
  EXPECT_EQ(service.requestsServed(), 0u);
}

}  // namespace
}  // namespace lumra
