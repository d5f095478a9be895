#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/MBProgressHUDDelegate.h"
#include "platform/CoreGraphics/CGAffineTransform.h"
#include "platform/Foundation/Data.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

class NSTimer;
class UIViewController;
class UIWindow;

enum MBProgressHUDMode {
  MBProgressHUDModeIndeterminate = 0,       // a spinner
  MBProgressHUDModeDeterminate = 1,         // a pie
  MBProgressHUDModeAnnularDeterminate = 2,  // a ring
  MBProgressHUDModeCustomView = 3,
  MBProgressHUDModeText = 4,
};

enum MBProgressHUDAnimation {
  MBProgressHUDAnimationFade = 0,
  MBProgressHUDAnimationZoom = 1,
};

// The modal progress panel: a dark rounded panel centred over a view with an indicator, a main
// label and a multi-line details label. It can wait a grace time before it appears, stay a minimum
// time once shown, and run a task on a worker thread while it shows.
//
// Made and shown on the main thread; the panel must live in a shared_ptr (it is a view). Every
// property may be read and written from any thread: the ones that change what the panel shows
// (mode, custom view, texts, fonts, progress) reach the views on the main thread, at once when set
// there.
class MBProgressHUD : public UIView {
 public:
  // The length of show and hide animations.
  static constexpr TimeInterval kAnimationDuration = 0.3;
  // Space between the indicator and the labels.
  static constexpr CGFloat kPadding = 4;

  // Only the factories below can make a panel: it registers observers that need its shared_ptr.
  class Token {
    friend class MBProgressHUD;
    Token() = default;
  };
  MBProgressHUD(Token, CGRect frame);

  // A panel over view's bounds (turned to the interface orientation when view is a window).
  static std::shared_ptr<MBProgressHUD> initWithView(UIView& view);
  static std::shared_ptr<MBProgressHUD> initWithWindow(UIWindow& window);
  static std::shared_ptr<MBProgressHUD> initWithFrame(CGRect frame);
  ~MBProgressHUD() override;
  const char* className() const override { return "MBProgressHUD"; }

  // ---- Class operations ----

  // A new panel over view's bounds, added to view and shown.
  static std::shared_ptr<MBProgressHUD> showHUDAddedTo(UIView& view, bool animated);
  // The last panel among view's direct subviews, or nullptr.
  static std::shared_ptr<MBProgressHUD> HUDForView(const UIView& view);
  static std::vector<std::shared_ptr<MBProgressHUD>> allHUDsForView(const UIView& view);
  // Hides the panel of HUDForView, which then leaves the view tree; false when there is none.
  static bool hideHUDForView(const UIView& view, bool animated);
  // The same for every panel; returns how many.
  static std::size_t hideAllHUDsForView(const UIView& view, bool animated);

  // ---- Showing and hiding (main thread) ----

  void show(bool animated);
  void hide(bool animated);
  // Hides after `delay` seconds. The hide runs on the main thread whichever thread asks.
  void hideAfterDelay(bool animated, TimeInterval delay);
  // Runs task on a new detached thread while the panel shows, then hides it on the main thread.
  void showWhileExecuting(std::function<void()> task, bool animated);

  // The screen the panel shows a call of (none by default). When that screen leaves the screens
  // (popped, its tab reset, dismissed, or inside what left), the panel hides at once, its
  // delegate told, and leaves the view tree: what it covered the screen for has gone with it.
  void setScreen(const std::shared_ptr<UIViewController>& screen);

  // ---- Properties that only store ----

  std::atomic<int> animationType{MBProgressHUDAnimationFade};
  std::atomic<float> opacity{0.8f};
  std::atomic<float> xOffset{0};
  std::atomic<float> yOffset{0};
  std::atomic<float> margin{20};
  std::atomic<bool> dimBackground{false};
  std::atomic<float> graceTime{0};
  std::atomic<float> minShowTime{0};
  std::atomic<bool> taskInProgress{false};
  std::atomic<bool> removeFromSuperViewOnHide{false};
  std::atomic<bool> square{false};
  // Told hudWasHidden; not owned.
  std::atomic<MBProgressHUDDelegate*> delegate{nullptr};

  CGSize minSize() const;
  void setMinSize(CGSize size);

  // ---- Properties shown by the panel ----

  int mode() const;
  void setMode(int mode);
  std::shared_ptr<UIView> customView() const;
  void setCustomView(std::shared_ptr<UIView> view);
  std::string labelText() const;
  void setLabelText(std::string text);
  std::string detailsLabelText() const;
  void setDetailsLabelText(std::string text);
  UIFont labelFont() const;
  void setLabelFont(UIFont font);
  UIFont detailsLabelFont() const;
  void setDetailsLabelFont(UIFont font);
  float progress() const;
  void setProgress(float progress);

  // ---- State (main thread) ----

  // The current indicator view, or nullptr (text mode, or after a task ended).
  std::shared_ptr<UIView> indicator() const { return indicator_; }
  // The panel's size from the last layout.
  CGSize size() const { return size_; }
  // When the panel became visible; absent while it is not.
  std::optional<TimeInterval> showStarted() const { return showStarted_; }
  bool isFinished() const { return isFinished_; }
  std::shared_ptr<NSTimer> graceTimer() const { return graceTimer_; }
  std::shared_ptr<NSTimer> minShowTimer() const { return minShowTimer_; }
  std::shared_ptr<UILabel> label() const { return label_; }
  std::shared_ptr<UILabel> detailsLabel() const { return detailsLabel_; }
  CGAffineTransform rotationTransform() const { return rotationTransform_; }

  void layoutSubviews() override;
  // A panel put in a view tree lays itself out there, as the platform does.
  void didMoveToSuperview() override;
  // Draws the dimming and the panel into the current image context.
  void drawRect(CGRect rect) override;
  std::vector<std::string> dumpAttributes() const override;

 private:
  void setUp();
  void showUsingAnimation(bool animated);
  void hideUsingAnimation(bool animated);
  void done();
  void cleanUp();
  void updateIndicators();
  // Applies a change of an observed property on the main thread.
  void applyOnMain(std::function<void(MBProgressHUD&)> change);
  void deviceOrientationDidChange();
  // Its screen is leaving.
  void endWithScreen();
  void setTransformForCurrentOrientation(bool animated);
  std::shared_ptr<MBProgressHUD> selfPtr();

  // Guards the properties a worker thread may touch.
  mutable std::mutex mutex_;
  int mode_ = MBProgressHUDModeIndeterminate;
  std::shared_ptr<UIView> customView_;
  std::string labelText_;
  std::string detailsLabelText_;
  UIFont labelFont_ = UIFont::boldSystemFontOfSize(16);
  UIFont detailsLabelFont_ = UIFont::boldSystemFontOfSize(12);
  float progress_ = 0;
  CGSize minSize_ = CGSizeZero;

  // Main thread state.
  std::shared_ptr<UILabel> label_;
  std::shared_ptr<UILabel> detailsLabel_;
  std::shared_ptr<UIView> indicator_;
  std::shared_ptr<NSTimer> graceTimer_;
  std::shared_ptr<NSTimer> minShowTimer_;
  std::optional<TimeInterval> showStarted_;
  CGSize size_ = CGSizeZero;
  bool useAnimation_ = false;
  bool isFinished_ = false;
  CGAffineTransform rotationTransform_ = CGAffineTransformIdentity;
  std::weak_ptr<UIViewController> screen_;
};

}  // namespace lumra
