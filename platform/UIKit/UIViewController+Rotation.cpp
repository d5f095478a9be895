// Turning the interface: which controllers hear it and how the screen's views take it.
#include <algorithm>
#include <functional>
#include <optional>

#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIViewControllerTurns.h"
#include "platform/UIKit/UIWindow.h"

namespace lumra {

namespace {

constexpr TimeInterval kRotationDuration = 0.3;

// The controllers on screen, from the key window's root down through what is presented and
// through containers with one child on screen; the last one of that walk is the top. Where a
// container shows several children, each of them and what they contain is on screen too.
struct ScreenControllers {
  std::vector<std::shared_ptr<UIViewController>> controllers;
  std::shared_ptr<UIViewController> top;
  std::vector<std::shared_ptr<UIView>> rootViews;
};

ScreenControllers ScreenControllersNow() {
  ScreenControllers result;
  auto window = UIWindow::keyWindow();
  auto controller = window ? window->rootViewController() : nullptr;
  if (!controller) return result;
  result.rootViews.push_back(controller->view());
  // Each child on screen (a split view's two sides) hears the turn too, down through its own
  // containers, as the platform forwards it.
  std::function<void(const std::shared_ptr<UIViewController>&, int)> branch =
      [&](const std::shared_ptr<UIViewController>& child, int level) {
        result.controllers.push_back(child);
        if (level >= 64) return;
        for (const auto& next : child->childViewControllersForAppearance()) {
          branch(next, level + 1);
        }
      };
  for (int depth = 0; controller && depth < 64; ++depth) {
    result.controllers.push_back(controller);
    result.top = controller;
    if (auto presented = controller->presentedViewController()) {
      if (presented->modalPresentationStyle == UIModalPresentationFullScreen) {
        result.rootViews.push_back(presented->view());
      }
      // A tablet's sheet leaves what it was presented over on screen around it: that turns
      // too, or it would show the last orientation once the sheet closes.
      const bool sheet =
          UIDeviceIsPad() && (presented->modalPresentationStyle == UIModalPresentationFormSheet ||
                              presented->modalPresentationStyle == UIModalPresentationPageSheet);
      if (sheet) {
        for (const auto& child : controller->childViewControllersForAppearance()) {
          branch(child, depth + 1);
        }
      }
      controller = presented;
      continue;
    }
    auto children = controller->childViewControllersForAppearance();
    if (children.size() == 1) {
      controller = children.front();
      continue;
    }
    for (const auto& child : children) branch(child, depth + 1);
    break;
  }
  return result;
}

// The orientation each screen was last laid out for: the interface's when its view loaded, then
// each turn it heard. A screen that has gone drops out.
std::vector<std::pair<std::weak_ptr<const UIViewController>, UIInterfaceOrientation>>& LaidOut() {
  static std::vector<std::pair<std::weak_ptr<const UIViewController>, UIInterfaceOrientation>>
      laidOut;
  return laidOut;
}

void NoteLaidOut(const UIViewController& controller, UIInterfaceOrientation orientation) {
  std::weak_ptr<const UIViewController> weak = controller.weak_from_this();
  if (weak.expired()) return;
  auto& laidOut = LaidOut();
  std::erase_if(laidOut, [&](const auto& entry) {
    return entry.first.expired() || entry.first.lock().get() == &controller;
  });
  laidOut.emplace_back(std::move(weak), orientation);
}

// Where `controller` was laid out for; `otherwise` when it was not seen.
UIInterfaceOrientation LaidOutFor(const UIViewController& controller,
                                  UIInterfaceOrientation otherwise) {
  for (const auto& [weak, orientation] : LaidOut()) {
    if (weak.lock().get() == &controller) return orientation;
  }
  return otherwise;
}

// Ends a turn to `to` heard by `turned`, each from the orientation paired with it: they are laid
// out for `to`, hear willAnimateRotation now and didRotate after the turn's time.
void EndTurn(
    const std::vector<std::pair<std::shared_ptr<UIViewController>, UIInterfaceOrientation>>& turned,
    UIInterfaceOrientation to) {
  std::vector<std::pair<std::weak_ptr<UIViewController>, UIInterfaceOrientation>> weak;
  for (const auto& [c, from] : turned) {
    NoteLaidOut(*c, to);
    c->willAnimateRotationToInterfaceOrientation(to, kRotationDuration);
    weak.emplace_back(c, from);
  }
  auto timer = NSTimer::timerWithTimeInterval(kRotationDuration, false, [weak](NSTimer&) {
    for (const auto& [w, from] : weak) {
      if (auto c = w.lock()) c->didRotateFromInterfaceOrientation(from);
    }
  });
  NSRunLoop::mainRunLoop()->addTimer(timer, NSRunLoopCommonModes);
}

// Lays the screen out turned from `before` to `after`, as a person sees it: a window that
// covers the screen takes the turned size, and its root view follows by its mask, keeping the
// status bar's strip at the top (320 x 460 below the bar turns into 480 x 300, not 460 x 320). A
// root view outside such a window (a full-screen presentation) fills the turned screen below
// where it starts.
void TurnScreen(const ScreenControllers& screen, CGSize before, CGSize after) {
  std::vector<UIView*> turned;
  for (const auto& window : UIWindow::windows()) {
    const CGRect f = window->frame();
    if (!(f.size == before)) continue;
    window->setFrame({f.origin, after});
    turned.push_back(window.get());
  }
  for (const auto& view : screen.rootViews) {
    if (std::find(turned.begin(), turned.end(), view->superview()) != turned.end()) continue;
    const CGPoint origin = view->frame().origin;
    view->setFrame({origin, {after.width - origin.x, after.height - origin.y}});
  }
}

// Whether `controller` is among the screens on screen.
bool IsOnScreen(const ScreenControllers& screen, const UIViewController& controller) {
  return std::any_of(screen.controllers.begin(), screen.controllers.end(),
                     [&](const auto& c) { return c.get() == &controller; });
}

// When `top` does not take the interface's orientation, turns the interface to one it takes,
// upright first; the orientation turned to.
std::optional<UIInterfaceOrientation> TurnToOneTakenBy(UIViewController& top) {
  const UIInterfaceOrientation now = UIApplication::sharedApplication().statusBarOrientation();
  if (top.shouldAutorotateToInterfaceOrientation(now)) return std::nullopt;
  for (UIInterfaceOrientation o :
       {UIInterfaceOrientationPortrait, UIInterfaceOrientationLandscapeLeft,
        UIInterfaceOrientationLandscapeRight, UIInterfaceOrientationPortraitUpsideDown}) {
    if (o == now || !top.shouldAutorotateToInterfaceOrientation(o)) continue;
    if (UIViewController::rotateInterfaceToOrientation(o)) return o;
    return std::nullopt;
  }
  return std::nullopt;
}

}  // namespace

bool UIViewController::rotateInterfaceToOrientation(UIInterfaceOrientation to) {
  UIApplication& application = UIApplication::sharedApplication();
  UIInterfaceOrientation from = application.statusBarOrientation();
  ScreenControllers screen = ScreenControllersNow();
  if (!screen.top || to == from || !screen.top->shouldAutorotateToInterfaceOrientation(to)) {
    return false;
  }
  for (const auto& c : screen.controllers)
    c->willRotateToInterfaceOrientation(to, kRotationDuration);
  application.setStatusBarOrientation(to);
  if (UIInterfaceOrientationIsLandscape(to) != UIInterfaceOrientationIsLandscape(from)) {
    const CGSize before = UIScreenBoundsForInterfaceOrientation(from).size;
    const CGSize after = UIScreenBoundsForInterfaceOrientation(to).size;
    TurnScreen(screen, before, after);
    // A sheet keeps its size and its place relative to the middle of the screen, so a centred
    // sheet stays centred and inside the turned screen; a page sheet takes the turned screen's
    // height.
    for (const auto& controller : screen.controllers) {
      const UIViewController* presenter = controller->presentingViewController();
      if (!presenter || !controller->isViewLoaded()) continue;
      const std::shared_ptr<UIView> view = controller->view();
      if (controller->modalPresentationStyle == UIModalPresentationFormSheet) {
        const CGPoint centre = view->center();
        view->setCenter({centre.x + (after.width - before.width) / 2,
                         centre.y + (after.height - before.height) / 2});
      } else if (controller->modalPresentationStyle == UIModalPresentationPageSheet) {
        view->setFrame(presenter->presentationFrame(*controller));
      }
    }
  }
  std::vector<std::pair<std::shared_ptr<UIViewController>, UIInterfaceOrientation>> turned;
  for (const auto& c : screen.controllers) turned.emplace_back(c, from);
  EndTurn(turned, to);
  return true;
}

bool UIViewController::attemptRotationToDeviceOrientation() {
  const UIDeviceOrientation device = UIDevice::currentDevice().orientation();
  if (device >= UIDeviceOrientationPortrait && device <= UIDeviceOrientationLandscapeRight &&
      rotateInterfaceToOrientation(static_cast<UIInterfaceOrientation>(device))) {
    return true;
  }
  // A screen that does not take the interface's present orientation (an upright screen back
  // under a player that turned) stands it upright.
  std::shared_ptr<UIViewController> top = ScreenControllersNow().top;
  const UIInterfaceOrientation now = UIApplication::sharedApplication().statusBarOrientation();
  return top && !top->shouldAutorotateToInterfaceOrientation(now) &&
         rotateInterfaceToOrientation(UIInterfaceOrientationPortrait);
}

namespace UIViewControllerTurns {

void noteLaidOut(const UIViewController& controller, UIInterfaceOrientation orientation) {
  NoteLaidOut(controller, orientation);
}

void turnForPresenting(UIViewController& controller) {
  // The screen that will be on top answers, with its view loaded: a screen may lay itself out
  // for the orientation it is asked about.
  controller.view();
  std::vector<UIViewController*> shown{&controller};
  for (auto children = controller.childViewControllersForAppearance();
       children.size() == 1 && shown.size() < 64;
       children = children.front()->childViewControllersForAppearance()) {
    shown.push_back(children.front().get());
  }
  if (std::optional<UIInterfaceOrientation> turned = TurnToOneTakenBy(*shown.back())) {
    // It comes up laid out for the turned screen.
    for (UIViewController* c : shown) NoteLaidOut(*c, *turned);
  }
}

void tellMissedTurns() {
  const UIInterfaceOrientation now = UIApplication::sharedApplication().statusBarOrientation();
  std::vector<std::pair<std::shared_ptr<UIViewController>, UIInterfaceOrientation>> turned;
  for (const auto& c : ScreenControllersNow().controllers) {
    const UIInterfaceOrientation laidOut = LaidOutFor(*c, now);
    if (c->isViewLoaded() && laidOut != now) turned.emplace_back(c, laidOut);
  }
  // Their views took the turned screen with their windows; the screens follow.
  for (const auto& [c, from] : turned) c->willRotateToInterfaceOrientation(now, kRotationDuration);
  if (!turned.empty()) EndTurn(turned, now);
}

void turnForPushing(const UIViewController& shown) {
  const ScreenControllers screen = ScreenControllersNow();
  if (screen.top && IsOnScreen(screen, shown)) TurnToOneTakenBy(*screen.top);
}

void turnForPopping(const UIViewController& shown) {
  if (!IsOnScreen(ScreenControllersNow(), shown)) return;
  UIViewController::attemptRotationToDeviceOrientation();
  tellMissedTurns();
}

}  // namespace UIViewControllerTurns

}  // namespace lumra
