#pragma once

namespace lumra {

class ShellServices;

// Fills the shell's photo viewer slots: the image cache clearing and the image viewer.
void installPhotoViewer(ShellServices& services);

}  // namespace lumra
