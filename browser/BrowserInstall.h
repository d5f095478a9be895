#pragma once

namespace lumra {

class ShellServices;

// Fills the shell's slots of the file browser: the root of the first tab (a new folder browser
// of the root folder per call).
void installBrowser(ShellServices& services);

}  // namespace lumra
