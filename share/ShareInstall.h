#pragma once

namespace lumra {

class ShellServices;

// Fills the shell's public-share slots (the link shares, the pushed-file screen).
void installShare(ShellServices& services);

}  // namespace lumra
