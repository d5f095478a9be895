#pragma once

#include <string>
#include <string_view>

namespace lumra {

// One configurable value: server hosts and schemes, application keys and secrets, the trusted CA
// file, device facts. Each module declares its own keys next to the code that reads them, with
// the original value as the default:
//   inline constexpr SettingKey kLogReportHost{"log_report.host", "https://...", false};
struct SettingKey {
  const char* name;
  const char* defaultValue;
  // Secrets are never printed: describe() masks them.
  bool secret = false;
};

// Where values come from, strongest first:
//   1. overrides set in code (the runner's command line, tests);
//   2. the environment: LUMRA_ followed by the name in upper case with "." and "-" as "_"
//      (disk.api_host -> LUMRA_DISK_API_HOST);
//   3. the file "lumra.conf" in the sandbox's Library folder: "name = value" lines, "#" comments;
//   4. the key's default.
class Settings {
 public:
  static std::string value(const SettingKey& key);
  static bool boolValue(const SettingKey& key);  // "1", "true", "yes", "on" are true
  static long long intValue(const SettingKey& key);

  static void setOverride(std::string_view name, std::string value);
  static void clearOverride(std::string_view name);
  static void clearOverrides();
  // Drops what was read from the file and the environment, so the next read sees the current
  // sandbox's file and the environment as it stands then.
  static void reload();

  // "name = value" for diagnostics, with a secret's value shown as "<hidden>".
  static std::string describe(const SettingKey& key);
  // The environment variable that overrides a key.
  static std::string environmentName(std::string_view name);
};

}  // namespace lumra
