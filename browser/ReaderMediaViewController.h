#pragma once

#include <memory>

#include "browser/ReaderViewController.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/MediaPlayer/MPMoviePlayerViewController.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIImageView.h"

namespace lumra {

// The reader of sounds and videos: once fetched, a sound shows a play button on black, a video
// its still at one second under the play button (a video without one cannot be played). Play
// presents a full-screen player whose end the reader handles itself: an exit closes it, an
// error closes it and fails, the end of the file leaves it ready to play again.
class ReaderMediaViewController : public ReaderViewController {
 public:
  ~ReaderMediaViewController() override;
  const char* className() const override { return "ReaderMediaViewController"; }

  std::shared_ptr<UIImageView> playerImageView;
  std::shared_ptr<UIButton> playBtn;
  // The player presented by play, while it is shown.
  std::shared_ptr<MPMoviePlayerViewController> playerViewController;

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  bool updateFrame() override;
  void downloadSuccess() override;

  void updatePlayerFrame();
  void play();
  void moviePlayBackDidFinish(const NSNotification& notification);

 private:
  UIViewController* presenter() const;
};

}  // namespace lumra
