#pragma once

namespace lumra {

class ShellServices;

// Fills the shell's upload slots with the app's upload manager: starting and stopping it, and
// taking a file handed over by another app (added on a background thread).
void installUpload(ShellServices& services);

}  // namespace lumra
