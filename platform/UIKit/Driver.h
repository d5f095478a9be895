#pragma once

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/NSIndexPath.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

class UIBarButtonItem;
class UIScrollView;
class UISearchBar;
class UISlider;
class UITableView;
class UITextField;
class UITextView;

// Drives the headless UI as a user would, and reads what it shows. Tests and the runner use it
// on the main thread.
//
// The screen is a stack of layers, bottom first: the visible windows (by level), the modal
// controllers presented over the key window's root (in chain order), the visible popovers,
// then the shown action sheets and alerts. Look-ups search the top layer first and, within a
// layer, depth first in subview order; they skip hidden views, views at alpha 0 and everything
// inside them.
//
// A finger step (a tap, typing into a field, a press, a selection, a drag, a tab) aimed at a view
// of the windows while a popover shows, outside its panel, is the platform's touch outside the
// popover: unless the view is in one of the popover's passthrough views, the popover takes the
// touch (its delegate asked, then told when it closes) and the step goes no further: it did what
// a person's finger does there and reports success (fingers at points lift without a word).
class Driver {
 public:
  struct Layer {
    std::string name;  // "window", "key window", "presented", "popover", "action sheet", "alert"
    std::shared_ptr<UIView> root;
  };
  static std::vector<Layer> layers();
  // Where a finger lands to act on `view`, in screen coordinates: on a bar's button that shows
  // `text`, at the button's own place in the bar (the back button at the bar's left end); on a
  // text field or text view, at the start of its text, where the caret goes; otherwise in the
  // view's middle.
  static CGPoint touchPoint(const UIView& view, const std::string& text = "");
  // The same for `item` in the bar `bar`.
  static CGPoint touchPoint(const UIView& bar, const UIBarButtonItem& item);
  // The layer that keeps a finger landing at `point` of the screen from `view`: the top alert,
  // action sheet or presented screen above the layer that holds it, or a popover above it whose
  // panel covers the point; nullopt when a finger reaches the view there (or it is on no layer).
  // Popovers are not modal: a finger outside one reaches what lies below.
  static std::optional<Layer> modalLayerOver(const UIView& view, CGPoint point);
  // The same where a finger lands on the view itself (touchPoint).
  static std::optional<Layer> modalLayerOver(const UIView& view);
  // A finger landing on `view` of a window at `point` of the screen, outside the panel of the
  // popover on screen and not in its passthrough views: the popover takes the touch, as above.
  // True when it did, and the finger goes no further.
  static bool popoverTakesTouchOutside(const UIView& view, CGPoint point);
  // A layer named for messages as a person would name it, by its title: `the alert "Title"`,
  // `the presented screen "Title"`; a screen without a title by its class, `the presented
  // screen (UIViewController)`.
  static std::string describeLayer(const Layer& layer);
  // Taps `view` as tapText taps what shows `text`, for callers that choose among the views
  // showing it. False when it took no tap.
  static bool tapTextInView(const std::shared_ptr<UIView>& view, const std::string& text);

  // Views showing `text` exactly (a label's text, a button's title, a bar item's title, ...).
  static std::shared_ptr<UIView> findViewWithText(const std::string& text);
  static std::vector<std::shared_ptr<UIView>> findViewsWithText(const std::string& text);
  static std::shared_ptr<UIView> findViewWithTag(long tag);
  template <typename T>
  static std::vector<std::shared_ptr<T>> findViewsOfType() {
    std::vector<std::shared_ptr<T>> found;
    for (const auto& view : visibleViews()) {
      if (auto typed = std::dynamic_pointer_cast<T>(view)) found.push_back(typed);
    }
    return found;
  }
  template <typename T>
  static std::shared_ptr<T> findViewOfType() {
    auto found = findViewsOfType<T>();
    return found.empty() ? nullptr : found.front();
  }
  // Every visible view, in search order.
  static std::vector<std::shared_ptr<UIView>> visibleViews();

  // A tap on `view`: the first of the view and its ancestors that reacts takes it. An enabled
  // control gets TouchDown then TouchUpInside (a switch flips, a text field takes the focus, a
  // slider gets a touch that begins and ends at its middle), a
  // table cell selects its row, a tap recognizer fires; otherwise the view gets a touch that
  // begins and ends. False when the view is not on screen or nothing enabled took the tap.
  static bool tap(const std::shared_ptr<UIView>& view);
  // A finger that takes the slider's thumb, drags it to where `value` sits and lifts. False when
  // the slider is not on screen or not enabled.
  static bool slide(const std::shared_ptr<UISlider>& slider, float value);
  // Taps what shows `text`: an alert or action sheet button, a bar button item (or the back
  // button) in a navigation bar or toolbar, a tab, a segment, a search bar's scope or cancel
  // button, or else the view itself.
  static bool tapText(const std::string& text);
  static bool tapBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item);
  // Focuses the field (when it is not) and types `text` one character at a time through its
  // delegate. False when the field cannot take the focus.
  static bool type(const std::shared_ptr<UITextField>& field, const std::string& text);
  static bool pressReturn(const std::shared_ptr<UITextField>& field);
  // The same for a text view: focused when it is not, then typed into one character at a time.
  // False when it is not on screen or cannot take the focus.
  static bool type(const std::shared_ptr<UITextView>& view, const std::string& text);
  // A long press on `view`: the first long-press recognizer on the view or an ancestor takes it,
  // at the view's centre. False when the view is not on screen or nothing took the press.
  static bool longPress(const std::shared_ptr<UIView>& view);
  // Searches with the bar as a user would: focuses it (when it is not), types `text` one
  // character at a time and presses the keyboard's Search key. False when the bar is not on
  // screen or refuses the focus.
  static bool search(const std::shared_ptr<UISearchBar>& bar, const std::string& text);
  // Scrolls the row into view and taps it.
  static bool selectRow(const std::shared_ptr<UITableView>& table, NSIndexPath indexPath);
  // Presses the button titled `title` of the top alert or action sheet.
  static bool pressAlertButton(const std::string& title);
  // Drags the list `beyond` points past its top and lets go.
  static bool pull(const std::shared_ptr<UIScrollView>& list, CGFloat beyond = 80);
  // A user drag of the list by `translation` (the finger's movement) over `duration` seconds,
  // then lifted; a quick one flings and the list decelerates.
  static bool drag(const std::shared_ptr<UIScrollView>& list, CGPoint translation,
                   TimeInterval duration = 0.5);
  // A tap on the status bar: the first list on screen that scrolls to top does so.
  static bool tapStatusBar();
  // Taps tab `index` of the tab bar on screen.
  static bool switchTab(std::size_t index);

  // The system's side of the application's life: each call hands one event to the delegate of
  // UIApplication::sharedApplication() as the device would, and false means no delegate is set.
  //
  // Launch: applicationDidFinishLaunchingWithOptions with `options` (a launch from a push holds
  // the payload under the remote-notification launch key); the delegate's answer.
  static bool launch(const Value::Dictionary& options = {});
  // The app comes to the front: applicationWillEnterForeground first when it was in the
  // background, then applicationDidBecomeActive. The application's state is active after.
  static bool activate();
  // The app goes to the background: applicationWillResignActive when it was active, then
  // applicationDidEnterBackground and its notification. The application's state is background
  // after.
  static bool enterBackground();
  // Termination: the delegate's applicationWillTerminate, then the notification; false without
  // a delegate.
  static bool terminate();
  // Another app hands `url` over; the delegate's answer whether it took it.
  static bool openURL(const NSURL& url, const std::string& sourceApplication = "",
                      const Value& annotation = Value());
  // A remote notification arrives, in whatever state the application is.
  static bool deliverRemoteNotification(const Value::Dictionary& payload);
  // The answer to a registration for remote notifications: the device token.
  static bool deliverDeviceToken(const Data& token);
  // Memory runs short: posts UIApplicationDidReceiveMemoryWarningNotification (a Linux process
  // gets no such warning of its own).
  static void receiveMemoryWarning();

  // Fingers. Each finger is named by the caller's number and placed at a point of `view` (in its
  // coordinates); it is hit-tested from the root of the view's hierarchy, and its events go to
  // the view it hit and on up the responder chain. Fingers landing together form one event per
  // view hit. A view that does not take multiple touches gets only its first finger. Events are
  // stamped by the shared clock; layout passes run after each event. False when nothing was
  // hit (or, for move, up and cancel, when no named finger is down).
  struct Finger {
    int id = 0;
    CGPoint point;
  };
  // A finger's tap count follows the previous tap (within 0.35 s and 10 points of its lift-off
  // it counts one more) unless `tapCount` forces it.
  static bool touchDown(const std::shared_ptr<UIView>& view, const std::vector<Finger>& fingers,
                        unsigned tapCount = 0);
  static bool touchMove(const std::shared_ptr<UIView>& view, const std::vector<Finger>& fingers);
  static bool touchUp(const std::vector<int>& fingers);
  static bool touchCancel(const std::vector<int>& fingers);
  // Lets `seconds` pass for the app: on a virtual clock time moves to each main-loop timer due
  // on the way (which fires there) and then to the end, running the loop's work and layout
  // passes at each stop; on the real clock the main loop runs that long.
  static void advance(TimeInterval seconds);
  // Gestures made of the above, `interval` seconds between events.
  static bool tapAt(const std::shared_ptr<UIView>& view, CGPoint point);
  static bool doubleTap(const std::shared_ptr<UIView>& view, CGPoint point);
  // One finger from `from` to `to` in `steps` moves over `duration`, then lifted.
  static bool swipe(const std::shared_ptr<UIView>& view, CGPoint from, CGPoint to,
                    TimeInterval duration = 0.05, int steps = 3);
  // Two fingers on a horizontal line through `center`, moved from `fromDistance` apart to
  // `toDistance` in `steps` moves over `duration`, then lifted.
  static bool pinch(const std::shared_ptr<UIView>& view, CGPoint center, CGFloat fromDistance,
                    CGFloat toDistance, TimeInterval duration = 0.1, int steps = 4);
  // Forgets every finger and the last tap (test hook).
  static void resetTouchesForTesting();

  // Turns the device to `orientation` (the interface's numbers: 1 portrait, 2 upside down, 3
  // landscape left, 4 landscape right; 5 and 6 face up and down). For 1 to 4, when the top
  // controller on screen allows it: willRotate to the controllers on screen, the status bar
  // turns, the root view takes the turned size, willAnimateRotation, and didRotate after
  // 0.3 s of the clock. Then the device's orientation notification is posted. Whether the
  // interface turned.
  static bool rotate(int orientation);

  // Runs the main run loop until `condition` holds or `timeout` seconds of real time passed
  // (a virtual clock is not advanced). Returns the condition's last value.
  static bool runUntil(const std::function<bool()>& condition, TimeInterval timeout = 10);

  // The layers as an indented text tree, one view per line: type, frame, tag, texts and flags.
  // Hidden views are listed without their subviews. Stable for golden texts.
  static std::string dump();
};

}  // namespace lumra
