/*
 * Keeps a process-wide registry of visible windows and a key window, both held weakly. Windows
 * join the registry when shown and leave it when hidden, and windows() returns the live ones
 * ordered by windowLevel. Installing a root controller places its view below a shown status bar
 * and runs the old and new roots' appearance callbacks while the window is visible. Showing or
 * hiding a window sends its root a whole appearance or disappearance.
 */
#include "platform/UIKit/UIWindow.h"

#include <algorithm>

#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

namespace {

// Weak pointers keep the registry from holding windows alive; expired entries are dropped when a
// window registers and skipped by windows().
struct WindowRegistry {
  std::vector<std::weak_ptr<UIWindow>> windows;
  std::weak_ptr<UIWindow> key;
};

WindowRegistry& Registry() {
  static WindowRegistry registry;
  return registry;
}

}  // namespace

UIWindow::UIWindow(CGRect frame) : UIView(frame) { hidden = true; }

UIWindow::~UIWindow() = default;

void UIWindow::registerWindow() {
  auto& windows = Registry().windows;
  // This removes expired entries and this window's own, so showing it again never lists it twice.
  std::erase_if(windows, [&](const auto& w) { return w.expired() || w.lock().get() == this; });
  windows.push_back(std::static_pointer_cast<UIWindow>(shared_from_this()));
}

void UIWindow::setRootViewController(std::shared_ptr<UIViewController> controller) {
  if (controller == rootViewController_) return;
  std::shared_ptr<UIViewController> old = rootViewController_;
  // The new view loads first, so its viewDidLoad runs before the old root begins disappearing.
  if (controller) controller->view();
  // Order: the old root begins disappearing, its view leaves, the new view is added, the old root
  // ends, then the new root appears; all of this happens only while visible.
  if (old && visible_) old->beginAppearanceTransition(false, false);
  if (old && old->isViewLoaded()) old->view()->removeFromSuperview();
  rootViewController_ = controller;
  if (controller) {
    std::shared_ptr<UIView> content = controller->view();
    // The root view leaves the status bar out, as the screen's application frame does.
    CGRect frame = bounds();
    // A window H tall with the status bar shown gives a frame starting at kUIStatusBarHeight and H
    // minus kUIStatusBarHeight tall.
    if (!UIApplication::sharedApplication().statusBarHidden()) {
      frame.origin.y += kUIStatusBarHeight;
      frame.size.height -= kUIStatusBarHeight;
    }
    content->setFrame(frame);
    content->autoresizingMask = UIViewAutoresizingFlexibleWidth | UIViewAutoresizingFlexibleHeight;
    addSubview(content);
  }
  if (old && visible_) old->endAppearanceTransition();
  if (controller && visible_) {
    controller->beginAppearanceTransition(true, false);
    controller->endAppearanceTransition();
  }
}

void UIWindow::setWindowHidden(bool hide) {
  hidden = hide;
  // hidden is always stored, but an unchanged visibility returns here, so hiding twice sends one
  // disappearance.
  if (hide == !visible_) return;
  visible_ = !hide;
  if (visible_)
    registerWindow();
  else
    std::erase_if(Registry().windows, [&](const auto& w) { return w.lock().get() == this; });
  if (rootViewController_) {
    rootViewController_->beginAppearanceTransition(visible_, false);
    rootViewController_->endAppearanceTransition();
  }
}

void UIWindow::makeKeyAndVisible() {
  makeKeyWindow();
  setWindowHidden(false);
}

void UIWindow::makeKeyWindow() {
  Registry().key = std::static_pointer_cast<UIWindow>(shared_from_this());
}

// Once the key window is destroyed, no window is key and keyWindow returns null.
bool UIWindow::isKeyWindow() const { return Registry().key.lock().get() == this; }

std::shared_ptr<UIWindow> UIWindow::keyWindow() { return Registry().key.lock(); }

std::vector<std::shared_ptr<UIWindow>> UIWindow::windows() {
  std::vector<std::shared_ptr<UIWindow>> result;
  for (const auto& weak : Registry().windows) {
    if (auto window = weak.lock()) result.push_back(window);
  }
  // The stable sort puts the lowest level first and keeps registration order among windows of
  // equal level.
  std::stable_sort(result.begin(), result.end(),
                   [](const auto& a, const auto& b) { return a->windowLevel < b->windowLevel; });
  return result;
}

// This clears both the window list and the key window.
void UIWindow::resetForTesting() { Registry() = WindowRegistry{}; }

}  // namespace lumra
