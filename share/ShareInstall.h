#pragma once

namespace lumra {

class ShellServices;

// Fills the shell's public-share slots (the link shares, the hot-share tab).
void installShare(ShellServices& services);

}  // namespace lumra
