#pragma once

#include <string>

namespace lumra {

// Gives a sandbox whose photo library holds no album the demo's pictures: "Saved Photos" with
// four photos and a short movie, and "Trips" with three photos, each a generated JPEG, dated an
// hour apart. A library that already holds an album is left alone. False with the reason when
// a file cannot be written.
bool MakeDemoPhotoLibrary(std::string* error);

}  // namespace lumra
