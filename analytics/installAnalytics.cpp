/*
 * Sets the shell's startWithAppkey slot to a lambda forwarding the key to MobClick.
 */
#include "analytics/installAnalytics.h"

#include "analytics/MobClick.h"
#include "core/ShellServices.h"

namespace lumra {

void installAnalytics(ShellServices& services) {
  services.startWithAppkey = [](const std::string& appKey) { MobClick::startWithAppkey(appKey); };
}

}  // namespace lumra
