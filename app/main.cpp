// lumra: the headless device. It launches the app in a sandbox folder on a phone or a tablet and
// plays a script of driver steps on it (see app/RunnerScript.h), printing every dumped screen.
// Unless the hosts are configured (disk.api_base set on the command line, in the environment or
// in the sandbox's Library/lumra.conf), it serves them itself from the devservice on loopback.
//
//   lumra [--device phone|tablet] [--sandbox DIR] [--set NAME=VALUE]... [--timeout SECONDS]
//         [SCRIPT | -]
//
// Exit status: 0 when every step passed, 1 when a step failed, 2 for a bad command line or
// script, or when the device could not be set up.
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#if defined(__SANITIZE_ADDRESS__)
#define LUMRA_LEAK_CHECK 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMRA_LEAK_CHECK 1
#endif
#endif
#ifdef LUMRA_LEAK_CHECK
#include <sanitizer/lsan_interface.h>
#endif

#include "analytics/MobClickInternal.h"
#include "analytics/installAnalytics.h"
#include "app/DemoPhotoLibrary.h"
#include "app/KnownSettings.h"
#include "app/Runner.h"
#include "app/RunnerScript.h"
#include "browser/BrowserInstall.h"
#include "core/AppDelegate.h"
#include "core/CLogReport.h"
#include "core/LumraReport.h"
#include "core/LumraUtil.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "core/YaxoMurmo/YaxoMurmoRequest.h"
#include "devservice/DevService.h"
#include "photoviewer/PhotoViewerInstall.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/PlatformInit.h"
#include "platform/Foundation/Settings.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImagePickerController.h"
#include "platform/UIKit/UIScreen.h"
#include "settings/AddressBookViewController.h"
#include "settings/SettingsInstall.h"
#include "settings/UpdateCheck.h"
#include "share/ShareInstall.h"
#include "upload/ComplexUpload.h"
#include "upload/UploadInstall.h"
#include "wifi/WifiInstall.h"

namespace {

using namespace lumra;

constexpr const char* kUsage =
    "usage: lumra [--device phone|tablet] [--sandbox DIR] [--set NAME=VALUE]...\n"
    "             [--timeout SECONDS] [SCRIPT | -]\n"
    "Launches the app headless and plays the script (standard input when absent or \"-\").\n";

constexpr int kStepFailed = 1;
constexpr int kBadSetup = 2;

struct CommandLine {
  bool tablet = false;
  std::string sandbox;
  std::string script = "-";
  TimeInterval timeout = 10;
};

bool ParseCommandLine(int argc, char** argv, CommandLine& line, std::string& error) {
  bool scriptGiven = false;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    auto value = [&](std::string& out) {
      if (i + 1 >= argc) {
        error = arg + " needs a value";
        return false;
      }
      out = argv[++i];
      return true;
    };
    std::string text;
    if (arg == "--device") {
      if (!value(text)) return false;
      if (text != "phone" && text != "tablet") {
        error = "--device is phone or tablet, not \"" + text + "\"";
        return false;
      }
      line.tablet = text == "tablet";
    } else if (arg == "--sandbox") {
      if (!value(line.sandbox)) return false;
    } else if (arg == "--set") {
      if (!value(text)) return false;
      std::size_t equals = text.find('=');
      if (equals == 0 || equals == std::string::npos) {
        error = "--set takes NAME=VALUE, not \"" + text + "\"";
        return false;
      }
      const std::string name = text.substr(0, equals);
      if (!IsKnownSetting(name)) {
        error = "--set knows no setting \"" + name + "\"; the settings are:";
        for (const SettingKey& key : KnownSettings()) error += std::string("\n  ") + key.name;
        return false;
      }
      Settings::setOverride(name, text.substr(equals + 1));
    } else if (arg == "--timeout") {
      if (!value(text)) return false;
      char* end = nullptr;
      line.timeout = std::strtod(text.c_str(), &end);
      if (text.empty() || *end != '\0' || !std::isfinite(line.timeout) || line.timeout <= 0) {
        error = "--timeout takes a number of seconds, not \"" + text + "\"";
        return false;
      }
    } else if (arg == "--help" || arg == "-h") {
      error.clear();
      return false;
    } else if ((arg.size() > 1 && arg[0] == '-') || scriptGiven) {
      error = "unexpected argument \"" + arg + "\"";
      return false;
    } else {
      line.script = arg;
      scriptGiven = true;
    }
  }
  return true;
}

// Reads the script whole; false with the system's reason when it cannot (a folder, no such file,
// no permission).
bool ReadScript(const std::string& name, std::string& text, std::string& reason) {
  std::FILE* file = name == "-" ? stdin : std::fopen(name.c_str(), "rb");
  if (!file) {
    reason = std::strerror(errno);
    return false;
  }
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0) text.append(buffer, n);
  const bool failed = std::ferror(file) != 0;
  if (failed) reason = std::strerror(errno);
  if (file != stdin) std::fclose(file);
  return !failed;
}

// The sandbox folder: the one given (made when missing), else a fresh temporary one that goes
// when the run ends.
class Sandbox {
 public:
  bool open(const std::string& given, std::string& error) {
    std::error_code ec;
    if (!given.empty()) {
      std::filesystem::create_directories(given, ec);
      if (ec) {
        error = "cannot make the sandbox folder " + given + ": " + ec.message();
        return false;
      }
      path_ = std::filesystem::absolute(given, ec).string();
    } else {
      std::string pattern =
          (std::filesystem::temp_directory_path(ec) / "lumra-sandbox-XXXXXX").string();
      if (ec || !mkdtemp(pattern.data())) {
        error = "cannot make a temporary sandbox folder: " + std::string(std::strerror(errno));
        return false;
      }
      path_ = temporary_ = pattern;
    }
    NSSetHomeDirectory(path_);
    // The sandbox's own settings file is read from now on.
    Settings::reload();
    return true;
  }
  ~Sandbox() {
    std::error_code ec;
    if (!temporary_.empty()) std::filesystem::remove_all(temporary_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
  std::string temporary_;
};

void ConfigureDevice(bool tablet) {
  // The device has a camera (the platform's stand-in) unless configured otherwise.
  if (Settings::value(kCameraAvailableSetting) == kCameraAvailableSetting.defaultValue) {
    Settings::setOverride(kCameraAvailableSetting.name, "1");
  }
  if (!tablet) return;  // the device starts as a phone
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  UIDevice::currentDevice().setModel("iPad");
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
  UIScreen::mainScreen()->setScale(1);
}

// Points every host the app talks to at `service`, except those configured otherwise, and
// makes the HTTP client trust the service's CA.
void UseDevService(const DevService& service) {
  struct Host {
    const SettingKey& key;
    std::string url;
  };
  const Host hosts[] = {
      {kDiskApiBaseSetting, service.httpsUrl("/")},
      {kLogReportURLSetting, service.httpsUrl("/2/report/new")},
      {kYaxoMurmoOAuthURL, service.httpsUrl("")},
      {kUploadLookupHostSetting, "127.0.0.1:" + std::to_string(service.tlsPort())},
      {kAnalyticsReportURLSetting, service.httpsUrl("/app_logs")},
      {kAnalyticsFallbackReportURLSetting, service.httpsUrl("/app_logs")},
      {kContactsUploadBaseSetting, service.httpsUrl("/")},
      {kUpdateCheckURLSetting, service.httpsUrl("/ios_client_update/")},
  };
  for (const Host& host : hosts) {
    if (Settings::value(host.key) == host.key.defaultValue) {
      Settings::setOverride(host.key.name, host.url);
    }
  }
  service.setTrustedCAOverride();
}

// Everything the device does, up to the script's verdict.
int RunDevice(int argc, char** argv) {
  PlatformInit();
  CommandLine line;
  std::string error;
  if (!ParseCommandLine(argc, argv, line, error)) {
    if (!error.empty()) std::cerr << "lumra: " << error << "\n";
    std::cerr << kUsage;
    return error.empty() ? 0 : kBadSetup;
  }

  std::string text;
  const std::string scriptName = line.script == "-" ? "<stdin>" : line.script;
  if (std::string reason; !ReadScript(line.script, text, reason)) {
    std::cerr << "lumra: cannot read the script " << scriptName << ": " << reason << "\n";
    return kBadSetup;
  }
  std::vector<std::string> errors;
  std::vector<RunnerScript::Step> steps = RunnerScript::parse(text, &errors);
  if (!errors.empty()) {
    for (const std::string& message : errors) std::cerr << scriptName << ": " << message << "\n";
    return kBadSetup;
  }
  if (steps.empty() || steps.front().kind != RunnerScript::Kind::Launch) {
    RunnerScript::Step launch;
    launch.kind = RunnerScript::Kind::Launch;
    launch.source = "(launch)";
    steps.insert(steps.begin(), launch);
  }

  Sandbox sandbox;
  if (!sandbox.open(line.sandbox, error)) {
    std::cerr << "lumra: " << error << "\n";
    return kBadSetup;
  }
  ConfigureDevice(line.tablet);
  if (!MakeDemoPhotoLibrary(&error)) {
    std::cerr << "lumra: " << error << "\n";
    return kBadSetup;
  }

  std::unique_ptr<DevService> service;
  std::shared_ptr<AnalyticsEndpoints> analyticsReports;
  if (Settings::value(kDiskApiBaseSetting) == kDiskApiBaseSetting.defaultValue) {
    service = std::make_unique<DevService>();
    analyticsReports = std::make_shared<AnalyticsEndpoints>();
    service->addModule(analyticsReports);
    Error startError;
    if (!service->start(&startError)) {
      std::cerr << "lumra: the devservice did not start: " << startError.localizedDescription()
                << "\n";
      return kBadSetup;
    }
    UseDevService(*service);
    std::cerr << "lumra: serving the hosts at " << service->httpsUrl("/") << "\n";
  }
  std::cerr << "lumra: a " << (line.tablet ? "tablet" : "phone") << " with its sandbox in "
            << sandbox.path() << "\n";

  installUpload(ShellServices::shared());
  installAnalytics(ShellServices::shared());
  installBrowser(ShellServices::shared());
  installPhotoViewer(ShellServices::shared());
  installShare(ShellServices::shared());
  installSettings(ShellServices::shared());
  installWifi(ShellServices::shared());
  // The help guide would cover the screens the script drives after the first sign-in, so the
  // runner starts with the guide seen.
  Static::alwaysHiddenGuide();
  UIApplication::sharedApplication().delegate = &AppDelegate::sharedAppDelegate();
  Runner runner(std::cout, std::cerr, line.timeout);
  runner.setAnalyticsReports(analyticsReports);
  runner.setDevService(service.get());
  bool passed = runner.run(steps, scriptName);
  std::cout.flush();

  Runner::settle();
  // The agent's uploads and saves finish before the devservice and the sandbox go.
  MobClickInternal::waitUntilIdle();
  UIApplication::sharedApplication().delegate = nullptr;
  LumraReport::waitUntilAllWritten();
  return passed ? 0 : kStepFailed;
}

}  // namespace

int main(int argc, char** argv) {
  const int status = RunDevice(argc, argv);
  // A phone ends an app without running its static destructors, and so does this device: threads
  // the app leaves working (a listing being adapted, a cache write, a request in flight) never
  // meet a destroyed process-wide object. The leak check the sanitizers would run at exit runs
  // here instead.
  std::cout.flush();
  std::cerr.flush();
#ifdef LUMRA_LEAK_CHECK
  __lsan_do_leak_check();
#endif
  std::_Exit(status);
}
