#pragma once

#include <memory>
#include <string>

#include "core/MBProgressHUD.h"
#include "core/MBProgressHUDDelegate.h"

namespace lumra {

class UIView;

// The steps the screens' panels share: put a panel up over a view, report a result on it, and
// take it away once hidden. Main thread only.

// The images of a panel that reports how a request ended.
inline constexpr const char* kMBProgressHUDSuccessImage = "37x-Checkmark.png";
inline constexpr const char* kMBProgressHUDFailureImage = "X.png";

// A new panel over host's bounds, put in host, that tells `delegate` (none when null) when it
// has hidden; the background dimmed when `dim`. Not shown yet. A delegate that is a screen is
// the panel's screen: the panel goes when the screen leaves (MBProgressHUD::setScreen).
std::shared_ptr<MBProgressHUD> MBProgressHUDAddedTo(UIView& host, MBProgressHUDDelegate* delegate,
                                                    bool dim);

// A new panel as MBProgressHUDAddedTo in the place of `hud`, which first hides at once (its
// delegate told, so it may forget it). Returns the new `hud`.
std::shared_ptr<MBProgressHUD> MBProgressHUDReplace(std::shared_ptr<MBProgressHUD>& hud,
                                                    UIView& host, MBProgressHUDDelegate* delegate,
                                                    bool dim);

// Turns the panel into a result panel: the named image in place of the spinner. With
// `blankWhenMissing`, an image the bundle lacks becomes a blank 37-point square of that name, so
// the panel keeps its size; without it the panel shows no image.
void MBProgressHUDShowImage(MBProgressHUD& hud, const std::string& imageName,
                            bool blankWhenMissing = false);

// Shows the panel with its two texts, then hides it, animated, `delay` seconds later.
void MBProgressHUDShowFor(MBProgressHUD& hud, const std::string& label, const std::string& details,
                          bool animated, TimeInterval delay);

// Hides the panel shown, animated, if there is one.
void MBProgressHUDHide(const std::shared_ptr<MBProgressHUD>& hud);

// A hidden panel reports no more and leaves the view tree; `hud` forgets it when it holds it.
void MBProgressHUDRemoveHidden(std::shared_ptr<MBProgressHUD>& hud, MBProgressHUD& hidden);

}  // namespace lumra
