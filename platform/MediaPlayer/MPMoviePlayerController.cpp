/*
 * Reads duration, video presence and frame size from an ISO media file's box headers, and runs a
 * clock-driven playback state machine over those facts. scanMediaBoxes walks boxes recursively,
 * descending into moov, trak, mdia and minf and decoding mvhd, tkhd and hdlr into a MediaScan. A
 * process-wide probe slot, guarded by a mutex, can replace that scanner. facts() consults the slot
 * on every call, so duration, play and thumbnails each probe the current file again. Playback
 * keeps seconds played plus a start time, and an NSTimer ends the run at the file's duration.
 */
#include "platform/MediaPlayer/MPMoviePlayerController.h"

#include <array>
#include <fstream>
#include <mutex>

#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {
namespace {

// Holds the test override; an empty probe means the ISO scanner is used.
struct MediaProbeSlot {
  std::mutex mutex;
  MPMoviePlayerController::Probe probe;
};

// A function-local static, built on first use and shared by all players.
MediaProbeSlot& mediaProbeSlot() {
  static NoDestructor<MediaProbeSlot> slot;
  return *slot;
}

double mediaNow() { return Clock::shared().now(); }

// Reads count bytes as one unsigned big-endian number: 00 00 02 58 gives 600.
std::uint64_t mediaBigEndian(const std::uint8_t* bytes, int count) {
  std::uint64_t value = 0;
  for (int i = 0; i < count; ++i) value = value << 8 | bytes[i];
  return value;
}

// Boxes of an ISO media file that hold the facts; the rest is skipped.
constexpr std::array<const char*, 4> kMediaContainerBoxes = {"moov", "trak", "mdia", "minf"};
// A header box whose body is larger than this is skipped unread.
constexpr std::uint64_t kMediaMaxHeader = 64ull << 20;

// Scan state carried through the recursion. trackSize is the last tkhd size and is copied into the
// facts when a video hdlr follows, which relies on tkhd preceding mdia inside trak.
struct MediaScan {
  MPMediaFacts facts;
  bool sawMovie = false;
  CGSize trackSize = {0, 0};
};

// Walks sibling boxes in [from, to) and recurses into containers up to depth 8. An unreadable
// header, or a box smaller than its own header or running past to, ends the walk at that level but
// keeps facts already found.
void scanMediaBoxes(std::ifstream& in, std::uint64_t from, std::uint64_t to, int depth,
                    MediaScan& scan) {
  std::uint64_t at = from;
  while (depth < 8 && at + 8 <= to) {
    std::uint8_t header[16];
    // Clears any fail state left by an earlier short read, so that seekg and read work again.
    in.clear();
    in.seekg(static_cast<std::streamoff>(at));
    if (!in.read(reinterpret_cast<char*>(header), 8)) return;
    std::uint64_t size = mediaBigEndian(header, 4);
    const std::string type(reinterpret_cast<char*>(header) + 4, 4);
    std::uint64_t body = at + 8;
    // Size 1 means a 64-bit size follows the type; size 0 means the box runs to the end of the
    // enclosing range.
    if (size == 1) {
      if (!in.read(reinterpret_cast<char*>(header + 8), 8)) return;
      size = mediaBigEndian(header + 8, 8);
      body += 8;
    } else if (size == 0) {
      size = to - at;
    }
    if (size < body - at || at + size > to) return;
    const std::uint64_t end = at + size;
    bool container = false;
    for (const char* name : kMediaContainerBoxes) container = container || type == name;
    if (container) {
      scanMediaBoxes(in, body, end, depth + 1, scan);
    } else if ((type == "mvhd" || type == "tkhd" || type == "hdlr") &&
               end - body <= kMediaMaxHeader) {
      // Only the first 128 bytes of a header box are read. n is the count actually read, and it
      // bounds every offset check below.
      std::string bytes(static_cast<std::size_t>(std::min<std::uint64_t>(end - body, 128)), '\0');
      in.seekg(static_cast<std::streamoff>(body));
      in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
      const auto* b = reinterpret_cast<const std::uint8_t*>(bytes.data());
      const std::size_t n = static_cast<std::size_t>(in.gcount());
      if (type == "mvhd" && n >= 32) {
        // Version 1 uses 64-bit times, which moves the scale to offset 20 and widens the duration.
        // A scale of 600 with length 1500 gives 2.5 s; a zero scale leaves the duration unset but
        // still marks a movie.
        const bool wide = b[0] == 1;
        const std::uint64_t scale = wide ? mediaBigEndian(b + 20, 4) : mediaBigEndian(b + 12, 4);
        const std::uint64_t length = wide ? mediaBigEndian(b + 24, 8) : mediaBigEndian(b + 16, 4);
        if (scale > 0)
          scan.facts.duration = static_cast<double>(length) / static_cast<double>(scale);
        scan.sawMovie = true;
      } else if (type == "tkhd" && n >= 84) {
        // Width and height follow the matrix, at offset 76 in version 0 and 88 in version 1, so
        // version 1 needs 96 bytes read.
        const std::size_t offset = b[0] == 1 ? 88 : 76;
        if (n >= offset + 8) {
          scan.trackSize = {static_cast<CGFloat>(mediaBigEndian(b + offset, 4) >> 16),
                            static_cast<CGFloat>(mediaBigEndian(b + offset + 4, 4) >> 16)};
        }
      } else if (type == "hdlr" && n >= 12 && std::string(bytes.data() + 8, 4) == "vide") {
        scan.facts.hasVideo = true;
        scan.facts.naturalSize = scan.trackSize;
      }
    }
    at = end;
  }
}

}  // namespace

// Opens at the end so that tellg gives the file size as the outer range. An unopenable file, or
// one with no mvhd, gives nullopt; a missing tkhd or hdlr only leaves default facts.
std::optional<MPMediaFacts> MPMoviePlayerController::probeISOMedia(const std::string& path) {
  std::ifstream in(path, std::ios::binary | std::ios::ate);
  if (!in) return std::nullopt;
  const auto size = static_cast<std::uint64_t>(in.tellg());
  MediaScan scan;
  scanMediaBoxes(in, 0, size, 0, scan);
  if (!scan.sawMovie) return std::nullopt;
  return scan.facts;
}

void MPMoviePlayerController::setProbeForTesting(Probe probe) {
  std::lock_guard lock(mediaProbeSlot().mutex);
  mediaProbeSlot().probe = std::move(probe);
}

MPMoviePlayerController::MPMoviePlayerController(std::optional<NSURL> contentURL)
    : contentURL_(std::move(contentURL)) {}

// The end timer's callback captures this, so the timer is cancelled here as the player goes away.
MPMoviePlayerController::~MPMoviePlayerController() {
  if (endTimer_) endTimer_->invalidate();
}

std::optional<MPMediaFacts> MPMoviePlayerController::facts() const {
  if (!contentURL_ || !contentURL_->isFileURL()) return std::nullopt;
  const std::string path = contentURL_->path().value_or("");
  // The probe is copied under the lock and called outside it, so a slow probe does not hold the
  // lock and a probe may itself replace the hook.
  Probe probe;
  {
    std::lock_guard lock(mediaProbeSlot().mutex);
    probe = mediaProbeSlot().probe;
  }
  return probe ? probe(path) : probeISOMedia(path);
}

void MPMoviePlayerController::setContentURL(std::optional<NSURL> url) {
  // Stopping first cancels the old file's end timer, so it cannot end playback of the new file.
  stop();
  prepared_ = false;
  contentURL_ = std::move(url);
}

double MPMoviePlayerController::duration() const {
  std::optional<MPMediaFacts> known = facts();
  return known ? known->duration : 0;
}

double MPMoviePlayerController::currentPlaybackTime() const {
  if (state_ != MPMoviePlaybackStatePlaying) return playedBefore_;
  // Elapsed time since the last play adds to earlier runs: 3 s before a pause plus 2 s since
  // resuming gives 5.
  return playedBefore_ + (mediaNow() - startedAt_);
}

void MPMoviePlayerController::prepareToPlay() {
  prepared_ = true;
  if (shouldAutoplay) play();
}

void MPMoviePlayerController::play() {
  // A repeated play is ignored because it would otherwise reschedule the timer and reset the start
  // time.
  if (state_ == MPMoviePlaybackStatePlaying) return;
  prepared_ = true;
  std::optional<MPMediaFacts> known = facts();
  if (!known) {
    finishWithReason(MPMovieFinishReasonPlaybackError);
    return;
  }
  // Playing from the end or past it restarts at 0; otherwise a paused run resumes where it
  // stopped.
  if (playedBefore_ >= known->duration) playedBefore_ = 0;
  state_ = MPMoviePlaybackStatePlaying;
  // The timer below fires after the remaining time: a duration of 10 with 4 already played gives 6
  // seconds.
  startedAt_ = mediaNow();
  // The end of the file, on the platform clock; the timer does not keep the player alive.
  endTimer_ = NSTimer::scheduledTimerWithTimeInterval(
      std::max(known->duration - playedBefore_, 0.0), false,
      [this](NSTimer&) { finishWithReason(MPMovieFinishReasonPlaybackEnded); });
}

void MPMoviePlayerController::pause() {
  if (state_ != MPMoviePlaybackStatePlaying) return;
  // Folds the running time into playedBefore_ before the state changes, since currentPlaybackTime
  // adds elapsed time only while playing.
  playedBefore_ = currentPlaybackTime();
  state_ = MPMoviePlaybackStatePaused;
  if (endTimer_) endTimer_->invalidate();
  endTimer_.reset();
}

void MPMoviePlayerController::stop() {
  if (endTimer_) endTimer_->invalidate();
  endTimer_.reset();
  state_ = MPMoviePlaybackStateStopped;
  playedBefore_ = 0;
}

void MPMoviePlayerController::finishWithReason(MPMovieFinishReason reason) {
  // Stops first, so the state is stopped and the played time is 0 before the notification is
  // posted; the reason travels as an int64 Value.
  stop();
  NSNotificationCenter::defaultCenter().postNotificationName(
      MPMoviePlayerPlaybackDidFinishNotification, this,
      {{MPMoviePlayerPlaybackDidFinishReasonUserInfoKey,
        Value(static_cast<std::int64_t>(reason))}});
}

std::shared_ptr<UIImage> MPMoviePlayerController::thumbnailImageAtTime(double time,
                                                                       MPMovieTimeOption) const {
  std::optional<MPMediaFacts> known = facts();
  // There is no still without readable facts, without a video track, or for a time outside [0,
  // duration]; the option is not used.
  if (!known || !known->hasVideo || time < 0 || time > known->duration) return nullptr;
  CGSize size = known->naturalSize;
  // A non-positive natural size falls back to 320 by 240.
  if (size.width <= 0 || size.height <= 0) size = {320, 240};
  const std::string movie = contentURL_ ? contentURL_->lastPathComponent() : "";
  // Names the still after the file's last path component, or just "still" when there is no URL or
  // that component is empty.
  return UIImage::imageWithNameSize(movie.empty() ? "still" : "still of " + movie, size);
}

}  // namespace lumra
