#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Runs the built runner on a script against its own in-process devservice, in a fresh temporary
// sandbox, and keeps what it printed.
class RunnerProgramTest : public ::testing::Test {
 protected:
  int run(const std::string& script, const std::string& arguments = "") {
    { std::ofstream(dir.file("script.lumra")) << script; }
    std::string command = std::string(LUMRA_RUNNER_EXECUTABLE) + " --timeout 15 " + arguments +
                          " " + dir.file("script.lumra") + " >" + dir.file("out") + " 2>" +
                          dir.file("err");
    int status = std::system(command.c_str());
    out = slurp("out");
    err = slurp("err");
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  std::string slurp(const std::string& name) const {
    std::ifstream file(dir.file(name));
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
  }

  test::TempDir dir;
  std::string out, err;
};

TEST_F(RunnerProgramTest, LaunchesTheAppPlaysTheStepsAndPrintsEveryDump) {
  ASSERT_EQ(run("wait-for 我的Lumra\ntab 4\nwait-for More\ndump\n"), 0) << err;
  EXPECT_NE(err.find("serving the hosts at https://127.0.0.1:"), std::string::npos) << err;
  EXPECT_NE(out.find("--- line 4: dump ---\n== key window ==\nUIWindow (0,0,320,480)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("UITabBar (0,411,320,49) \"我的Lumra\""), std::string::npos) << out;
}

TEST_F(RunnerProgramTest, TheDemoSignsInWalksTheTabsAndListsTheRootFolder) {
  std::ifstream demo(LUMRA_DEMO_SCRIPT);
  std::stringstream script;
  script << demo.rdbuf();
  ASSERT_EQ(run(script.str()), 0) << err;
  std::size_t signInScreen = out.find("\"登 录\"");
  std::size_t listing = out.find(", 6 entries ---\n  [folder] Photos\n  [folder] Documents\n"
                                 "  [folder] Music\n  Welcome.txt  ");
  ASSERT_NE(signInScreen, std::string::npos) << out;
  ASSERT_NE(listing, std::string::npos) << out;
  EXPECT_NE(out.find("uploads: 2 done, 0 failed\n"), std::string::npos) << out;
  EXPECT_NE(out.find("  demo-small.bin  292.97 KB\n  demo-large.bin  8.58 MB\n", listing),
            std::string::npos)
      << out;
  EXPECT_LT(signInScreen, listing);
  EXPECT_NE(out.find("UITabBar"), std::string::npos) << out;
}

TEST_F(RunnerProgramTest, StopsAtTheFirstFailingStepWithItsLine) {
  EXPECT_EQ(run("dump\nwait-for No such text\ndump\n", "--device tablet --timeout 0.2"), 1);
  EXPECT_NE(err.find("script.lumra:2: wait-for No such text\n  failed: nothing on screen shows "
                     "\"No such text\" (waited 0.2 s)"),
            std::string::npos)
      << err;
  EXPECT_NE(out.find("UIWindow (0,0,768,1024)"), std::string::npos) << out;
  EXPECT_EQ(out.find("--- line 3"), std::string::npos) << out;
}

TEST_F(RunnerProgramTest, RefusesABadScriptBeforeLaunching) {
  EXPECT_EQ(run("dump\ntab one\n"), 2);
  EXPECT_NE(err.find("script.lumra: line 2: tab expects a tab number, got \"one\""),
            std::string::npos)
      << err;
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace lumra
