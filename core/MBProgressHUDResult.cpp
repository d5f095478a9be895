#include "core/MBProgressHUDResult.h"

#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

std::shared_ptr<MBProgressHUD> MBProgressHUDAddedTo(UIView& host, MBProgressHUDDelegate* delegate,
                                                    bool dim) {
  std::shared_ptr<MBProgressHUD> hud = MBProgressHUD::initWithView(host);
  host.addSubview(hud);
  hud->dimBackground = dim;
  hud->delegate = delegate;
  // A screen's panel goes with the screen, wherever it covers (its navigation stack, the window).
  if (auto* screen = dynamic_cast<UIViewController*>(delegate)) {
    hud->setScreen(screen->weak_from_this().lock());
  }
  return hud;
}

std::shared_ptr<MBProgressHUD> MBProgressHUDReplace(std::shared_ptr<MBProgressHUD>& hud,
                                                    UIView& host, MBProgressHUDDelegate* delegate,
                                                    bool dim) {
  // The old panel may forget itself while it hides: keep it alive through the call.
  if (std::shared_ptr<MBProgressHUD> old = hud) old->hide(false);
  hud = MBProgressHUDAddedTo(host, delegate, dim);
  return hud;
}

void MBProgressHUDShowImage(MBProgressHUD& hud, const std::string& imageName,
                            bool blankWhenMissing) {
  std::shared_ptr<UIImage> image = UIImage::imageNamed(imageName);
  if (!image && blankWhenMissing) image = UIImage::imageWithNameSize(imageName, {37, 37});
  hud.setCustomView(std::make_shared<UIImageView>(image));
  hud.setMode(MBProgressHUDModeCustomView);
}

void MBProgressHUDShowFor(MBProgressHUD& hud, const std::string& label, const std::string& details,
                          bool animated, TimeInterval delay) {
  hud.setLabelText(label);
  hud.setDetailsLabelText(details);
  hud.show(animated);
  hud.hideAfterDelay(true, delay);
}

void MBProgressHUDHide(const std::shared_ptr<MBProgressHUD>& hud) {
  // Hiding may end the caller's hold on the panel.
  if (std::shared_ptr<MBProgressHUD> shown = hud) shown->hide(true);
}

void MBProgressHUDRemoveHidden(std::shared_ptr<MBProgressHUD>& hud, MBProgressHUD& hidden) {
  hidden.delegate = nullptr;
  hidden.removeFromSuperview();
  if (hud.get() == &hidden) hud.reset();
}

}  // namespace lumra
