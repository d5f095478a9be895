/*
 * Resolves named settings from overrides, LUMRA_ environment variables, a lumra.conf file in the
 * current home directory and the key's default, in that order, behind one mutex. All of this lives
 * in a process-wide SettingsState that is never destroyed. The environment is scanned once, and
 * the file is read again only when the home directory changes. Each is loaded lazily, by the first
 * read that gets past the stronger sources, and reload() makes both load again.
 */
#include "platform/Foundation/Settings.h"

#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

struct SettingsState {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> overrides;
  // Values read from the file of the sandbox named by fileHome.
  std::map<std::string, std::string, std::less<>> file;
  std::string fileHome;
  // The LUMRA_ variables of the environment, read once: getenv on every read would race with
  // any setenv in the process and costs a scan of the environment each time.
  std::map<std::string, std::string, std::less<>> environment;
  bool environmentRead = false;
};

SettingsState& state() {
  // NoDestructor keeps the state usable by reads made during static destruction.
  static NoDestructor<SettingsState> s;
  return *s;
}

std::string trim(const std::string& s) {
  std::size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  std::size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

void loadFileLocked(SettingsState& s) {
  std::string home = NSHomeDirectory();
  // The file is cached per home directory, so a change of sandbox rereads it, and a missing file
  // leaves the map empty.
  if (home == s.fileHome) return;
  s.fileHome = home;
  s.file.clear();
  std::ifstream in(home + "/Library/lumra.conf");
  std::string line;
  while (std::getline(in, line)) {
    std::string t = trim(line);
    if (t.empty() || t[0] == '#') continue;
    std::size_t eq = t.find('=');
    if (eq == std::string::npos) continue;
    // The split is at the first '=', so a value may contain '='. A name given twice keeps its last
    // value.
    s.file[trim(t.substr(0, eq))] = trim(t.substr(eq + 1));
  }
}

void loadEnvironmentLocked(SettingsState& s) {
  if (s.environmentRead) return;
  s.environmentRead = true;
  s.environment.clear();
  constexpr std::string_view kPrefix = "LUMRA_";
  for (char** entry = environ; entry && *entry; ++entry) {
    std::string_view text(*entry);
    std::size_t eq = text.find('=');
    if (eq == std::string_view::npos || text.substr(0, kPrefix.size()) != kPrefix) continue;
    // Entries split at the first '='. For a repeated name, emplace keeps the first.
    s.environment.emplace(text.substr(0, eq), text.substr(eq + 1));
  }
}

}  // namespace

std::string Settings::environmentName(std::string_view name) {
  std::string env = "LUMRA_";
  for (char c : name) {
    if (c == '.' || c == '-') {
      env += '_';
    } else {
      // Only ASCII lower case is raised; for example, "log_report.host" becomes
      // LUMRA_LOG_REPORT_HOST.
      env += static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
    }
  }
  return env;
}

std::string Settings::value(const SettingKey& key) {
  SettingsState& s = state();
  // The lock is held through the whole lookup, including the lazy loads, so concurrent first reads
  // load only once.
  std::lock_guard lock(s.mutex);
  if (auto it = s.overrides.find(key.name); it != s.overrides.end()) return it->second;
  loadEnvironmentLocked(s);
  if (!s.environment.empty()) {
    auto it = s.environment.find(environmentName(key.name));
    if (it != s.environment.end()) return it->second;
  }
  loadFileLocked(s);
  if (auto it = s.file.find(key.name); it != s.file.end()) return it->second;
  return key.defaultValue;
}

bool Settings::boolValue(const SettingKey& key) {
  std::string v = value(key);
  v = ASCIILowercase(v);
  // The comparison ignores case. Anything else, including an empty value, is false.
  return v == "1" || v == "true" || v == "yes" || v == "on";
}

long long Settings::intValue(const SettingKey& key) {
  // strtoll takes the leading digits ("12ab" gives 12), gives 0 for non-numeric text and clamps
  // out-of-range values to LLONG_MIN or LLONG_MAX.
  return std::strtoll(value(key).c_str(), nullptr, 10);
}

void Settings::setOverride(std::string_view name, std::string value) {
  SettingsState& s = state();
  std::lock_guard lock(s.mutex);
  s.overrides[std::string(name)] = std::move(value);
}

void Settings::clearOverride(std::string_view name) {
  SettingsState& s = state();
  std::lock_guard lock(s.mutex);
  if (auto it = s.overrides.find(name); it != s.overrides.end()) s.overrides.erase(it);
}

void Settings::clearOverrides() {
  SettingsState& s = state();
  std::lock_guard lock(s.mutex);
  s.overrides.clear();
}

void Settings::reload() {
  SettingsState& s = state();
  std::lock_guard lock(s.mutex);
  // Clearing fileHome forces a reread even when the home directory has not changed.
  s.fileHome.clear();
  s.file.clear();
  s.environmentRead = false;
}

std::string Settings::describe(const SettingKey& key) {
  // A secret's value is never read here, only its name is printed.
  return std::string(key.name) + " = " + (key.secret ? std::string("<hidden>") : value(key));
}

}  // namespace lumra
