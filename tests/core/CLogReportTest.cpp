/*
 * Tests the log reporter: how it signs its upload URL, which file names in the logs folder it
 * takes, and how a fired attempt against a local development service uploads finished logs,
 * deletes them only after a 2xx reply and ends its background task. The fixture starts the service
 * with the report endpoints, points the log report URL setting at it and stores the device UUID
 * before it builds the reporter. Tests queue replies on the endpoints, fire, and wait on the run
 * loop for uploads, files and background tasks to settle.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/CLogReport.h"
#include "devservice/DevService.h"
#include "devservice/ReportEndpoints.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIApplication.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

constexpr const char* kUuid = "0F1E2D3C-4B5A-6978-8796-A5B4C3D2E1F0";
constexpr const char* kReportSecret = "3b2b697b276ff7a3122d05f8fd4f1a97";

// A complete gzip stream of no bytes.
const std::string kEmptyGzip(
    "\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03\x03\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00",
    20);

// Each case pins the whole signed URL for a fixed key, secret, expiry and device UUID, so a change
// to what is signed, which slice of the signature is kept or how it is percent-encoded shows as a
// mismatch.
TEST(CLogReportSigning, SignedURLMatchesIndependentVectors) {
  // ssig values from Python: hmac(secret, string to sign, sha1), Base64, [5:15], percent-encoded.
  EXPECT_EQ(CLogReport::signedURL("https://logs.example/2/report/new", "482057", kReportSecret,
                                  1700086400, kUuid),
            "https://logs.example/2/report/new?app_key=482057&expire=1700086400&ssig=Wd%2FSAXuPOy");
  // A query of the configured URL is signed with the path and joined with "&".
  EXPECT_EQ(CLogReport::signedURL("https://logs.example/2/report/new?x=1", "482057", kReportSecret,
                                  1700086400, kUuid),
            "https://logs.example/2/report/new?x=1&app_key=482057&expire=1700086400&ssig="
            "90oAWo%2BxgE");
}

// The cases show that a name needs both the log- beginning and the .txt.gz ending, and that a
// leading dot or a temp- beginning rules it out.
TEST(CLogReportSigning, TakesOnlyFinishedCompressedLogs) {
  struct Case {
    const char* name;
    bool taken;
  } cases[] = {
      {"log-ABC123.txt.gz", true},
      {"log-ABC123.archived.txt.gz", true},
      {"log-ABC123.txt", false},          // the current file
      {".log-ABC123.txt.gz", false},      // hidden
      {"temp-log-ABC123.txt.gz", false},  // still being compressed
      {"temp-log-ABC123.txt.gz.gz", false},
      {"notes.txt.gz", false},
  };
  for (const Case& c : cases) EXPECT_EQ(CLogReport::acceptsFileName(c.name), c.taken) << c.name;
}

class CLogReportTest : public ::testing::Test {
 protected:
  // The report URL depends on the running service, so it is set only after start succeeds, and the
  // reporter is built last, once everything it may read is in place; a fatal failure here skips
  // the test body.
  void SetUp() override {
    UIApplication::resetForTesting();
    NSUserDefaults::resetStandardUserDefaults();
    NSUserDefaults::standardUserDefaults()->setObject(Value(kUuid), "lumraPushUuid");
    service_.addModule(endpoints_);
    Error error;
    ASSERT_TRUE(service_.start(&error)) << error.localizedDescription();
    service_.setTrustedCAOverride();
    Settings::setOverride(kLogReportURLSetting.name, service_.httpsUrl("/2/report/new"));
    report_ = std::make_shared<CLogReport>(logs_.path());
  }
  void TearDown() override {
    report_.reset();
    Settings::clearOverrides();
    NSUserDefaults::resetStandardUserDefaults();
    UIApplication::resetForTesting();
  }

  void write(const std::string& name, const std::string& bytes) {
    std::ofstream(logs_.file(name), std::ios::binary) << bytes;
  }
  // Fires and waits until the attempt is over and its background task ended.
  void fireAndSettle() {
    report_->fire();
    // An ASSERT inside a helper returns only from the helper, so a timeout here records the
    // failure while the calling test goes on.
    ASSERT_TRUE(test::runUntil([&] {
      return !report_->isUploading() &&
             UIApplication::sharedApplication().activeBackgroundTasks().empty();
    }));
  }
  std::vector<std::string> remaining() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(logs_.path())) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  // Members are destroyed in reverse order, so the service stops before the logs folder, the clock
  // and the sandbox go away.
  test::TempSandbox sandbox_;
  test::ScopedVirtualClock clock_;
  test::TempDir logs_;
  std::shared_ptr<ReportEndpoints> endpoints_ = std::make_shared<ReportEndpoints>();
  DevService service_;
  std::shared_ptr<CLogReport> report_;
};

// Of five files only the two finished compressed logs are expected in the single upload, listed in
// name order; once they are deleted three files remain.
TEST_F(CLogReportTest, SendsCompressedLogsAndDeletesThemOn2xx) {
  write("log-A.txt", "current lines\n");
  write("log-B.txt.gz", kEmptyGzip);
  write("log-C.archived.txt.gz", kEmptyGzip);
  write(".log-D.txt.gz", kEmptyGzip);
  write("temp-log-E.txt.gz", "half written");

  report_->fire();
  ASSERT_TRUE(test::runUntil([&] { return endpoints_->logUploads().size() == 1; }));
  // Deletion follows the reply, so the file count and the ended background task are waited for
  // after the upload is seen.
  ASSERT_TRUE(test::runUntil([&] {
    return remaining().size() == 3 &&
           UIApplication::sharedApplication().activeBackgroundTasks().empty();
  }));

  // The message, and with it front(), is evaluated only when the expectation fails, that is when
  // the list is not empty.
  EXPECT_TRUE(endpoints_->rejections().empty()) << endpoints_->rejections().front();
  ReportEndpoints::LogUpload upload = endpoints_->logUploads()[0];
  EXPECT_EQ(upload.deviceUUID, kUuid);
  EXPECT_EQ(upload.expire, "1700086400");
  ASSERT_EQ(upload.logs.size(), 2u);
  EXPECT_EQ(upload.logs[0].fileName, "log-B.txt.gz");
  EXPECT_EQ(upload.logs[1].fileName, "log-C.archived.txt.gz");
  EXPECT_EQ(remaining(),
            (std::vector<std::string>{".log-D.txt.gz", "log-A.txt", "temp-log-E.txt.gz"}));
}

// 404, 500 and 302 are each treated as a refusal: the file stays and the next attempt sends it
// again, three uploads in all, until a queued 204 lets it go.
TEST_F(CLogReportTest, RefusedUploadKeepsEveryFileForTheNextAttempt) {
  write("log-B.txt.gz", kEmptyGzip);
  for (int status : {404, 500, 302}) {
    endpoints_->queueLogReply({status, ""});
    fireAndSettle();
    EXPECT_EQ(remaining(), std::vector<std::string>{"log-B.txt.gz"}) << status;
  }
  EXPECT_EQ(endpoints_->logUploads().size(), 3u);

  endpoints_->queueLogReply({204, ""});
  report_->fire();
  ASSERT_TRUE(test::runUntil([&] {
    return remaining().empty() &&
           UIApplication::sharedApplication().activeBackgroundTasks().empty();
  }));
}

// With only the current uncompressed log there is nothing to send, so no request reaches the
// service; a reporter over a folder that does not exist must likewise end its task without a
// request.
TEST_F(CLogReportTest, NothingToSendMakesNoRequestAndEndsTheTask) {
  write("log-A.txt", "current lines\n");
  fireAndSettle();
  EXPECT_EQ(service_.requestsServed(), 0u);

  auto missing = std::make_shared<CLogReport>(logs_.file("gone"));
  missing->fire();
  EXPECT_TRUE(test::runUntil(
      [&] { return UIApplication::sharedApplication().activeBackgroundTasks().empty(); }));
  EXPECT_EQ(service_.requestsServed(), 0u);
}

TEST_F(CLogReportTest, SharedInstanceIsReplaced) {
  CLogReport::setSharedLogReport(report_);
  EXPECT_EQ(CLogReport::sharedLogReport(), report_);
  CLogReport::setSharedLogReport(nullptr);
  EXPECT_EQ(CLogReport::sharedLogReport(), nullptr);
}

}  // namespace
}  // namespace lumra
