#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "devservice/ScriptedEndpoints.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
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

  // Starts the runner on script.
  std::unique_ptr<test::LoggedProcess> startRunner(const std::string& script,
                                                   const std::string& name) {
    std::string path = scripts_.file(name + ".lumra");
    std::ofstream(path) << script;
    std::vector<std::string> args{
        LUMRA_RUNNER_EXECUTABLE,
        "--timeout",
        "120",
        "--sandbox",
        sandbox(),
        "--set",
        "disk.api_base=" + service_.httpsUrl("/"),
        "--set",
        "upload.lookup_host=127.0.0.1:" + std::to_string(service_.tlsPort()),
        "--set",
        std::string(DevService::kCAFileSettingName) + "=" + service_.caFile(),
        path};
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
  static std::string patternSHA1() {
    CC_SHA1_CTX context;
    CC_SHA1_Init(&context);
    std::vector<std::uint8_t> chunk(1 << 20);
    for (std::uint64_t offset = 0; offset < kFileSize; offset += chunk.size()) {
      ScriptedEndpoints::fillPattern(offset, std::span(chunk));
      CC_SHA1_Update(&context, chunk.data(), chunk.size());
    }
    unsigned char digest[CC_SHA1_DIGEST_LENGTH];
    CC_SHA1_Final(digest, &context);
    return LowerHex(digest, sizeof digest);
  }

  test::TempDir scripts_;
};

TEST_F(KillAndResumeTest, AKilledLargeUploadResumesAfterTheLastStoredPart) {
  service_.scriptNextReply("/storage/part/", DevFault::stall(600), 2);
  std::unique_ptr<test::LoggedProcess> first = startRunner(
      "launch\nwait-for 登 录\ntype YaxoMurmo/博客/邮箱/通行证 demo@lumra.example\n"
      "type 请输入密码 demo1234\ntap 登 录\nwait gone 正在登录\nwait gone 登 录\n"
      "hand-over " +
          std::to_string(kFileSize) + " big.bin\nwait uploads\n",
      "first");
  ASSERT_TRUE(first->started());
  // A runner that failed a step ends by itself: no reason to wait for the stall then.
  bool stalled =
      service_.waitUntil([&] { return service_.stalledCount() == 1 || first->ended(); }, 120) &&
      service_.stalledCount() == 1;
  first->kill();
  ASSERT_TRUE(stalled) << output("first");
  service_.releaseStalls();

  EXPECT_EQ(sqlite("select status from upload_list"), "0\n");
  std::string sessionFile = userFolder() + "/complex_upload_session/upload_task_1.plist";
  Value session =
      NSPropertyListSerialization::propertyListWithContentsOfFile(sessionFile).value_or(Value());
  EXPECT_EQ(session["Pointer"].uint64Value(), 2u);
  std::string key = session["UploadKey"].stringValue();

  std::unique_ptr<test::LoggedProcess> second = startRunner("launch\nwait uploads\n", "second");
  ASSERT_TRUE(second->started());
  ASSERT_EQ(finish(*second), 0) << output("second");
  EXPECT_NE(output("second").find("uploads: 1 done, 0 failed"), std::string::npos)
      << output("second");

  std::vector<Value> files = serverFiles("big");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["sha1"].stringValue(), patternSHA1());
  std::map<std::uint64_t, int> puts = uploads_->putCounts(key);
  EXPECT_EQ(puts[0], 1) << "part 0 not sent again";
  EXPECT_EQ(puts[1], 1) << "part 1 not sent again";
  EXPECT_EQ(puts.size(), 5u);
  EXPECT_EQ(sqlite("select status from upload_list"), "1\n");
  EXPECT_FALSE(fs::exists(sessionFile));
  EXPECT_FALSE(fs::exists(userFolder() + "/upload_tmp/1"));
}

}  // namespace
}  // namespace lumra
