#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "devservice/DevService.h"
#include "tests/app/RunnerRun.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

// Two runs of the built runner on one sandbox, against one devservice of the test's own, with
// the reply cache damaged between them as a disk or a crash damages it.
class LaunchUnderDamageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Error error;
    ASSERT_TRUE(service_.start(&error)) << error.localizedDescription();
    arguments_ = "--sandbox " + sandbox() + test::RunnerServiceArguments(service_);
  }

  std::string sandbox() const { return dir_.file("sandbox"); }
  std::string cache() const { return sandbox() + "/Library/LevelDB_Caches"; }

  int run(const std::string& script) {
    test::RunnerOutput run = test::RunRunner(dir_, script, arguments_);
    out = std::move(run.out);
    err = std::move(run.err);
    return run.code;
  }

  // Signs in and lists the root folder, which the reply cache keeps.
  void signInAndList() {
    ASSERT_EQ(run("wait-for 登 录\n"
                  "type YaxoMurmo/博客/邮箱/通行证 demo@lumra.example\n"
                  "type 请输入密码 demo1234\n"
                  "tap 登 录\n"
                  "wait gone 登 录\n"
                  "wait-for Documents\n"),
              0)
        << err;
  }

  // A launch that lists again: opening the cache writes what its log holds into a table.
  void launchAndList() { ASSERT_EQ(run("wait-for Documents\n"), 0) << err; }

  DevService service_;
  test::TempDir dir_;
  std::string arguments_;
  std::string out, err;
};

TEST_F(LaunchUnderDamageTest, AZeroedPageOfTheReplyCacheStillStartsAndLists) {
  signInAndList();
  launchAndList();
  // The first 4 KiB page of every table: the blocks the root listing is read from. Read
  // unchecked, leveldb parsed them and aborted every launch.
  int zeroed = 0;
  for (const auto& entry : fs::directory_iterator(cache())) {
    if (entry.path().extension() != ".ldb") continue;
    const auto page = std::min<std::uintmax_t>(4096, entry.file_size() / 2);
    std::fstream file(entry.path(), std::ios::in | std::ios::out | std::ios::binary);
    file.write(std::string(page, '\0').data(), static_cast<std::streamsize>(page));
    ASSERT_TRUE(file.good());
    ++zeroed;
  }
  ASSERT_GT(zeroed, 0);

  ASSERT_EQ(run("wait-for Documents\ndump\n"), 0) << err;
  EXPECT_NE(out.find("\"Documents\""), std::string::npos) << out;
  EXPECT_TRUE(fs::is_directory(cache() + ".kept"));
}

TEST_F(LaunchUnderDamageTest, ACacheThatCannotOpenKeepsThePasscodeLock) {
  signInAndList();
  // The passcode set as a person sets it: the More tab, the lock's row, its switch, the digits
  // twice.
  ASSERT_EQ(run("wait-for Documents\n"
                "tab 4\n"
                "select 密码锁\n"
                "wait-for 修改密码\n"
                "tap-nth 1 UISwitch\n"
                "wait-for 设置密码\n"
                "type 12 4738\n"
                "wait-for 请再次输入新密码\n"
                "wait 1\n"
                "type 12 4738\n"
                "wait gone 设置密码\n"),
            0)
      << err << out;
  const std::vector<std::pair<const char*, std::function<void()>>> damages = {
      {"CURRENT names a missing manifest",
       [&] { std::ofstream(cache() + "/CURRENT", std::ios::trunc) << "MANIFEST-999999\n"; }},
      {"a file in the cache's place",
       [&] {
         fs::remove_all(cache());
         std::ofstream(cache()) << "not a database";
       }},
  };
  for (const auto& [damage, apply] : damages) {
    SCOPED_TRACE(damage);
    apply();
    ASSERT_EQ(run("wait-for 解锁\n"
                  "wait 1\n"
                  "type 12 4738\n"
                  "wait gone 解锁\n"
                  "wait-for Documents\n"),
              0)
        << err << out;
  }
}

}  // namespace
}  // namespace lumra
