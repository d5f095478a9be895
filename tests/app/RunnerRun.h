#pragma once

#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>

#include "analytics/MobClickInternal.h"
#include "core/CLogReport.h"
#include "core/LumraUtil.h"
#include "core/YaxoMurmo/YaxoMurmoRequest.h"
#include "devservice/DevService.h"
#include "tests/support/TempSandbox.h"

namespace lumra::test {

// What one run of the built runner printed, and its exit code (-1 when it did not exit).
struct RunnerOutput {
  int code = -1;
  std::string out, err;
};

inline std::string RunnerFileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream text;
  text << file.rdbuf();
  return text.str();
}

// Runs the built runner with `arguments` on `script`, which is written into `dir` with what the
// run prints beside it.
inline RunnerOutput RunRunner(const TempDir& dir, const std::string& script,
                              const std::string& arguments) {
  { std::ofstream(dir.file("script.lumra")) << script; }
  // A step's wait bounds only a broken run: on a busy machine under the sanitizers a screen may
  // take many times its usual second to show.
  const std::string command = std::string(LUMRA_RUNNER_EXECUTABLE) + " --timeout 120 " + arguments +
                              " " + dir.file("script.lumra") + " >" + dir.file("out") + " 2>" +
                              dir.file("err");
  const int status = std::system(command.c_str());
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, RunnerFileText(dir.file("out")),
          RunnerFileText(dir.file("err"))};
}

// A user's sign-in on the sign-in screen, once it shows, up to the shell it leaves in view.
inline constexpr const char* kRunnerSignIn =
    "type YaxoMurmo/博客/邮箱/通行证 demo@lumra.example\n"
    "type 请输入密码 demo1234\n"
    "tap 登 录\n"
    "wait gone 正在登录\n"
    "wait gone 登 录\n";

// The runner's arguments that point every service the app talks to at `service`.
inline std::string RunnerServiceArguments(const DevService& service) {
  std::string arguments;
  for (const auto& [name, value] :
       {std::pair{kDiskApiBaseSetting.name, service.httpsUrl("/")},
        std::pair{kLogReportURLSetting.name, service.httpsUrl("/2/report/new")},
        std::pair{kYaxoMurmoOAuthURL.name, service.httpsUrl("")},
        std::pair{kAnalyticsReportURLSetting.name, service.httpsUrl("/app_logs")},
        std::pair{kAnalyticsFallbackReportURLSetting.name, service.httpsUrl("/app_logs")},
        std::pair{DevService::kCAFileSettingName, service.caFile()}}) {
    arguments += std::string(" --set ") + name + "=" + value;
  }
  return arguments;
}

}  // namespace lumra::test
