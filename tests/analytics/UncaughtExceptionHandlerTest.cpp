/*
 * Tests crash capture by running this same test binary again as a child that starts the agent and
 * crashes in a chosen way. The parent then reads the crash record the child wrote into the shared
 * sandbox and checks that the next start reports it once, as an error. The fixture runs a
 * DevService with the analytics endpoints and points both report URLs at it. restartAndReport
 * starts the agent, posts the did-become-active notification, waits for the agent to go idle and
 * returns what the service received. Other tests write records by hand to check that another
 * version's record is dropped, that a record outlasts failed uploads, and that turning reports off
 * before start installs nothing.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "analytics/MobClick.h"
#include "analytics/MobClickInternal.h"
#include "analytics/UMANUtil.h"
#include "analytics/UncaughtExceptionHandler.h"
#include "devservice/AnalyticsEndpoints.h"
#include "devservice/DevService.h"
#include "foundation/Hardware.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSUserDefaults.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIApplication.h"
#include "tests/support/TempSandbox.h"

extern char** environ;

namespace lumra {
namespace {

// Passed from parent to child: the crash mode to act out, and the sandbox home the child must
// write its record into.
constexpr const char* kChildMode = "LUMRA_CRASH_CHILD";
constexpr const char* kChildHome = "LUMRA_CRASH_HOME";

// Recursion that no compiler turns into a loop: each frame keeps a page of its own.
int crashOverflowStack(int depth) {
  volatile char frame[4096];
  frame[depth % sizeof frame] = static_cast<char>(depth);
  if (depth > 1'000'000'000) return 0;
  // Adding the frame's byte after the call keeps the call out of tail position, so every level
  // keeps its 4 KiB; the depth bound only gives the function a way to return.
  return crashOverflowStack(depth + 1) + frame[depth % sizeof frame];
}

// The crashing child: this test binary run again with only this test, which starts the agent in
// the parent's sandbox and crashes as asked.
TEST(UncaughtExceptionHandlerChild, CrashesAsAsked) {
  const char* mode = std::getenv(kChildMode);
  // In an ordinary test run the variable is unset, so this test does nothing.
  if (!mode) GTEST_SKIP() << "runs only as the crashing child of the crash tests";
  // The home is set before start so the child's crash file path is the one the parent reads.
  NSSetHomeDirectory(std::getenv(kChildHome));
  MobClick::startWithAppkey("key");
  const std::string what = mode;
  if (what == "abort") std::abort();
  if (what == "overflow") crashOverflowStack(0);
  if (what == "exception") {
    // An exception leaving a thread's function calls std::terminate, which aborts; hence SIGABRT
    // with the exception's own reason.
    std::thread([] { throw std::runtime_error("boom on a worker"); }).join();
  }
  if (what == "segv") {
    // Others allocate while a worker faults: the handler must not need the allocator.
    std::atomic<bool> stop{false};
    std::vector<std::thread> allocators;
    for (int i = 0; i < 3; ++i) {
      allocators.emplace_back([&stop] {
        // The loop is bounded and checks stop, so the threads end and can be joined if no fault
        // happens.
        for (long n = 0; n < 100'000'000 && !stop; ++n) {
          auto block = std::make_unique<char[]>(64 + n % 512);
          block[0] = 1;
        }
      });
    }
    // A page nobody may touch: a real fault, not one the sanitizers step in for.
    void* page = mmap(nullptr, 4096, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    // Writing to the PROT_NONE page raises SIGSEGV on this worker thread.
    std::thread([page] { *static_cast<volatile int*>(page) = 1; }).join();
    stop = true;
    for (auto& t : allocators) t.join();
  }
  // Reached only when nothing crashed; the parent then sees a normal exit and fails its
  // WIFSIGNALED check.
  FAIL() << "did not crash: " << what;
}

// Runs the child in `home`; its wait status, or -1 when it did not end within 60 s.
int runCrashingChild(const std::string& mode, const std::string& home) {
  std::vector<std::string> env;
  for (char** e = environ; *e; ++e) {
    // Any inherited ASAN_OPTIONS is dropped so that only the one added below reaches the child.
    if (std::strncmp(*e, "ASAN_OPTIONS=", 13) != 0) env.emplace_back(*e);
  }
  env.push_back(std::string(kChildMode) + "=" + mode);
  env.push_back(std::string(kChildHome) + "=" + home);
  // The sanitizer leaves the fatal signals to the application's handler.
  env.push_back(
      "ASAN_OPTIONS=handle_segv=0:handle_abort=0:handle_sigbus=0:handle_sigfpe=0:handle_sigill=0:"
      "detect_stack_use_after_return=0");
  std::vector<char*> envp;
  // envp points into the strings of env, which must stay alive until posix_spawn has returned.
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  // /proc/self/exe names the running binary on Linux, so the child is this same test program.
  std::string self = std::filesystem::read_symlink("/proc/self/exe");
  std::string filter = "--gtest_filter=UncaughtExceptionHandlerChild.CrashesAsAsked";
  char* argv[] = {self.data(), filter.data(), nullptr};
  // The child's own test output would only interleave with the parent's.
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  // Only stdout goes to /dev/null; the child's stderr still reaches the parent's.
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
  pid_t pid = 0;
  const int spawned = posix_spawn(&pid, self.c_str(), &actions, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) return -1;
  // A pidfd becomes readable when the child exits. After a timeout the child is killed so the
  // waitpid below returns; if pidfd_open fails, waitpid blocks until the child ends.
  int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    struct pollfd ready {
      pidfd, POLLIN, 0
    };
    if (poll(&ready, 1, 60'000) != 1) ::kill(pid, SIGKILL);
    ::close(pidfd);
  }
  int status = 0;
  // waitpid also reaps the child; on error it returns -1.
  if (waitpid(pid, &status, 0) != pid) return -1;
  return status;
}

// Reads the whole file into a string; a file that cannot be opened gives "".
std::string slurp(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

class UncaughtExceptionHandlerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    MobClick::resetForTesting();
    // The analytics module is added before the service starts; both report URLs then point at its
    // /app_logs.
    service.addModule(analytics);
    Error error;
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    service.setTrustedCAOverride();
    Settings::setOverride(kAnalyticsReportURLSetting.name, service.httpsUrl("/app_logs"));
    Settings::setOverride(kAnalyticsFallbackReportURLSetting.name, service.httpsUrl("/app_logs"));
    Settings::setOverride(kDeviceModelIdentifier.name, "x86_64");
  }
  void TearDown() override {
    MobClick::resetForTesting();
    Settings::clearOverrides();
    NSUserDefaults::resetStandardUserDefaults();
  }
  static bool appCrashed() {
    // The agent's state is shared with its worker, so it is read under the agent's own lock.
    std::lock_guard lock(MobClickInternal::lock());
    return MobClickInternal::state().appCrashed;
  }
  // Starts the agent again in the crashed child's sandbox and activates it once.
  std::vector<AnalyticsEndpoints::Report> restartAndReport() {
    MobClick::startWithAppkey("key");
    NSNotificationCenter::defaultCenter().postNotificationName(
        UIApplicationDidBecomeActiveNotification, &UIApplication::sharedApplication());
    // Waits until the upload that activation starts has finished before the reports are read.
    MobClickInternal::waitUntilIdle();
    return analytics->reports();
  }

  test::TempSandbox sandbox;
  std::shared_ptr<AnalyticsEndpoints> analytics = std::make_shared<AnalyticsEndpoints>();
  DevService service;
};

TEST_F(UncaughtExceptionHandlerTest, ACrashIsRecordedAndTheNextStartReportsIt) {
  struct Case {
    const char* mode;
    int signal;
    std::string reason;
  } cases[] = {
      {"segv", SIGSEGV, "Application received signal SIGSEGV"},
      // The handler runs on the alternate stack: the overflowed one has no room left.
      {"overflow", SIGSEGV, "Application received signal SIGSEGV"},
      {"abort", SIGABRT, "Application received signal SIGABRT"},
      {"exception", SIGABRT, "Uncaught exception: boom on a worker"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // Each child runs after a reset, so the restart below adopts that child's fresh record.
    MobClick::resetForTesting();
    const int status = runCrashingChild(c.mode, NSHomeDirectory());
    ASSERT_NE(status, -1);
    // A child that exits normally, for example through the FAIL at the end of its test, fails
    // here.
    ASSERT_TRUE(WIFSIGNALED(status)) << status;
    EXPECT_EQ(WTERMSIG(status), c.signal);
    const std::string record = slurp(UncaughtExceptionHandler::crashFilePath());
    // Per the record layout used below: version, session, timestamp, the reason, then a line of
    // addresses starting "(0x", then frames.
    EXPECT_NE(record.find("\n" + c.reason + "\n(0x"), std::string::npos) << record;

    // The service keeps every report across cases, so exactly one new report must arrive.
    const std::size_t before = analytics->reports().size();
    std::vector<AnalyticsEndpoints::Report> reports = restartAndReport();
    ASSERT_EQ(reports.size(), before + 1);
    const Value& errors = reports.back().body["error"];
    ASSERT_TRUE(errors.isArray());
    ASSERT_EQ(errors.array()->size(), 1u);
    const std::string context = errors[0]["context"].stringValue();
    // The context starts at the reason: the version, session and timestamp lines are not part of
    // it.
    EXPECT_TRUE(context.starts_with(c.reason + "\n(0x")) << context;
    EXPECT_EQ(errors[0]["message_type"], Value("error"));
    // The record is adopted once: the file now belongs to this run, empty.
    EXPECT_EQ(slurp(UncaughtExceptionHandler::crashFilePath()), "");
    EXPECT_TRUE(appCrashed());
  }
}

TEST_F(UncaughtExceptionHandlerTest, ARecordOfAnotherVersionIsDropped) {
  const std::string path = UncaughtExceptionHandler::crashFilePath();
  // Nothing has started yet, so the record's folder may not exist.
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The first line's version differs from the app's, which is what gets the record dropped.
  std::ofstream(path) << "0.9-old\nSESSION\n1800000000\nApplication received signal SIGSEGV\n"
                         "(0x1)\nframe\n";
  std::vector<AnalyticsEndpoints::Report> reports = restartAndReport();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_FALSE(reports[0].body.contains("error"));
  // The last run crashed all the same.
  EXPECT_TRUE(appCrashed());
  EXPECT_EQ(UncaughtExceptionHandler::signalName(SIGSEGV), "SIGSEGV");
  // A signal without a name comes out as SIG and its number; SIGPIPE is 13 on Linux.
  EXPECT_EQ(UncaughtExceptionHandler::signalName(SIGPIPE), "SIG13");
}

TEST_F(UncaughtExceptionHandlerTest, ACrashRecordWaitsThroughReportsThatFail) {
  const std::string path = UncaughtExceptionHandler::crashFilePath();
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  // The record carries the app's current version, so it is accepted.
  std::ofstream(path)
      << UMANUtil::appVersionString()
      << "\nSESSION\n1800000000\nApplication received signal SIGBUS\n(0x1)\nframe\n";
  // The service is down for two sessions: the record goes to the pending file and back twice.
  Settings::setOverride(kAnalyticsReportURLSetting.name, "https://127.0.0.1:1/app_logs");
  Settings::setOverride(kAnalyticsFallbackReportURLSetting.name, "https://127.0.0.1:1/app_logs");
  MobClick::startWithAppkey("key");
  // Each session activates and resigns, and each activation's upload fails.
  for (int session = 0; session < 2; ++session) {
    for (const char* note :
         {UIApplicationDidBecomeActiveNotification, UIApplicationWillResignActiveNotification}) {
      NSNotificationCenter::defaultCenter().postNotificationName(
          note, &UIApplication::sharedApplication());
      MobClickInternal::waitUntilIdle();
    }
  }
  // Only the main URL is restored; the fallback stays unreachable.
  Settings::setOverride(kAnalyticsReportURLSetting.name, service.httpsUrl("/app_logs"));
  std::vector<AnalyticsEndpoints::Report> reports = restartAndReport();
  ASSERT_EQ(reports.size(), 1u);
  const Value& errors = reports[0].body["error"];
  ASSERT_TRUE(errors.isArray());
  ASSERT_EQ(errors.array()->size(), 1u);
  // The context is the record without its first three lines.
  EXPECT_EQ(errors[0]["context"], Value("Application received signal SIGBUS\n(0x1)\nframe\n"));
  // One launch record per activation: the two failed sessions and the restart, all kept until
  // delivered.
  EXPECT_EQ(reports[0].body["launch"].array()->size(), 3u);
}

TEST_F(UncaughtExceptionHandlerTest, TurnedOffBeforeStartNothingIsInstalled) {
  struct sigaction before {};
  // The handler installed before the agent starts, for comparison after it.
  sigaction(SIGSEGV, nullptr, &before);
  MobClick::setCrashReportEnabled(false);
  MobClick::startWithAppkey("key");
  struct sigaction after {};
  sigaction(SIGSEGV, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  // Turned off, the agent also creates no crash file.
  EXPECT_FALSE(std::filesystem::exists(UncaughtExceptionHandler::crashFilePath()));
}

}  // namespace
}  // namespace lumra
