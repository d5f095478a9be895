/*
 * Plays a fetched sound or video by presenting a full-screen movie player over a still image or
 * black. viewDidLoad builds the image view and a hidden play button, then starts the download.
 * downloadSuccess decides from the file's reader kind whether the button appears. play registers
 * this controller for the player's finish notification and presents the player, and
 * moviePlayBackDidFinish acts on the reason it is given. The destructor removes every registration
 * this object holds, so no notification reaches it after it is gone.
 */
#include "browser/ReaderMediaViewController.h"

#include "browser/BrowserSupport.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/ShellServices.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UISplitViewController.h"

namespace lumra {

ReaderMediaViewController::~ReaderMediaViewController() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

void ReaderMediaViewController::viewDidLoad() {
  ReaderViewController::viewDidLoad();
  if (UINavigationController* nav = navigationController()) {
    nav->setNavigationBarHidden(false, false);
    nav->setToolbarHidden(false, false);
  }
  view()->setBackgroundColor(UIColor::blackColor());
  const CGRect bounds = view()->bounds();
  // The first frame leaves out the bottom 88 points; updatePlayerFrame later sets the frame to the
  // whole bounds.
  playerImageView =
      std::make_shared<UIImageView>(CGRectMake(0, 0, bounds.size.width, bounds.size.height - 88));
  playerImageView->contentMode = 1;  // aspect fit
  view()->addSubview(playerImageView);
  std::shared_ptr<UIImage> playImage = UIImage::imageNamed("VideoPlay.png");
  playBtn = UIButton::buttonWithType(UIButtonTypeCustom);
  playBtn->setImage(playImage, UIControlStateNormal);
  // If the picture is missing, the button falls back to 60 by 60 points.
  playBtn->setFrame(CGRectMake(0, 0, playImage ? playImage->size.width : 60,
                               playImage ? playImage->size.height : 60));
  std::weak_ptr<UIViewController> weak = weak_from_this();
  // The action holds the controller weakly, so the button does not keep it alive.
  playBtn->addTarget(
      this,
      [weak](UIControl&) {
        if (auto reader = std::static_pointer_cast<ReaderMediaViewController>(weak.lock())) {
          reader->play();
        }
      },
      UIControlEventTouchUpInside);
  playBtn->setCenter(playerImageView->center());
  // The button stays hidden until downloadSuccess finds something playable.
  playBtn->hidden = true;
  view()->addSubview(playBtn);
  download();
}

void ReaderMediaViewController::viewWillAppear(bool animated) {
  ReaderViewController::viewWillAppear(animated);
  // The player is laid out again on each appearance, through updateFrame.
  updateFrame();
}

bool ReaderMediaViewController::updateFrame() {
  ReaderViewController::updateFrame();
  updatePlayerFrame();
  return true;
}

void ReaderMediaViewController::updatePlayerFrame() {
  // Before viewDidLoad has built the views there is nothing to place.
  if (!playerImageView) return;
  playerImageView->setFrame(view()->bounds());
  playBtn->setCenter(playerImageView->center());
}

void ReaderMediaViewController::downloadSuccess() {
  ReaderViewController::downloadSuccess();
  const std::string kind = file->reader();
  // A sound has no still: only the button appears, on the black background.
  if (kind == "sound") {
    playBtn->hidden = false;
    return;
  }
  // A file of any other reader kind shows nothing more.
  if (kind != "video") return;
  // This player only serves to take a still; it is stopped, and released when the method returns.
  auto player = std::make_unique<MPMoviePlayerController>(
      NSURL::fileURLWithPath(file->fileCachePath().value_or("")));
  player->shouldAutoplay = false;
  // A still at the nearest key frame is tried first, to check that the video yields one at one
  // second. Only then is the exact frame taken and shown; otherwise the reader fails.
  if (player->thumbnailImageAtTime(1.0, MPMovieTimeOptionNearestKeyFrame)) {
    playerImageView->image = player->thumbnailImageAtTime(1.0, MPMovieTimeOptionExact);
    playBtn->hidden = false;
  } else {
    failTitleMessage("打开文件失败", "不能播放此文件");
  }
  player->stop();
}

UIViewController* ReaderMediaViewController::presenter() const {
  // On a tablet the split view presents, and if it is gone nothing is presented; on a phone the
  // navigation controller presents.
  if (BrowserSupport::onTablet()) {
    if (auto split = ShellServices::shared().splitViewController.lock()) return split.get();
    return nullptr;
  }
  return navigationController();
}

void ReaderMediaViewController::play() {
  auto player = std::make_shared<MPMoviePlayerViewController>(
      NSURL::fileURLWithPath(file->fileCachePath().value_or("")));
  NSNotificationCenter& center = NSNotificationCenter::defaultCenter();
  // The object filter limits this to the finish of this player's movie. The raw `this` in the
  // block relies on the destructor removing the observer.
  center.addObserver(
      this, [this](const NSNotification& notification) { moviePlayBackDidFinish(notification); },
      MPMoviePlayerPlaybackDidFinishNotification, player->moviePlayer().get());
  // The player must not close on its own: the reader decides what each end means.
  center.removeObserverNameObject(player.get(), MPMoviePlayerPlaybackDidFinishNotification,
                                  player->moviePlayer().get());
  player->moviePlayer()->scalingMode = MPMovieScalingModeAspectFit;
  // The player is kept so that moviePlayBackDidFinish can find it, stop it and close it.
  playerViewController = player;
  UIViewController* shower = presenter();
  if (BrowserSupport::onTablet()) {
    // On a tablet an open master popover is dismissed before the player is presented.
    if (auto detail = ShellServices::shared().detailViewController.lock()) {
      if (detail->masterPopoverController)
        detail->masterPopoverController->dismissPopoverAnimated(true);
    }
  }
  if (shower) shower->presentModalViewController(player, true);
}

void ReaderMediaViewController::moviePlayBackDidFinish(const NSNotification& notification) {
  const Value* reason = notification.userInfo.find(MPMoviePlayerPlaybackDidFinishReasonUserInfoKey);
  // A notification without a reason counts as the end of playback.
  const std::int64_t why = reason ? reason->int64Value()
                                    : std::int64_t{MPMovieFinishReasonPlaybackEnded};
  std::shared_ptr<MPMoviePlayerViewController> player = playerViewController;
  // A finish that arrives after the player was released is ignored.
  if (!player) return;
  UIViewController* shower = presenter();
  if (why == MPMovieFinishReasonUserExited) {
    // On an exit, observing stops and the player is released before the presenter dismisses it.
    NSNotificationCenter::defaultCenter().removeObserver(this);
    playerViewController.reset();
    if (shower) shower->dismissModalViewControllerAnimated(true);
  } else if (why == MPMovieFinishReasonPlaybackError) {
    // On an error, playback is also stopped, and the still and button are hidden before the
    // failure is shown.
    NSNotificationCenter::defaultCenter().removeObserver(this);
    player->moviePlayer()->stop();
    playerViewController.reset();
    if (shower) shower->dismissModalViewControllerAnimated(true);
    playerImageView->hidden = true;
    playBtn->hidden = true;
    failTitleMessage("打开文件失败", "不能播放此文件");
  } else if (player->moviePlayer()->playbackState() == MPMoviePlaybackStateStopped) {
    MPMoviePlayerController& movie = *player->moviePlayer();
    movie.setContentURL(NSURL::fileURLWithPath(file->fileCachePath().value_or("")));
    movie.shouldAutoplay = false;
    movie.prepareToPlay();
  }
}

}  // namespace lumra
