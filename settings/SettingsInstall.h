#pragma once

namespace lumra {

class ShellServices;

// Fills the shell's account-tool slots: the More tab, the help guide, the passcode screens and
// the version check.
void installSettings(ShellServices& services);

}  // namespace lumra
