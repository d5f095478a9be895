#pragma once

#include <string>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra::test {

// A view of a dump (Driver::dump()) placed on the screen: each line's frame is relative to its
// parent, so the screen frame adds the origins up the tree.
struct ScreenView {
  std::string layer;      // "key window", "presented", "popover", ...
  std::string className;  // the first word of the line
  std::string line;       // the line as dumped, without its indentation
  CGRect frame;           // in screen coordinates
  int depth = 0;
  bool shown = true;
  // Inside a list or a transformed view, whose children the dump places in content
  // coordinates: their screen frame is not known.
  bool placed = true;
};

// The views of one dump in dump order.
std::vector<ScreenView> ParseScreenDump(const std::string& dump);

// The first view of `dump` whose class is `className` and whose line holds `text`; a view with
// an empty class name when there is none.
ScreenView FindScreenView(const std::string& dump, const std::string& className,
                          const std::string& text = "");

// What a person would see wrong on the screen of `dump`, one line each, in screen coordinates:
// a shown view past the screen (the key window's frame), a navigation bar under the status bar
// while the status bar shows (`statusBarShown`), a shown view under a shown bar that comes after
// it among its siblings (content that fills its parent excepted: it runs on under a translucent
// bar by design; so is a bar whose class says it is transparent), a toolbar without buttons or
// subviews, and "(null)". A view whose line holds one of `mayOverflow` may reach past the screen
// (a centred picture wider than the screen) as long as its middle is on the screen. A popover's
// panel stands where it shows, beside its anchor; the status bar is not looked for above the
// bars inside it.
std::vector<std::string> ScreenFaults(const std::string& dump, bool statusBarShown = true,
                                      const std::vector<std::string>& mayOverflow = {});

// The dumps of a runner's output ("--- line N: dump ---" headers), each with its header line.
std::vector<std::string> RunnerDumps(const std::string& output);

}  // namespace lumra::test
