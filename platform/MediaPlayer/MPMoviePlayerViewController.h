#pragma once

#include <memory>
#include <optional>

#include "platform/Foundation/NSURL.h"
#include "platform/MediaPlayer/MPMoviePlayerController.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

// A full-screen player: it plays its file when it appears, and its done button ends playback
// with "user exited". It observes its player's finish notification and dismisses itself on an
// exit unless that observation was removed (removeObserver with this controller).
class MPMoviePlayerViewController : public UIViewController {
 public:
  explicit MPMoviePlayerViewController(std::optional<NSURL> contentURL);
  ~MPMoviePlayerViewController() override;
  const char* className() const override { return "MPMoviePlayerViewController"; }

  const std::shared_ptr<MPMoviePlayerController>& moviePlayer() const { return moviePlayer_; }
  const std::shared_ptr<UIButton>& doneButton() const { return doneButton_; }

  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  // The player follows the device: every way on a tablet, all but upside down on a phone.
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

 private:
  std::shared_ptr<MPMoviePlayerController> moviePlayer_;
  std::shared_ptr<UIButton> doneButton_;
};

}  // namespace lumra
