/*
 * Tests LumraReport, which collects actions: field sets opened by startAction, filled by setAction
 * and closed by stopAction. Each closed action is written as one JSON line to a file per day, with
 * secrets masked and some long actions dropped. uploadReport sends the files to ReportEndpoints on
 * the local service and deletes a file only when its batch is accepted. Every test runs in a fresh
 * sandbox with fresh defaults and a virtual clock at 1,700,000,000, and waits on
 * waitUntilAllWritten because lines are written asynchronously. readFile and jsonLines turn a day
 * file into one Value per line for comparison.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "devservice/DevService.h"
#include "devservice/ReportEndpoints.h"
#include "foundation/SBJsonParser.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Foundation/Settings.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

// HMAC-SHA256 of "appkey=482057&time=1700000000" under the default app secret, computed with
// Python's hmac module.
constexpr const char* kSignatureAt1700000000 =
    "efdf42010e8a7c353c01fe569c9f4c1270cdfa687dc4b085137e275ded670d4d";

// A file that does not exist yet reads as an empty string, which yields zero lines.
std::string readFile(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::vector<Value> jsonLines(const std::string& text) {
  std::vector<Value> out;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    // A line that fails to parse becomes an empty Value, so the line count is still right.
    out.push_back(SBJsonParser().objectWithString(line).value_or(Value()));
  }
  return out;
}

class LumraReportTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NSUserDefaults::resetStandardUserDefaults();
    LumraReport::resetForTesting();
    service_.addModule(endpoints_);
    Error error;
    ASSERT_TRUE(service_.start(&error)) << error.localizedDescription();
    service_.setTrustedCAOverride();
    Settings::setOverride(kDiskApiBaseSetting.name, service_.httpsUrl("/"));
  }
  void TearDown() override {
    LumraReport::resetForTesting();
    Settings::clearOverrides();
    NSUserDefaults::resetStandardUserDefaults();
  }

  // Opens an action with these fields, stops it and waits for its line.
  std::string report(const std::vector<std::pair<std::string, std::string>>& fields) {
    // Returns only after the line is written, so the caller can read the file at once.
    std::string id = LumraReport::startAction();
    for (const auto& [key, value] : fields) LumraReport::setAction(id, value, key);
    LumraReport::stopAction(id);
    LumraReport::waitUntilAllWritten();
    return id;
  }
  // Named from the virtual clock's date, not the real one.
  fs::path todayFile() const {
    return fs::path(LumraReport::reportDirectory()) /
           LumraReport::reportFileNameForDate(Date::now());
  }
  std::vector<std::string> reportFiles() const {
    std::vector<std::string> names;
    std::error_code ec;
    // The error_code form turns a missing directory into an empty list instead of an exception.
    // The sort makes comparisons independent of directory order.
    for (const auto& entry : fs::directory_iterator(LumraReport::reportDirectory(), ec)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempSandbox sandbox_;
  test::ScopedVirtualClock clock_;
  std::shared_ptr<ReportEndpoints> endpoints_ = std::make_shared<ReportEndpoints>();
  DevService service_;
};

TEST_F(LumraReportTest, ActionsCompleteAndLandInOrderInTheDaysFile) {
  std::string first = LumraReport::startAction();
  std::string second = LumraReport::startAction();
  // In a fresh state, action IDs are counting strings that start at "1".
  EXPECT_EQ(first, "1");
  EXPECT_EQ(second, "2");

  LumraReport::setAction(first, "https://api.example/1/x", "request_url");
  // A missing value, a missing ID and an unknown ID are all ignored. Only request_url is set, so
  // the action has one field.
  LumraReport::setAction(first, std::nullopt, "uid");
  LumraReport::setAction(std::nullopt, "v", "uid");
  LumraReport::setAction("99", "v", "uid");
  EXPECT_FALSE(LumraReport::getAction("99"));
  EXPECT_FALSE(LumraReport::getAction(std::nullopt));
  std::optional<ReportAction> action = LumraReport::getAction(first);
  ASSERT_TRUE(action);
  EXPECT_EQ(action->size(), 1u);

  LumraReport::setAction(second, "42.000000", "elapsed");
  // The clock moves on 2.5 seconds, so the first action's computed elapsed is 2.5 × 1000 =
  // 2500.000000.
  clock_.advance(2.5);
  LumraReport::stopAction(second);
  LumraReport::stopAction(first);
  LumraReport::stopAction(first);  // already stopped: ignored
  LumraReport::waitUntilAllWritten();
  EXPECT_FALSE(LumraReport::getAction(first));

  std::vector<Value> lines = jsonLines(readFile(todayFile()));
  // Lines follow stop order, so the second action's line comes first.
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["elapsed"].stringValue(), "42.000000");  // the caller's value stays
  EXPECT_EQ(lines[1]["elapsed"].stringValue(), "2500.000000");
  EXPECT_EQ(lines[1]["request_url"].stringValue(), "https://api.example/1/x");
  // ctime is the stop time in whole seconds: 1,700,000,002.5 becomes 1700000002.
  EXPECT_EQ(lines[1]["ctime"].stringValue(), "1700000002");
  std::string netEnv = lines[1]["net_env"].stringValue();
  EXPECT_TRUE(netEnv == "wifi" || netEnv == "3g" || netEnv == "no") << netEnv;
  EXPECT_TRUE(lines[1]["version"].isString());
  EXPECT_NE(lines[1]["os_version"].stringValue().find("; "), std::string::npos);
}

TEST_F(LumraReportTest, LongActionsAreDroppedUnlessTheyMovedFiles) {
  struct Case {
    std::optional<std::string> url;
    std::string elapsed;
    bool written;
  } cases[] = {
      {"download://com.s3.session", "300000.500000", true},
      {"upload://com.lumra.session", "400000.000000", true},
      {"https://api.example/2/files", "300000.500000", false},
      {std::nullopt, "300000.500000", false},
      {"https://api.example/2/files", "300000.000000", true},
  };
  std::size_t expectedLines = 0;
  for (const Case& c : cases) {
    std::vector<std::pair<std::string, std::string>> fields = {{"elapsed", c.elapsed}};
    if (c.url) fields.emplace_back("request_url", *c.url);
    report(fields);
    if (c.written) ++expectedLines;
    // Counts every line in the file so far, so each case adds either one line or none.
    EXPECT_EQ(jsonLines(readFile(todayFile())).size(), expectedLines)
        << c.url.value_or("(none)") << " " << c.elapsed;
  }
}

TEST_F(LumraReportTest, SecretsNeverReachTheFile) {
  // Each value after switchToken=, token=, password=, access_token= or ssig= becomes *** up to the
  // next '&'. Keys and other parameters such as path=/a stay as they are.
  report({{"content", "switchToken=2.00aBcSecretMurmoToken"},
          {"request_url", "https://api.example/?m=file&a=list&token=T0kenValue&path=/a"}});
  report({{"content", "account=demo&password=hunter2&access_token=zzTop&ssig=Wd%2FSAXuPOy"}});
  std::string text = readFile(todayFile());
  for (const char* secret :
       {"2.00aBcSecretMurmoToken", "T0kenValue", "hunter2", "zzTop", "Wd%2FSAXuPOy"}) {
    EXPECT_EQ(text.find(secret), std::string::npos) << secret;
  }
  std::vector<Value> lines = jsonLines(text);
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["content"].stringValue(), "switchToken=***");
  EXPECT_EQ(lines[0]["request_url"].stringValue(),
            "https://api.example/?m=file&a=list&token=***&path=/a");
  EXPECT_EQ(lines[1]["content"].stringValue(),
            "account=demo&password=***&access_token=***&ssig=***");
}

TEST_F(LumraReportTest, FileNameUsesTheCalendarYear) {
  // Noon UTC, so the day is the same in every time zone of the default setting.
  struct Case {
    TimeInterval seconds;
    const char* name;
  } cases[] = {
      {1735646400, "20241231.log"},  // 31 Dec 2024: its week belongs to 2025
      {1640952000, "20211231.log"},
      {1641038400, "20220101.log"},  // 1 Jan 2022: its ISO week belongs to 2021
  };
  for (const Case& c : cases) {
    // The name is the calendar year, month and day followed by ".log".
    EXPECT_EQ(LumraReport::reportFileNameForDate(Date{c.seconds}), c.name);
  }
  // The clock moves to the first case's instant, so the written file takes that date's name.
  clock_.advance(1735646400 - 1700000000);
  report({{"elapsed", "1.000000"}});
  EXPECT_TRUE(fs::exists(fs::path(LumraReport::reportDirectory()) / "20241231.log"));
}

TEST_F(LumraReportTest, AcceptedBatchIsDeletedAndItsSignatureIsExact) {
  report({{"request_url", "https://api.example/a"}});
  report({{"request_url", "https://api.example/b"}});
  std::string content = readFile(todayFile());
  std::string name = todayFile().filename().string();

  // The checks follow straight after, so the batch has been answered and the file handled by the
  // time this returns.
  LumraReport::uploadReport();

  EXPECT_TRUE(endpoints_->rejections().empty()) << endpoints_->rejections().front();
  std::vector<ReportEndpoints::Batch> batches = endpoints_->batches();
  ASSERT_EQ(batches.size(), 1u);
  EXPECT_EQ(batches[0].fileName, name);
  EXPECT_EQ(StringFromData(batches[0].file), content);
  // The batch time is the virtual clock in seconds, and the signature is signed over it.
  EXPECT_EQ(batches[0].time, "1700000000");
  EXPECT_EQ(batches[0].signature, kSignatureAt1700000000);
  EXPECT_FALSE(batches[0].uid);  // signed out
  EXPECT_FALSE(batches[0].deviceUUID.empty());
  // The day file is deleted once the service accepts the batch.
  EXPECT_TRUE(reportFiles().empty());
}

TEST_F(LumraReportTest, RefusedBatchesStayAndGoAgainWithLaterLines) {
  struct Case {
    ReportEndpoints::Reply reply;
    const char* why;
  } refusals[] = {
      {{500, R"({"err_code":0})"}, "server error"},
      {{200, "<html>busy</html>"}, "not JSON"},
      {{200, R"({"err_code":1})"}, "err_code 1"},
      {{200, R"([0])"}, "not an object"},
  };
  report({{"request_url", "first"}});
  for (const Case& c : refusals) {
    // Each upload takes the next queued reply. Every refusal leaves the file in place.
    endpoints_->queueBatchReply(c.reply);
    LumraReport::uploadReport();
    EXPECT_EQ(reportFiles().size(), 1u) << c.why;
  }
  report({{"request_url", "second"}});
  LumraReport::uploadReport();  // {"err_code":0}

  std::vector<ReportEndpoints::Batch> batches = endpoints_->batches();
  // Five batches: four refused and one accepted. The last carries both lines in write order under
  // the same day file name.
  ASSERT_EQ(batches.size(), 5u);
  std::vector<Value> lines = jsonLines(StringFromData(batches.back().file));
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0]["request_url"].stringValue(), "first");
  EXPECT_EQ(lines[1]["request_url"].stringValue(), "second");
  EXPECT_EQ(batches.back().fileName, todayFile().filename().string());
  EXPECT_TRUE(reportFiles().empty());
}

TEST_F(LumraReportTest, LinesWrittenDuringASendArriveInTheNextBatch) {
  report({{"request_url", "before"}});
  // The line is written from a thread of its own, as the app's threads do, while the service
  // holds the reply.
  endpoints_->setBatchHook([this](const ReportEndpoints::Batch&) {
    // The hook runs while the service holds the reply, so this line is written during the send.
    std::thread([this] { report({{"request_url", "during"}}); }).join();
  });
  LumraReport::uploadReport();
  endpoints_->setBatchHook(nullptr);

  ASSERT_EQ(endpoints_->batches().size(), 1u);
  EXPECT_EQ(jsonLines(StringFromData(endpoints_->batches()[0].file)).size(), 1u);
  // The file remains, holding only the line written during the send; the line that was sent is
  // gone.
  ASSERT_EQ(reportFiles(), std::vector<std::string>{todayFile().filename().string()});

  LumraReport::uploadReport();
  std::vector<ReportEndpoints::Batch> batches = endpoints_->batches();
  ASSERT_EQ(batches.size(), 2u);
  std::vector<Value> lines = jsonLines(StringFromData(batches[1].file));
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0]["request_url"].stringValue(), "during");
  EXPECT_TRUE(reportFiles().empty());
}

TEST_F(LumraReportTest, LinesStillQueuedWhenTheProcessExitsAreWritten) {
  // The child runs this test again in a new process, up to the statement; it takes the parent's
  // sandbox from the environment (which it inherits, so it does not overwrite it).
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ::setenv("LUMRA_REPORT_EXIT_HOME", NSHomeDirectory().c_str(), 0);
  EXPECT_EXIT(
      {
        NSSetHomeDirectory(std::getenv("LUMRA_REPORT_EXIT_HOME"));
        for (int i = 0; i < 200; ++i) {
          std::string id = LumraReport::startAction();
          LumraReport::setAction(id, "line " + std::to_string(i), "request_url");
          // Nothing waits here. The 200 lines are still queued when exit(0) runs and must be
          // written before the process ends.
          LumraReport::stopAction(id);
        }
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("LUMRA_REPORT_EXIT_HOME");

  std::vector<Value> lines = jsonLines(readFile(todayFile()));
  ASSERT_EQ(lines.size(), 200u);
  EXPECT_EQ(lines.back()["request_url"].stringValue(), "line 199");
}

TEST_F(LumraReportTest, NoFolderNoRequest) {
  // With no report folder, upload sends nothing, so the service has served no request at all.
  LumraReport::uploadReport();
  EXPECT_EQ(service_.requestsServed(), 0u);
}

}  // namespace
}  // namespace lumra
