#pragma once

namespace lumra {

class ShellServices;

// Fills the shell's analytics slot: startWithAppkey starts MobClick with the key.
void installAnalytics(ShellServices& services);

}  // namespace lumra
