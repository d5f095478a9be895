#pragma once

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Data.h"

namespace lumra {

// A small ISO media file of one video track, `seconds` long and `size` in pixels: the headers a
// player reads (file type, movie header, track header, handler) and no samples. The camera
// stand-in records into it and the demo library keeps one.
Data ISOMediaMovie(double seconds, CGSize size);

}  // namespace lumra
