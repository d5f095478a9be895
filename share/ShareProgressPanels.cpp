#include "share/ShareProgressPanels.h"

#include "platform/Foundation/NSTimer.h"

namespace lumra {

ShareProgressPanels::~ShareProgressPanels() {
  for (const auto& timer : timers_) timer->invalidate();
  for (const auto& made : panels_) {
    if (auto panel = made.lock()) panel->delegate = nullptr;
  }
}

std::shared_ptr<MBProgressHUD> ShareProgressPanels::newPanel() {
  UIView* host = panelHost();
  if (!host) return nullptr;
  // The new panel takes the place of the current one, which would otherwise stay behind it
  // (a spinner left over a screen whose request has ended).
  MBProgressHUDReplace(hud_, *host, this, false);
  preparePanel(*hud_);
  std::erase_if(panels_, [](const std::weak_ptr<MBProgressHUD>& made) { return made.expired(); });
  panels_.push_back(hud_);
  return hud_;
}

std::shared_ptr<MBProgressHUD> ShareProgressPanels::hud() {
  if (!hud_) newPanel();
  return hud_;
}

void ShareProgressPanels::hudTurn(const std::string& text) {
  std::shared_ptr<MBProgressHUD> panel = newPanel();
  if (!panel) return;
  panel->setLabelText(text);
  panel->setDetailsLabelText("");
  panel->setMode(MBProgressHUDModeIndeterminate);
  panel->show(false);
  panel->layoutIfNeeded();
}

void ShareProgressPanels::hudHide() {
  // A result stays its own time: the answer of another request, or a late one of a request that
  // has ended, must not take it away before it was read.
  if (hud_ && hud_ != result_.lock()) hud_->hide(true);
}

void ShareProgressPanels::hudFail(const std::string& text, TimeInterval delay,
                                  const std::string& details) {
  showResult(kFailImage, text, details, false, delay);
}

void ShareProgressPanels::hudSuccess(const std::string& text) {
  showResult(kSuccessImage, text, " ", true, kPanelDelay);
}

void ShareProgressPanels::showResult(const std::string& image, const std::string& text,
                                     const std::string& details, bool thenBack,
                                     TimeInterval delay) {
  std::shared_ptr<MBProgressHUD> panel = newPanel();
  if (!panel) return;
  MBProgressHUDShowImage(*panel, image);
  panel->setLabelText(text);
  panel->setDetailsLabelText(details);
  panel->show(false);
  // The composers are presented screens, outside the window whose layout pass would place the
  // panel's image and texts: the panel is laid out as it shows, as a window would lay it out.
  panel->layoutIfNeeded();
  result_ = panel;
  std::erase_if(timers_, [](const std::shared_ptr<NSTimer>& timer) { return !timer->isValid(); });
  std::weak_ptr<MBProgressHUD> shown = panel;
  timers_.push_back(
      NSTimer::scheduledTimerWithTimeInterval(delay, false, [this, shown, thenBack](NSTimer&) {
        // The panel goes first: closing the
        // screen may end it, and nothing here
        // runs after.
        if (auto panel = shown.lock()) panel->hide(false);
        if (thenBack) back();
      }));
}

void ShareProgressPanels::hudWasHidden(MBProgressHUD& hidden) { hidden.removeFromSuperview(); }

}  // namespace lumra
