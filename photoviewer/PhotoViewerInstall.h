#pragma once

namespace lumra {

class ShellServices;

// Fills the shell's photo viewer slots (the image cache clearing).
void installPhotoViewer(ShellServices& services);

}  // namespace lumra
