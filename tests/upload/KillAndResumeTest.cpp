#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "analytics/MobClick.h"
#include "analytics/MobClickInternal.h"
#include "core/CLogReport.h"
#include "core/LoginViewController.h"
#include "core/YaxoMurmo/YaxoMurmoRequest.h"
#include "devservice/ScriptedEndpoints.h"
#include "foundation/Hash.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "settings/AddressBookViewController.h"
#include "settings/UpdateCheck.h"
#include "tests/support/ChildProcess.h"
#include "tests/upload/UploadTestSupport.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

// The lumra runner, a separate process, uploads to this test's devservice: it is killed in the
// middle of a large upload and started again on the same sandbox.
class KillAndResumeTest : public test::UploadTestBase {
 protected:
  static constexpr std::uint64_t kFileSize = 20 * 1024 * 1024;

  void SetUp() override {
    UploadTestBase::SetUp();
    // Real time: the runner signs in with the time of day, which the service checks.
    Clock::setShared(nullptr);
  }

  // Starts the runner on script. Every host it may reach is this test's devservice: a host left
  // at its default would be whatever listens on loopback port 8443 (another test's service under
  // a parallel run, which may hold its answers) or a name looked up outside loopback.
  std::unique_ptr<test::LoggedProcess> startRunner(const std::string& script,
                                                   const std::string& name) {
    std::string path = scripts_.file(name + ".lumra");
    std::ofstream(path) << script;
    const std::string hostAndPort = "127.0.0.1:" + std::to_string(service_.tlsPort());
    const std::pair<const SettingKey&, std::string> hosts[] = {
        {kDiskApiBaseSetting, service_.httpsUrl("/")},
        {kUploadLookupHostSetting, hostAndPort},
        {kRegisterHostSetting, hostAndPort},
        {kLogReportURLSetting, service_.httpsUrl("/2/report/new")},
        {kYaxoMurmoOAuthURL, service_.httpsUrl("")},
        {kAnalyticsReportURLSetting, service_.httpsUrl("/app_logs")},
        {kAnalyticsFallbackReportURLSetting, service_.httpsUrl("/app_logs")},
        {kAnalyticsServiceURLSetting, service_.httpsUrl("")},
        {kAnalyticsFallbackServiceURLSetting, service_.httpsUrl("")},
        {kContactsUploadBaseSetting, service_.httpsUrl("/")},
        {kUpdateCheckURLSetting, service_.httpsUrl("/ios_client_update/")},
    };
    std::vector<std::string> args{LUMRA_RUNNER_EXECUTABLE, "--timeout", "120", "--sandbox",
                                  sandbox()};
    for (const auto& [key, value] : hosts) {
      args.push_back("--set");
      args.push_back(std::string(key.name) + "=" + value);
    }
    args.push_back("--set");
    args.push_back(std::string(DevService::kCAFileSettingName) + "=" + service_.caFile());
    args.push_back(path);
    return std::make_unique<test::LoggedProcess>(args, scripts_.file(name + ".out"));
  }
  // The runner's exit status (-1 for none); a runner still going after its own step time-outs
  // could have ended it is killed, so that the test fails with its output rather than hangs.
  static int finish(test::LoggedProcess& runner) { return runner.finish(std::chrono::minutes(5)); }
  std::string output(const std::string& name) { return readFile(scripts_.file(name + ".out")); }
  std::string sandbox() const { return scripts_.file("sandbox"); }
  std::string userFolder() const { return sandbox() + "/Documents/userdata/" + kUid; }
  std::string sqlite(const std::string& sql) {
    std::string out = scripts_.file("sql.out");
    std::string command =
        "sqlite3 '" + userFolder() + "/userdata.sqlite' \"" + sql + "\" > '" + out + "'";
    EXPECT_EQ(std::system(command.c_str()), 0);
    return readFile(out);
  }
  // The digests of the handed-over file's content.
  struct Digests {
    std::string md5;
    std::string sha1;
  };
  static Digests patternDigests() {
    CC_MD5_CTX md5;
    CC_SHA1_CTX sha1;
    CC_MD5_Init(&md5);
    CC_SHA1_Init(&sha1);
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::uint64_t offset = 0; offset < kFileSize; offset += chunk.size()) {
      ScriptedEndpoints::fillPattern(offset, std::span(chunk));
      CC_MD5_Update(&md5, chunk.data(), chunk.size());
      CC_SHA1_Update(&sha1, chunk.data(), chunk.size());
    }
    unsigned char md5Digest[CC_MD5_DIGEST_LENGTH];
    unsigned char sha1Digest[CC_SHA1_DIGEST_LENGTH];
    CC_MD5_Final(md5Digest, &md5);
    CC_SHA1_Final(sha1Digest, &sha1);
    return {LowerHex(md5Digest, sizeof md5Digest), LowerHex(sha1Digest, sizeof sha1Digest)};
  }
  // Runs a first runner that signs in and hands over the large file, and kills it once the
  // service holds back a reply as scripted.
  void runAndKillAtStall(const std::string& match, int skip) {
    service_.scriptNextReply(match, DevFault::stall(600), skip);
    std::unique_ptr<test::LoggedProcess> first = startRunner(
        "launch\nwait-for 登 录\ntype YaxoMurmo/博客/邮箱/通行证 demo@lumra.example\n"
        "type 请输入密码 demo1234\ntap 登 录\nwait gone 正在登录\nwait gone 登 录\n"
        "hand-over " +
            std::to_string(kFileSize) + " big.bin\nwait uploads\n",
        "first");
    ASSERT_TRUE(first->started());
    // Waited for while the runner goes on; one that failed a step ends by itself.
    bool stalled = first->waitWhilePrinting([&] { return service_.stalledCount() == 1; },
                                            std::chrono::seconds(120));
    first->kill();
    ASSERT_TRUE(stalled) << output("first");
    service_.releaseStalls();
  }
  // Runs the app again on the same sandbox until its uploads end; they must all be done.
  void relaunchUntilUploaded() {
    std::unique_ptr<test::LoggedProcess> second = startRunner("launch\nwait uploads\n", "second");
    ASSERT_TRUE(second->started());
    ASSERT_EQ(finish(*second), 0) << output("second");
    EXPECT_NE(output("second").find("uploads: 1 done, 0 failed"), std::string::npos)
        << output("second");
  }
  std::string sessionFile() const {
    return userFolder() + "/complex_upload_session/upload_task_1.plist";
  }
  std::string workCopy() const { return userFolder() + "/upload_tmp/1/big.bin"; }
  // After the last run: the service holds one file whose name starts with prefix, the table
  // says done, and neither the session nor the work copy is left. The file's entry.
  Value onlyFileAndNothingLeft(const std::string& prefix = "big") {
    std::vector<Value> files = serverFiles(prefix);
    EXPECT_EQ(files.size(), 1u);
    EXPECT_EQ(sqlite("select status from upload_list"), "1\n");
    EXPECT_FALSE(fs::exists(sessionFile()));
    EXPECT_FALSE(fs::exists(userFolder() + "/upload_tmp/1"));
    return files.empty() ? Value() : files[0];
  }

  // After the last run, where "big.bin" was taken by another file: the upload is the one new
  // file, "big(1).bin", and nothing of it is left.
  void expectOneNewFileBesideTheOther() {
    Value file = onlyFileAndNothingLeft("big(");
    EXPECT_EQ(file["name"].stringValue(), "big(1).bin");
    EXPECT_EQ(file["sha1"].stringValue(), patternDigests().sha1);
    EXPECT_EQ(serverFiles("big").size(), 2u);
  }

  test::TempDir scripts_;
};

TEST_F(KillAndResumeTest, AKilledLargeUploadResumesAfterTheLastStoredPart) {
  runAndKillAtStall("/storage/part/", 2);
  if (HasFatalFailure()) return;

  EXPECT_EQ(sqlite("select status from upload_list"), "0\n");
  Value session =
      NSPropertyListSerialization::propertyListWithContentsOfFile(sessionFile()).value_or(Value());
  EXPECT_EQ(session["Pointer"].uint64Value(), 2u);
  std::string key = session["UploadKey"].stringValue();

  relaunchUntilUploaded();
  if (HasFatalFailure()) return;

  EXPECT_EQ(onlyFileAndNothingLeft()["sha1"].stringValue(), patternDigests().sha1);
  std::map<std::uint64_t, int> puts = uploads_->putCounts(key);
  EXPECT_EQ(puts[0], 1) << "part 0 not sent again";
  EXPECT_EQ(puts[1], 1) << "part 1 not sent again";
  EXPECT_EQ(puts.size(), 5u);
}

// Killed after the service joined the parts but before its answer arrived: the next run asks the
// kept session's merge again, and the service answers with the file it made.
TEST_F(KillAndResumeTest, AKillBetweenTheMergeAndItsAnswerEndsWithOneFile) {
  runAndKillAtStall("/?m=file&a=big_file_upload_merge", 0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(serverFiles("big").size(), 1u) << "the service merged";
  ASSERT_TRUE(fs::exists(sessionFile()));

  relaunchUntilUploaded();
  if (HasFatalFailure()) return;
  EXPECT_EQ(onlyFileAndNothingLeft()["md5"].stringValue(), patternDigests().md5);
}

// The same with the name taken by another file: the service merged the upload as "big(1).bin".
// In the next run the kept session's merge loses its answer as well (the service answers, the
// connection closes before the answer gets through): the app asks that session's merge again,
// which the service answers with the file it made, rather than open a new session whose instant
// upload would make a second copy ("big(2).bin").
TEST_F(KillAndResumeTest, AKillBetweenTheMergeAndItsAnswerWithTheNameTakenEndsWithOneNewFile) {
  disk_->addFile(kUid, 0, "big.bin", DataFromString("another file"));
  runAndKillAtStall("/?m=file&a=big_file_upload_merge", 0);
  if (HasFatalFailure()) return;
  ASSERT_EQ(serverFiles("big(").size(), 1u) << "the service merged";
  ASSERT_TRUE(fs::exists(sessionFile()));

  service_.scriptNextReply("/?m=file&a=big_file_upload_merge", DevFault::cut(0));
  relaunchUntilUploaded();
  if (HasFatalFailure()) return;
  expectOneNewFileBesideTheOther();
}

// The next run's merge makes the file under the name the service gives it ("big(1).bin", the name
// being taken), but its answer arrives as no success: unreadable, an error, an expired sign-in.
// The app asks that session's merge again, which the service answers with the file it made,
// rather than open a new session whose instant upload would copy it once more ("big(2).bin").
struct MergeAnswer {
  const char* name;
  DiskService::Reply answer;
};
void PrintTo(const MergeAnswer& answer, std::ostream* out) { *out << answer.name; }

class KillAndResumeMergeAnswerTest : public KillAndResumeTest,
                                     public ::testing::WithParamInterface<MergeAnswer> {};

TEST_P(KillAndResumeMergeAnswerTest, AMergeAnswerThatIsNoSuccessEndsWithOneNewFile) {
  disk_->addFile(kUid, 0, "big.bin", DataFromString("another file"));
  runAndKillAtStall("/storage/part/", 2);
  if (HasFatalFailure()) return;
  ASSERT_TRUE(fs::exists(sessionFile()));

  uploads_->answerNextMergeWith(GetParam().answer);
  relaunchUntilUploaded();
  if (HasFatalFailure()) return;
  expectOneNewFileBesideTheOther();
}

INSTANTIATE_TEST_SUITE_P(
    Answers, KillAndResumeMergeAnswerTest,
    ::testing::Values(MergeAnswer{"Unreadable",
                                  {0, "", Value(), Value(Value::Array{Value("garbage")})}},
                      MergeAnswer{"ErrorCode", {31, "internal error", Value(), std::nullopt}},
                      MergeAnswer{"SignInExpired", {702, "token expired", Value(), std::nullopt}}),
    [](const ::testing::TestParamInfo<MergeAnswer>& info) { return info.param.name; });

// The disk loses the end of the work copy between the kill and the next run: the copy no longer
// holds what was handed over, so that run fails the task and sends none of it, in the kept
// session or a new one.
TEST_F(KillAndResumeTest, AWorkCopyCutBetweenRunsIsNotUploaded) {
  runAndKillAtStall("/storage/part/", 2);
  if (HasFatalFailure()) return;
  fs::resize_file(workCopy(), 7780000);

  std::unique_ptr<test::LoggedProcess> second = startRunner("launch\nwait uploads\n", "second");
  ASSERT_TRUE(second->started());
  ASSERT_EQ(finish(*second), 0) << output("second");
  EXPECT_NE(output("second").find("uploads: 0 done, 1 failed"), std::string::npos)
      << output("second");
  EXPECT_TRUE(serverFiles("big").empty());
  EXPECT_EQ(uploads_->sessionKeys().size(), 1u) << "no new session";
  EXPECT_EQ(sqlite("select status from upload_list"), "2\n");
  EXPECT_EQ(fs::file_size(workCopy()), 7780000u) << "the copy stays, for the user to decide";
}

}  // namespace
}  // namespace lumra
