#pragma once

namespace lumra {

class ShellServices;

// Fills the shell's public-share slots (the link shares, the hot-share tab, the direct-message
// composer, the pushed-file screen).
void installShare(ShellServices& services);

}  // namespace lumra
