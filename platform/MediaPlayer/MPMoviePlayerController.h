#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/NSTimer.h"
#include "platform/Foundation/NSURL.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

// Posted (object: the player) when playback ends, with the reason under
// MPMoviePlayerPlaybackDidFinishReasonUserInfoKey.
inline constexpr const char* MPMoviePlayerPlaybackDidFinishNotification =
    "MPMoviePlayerPlaybackDidFinishNotification";
inline constexpr const char* MPMoviePlayerPlaybackDidFinishReasonUserInfoKey =
    "MPMoviePlayerPlaybackDidFinishReasonUserInfoKey";

enum MPMovieFinishReason {
  MPMovieFinishReasonPlaybackEnded = 0,
  MPMovieFinishReasonPlaybackError = 1,
  MPMovieFinishReasonUserExited = 2,
};
enum MPMoviePlaybackState {
  MPMoviePlaybackStateStopped = 0,
  MPMoviePlaybackStatePlaying = 1,
  MPMoviePlaybackStatePaused = 2,
};
enum MPMovieScalingMode {
  MPMovieScalingModeNone = 0,
  MPMovieScalingModeAspectFit = 1,
  MPMovieScalingModeAspectFill = 2,
  MPMovieScalingModeFill = 3,
};
enum MPMovieControlStyle {
  MPMovieControlStyleNone = 0,
  MPMovieControlStyleEmbedded = 1,
  MPMovieControlStyleFullscreen = 2,
  MPMovieControlStyleDefault = MPMovieControlStyleEmbedded,
};
enum MPMovieTimeOption {
  MPMovieTimeOptionNearestKeyFrame = 0,
  MPMovieTimeOptionExact = 1,
};

// What the player knows of a media file. Nothing is decoded: the facts come from a probe.
struct MPMediaFacts {
  double duration = 0;  // seconds
  bool hasVideo = false;
  CGSize naturalSize = {0, 0};
};

// Plays a media file headless: playback runs on the platform clock and ends (reason 0) after
// the file's duration; a file the probe cannot read ends at once with a playback error. A still
// exists at time t for a video track with t within the duration (a black frame of the video's
// size).
class MPMoviePlayerController {
 public:
  using Probe = std::function<std::optional<MPMediaFacts>(const std::string& path)>;

  explicit MPMoviePlayerController(std::optional<NSURL> contentURL);
  ~MPMoviePlayerController();
  MPMoviePlayerController(const MPMoviePlayerController&) = delete;
  MPMoviePlayerController& operator=(const MPMoviePlayerController&) = delete;

  const std::optional<NSURL>& contentURL() const { return contentURL_; }
  // A new file: stops playback first.
  void setContentURL(std::optional<NSURL> url);
  bool shouldAutoplay = true;
  MPMovieScalingMode scalingMode = MPMovieScalingModeAspectFit;
  MPMovieControlStyle controlStyle = MPMovieControlStyleDefault;
  // Where the movie shows; the player's screen adds it to its own tree.
  const std::shared_ptr<UIView>& view() const { return view_; }

  MPMoviePlaybackState playbackState() const { return state_; }
  bool isPreparedToPlay() const { return prepared_; }
  double duration() const;
  // Seconds played of the current run.
  double currentPlaybackTime() const;

  void prepareToPlay();
  void play();
  void pause();
  void stop();

  // The still at `time` ("still of Trailer.mp4"), or nullptr when there is none.
  std::shared_ptr<UIImage> thumbnailImageAtTime(double time, MPMovieTimeOption option) const;

  // Ends playback now with reason, as the platform would (a test hook for errors and exits).
  void finishWithReason(MPMovieFinishReason reason);

  // The facts of the file at path, from the ISO media header (duration, video track).
  static std::optional<MPMediaFacts> probeISOMedia(const std::string& path);
  // Test hook: replaces the probe (an empty one restores the ISO media probe).
  static void setProbeForTesting(Probe probe);

 private:
  std::optional<MPMediaFacts> facts() const;

  std::optional<NSURL> contentURL_;
  MPMoviePlaybackState state_ = MPMoviePlaybackStateStopped;
  bool prepared_ = false;
  double startedAt_ = 0;
  double playedBefore_ = 0;
  std::shared_ptr<NSTimer> endTimer_;
  std::shared_ptr<UIView> view_ = std::make_shared<UIView>();
};

}  // namespace lumra
