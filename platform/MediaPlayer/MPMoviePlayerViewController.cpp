/*
 * Wraps an MPMoviePlayerController in a full-screen view controller with a black background and a
 * done button. The constructor wires the button to end playback with UserExited and observes the
 * player's finish notification, dismissing the controller only for that reason. Appearing starts
 * playback, and destruction removes the observer and stops the player.
 */
#include "platform/MediaPlayer/MPMoviePlayerViewController.h"

#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIDevice.h"

namespace lumra {

MPMoviePlayerViewController::MPMoviePlayerViewController(std::optional<NSURL> contentURL)
    : moviePlayer_(std::make_shared<MPMoviePlayerController>(std::move(contentURL))) {
  // The button's action holds this raw pointer, so the button does not share ownership of the
  // player.
  MPMoviePlayerController* player = moviePlayer_.get();
  // The movie takes the whole screen, the status bar over it.
  wantsFullScreenLayout = true;
  doneButton_ = UIButton::buttonWithType(UIButtonTypeCustom);
  doneButton_->setFrame(CGRectMake(6, 26, 60, 30));
  doneButton_->setTitle("Done", UIControlStateNormal);
  doneButton_->addTarget(
      this, [player](UIControl&) { player->finishWithReason(MPMovieFinishReasonUserExited); },
      UIControlEventTouchUpInside);
  // Observes only this player's finish notifications; an ended or failed playback leaves the
  // controller on screen.
  NSNotificationCenter::defaultCenter().addObserver(
      this,
      [this](const NSNotification& notification) {
        const Value* reason =
            notification.userInfo.find(MPMoviePlayerPlaybackDidFinishReasonUserInfoKey);
        if (reason && reason->int64Value() == MPMovieFinishReasonUserExited) {
          dismissModalViewControllerAnimated(true);
        }
      },
      MPMoviePlayerPlaybackDidFinishNotification, player);
}

MPMoviePlayerViewController::~MPMoviePlayerViewController() {
  // The observer block captures this, so it is removed first. Stopping then cancels the end timer,
  // since the player can outlive this controller through moviePlayer().
  NSNotificationCenter::defaultCenter().removeObserver(this);
  moviePlayer_->stop();
}

void MPMoviePlayerViewController::viewDidLoad() {
  UIViewController::viewDidLoad();
  view()->setBackgroundColor(UIColor::blackColor());
  view()->addSubview(doneButton_);
}

void MPMoviePlayerViewController::viewDidAppear(bool animated) {
  UIViewController::viewDidAppear(animated);
  // Forces autoplay so that prepareToPlay starts playback on every appearance; play ignores the
  // call if the player is already playing.
  moviePlayer_->shouldAutoplay = true;
  moviePlayer_->prepareToPlay();
}

bool MPMoviePlayerViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  return UIDeviceIsPad() || orientation != UIInterfaceOrientationPortraitUpsideDown;
}

}  // namespace lumra
