/*
 * Turns a text dump of view trees into views with screen-coordinate frames and checks them for
 * layout faults a person would see. ParseScreenDump reads "== layer ==" headers and indented
 * "Class (x,y,w,h) ..." lines, keeping a stack of open ancestors by depth so each frame is shifted
 * by its parent's already shifted origin. FindScreenView and ScreenFaults each parse the dump
 * afresh. ScreenFaults takes the last depth-0 view of the "key window" layer as the screen and
 * walks the views in dump order, using depth alone to find a view's parent and earlier siblings.
 * RunnerDumps cuts a runner's output into the dumps fed to these.
 */
#include "tests/support/ScreenDumpCheck.h"

#include <algorithm>
#include <cstdlib>
#include <sstream>

#include "platform/UIKit/UIScreen.h"

namespace lumra::test {

namespace {

// Frames are printed with %g: a little slack absorbs the rounding.
constexpr CGFloat kSlack = 0.5;

// Exact names for the two UIKit bars, and a substring test for either spelling of "toolbar", so
// custom toolbar classes count too.
bool IsBar(const std::string& className) {
  return className == "UINavigationBar" || className == "UITabBar" ||
         className.find("ToolBar") != std::string::npos ||
         className.find("Toolbar") != std::string::npos;
}

// Views whose children the dump places in content coordinates (scrolled lists and pages).
bool Scrolls(const std::string& className) {
  // A substring test, so a class such as UITableViewCell also holds "TableView" and counts as
  // scrolling.
  for (const char* kind : {"Scroll", "TableView", "WebView", "TextView"}) {
    if (className.find(kind) != std::string::npos) return true;
  }
  return false;
}

// Counts as overlap only when the rectangles share more than kSlack on both axes: a at x 0 width
// 100 and b at x 99.6 give 99.6 + 0.5 < 100, false, so no overlap.
bool Overlap(const CGRect& a, const CGRect& b) {
  return a.origin.x + kSlack < b.origin.x + b.size.width &&
         b.origin.x + kSlack < a.origin.x + a.size.width &&
         a.origin.y + kSlack < b.origin.y + b.size.height &&
         b.origin.y + kSlack < a.origin.y + a.size.height;
}

// Inclusive on every edge and without slack; callers widen the outer rectangle with Inflated where
// rounding matters.
bool Contains(const CGRect& outer, const CGRect& inner) {
  return inner.origin.x >= outer.origin.x && inner.origin.y >= outer.origin.y &&
         inner.origin.x + inner.size.width <= outer.origin.x + outer.size.width &&
         inner.origin.y + inner.size.height <= outer.origin.y + outer.size.height;
}

// Grows every side by kSlack: (10,20,100,50) becomes (9.5,19.5,101,51).
CGRect Inflated(const CGRect& r) {
  return CGRectMake(r.origin.x - kSlack, r.origin.y - kSlack, r.size.width + 2 * kSlack,
                    r.size.height + 2 * kSlack);
}

// Shows the computed screen frame, which differs from the parent-relative frame printed in the
// dumped line.
std::string Describe(const ScreenView& view) {
  std::ostringstream text;
  text << "[" << view.layer << "] " << view.line << " at screen (" << view.frame.origin.x << ","
       << view.frame.origin.y << "," << view.frame.size.width << "," << view.frame.size.height
       << ")";
  return text.str();
}

}  // namespace

std::vector<ScreenView> ParseScreenDump(const std::string& dump) {
  std::vector<ScreenView> views;
  std::istringstream lines(dump);
  std::string line;
  std::string layer;
  // The open ancestors of the next line: index into views, by depth.
  std::vector<std::size_t> open;
  while (std::getline(lines, line)) {
    // A header starts a new layer: "== key window ==" gives "key window", and no view of an
    // earlier layer can be a parent.
    if (line.starts_with("== ") && line.ends_with(" ==")) {
      layer = line.substr(3, line.size() - 6);
      open.clear();
      continue;
    }
    // Blank lines, lines without " (" after the class name, and lines before any header are
    // skipped.
    const std::size_t indent = line.find_first_not_of(' ');
    const std::size_t paren = line.find(" (", indent);
    if (indent == std::string::npos || paren == std::string::npos || layer.empty()) continue;
    double numbers[4];
    const char* at = line.c_str() + paren + 2;
    bool ok = true;
    // Reads four numbers after "(", stepping over one separator after each: "(0,20,320,44)" gives
    // 0, 20, 320, 44; a missing number leaves end at `at` and the line is dropped.
    for (double& number : numbers) {
      char* end = nullptr;
      number = std::strtod(at, &end);
      if (end == at) ok = false;
      at = end + 1;
    }
    if (!ok) continue;
    ScreenView view;
    view.layer = layer;
    // Two spaces of indentation make one level.
    view.depth = static_cast<int>(indent / 2);
    view.className = line.substr(indent, paren - indent);
    view.line = line.substr(indent);
    view.shown = line.find(" [hidden]") == std::string::npos;
    view.frame = CGRectMake(numbers[0], numbers[1], numbers[2], numbers[3]);
    // Closes the ancestors at this depth or deeper; the remaining top is the parent.
    open.resize(std::min<std::size_t>(open.size(), static_cast<std::size_t>(view.depth)));
    if (!open.empty()) {
      const ScreenView& parent = views[open.back()];
      // The parent's frame is already in screen coordinates, so one addition per line sums the
      // origins up the tree.
      view.frame.origin.x += parent.frame.origin.x;
      view.frame.origin.y += parent.frame.origin.y;
      // Once false below a scrolling or transformed view, placed stays false for every view
      // further down.
      view.placed = parent.placed && !Scrolls(parent.className) &&
                    parent.line.find("[transform=") == std::string::npos;
    }
    // Only a line exactly one level below the top becomes an ancestor; a line that skips levels is
    // not pushed, so its children attach to the nearest open ancestor.
    if (open.size() == static_cast<std::size_t>(view.depth)) open.push_back(views.size());
    views.push_back(std::move(view));
  }
  return views;
}

ScreenView FindScreenView(const std::string& dump, const std::string& className,
                          const std::string& text) {
  // An empty `text` matches every line, giving the first view of the class.
  for (ScreenView& view : ParseScreenDump(dump)) {
    if (view.className == className && view.line.find(text) != std::string::npos) return view;
  }
  return ScreenView{};
}

std::vector<std::string> ScreenFaults(const std::string& dump, bool statusBarShown,
                                      const std::vector<std::string>& mayOverflow) {
  std::vector<std::string> faults;
  const std::vector<ScreenView> views = ParseScreenDump(dump);
  CGRect screen = CGRectZero;
  for (const ScreenView& view : views) {
    // The last matching view wins; with none, the screen stays CGRectZero and nearly every sized
    // view is reported past it.
    if (view.layer == "key window" && view.depth == 0) screen = view.frame;
  }
  for (std::size_t i = 0; i < views.size(); ++i) {
    const ScreenView& view = views[i];
    // Checked before the skip below, so hidden and unplaced views are reported too.
    if (view.line.find("(null)") != std::string::npos)
      faults.push_back("(null): " + Describe(view));
    if (!view.shown || !view.placed) continue;
    const CGRect& f = view.frame;
    const bool overflows = std::any_of(
        mayOverflow.begin(), mayOverflow.end(),
        [&](const std::string& text) { return view.line.find(text) != std::string::npos; });
    // An allowed overflow is checked by its middle point only: (-100,0,520,200) on a 320-wide
    // screen has its middle at (160,100), inside.
    const CGRect checked = overflows ? CGRectMake(CGRectGetMidX(f), CGRectGetMidY(f), 0, 0) : f;
    // Views of zero width or height are not checked against the screen.
    if (f.size.width > 0 && f.size.height > 0 && !Contains(Inflated(screen), checked)) {
      faults.push_back("past the screen: " + Describe(view));
    }
    if (view.className == "UINavigationBar" && statusBarShown && view.layer != "popover" &&
        f.origin.y < screen.origin.y + kUIStatusBarHeight - kSlack) {
      faults.push_back("under the status bar: " + Describe(view));
    }
    // A toolbar lists its items; one drawn with controls of its own holds them as subviews.
    const bool hasSubviews = i + 1 < views.size() && views[i + 1].depth > view.depth;
    // A " [1: " in the line is read as a listed first item.
    if (view.className == "UIToolbar" && view.line.find(" [1: ") == std::string::npos &&
        !hasSubviews) {
      faults.push_back("a toolbar without buttons: " + Describe(view));
    }
    // Only bars not named transparent go on to the check of what lies under them.
    if (!IsBar(view.className) || view.className.find("Transparent") != std::string::npos) continue;
    // The siblings before the bar lie under it.
    std::size_t parent = i;
    while (parent > 0 && views[parent].depth >= view.depth) --parent;
    // False when the walk reached the first view without finding a shallower line.
    const bool hasParent = views[parent].depth < view.depth;
    // Walks back over the views of the same parent, stopping at the first shallower line.
    for (std::size_t j = i; j-- > 0 && views[j].depth >= view.depth;) {
      const ScreenView& sibling = views[j];
      if (sibling.depth != view.depth || !sibling.shown || IsBar(sibling.className)) continue;
      // A sibling that covers the whole parent is content filling it, allowed under the bar.
      if (hasParent && Contains(Inflated(sibling.frame), views[parent].frame)) continue;
      if (Overlap(sibling.frame, f)) {
        faults.push_back("under " + view.className + ": " + Describe(sibling));
      }
    }
  }
  return faults;
}

// Splits at every "--- line " mark, each piece running to the next mark or the end, and keeps the
// pieces whose text holds ": dump ---" followed by a newline.
std::vector<std::string> RunnerDumps(const std::string& output) {
  std::vector<std::string> dumps;
  const std::string mark = "--- line ";
  for (std::size_t at = output.find(mark); at != std::string::npos;) {
    // Searching from at + 1 skips the mark just found.
    const std::size_t next = output.find(mark, at + 1);
    std::string piece =
        output.substr(at, next == std::string::npos ? std::string::npos : next - at);
    if (piece.find(": dump ---\n") != std::string::npos) dumps.push_back(std::move(piece));
    at = next;
  }
  return dumps;
}

}  // namespace lumra::test
