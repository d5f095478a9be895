#pragma once

#include <string>
#include <vector>

#include "platform/Foundation/Settings.h"

namespace lumra {

// Every setting the app and its platform read, in the order of the layers that declare them, so
// that the runner can refuse a name that nothing reads (a mistyped --set would otherwise change
// nothing, silently).
const std::vector<SettingKey>& KnownSettings();

// Whether some module reads the setting `name`.
bool IsKnownSetting(const std::string& name);

}  // namespace lumra
