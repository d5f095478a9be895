/*
 * Drives a simulated UIKit application the way a person would: it finds what is on screen, taps,
 * types, slides and scrolls, and moves the application through its lifecycle. Driver::layers
 * stacks the surfaces from bottom to top: windows, presented screens, popovers, action sheets and
 * alerts. visibleViews, the find methods, describeLayer and dump all read through that stack. Most
 * touching methods first check that their target is on screen and let an open popover take the
 * finger as a touch outside it, so such a step only dismisses the popover. The lifecycle methods
 * set UIApplication's state, call its delegate and post the matching notifications, while runUntil
 * spins the main run loop until a condition holds or time runs out.
 */
#include "platform/UIKit/Driver.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string_view>

#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIBarButtonItemPlace.h"
#include "platform/UIKit/UIGestureRecognizer.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScrollView.h"
#include "platform/UIKit/UISearchBar.h"
#include "platform/UIKit/UISegmentedControl.h"
#include "platform/UIKit/UISlider.h"
#include "platform/UIKit/UISwitch.h"
#include "platform/UIKit/UITabBar.h"
#include "platform/UIKit/UITabBarController.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"
#include "platform/UIKit/UITextField.h"
#include "platform/UIKit/UITextView.h"
#include "platform/UIKit/UIToolbar.h"
#include "platform/UIKit/UITouch.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

namespace {

// Looks at this view alone, not its ancestors. An alpha below 0.01 counts as hidden, and callers
// that recurse stop at a hidden parent, so its descendants drop out too.
bool Shown(const UIView& view) { return !view.hidden && view.alpha() >= 0.01; }

// Collects views in pre-order, depth first. A view that is not shown is skipped together with its
// whole subtree, so `out` holds only views whose every ancestor in the tree is shown.
void Collect(const std::shared_ptr<UIView>& view, std::vector<std::shared_ptr<UIView>>& out) {
  if (!Shown(*view)) return;
  // The result is dropped. The call is made before subviews() is read, so whatever the table does
  // for its on-screen cells is reflected in the children collected below.
  if (auto* table = dynamic_cast<UITableView*>(view.get())) table->visibleCells();
  out.push_back(view);
  // The loop walks this local vector, so a change to the view's subview list during the recursion
  // (a child table's visibleCells call, say) cannot disturb the iteration.
  std::vector<std::shared_ptr<UIView>> children = view->subviews();
  for (const auto& child : children) Collect(child, out);
}

// Hands `text` to `key` one character at a time, as a keyboard would (a byte that is no UTF-8
// goes alone).
void TypeCharacters(const std::string& text, const std::function<void(const std::string&)>& key) {
  std::size_t index = 0;
  while (index < text.size()) {
    std::size_t start = index;
    // On success DecodeUTF8 has moved `index` past one whole character. For the bytes C3 A9 21,
    // the key receives "é" (two bytes) and then "!". On failure exactly one byte is taken, so the
    // loop always advances.
    if (!DecodeUTF8(text, index)) index = start + 1;
    key(text.substr(start, index - start));
  }
}

// Matches a whole text exactly, not a substring, against any of the texts the view reports as
// visible.
bool HasText(const UIView& view, const std::string& text) {
  auto texts = view.visibleTexts();
  return std::find(texts.begin(), texts.end(), text) != texts.end();
}

// Whether `view` is inside a layer on screen and shown with all its ancestors.
bool OnScreen(const UIView& view) {
  for (const auto& layer : Driver::layers()) {
    // The first layer that contains the view decides. A view found in no layer (detached, or in a
    // window not listed) falls through to false.
    if (view.isDescendantOfView(layer.root.get())) return !view.isEffectivelyHidden();
  }
  return false;
}

std::string Number(CGFloat value) {
  char text[32];
  // %g keeps at most six significant digits and drops trailing zeros, so 320.0 prints as "320" and
  // 0.5 as "0.5". A negative zero is turned into 0 so that it never prints as "-0".
  std::snprintf(text, sizeof text, "%g", value == 0 ? 0.0 : value);
  return text;
}

// A picture read from a file shows by the file's name, as a person would know it: the sandbox's
// path differs from run to run.
std::string WithoutPicturePaths(std::string attribute) {
  // Example: "image=/var/x/photo.png, size=3" has start on the slash after "image=" and end at ",
  // ". The last slash before the end is found, and "/var/x/" is erased, leaving "image=photo.png,
  // size=3".
  for (const std::string_view mark : {"image=/", "background=/"}) {
    for (std::size_t at = attribute.find(mark); at != std::string::npos;
         at = attribute.find(mark, at + 1)) {
      // start points at the mark's own slash, so rfind always finds a slash at or after it and the
      // erase removes at least that slash.
      const std::size_t start = at + mark.size() - 1;
      std::size_t end = attribute.find(", ", start);
      if (end == std::string::npos) end = attribute.size();
      const std::size_t slash = attribute.rfind('/', end - 1);
      attribute.erase(start, slash + 1 - start);
    }
  }
  return attribute;
}

// Writes one line per view, indented two spaces per depth. The line holds the class, the frame in
// superview coordinates, then the tag, texts, attributes and state marks only when they differ
// from the plain case.
void DumpView(const UIView& view, int depth, std::string& out) {
  out.append(static_cast<std::size_t>(depth) * 2, ' ');
  CGRect f = view.frame();
  out += view.className();
  out += " (" + Number(f.origin.x) + "," + Number(f.origin.y) + "," + Number(f.size.width) + "," +
         Number(f.size.height) + ")";
  if (view.tag != 0) out += " tag=" + std::to_string(view.tag);
  for (const auto& text : view.dumpTexts()) out += " " + DumpQuoted(text);
  for (const auto& attribute : view.dumpAttributes()) {
    out += " [" + WithoutPicturePaths(attribute) + "]";
  }
  // Only partial transparency is shown. Below 0.01 the view is reported as hidden instead,
  // matching Shown.
  if (view.alpha() < 1 && view.alpha() >= 0.01) out += " [alpha=" + Number(view.alpha()) + "]";
  const CGAffineTransform t = view.transform();
  if (!CGAffineTransformIsIdentity(t)) {
    // Rounded, so that a quarter turn reads 0 and 1 rather than its floating-point dust.
    auto entry = [](CGFloat v) { return Number(std::round(v * 1e6) / 1e6); };
    out += " [transform=" + entry(t.a) + "," + entry(t.b) + "," + entry(t.c) + "," + entry(t.d) +
           "," + entry(t.tx) + "," + entry(t.ty) + "]";
  }
  // Only controls get this mark, since a plain view that ignores touches is common and says
  // nothing about a step that could fail.
  if (!view.userInteractionEnabled && dynamic_cast<const UIControl*>(&view)) {
    out += " [no-touch]";
  }
  // A hidden view keeps its own line, but its subtree is left out, as Collect leaves it out of
  // visibleViews.
  if (!Shown(view)) {
    out += " [hidden]\n";
    return;
  }
  out += "\n";
  // As in Collect, the table is asked for its visible cells before its subviews are listed.
  if (auto* table = dynamic_cast<const UITableView*>(&view)) {
    const_cast<UITableView*>(table)->visibleCells();
  }
  std::vector<std::shared_ptr<UIView>> children = view.subviews();
  for (const auto& child : children) DumpView(*child, depth + 1, out);
}

// Walks from `view` up the superview chain and returns the first attached controller that is a T.
// The result is null for a null view or when no ancestor's controller matches.
template <typename T>
T* ControllerOf(const UIView* view) {
  for (; view; view = view->superview()) {
    if (auto* controller = dynamic_cast<T*>(view->viewController())) return controller;
  }
  return nullptr;
}

// Only the first item with that title is tried. Its result is returned as is, so a later item with
// the same title is never reached; null entries are skipped.
bool TapItemIn(const std::vector<std::shared_ptr<UIBarButtonItem>>& items,
               const std::string& text) {
  for (const auto& item : items) {
    if (item && item->title == text) return Driver::tapBarButtonItem(item);
  }
  return false;
}

// Decides what `text` names inside this one kind of view and acts on that part. Views of no listed
// kind fall back to a plain tap that ignores the text.
bool TapTextInView(const std::shared_ptr<UIView>& view, const std::string& text) {
  // The finger would land on the part showing the text. If a popover takes it as a touch outside,
  // the step counts as done without reaching the view.
  if (Driver::popoverTakesTouchOutside(*view, Driver::touchPoint(*view, text))) return true;
  // For alerts and sheets, the first button whose title matches is pressed. With no match there is
  // no fallback to a plain tap.
  if (auto* alert = dynamic_cast<UIAlertView*>(view.get())) {
    for (long i = 0; i < alert->numberOfButtons(); ++i) {
      if (alert->buttonTitleAtIndex(i) == text) return alert->pressButtonAtIndex(i);
    }
    return false;
  }
  if (auto* sheet = dynamic_cast<UIActionSheet*>(view.get())) {
    for (long i = 0; i < sheet->numberOfButtons(); ++i) {
      if (sheet->buttonTitleAtIndex(i) == text) return sheet->pressButtonAtIndex(i);
    }
    return false;
  }
  if (auto* bar = dynamic_cast<UINavigationBar*>(view.get())) {
    auto top = bar->topItem();
    if (!top) return false;
    // The right button is checked first. When a left button exists it stands in place of the back
    // button, so the text must then match the left title.
    if (top->rightBarButtonItem && top->rightBarButtonItem->title == text) {
      return Driver::tapBarButtonItem(top->rightBarButtonItem);
    }
    if (top->leftBarButtonItem) {
      return top->leftBarButtonItem->title == text &&
             Driver::tapBarButtonItem(top->leftBarButtonItem);
    }
    // The back button pops the stack that owns the bar; a finger on the title does nothing.
    auto* navigation = ControllerOf<UINavigationController>(view.get());
    if (navigation && bar->backButtonTitle() == text) {
      return navigation->popViewControllerAnimated(true) != nullptr;
    }
    return false;
  }
  if (auto* toolbar = dynamic_cast<UIToolbar*>(view.get()))
    return TapItemIn(toolbar->items(), text);
  if (auto* tabBar = dynamic_cast<UITabBar*>(view.get())) {
    for (std::size_t i = 0; i < tabBar->items.size(); ++i) {
      // Tab indexes follow the bar's items. Selection goes through the controller found above the
      // bar, and a bar with no such controller yields false.
      if (tabBar->items[i] && UITabBar::itemShowsText(*tabBar->items[i], text)) {
        auto* tabs = ControllerOf<UITabBarController>(view.get());
        return tabs && tabs->selectTabAsUser(i);
      }
    }
    return false;
  }
  if (auto* bar = dynamic_cast<UISearchBar*>(view.get())) {
    // Scope buttons count only while the scope bar shows. After them comes the cancel button, then
    // the text or placeholder, which only focuses the bar.
    for (std::size_t i = 0; bar->showsScopeBar && i < bar->scopeButtonTitles.size(); ++i) {
      if (bar->scopeButtonTitles[i] == text) {
        bar->selectScopeButtonAsUser(static_cast<long>(i));
        return true;
      }
    }
    if (bar->cancelButtonShown() && text == UISearchBar::kCancelButtonTitle) {
      bar->pressCancelButton();
      return true;
    }
    if (bar->text == text || bar->placeholder == text) return bar->becomeFirstResponder();
    return false;
  }
  // The first segment with the title is tapped. A segmented control never falls through to
  // Driver::tap, which refuses it.
  if (auto* segments = dynamic_cast<UISegmentedControl*>(view.get())) {
    for (std::size_t i = 0; i < segments->numberOfSegments(); ++i) {
      if (segments->titleForSegmentAtIndex(i) == text) return segments->tapSegment(i);
    }
    return false;
  }
  return Driver::tap(view);
}

// The layers a layout pass reaches before they are read: windows, presented screens and popovers
// (alerts and sheets lay themselves out as they show).
bool LaidOutAsAWhole(const Driver::Layer& layer) {
  // Windows are recognised by type; the other two kinds are recognised by the names that layers()
  // gives them.
  return dynamic_cast<UIWindow*>(layer.root.get()) || layer.name == "presented" ||
         layer.name == "popover";
}

// A rectangle of `view`'s tree (in its root's coordinates) on the screen: a layer's root stands
// at its frame there.
CGRect OnTheScreen(const UIView& view, CGRect inRoot) {
  const UIView* root = &view;
  while (root->superview()) root = root->superview();
  // Example: a popover root whose frame starts at (100,50), holding the rectangle (10,10,20,20),
  // gives (110,60,20,20) on the screen.
  inRoot.origin.x += root->frame().origin.x;
  inRoot.origin.y += root->frame().origin.y;
  return inRoot;
}

CGPoint Middle(const CGRect& r) { return {CGRectGetMidX(r), CGRectGetMidY(r)}; }

// The shown bar that holds `item` among its buttons; null when none does.
std::shared_ptr<UIView> BarHolding(const UIBarButtonItem& item) {
  // visibleViews lists the topmost layer first, so a bar in a higher layer wins. Items are matched
  // by identity, not by title, and only a navigation bar's top item is searched.
  for (const auto& view : Driver::visibleViews()) {
    if (auto* bar = dynamic_cast<UINavigationBar*>(view.get())) {
      std::shared_ptr<UINavigationItem> top = bar->topItem();
      if (top &&
          (top->leftBarButtonItem.get() == &item || top->rightBarButtonItem.get() == &item)) {
        return view;
      }
    } else if (auto* toolbar = dynamic_cast<UIToolbar*>(view.get())) {
      for (const auto& held : toolbar->items()) {
        if (held.get() == &item) return view;
      }
    }
  }
  return nullptr;
}

// A finger landing on `view` where a person's would, taken by an open popover as a touch outside
// it.
bool PopoverTakesFingerOn(const UIView& view) {
  // With no text, the point is the view's middle, or the caret point for a text field or text
  // view.
  return Driver::popoverTakesTouchOutside(view, Driver::touchPoint(view));
}

}  // namespace

// Lists the stacked surfaces from bottom to top: every window, labelled "key window" for the key
// one, then presented screens, popovers, action sheets and alerts last. modalLayerOver,
// visibleViews and pressAlertButton read from the end, so this order decides what counts as
// topmost.
std::vector<Driver::Layer> Driver::layers() {
  std::vector<Layer> result;
  std::shared_ptr<UIWindow> key = UIWindow::keyWindow();
  for (const auto& window : UIWindow::windows()) {
    result.push_back({window == key ? "key window" : "window", window});
  }
  // Only the key window's root controller is followed here, through each controller its presented
  // screen presents in turn.
  if (key) {
    auto root = key->rootViewController();
    for (auto presented = root ? root->presentedViewController() : nullptr; presented;
         presented = presented->presentedViewController()) {
      result.push_back({"presented", presented->view()});
    }
  }
  // A controller whose view sits in a window beside the root's (an invisible presenter of a
  // dialog) may present too.
  for (const auto& window : UIWindow::windows()) {
    auto root = window->rootViewController();
    for (const auto& subview : window->subviews()) {
      UIViewController* owner = subview->viewController();
      // Subviews owned by no controller, or by the window's own root, are passed over.
      if (!owner || owner == root.get()) continue;
      for (auto presented = owner->presentedViewController(); presented;
           presented = presented->presentedViewController()) {
        result.push_back({"presented", presented->view()});
      }
    }
  }
  for (const auto& popover : UIPopoverController::visiblePopovers()) {
    // A popover without a content controller adds no layer.
    if (auto content = popover->contentViewController()) {
      result.push_back({"popover", content->view()});
    }
  }
  for (const auto& sheet : UIActionSheet::visibleActionSheets()) {
    result.push_back({"action sheet", sheet});
  }
  for (const auto& alert : UIAlertView::visibleAlertViews()) result.push_back({"alert", alert});
  return result;
}

CGPoint Driver::touchPoint(const UIView& bar, const UIBarButtonItem& item) {
  // The item's rectangle comes in the bar's root coordinates. An empty one (zero width or height,
  // as for an item not yet placed) falls back to the point chosen for the bar as a whole.
  const CGRect place = UIBarButtonItemPlace(bar, item);
  if (place.size.width <= 0 || place.size.height <= 0) return touchPoint(bar);
  return Middle(OnTheScreen(bar, place));
}

CGPoint Driver::touchPoint(const UIView& view, const std::string& text) {
  // The view's bounds are taken to its root's coordinates and then onto the screen, so every point
  // returned here is in screen coordinates.
  const CGRect frame = OnTheScreen(view, view.convertRectToView(view.bounds(), nullptr));
  if (dynamic_cast<const UITextField*>(&view) || dynamic_cast<const UITextView*>(&view)) {
    // A person taps near the start of a field, not its middle. For a 300×30 field at (20,100) the
    // point is (30,110); for a field 16 tall the vertical inset shrinks to 8. Any text given is
    // ignored for fields.
    constexpr CGFloat kCaretInset = 10;
    return {frame.origin.x + std::min(kCaretInset, frame.size.width / 2),
            frame.origin.y + std::min(kCaretInset, frame.size.height / 2)};
  }
  if (text.empty()) return Middle(frame);
  if (auto* navigation = dynamic_cast<const UINavigationBar*>(&view)) {
    std::shared_ptr<UINavigationItem> top = navigation->topItem();
    if (!top) return Middle(frame);
    for (const auto& item : {top->leftBarButtonItem, top->rightBarButtonItem}) {
      if (item && item->title == text) return touchPoint(view, *item);
    }
    // The back button stands where a left button would.
    if (navigation->backButtonTitle() == text) {
      constexpr CGFloat kBackWidth = 60;
      constexpr CGFloat kBarMargin = 5;
      // Example: a bar at (0,20,320,44) gives the middle of (5,20,60,44), which is (35,42).
      return Middle(
          CGRectMake(frame.origin.x + kBarMargin, frame.origin.y, kBackWidth, frame.size.height));
    }
  }
  if (auto* toolbar = dynamic_cast<const UIToolbar*>(&view)) {
    for (const auto& item : toolbar->items()) {
      if (item && item->title == text) return touchPoint(view, *item);
    }
  }
  if (auto* tabBar = dynamic_cast<const UITabBar*>(&view)) {
    for (std::size_t i = 0; i < tabBar->items.size(); ++i) {
      if (tabBar->items[i] && UITabBar::itemShowsText(*tabBar->items[i], text)) {
        // itemFrame is in the bar's own coordinates, so it goes through the same conversion as the
        // frame above.
        return Middle(OnTheScreen(view, view.convertRectToView(tabBar->itemFrame(i), nullptr)));
      }
    }
  }
  return Middle(frame);
}

std::optional<Driver::Layer> Driver::modalLayerOver(const UIView& view) {
  // Uses the point where a plain tap on the view would land.
  return modalLayerOver(view, touchPoint(view));
}

// Returns the topmost layer above the view's own that blocks a touch at `point`. The result is
// empty when nothing above blocks it or when the view's root belongs to no layer.
std::optional<Driver::Layer> Driver::modalLayerOver(const UIView& view, CGPoint point) {
  const UIView* root = &view;
  while (root->superview()) root = root->superview();
  const std::vector<Layer> all = layers();
  auto own = std::find_if(all.begin(), all.end(),
                          [&](const Layer& layer) { return layer.root.get() == root; });
  if (own == all.end()) return std::nullopt;
  // A reverse iterator's base is one past its element, so the walk stops on reaching the view's
  // own layer. For layers [key window, presented, alert] and a view in the key window, the alert
  // is returned; for a view in the alert the loop never runs.
  for (auto it = all.rbegin(); it.base() != own + 1; ++it) {
    if (it->name == "alert" || it->name == "action sheet" || it->name == "presented") return *it;
    // A popover covers only its own panel.
    if (it->name == "popover" && CGRectContainsPoint(it->root->frame(), point)) return *it;
  }
  return std::nullopt;
}

bool Driver::popoverTakesTouchOutside(const UIView& view, CGPoint point) {
  const std::vector<std::shared_ptr<UIPopoverController>> open =
      UIPopoverController::visiblePopovers();
  // With no popover open no touch is taken, and nothing is dismissed.
  if (open.empty()) return false;
  // Alerts, sheets and presented screens stand over the popovers: only the windows lie under them.
  const UIView* root = &view;
  while (root->superview()) root = root->superview();
  // A view in a presented screen, popover, alert or sheet returns false, leaving any popover
  // untouched.
  if (!dynamic_cast<const UIWindow*>(root)) return false;
  bool taken = false;
  for (const auto& popover : open) {
    // Each open popover is tested on its own. A touch inside its frame, or on a view it lets
    // through, leaves it up, while every other popover is dismissed and the result becomes true.
    if (CGRectContainsPoint(popover->screenFrame(), point) || popover->passesThrough(view)) {
      continue;
    }
    // Kept up by its delegate, the popover still takes the touch.
    popover->dismissByTouchOutside(&view);
    taken = true;
  }
  return taken;
}

// Names a layer for messages: "the " plus the layer name, then a title, some shown texts or a
// class name. Alerts use their title, else their message; sheets use their title.
std::string Driver::describeLayer(const Layer& layer) {
  std::string title;
  std::string kind;
  if (auto* alert = dynamic_cast<UIAlertView*>(layer.root.get())) {
    title = alert->title.empty() ? alert->message : alert->title;
  } else if (auto* sheet = dynamic_cast<UIActionSheet*>(layer.root.get())) {
    title = sheet->title;
  } else if (UIViewController* screen = layer.root->viewController()) {
    kind = screen->className();
    auto* stack = dynamic_cast<UINavigationController*>(screen);
    UIViewController* shown =
        stack && stack->topViewController() ? stack->topViewController().get() : screen;
    title = shown->navigationItem()->title;
    if (title.empty()) title = shown->title();
  }
  // A person names a screen by the title it shows, else by the first texts it shows; its class
  // only stands in for a screen that shows neither (a title under a hidden bar shows nowhere).
  std::vector<std::string> texts;
  bool titleShown = false;
  // Texts are gathered only for controller layers, in Collect's order. Gathering records whether
  // the title appears verbatim and keeps the first two non-empty texts, quoted.
  if (!kind.empty()) {
    std::vector<std::shared_ptr<UIView>> views;
    Collect(layer.root, views);
    for (const auto& view : views) {
      for (const std::string& shown : view->visibleTexts()) {
        titleShown = titleShown || (!title.empty() && shown == title);
        if (texts.size() < 2 && !shown.empty()) texts.push_back(DumpQuoted(shown));
      }
    }
  }
  std::string text = "the " + layer.name;
  if (layer.name == "presented") text += " screen";
  // Alerts and sheets keep their title whether or not it shows. An alert with neither title nor
  // message, or a controller layer with nothing shown, ends as plain "the alert" or with the class
  // in parentheses.
  if (!title.empty() && (kind.empty() || titleShown)) {
    text += " " + DumpQuoted(title);
  } else if (!texts.empty()) {
    text += " showing";
    for (const std::string& shown : texts) text += " " + shown;
  } else if (!kind.empty()) {
    text += " (" + kind + ")";
  }
  return text;
}

// Walks the layers from the top down, so the topmost layer's views come first, each layer in
// pre-order. Callers that take the first match therefore get the one a person would see on top.
std::vector<std::shared_ptr<UIView>> Driver::visibleViews() {
  std::vector<std::shared_ptr<UIView>> views;
  std::vector<Layer> all = layers();
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    // A screen is read as it will stand after the pending layout pass.
    if (LaidOutAsAWhole(*it)) it->root->layoutIfNeeded();
    Collect(it->root, views);
  }
  return views;
}

std::vector<std::shared_ptr<UIView>> Driver::findViewsWithText(const std::string& text) {
  std::vector<std::shared_ptr<UIView>> found;
  for (const auto& view : visibleViews()) {
    if (HasText(*view, text)) found.push_back(view);
  }
  return found;
}

// The first match in visibleViews' order, that is, the topmost; null when no view shows the text.
std::shared_ptr<UIView> Driver::findViewWithText(const std::string& text) {
  auto found = findViewsWithText(text);
  return found.empty() ? nullptr : found.front();
}

// Topmost first, like findViewWithText. A tag of 0 matches the first view whose tag is 0.
std::shared_ptr<UIView> Driver::findViewWithTag(long tag) {
  for (const auto& view : visibleViews()) {
    if (view->tag == tag) return view;
  }
  return nullptr;
}

bool Driver::tap(const std::shared_ptr<UIView>& view) {
  if (!view || !OnScreen(*view)) return false;
  if (PopoverTakesFingerOn(*view)) return true;
  // Walks from the view up to its ancestors, and the first cell, control or recognising tap
  // recognizer met decides the result. A tap on a label inside a button thus reaches the button.
  for (UIView* v = view.get(); v; v = v->superview()) {
    if (auto* cell = dynamic_cast<UITableViewCell*>(v)) {
      for (UIView* up = cell->superview(); up; up = up->superview()) {
        if (auto* table = dynamic_cast<UITableView*>(up)) {
          auto path = table->indexPathForCell(cell);
          // The row is selected through the nearest enclosing table. A cell outside any table, or
          // one the table has no index path for, gives false.
          return path && table->selectRowAsUser(*path);
        }
      }
      return false;
    }
    if (auto* control = dynamic_cast<UIControl*>(v)) {
      // A disabled control refuses the tap rather than letting it pass to an ancestor.
      if (!control->enabled || !control->userInteractionEnabled) return false;
      if (auto* field = dynamic_cast<UITextField*>(control)) return field->becomeFirstResponder();
      if (auto* toggle = dynamic_cast<UISwitch*>(control)) {
        toggle->toggle();
        return true;
      }
      // A segmented control needs a segment's title, given through tapTextInView.
      if (dynamic_cast<UISegmentedControl*>(control)) return false;
      if (dynamic_cast<UISlider*>(control)) {
        // A tap at the slider's middle, as a finger would give it, so subclasses see the touch.
        std::shared_ptr<UIView> slider = control->shared_from_this();
        CGRect bounds = slider->bounds();
        auto finger = std::make_shared<UITouch>(
            slider, CGPoint{CGRectGetMidX(bounds), CGRectGetMidY(bounds)});
        slider->touchesBegan({finger});
        finger->setPhase(UITouchPhaseEnded);
        slider->touchesEnded({finger});
        return true;
      }
      // Highlighted is on for the touch-down actions and off again before touch-up-inside, as
      // during a real press.
      control->highlighted = true;
      control->sendActionsForControlEvents(UIControlEventTouchDown);
      control->highlighted = false;
      control->sendActionsForControlEvents(UIControlEventTouchUpInside);
      return true;
    }
    // Each tap recognizer is offered the middle of this ancestor's own bounds. One that does not
    // recognise lets the walk continue upward.
    for (const auto& recognizer : v->gestureRecognizers()) {
      if (dynamic_cast<UITapGestureRecognizer*>(recognizer.get()) &&
          recognizer->recognizeAt({CGRectGetMidX(v->bounds()), CGRectGetMidY(v->bounds())})) {
        return true;
      }
    }
  }
  // When nothing up the chain handles it, the view gets a raw touch that begins and ends at its
  // middle, and the tap counts as done.
  CGRect bounds = view->bounds();
  auto touch =
      std::make_shared<UITouch>(view, CGPoint{CGRectGetMidX(bounds), CGRectGetMidY(bounds)});
  view->touchesBegan({touch});
  touch->setPhase(UITouchPhaseEnded);
  view->touchesEnded({touch});
  return true;
}

bool Driver::slide(const std::shared_ptr<UISlider>& slider, float value) {
  if (!slider || !OnScreen(*slider) || !slider->enabled || !slider->userInteractionEnabled) {
    return false;
  }
  if (PopoverTakesFingerOn(*slider)) return true;
  const CGRect thumb = slider->thumbRect();
  const CGRect bounds = slider->bounds();
  const float span = slider->maximumValue - slider->minimumValue;
  // Values outside the range are clamped, and an empty or inverted range gives fraction 0, the
  // left end.
  const CGFloat fraction =
      span > 0 ? std::clamp((value - slider->minimumValue) / span, 0.0f, 1.0f) : 0;
  const CGFloat y = CGRectGetMidY(bounds);
  auto finger = std::make_shared<UITouch>(slider, CGPointMake(CGRectGetMidX(thumb), y));
  slider->touchesBegan({finger});
  // The finger moves to where the thumb's centre stands for the value. For 0 to 10, value 7.5,
  // bounds 200 wide and a thumb 20 wide: 10 + 0.75 × 180 = 145.
  finger->moveTo(
      CGPointMake(thumb.size.width / 2 + fraction * (bounds.size.width - thumb.size.width), y));
  slider->touchesMoved({finger});
  finger->setPhase(UITouchPhaseEnded);
  slider->touchesEnded({finger});
  return true;
}

bool Driver::tapTextInView(const std::shared_ptr<UIView>& view, const std::string& text) {
  // A null view yields false before any lookup.
  return view && TapTextInView(view, text);
}

bool Driver::tapText(const std::string& text) {
  // Views are tried topmost first, and the first one that accepts ends the search. A match that
  // refuses, such as a disabled control, lets a lower match be tried.
  for (const auto& view : findViewsWithText(text)) {
    if (TapTextInView(view, text)) return true;
  }
  return false;
}

bool Driver::tapBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item) {
  if (!item) return false;
  // A custom view is tapped like any other view, with its own on-screen and popover checks.
  if (item->customView) return tap(item->customView);
  if (!UIPopoverController::visiblePopovers().empty()) {
    // An item on no shown bar skips the popover check and is sent its action directly.
    std::shared_ptr<UIView> bar = BarHolding(*item);
    if (bar && popoverTakesTouchOutside(*bar, touchPoint(*bar, *item))) return true;
  }
  return item->sendAction();
}

bool Driver::type(const std::shared_ptr<UITextField>& field, const std::string& text) {
  // Unlike the text view overload, the field is not required to be on screen, only enabled.
  if (!field || !field->enabled) return false;
  // The finger that focuses the field may land outside a popover: the popover takes it, and
  // the step does nothing more.
  if (!field->isFirstResponder() && PopoverTakesFingerOn(*field)) return true;
  if (!field->isFirstResponder() && !field->becomeFirstResponder()) return false;
  // Each character is inserted separately, as keystrokes would arrive.
  TypeCharacters(text, [&](const std::string& key) { field->insertText(key); });
  return true;
}

bool Driver::type(const std::shared_ptr<UITextView>& view, const std::string& text) {
  if (!view || !OnScreen(*view)) return false;
  if (!view->isFirstResponder() && PopoverTakesFingerOn(*view)) return true;
  if (!view->isFirstResponder() && !view->becomeFirstResponder()) return false;
  TypeCharacters(text, [&](const std::string& key) { view->insertText(key); });
  return true;
}

bool Driver::pressReturn(const std::shared_ptr<UITextField>& field) {
  // Return does nothing for a field without focus.
  return field && field->isFirstResponder() && field->pressReturn();
}

bool Driver::longPress(const std::shared_ptr<UIView>& view) {
  if (!view || !OnScreen(*view)) return false;
  if (PopoverTakesFingerOn(*view)) return true;
  CGRect bounds = view->bounds();
  const CGPoint centre{CGRectGetMidX(bounds), CGRectGetMidY(bounds)};
  // Only long-press recognizers count. Each is offered the view's centre in its own view's
  // coordinates, and with none recognising there is no fallback touch, so the result is false.
  for (UIView* v = view.get(); v; v = v->superview()) {
    for (const auto& recognizer : v->gestureRecognizers()) {
      if (dynamic_cast<UILongPressGestureRecognizer*>(recognizer.get()) &&
          recognizer->recognizeAt(view->convertPointToView(centre, v))) {
        return true;
      }
    }
  }
  return false;
}

bool Driver::search(const std::shared_ptr<UISearchBar>& bar, const std::string& text) {
  if (!bar || !OnScreen(*bar)) return false;
  if (!bar->isFirstResponder() && PopoverTakesFingerOn(*bar)) return true;
  if (!bar->isFirstResponder() && !bar->becomeFirstResponder()) return false;
  // Characters go in one by one through the bar's typing path, then the search button is pressed;
  // once focused, the step always succeeds.
  TypeCharacters(text, [&](const std::string& key) { bar->typeText(key); });
  bar->pressSearchButton();
  return true;
}

bool Driver::selectRow(const std::shared_ptr<UITableView>& table, NSIndexPath indexPath) {
  if (!table || !OnScreen(*table)) return false;
  // Rows past the section's end are refused before anything scrolls.
  if (indexPath.row >= table->numberOfRowsInSection(indexPath.section)) return false;
  // Scrolling without animation first brings the row on screen, so that cellForRowAtIndexPath can
  // return a cell for the popover check.
  table->scrollToRowAtIndexPath(indexPath, UITableViewScrollPositionNone, false);
  std::shared_ptr<UITableViewCell> cell = table->cellForRowAtIndexPath(indexPath);
  if (PopoverTakesFingerOn(cell ? static_cast<const UIView&>(*cell) : *table)) return true;
  return table->selectRowAsUser(indexPath);
}

bool Driver::pressAlertButton(const std::string& title) {
  std::vector<Layer> all = layers();
  // Only the topmost alert or action sheet is considered. If it lacks the title the result is
  // false, and lower alerts are not tried.
  for (auto it = all.rbegin(); it != all.rend(); ++it) {
    if (it->name != "alert" && it->name != "action sheet") continue;
    return TapTextInView(it->root, title);
  }
  return false;
}

bool Driver::pull(const std::shared_ptr<UIScrollView>& list, CGFloat beyond) {
  if (!list || !OnScreen(*list) || !list->scrollEnabled) return false;
  if (PopoverTakesFingerOn(*list)) return true;
  // Drags down past the topmost offset by `beyond`. With an offset of 120, a minimum of -64 and a
  // beyond of 80, the drag is (0,264) over half a second.
  CGFloat toTop = list->contentOffset().y - list->minimumContentOffset().y;
  list->drag({0, toTop + beyond}, 0.5);
  return true;
}

bool Driver::drag(const std::shared_ptr<UIScrollView>& list, CGPoint translation,
                  TimeInterval duration) {
  if (!list || !OnScreen(*list) || !list->scrollEnabled) return false;
  if (PopoverTakesFingerOn(*list)) return true;
  list->drag(translation, duration);
  return true;
}

bool Driver::tapStatusBar() {
  // Only the first scroll view that scrolls to top, topmost first, is used, and its answer is
  // returned as is.
  for (const auto& view : visibleViews()) {
    auto* list = dynamic_cast<UIScrollView*>(view.get());
    if (list && list->scrollsToTop) return list->scrollToTopAsUser();
  }
  return false;
}

bool Driver::switchTab(std::size_t index) {
  // The first tab bar found decides. With no tab bar, or no tab controller above it, the result is
  // false.
  auto tabBar = findViewOfType<UITabBar>();
  if (tabBar && PopoverTakesFingerOn(*tabBar)) return true;
  auto* tabs = tabBar ? ControllerOf<UITabBarController>(tabBar.get()) : nullptr;
  return tabs && tabs->selectTabAsUser(index);
}

bool Driver::launch(const Value::Dictionary& options) {
  UIApplication& application = UIApplication::sharedApplication();
  UIApplicationDelegate* delegate = application.delegate;
  // The delegate's own answer is returned; with no delegate the result is false.
  return delegate && delegate->applicationDidFinishLaunchingWithOptions(application, options);
}

bool Driver::activate() {
  UIApplication& application = UIApplication::sharedApplication();
  UIApplicationDelegate* delegate = application.delegate;
  if (!delegate) return false;
  // From the background the app passes through inactive with willEnterForeground. If already
  // inactive or active, that step is skipped, but didBecomeActive and the notification still
  // follow.
  if (application.applicationState == UIApplicationStateBackground) {
    application.applicationState = UIApplicationStateInactive;
    delegate->applicationWillEnterForeground(application);
  }
  application.applicationState = UIApplicationStateActive;
  delegate->applicationDidBecomeActive(application);
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidBecomeActiveNotification, &application);
  return true;
}

bool Driver::enterBackground() {
  UIApplication& application = UIApplication::sharedApplication();
  UIApplicationDelegate* delegate = application.delegate;
  if (!delegate) return false;
  // Resigning is announced only from the active state. An app already in the background still gets
  // didEnterBackground and the notification again.
  if (application.applicationState == UIApplicationStateActive) {
    application.applicationState = UIApplicationStateInactive;
    delegate->applicationWillResignActive(application);
    NSNotificationCenter::defaultCenter().postNotificationName(
        UIApplicationWillResignActiveNotification, &application);
  }
  application.applicationState = UIApplicationStateBackground;
  delegate->applicationDidEnterBackground(application);
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidEnterBackgroundNotification, &application);
  return true;
}

bool Driver::terminate() {
  UIApplication& application = UIApplication::sharedApplication();
  UIApplicationDelegate* delegate = application.delegate;
  if (!delegate) return false;
  // The application state is left as it was.
  delegate->applicationWillTerminate(application);
  NSNotificationCenter::defaultCenter().postNotificationName(UIApplicationWillTerminateNotification,
                                                             &application);
  return true;
}

bool Driver::openURL(const NSURL& url, const std::string& sourceApplication,
                     const Value& annotation) {
  UIApplication& application = UIApplication::sharedApplication();
  UIApplicationDelegate* delegate = application.delegate;
  // The delegate decides whether the URL was handled; with no delegate the result is false.
  return delegate && delegate->applicationOpenURLSourceApplicationAnnotation(
                         application, url, sourceApplication, annotation);
}

bool Driver::deliverRemoteNotification(const Value::Dictionary& payload) {
  UIApplication& application = UIApplication::sharedApplication();
  UIApplicationDelegate* delegate = application.delegate;
  // Once a delegate exists the delivery counts as done, whatever the delegate does with it.
  if (!delegate) return false;
  delegate->applicationDidReceiveRemoteNotification(application, payload);
  return true;
}

bool Driver::deliverDeviceToken(const Data& token) {
  UIApplication& application = UIApplication::sharedApplication();
  UIApplicationDelegate* delegate = application.delegate;
  if (!delegate) return false;
  delegate->applicationDidRegisterForRemoteNotificationsWithDeviceToken(application, token);
  return true;
}

void Driver::receiveMemoryWarning() {
  // Only the notification is posted; no delegate method is called.
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidReceiveMemoryWarningNotification, &UIApplication::sharedApplication());
}

bool Driver::runUntil(const std::function<bool()>& condition, TimeInterval timeout) {
  using Steady = std::chrono::steady_clock;
  // The timeout is in seconds, measured on the steady clock so changes to wall time do not move
  // the deadline.
  auto deadline = Steady::now() + std::chrono::duration_cast<Steady::duration>(
                                      std::chrono::duration<double>(timeout));
  std::shared_ptr<NSRunLoop> loop = NSRunLoop::mainRunLoop();
  while (!condition()) {
    TimeInterval left = std::chrono::duration<double>(deadline - Steady::now()).count();
    // When time runs out the condition is checked once more, so a change made during the last
    // slice still counts. A timeout of zero or less gives at most two checks and no run-loop time.
    if (left <= 0) return condition();
    // Short slices, so that changes made by other threads are noticed too.
    loop->runModeWithRealTimeout(NSDefaultRunLoopMode, std::min(left, 0.005));
  }
  return true;
}

std::string Driver::dump() {
  std::string out;
  // Layers go bottom to top, each under a "== name ==" heading, the opposite of visibleViews'
  // order.
  for (const auto& layer : layers()) {
    if (LaidOutAsAWhole(layer)) layer.root->layoutIfNeeded();
    out += "== " + layer.name + " ==\n";
    DumpView(*layer.root, 0, out);
  }
  return out;
}

}  // namespace lumra
