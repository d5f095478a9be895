#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/MBProgressHUD.h"
#include "core/MBProgressHUDDelegate.h"
#include "core/MBProgressHUDResult.h"

namespace lumra {

class NSTimer;
class UIView;

// The progress panels of the sharing screens, mixed into a screen: a spinner while a request
// runs, and a failure or success panel that stays kPanelDelay seconds; after a success the
// screen closes. The delays are timers on the main run loop (on the shared clock), so a screen
// that goes away first cancels them. Main thread only.
class ShareProgressPanels : public MBProgressHUDDelegate {
 public:
  static constexpr TimeInterval kPanelDelay = 2.0;
  static constexpr const char* kFailImage = kMBProgressHUDFailureImage;
  static constexpr const char* kSuccessImage = kMBProgressHUDSuccessImage;

  ShareProgressPanels() = default;
  ~ShareProgressPanels() override;
  ShareProgressPanels(const ShareProgressPanels&) = delete;
  ShareProgressPanels& operator=(const ShareProgressPanels&) = delete;

  // The current panel, made on first use and put over the screen.
  std::shared_ptr<MBProgressHUD> hud();
  // A new spinner panel with `text`, shown at once.
  void hudTurn(const std::string& text);
  // Hides the current panel, animated, unless it shows a result: that one leaves when its time is
  // up or when a new panel takes its place.
  void hudHide();
  // A cross with `text` (and `details` under it) for `delay` seconds.
  void hudFail(const std::string& text, TimeInterval delay = kPanelDelay,
               const std::string& details = " ");
  // A check mark with `text` for kPanelDelay seconds, then the screen closes (back).
  void hudSuccess(const std::string& text);

  // A hidden panel leaves the screen.
  void hudWasHidden(MBProgressHUD& hidden) override;

 protected:
  // The view the panels cover: the screen's navigation controller's view.
  virtual UIView* panelHost() = 0;
  // Dresses a new panel before it shows (the default leaves it over the whole host, undimmed).
  virtual void preparePanel(MBProgressHUD&) {}
  // Closes the screen.
  virtual void back() = 0;

 private:
  // A new panel over the host in place of the current one, current from now on; nullptr
  // without a host.
  std::shared_ptr<MBProgressHUD> newPanel();
  void showResult(const std::string& image, const std::string& text, const std::string& details,
                  bool thenBack, TimeInterval delay);

  std::shared_ptr<MBProgressHUD> hud_;
  // The last result panel shown.
  std::weak_ptr<MBProgressHUD> result_;
  // Every panel made, so that none reports to a screen that has gone.
  std::vector<std::weak_ptr<MBProgressHUD>> panels_;
  std::vector<std::shared_ptr<NSTimer>> timers_;
};

}  // namespace lumra
