#pragma once

namespace lumra {

class ShellServices;

// Fills the shell's upload slots with the app's upload manager and its list screen: the upload
// tab, starting and stopping the queue, the home-button press, forgetting the chosen folder, and
// taking a file handed over by another app or received over Wi-Fi (added on a background thread).
void installUpload(ShellServices& services);

}  // namespace lumra
