/*
 * Drives the media reader with generated ISO media files and one plain sound file. Each test opens
 * a reader on a served file and waits until its download or fail view settles. It then checks the
 * still, the play button and the player presented on tap. isoMedia builds each file box by box, so
 * a clip's duration and picture size come straight from its arguments. Tests that loop over cases
 * reset nav and window after each pass, so the next open starts from an empty window.
 */
#include <gtest/gtest.h>

#include "browser/OpenFile.h"
#include "browser/ReaderMediaViewController.h"
#include "platform/MediaPlayer/MPMoviePlayerController.h"
#include "platform/MediaPlayer/MPMoviePlayerViewController.h"
#include "platform/UIKit/UIApplication.h"
#include "tests/browser/ReaderTestSupport.h"

namespace lumra::test {
namespace {

// The smallest ISO media file with a movie header (timescale 1000, `ms` long) and, when
// `video`, one video track of 320 x 240.
Data isoMedia(std::uint32_t ms, bool video) {
  // Appends v most significant byte first, since every box size and field here is big-endian;
  // be32(d, 1000) appends 00 00 03 E8.
  auto be32 = [](Data& d, std::uint32_t v) {
    for (int s = 24; s >= 0; s -= 8) d.push_back(static_cast<std::uint8_t>(v >> s));
  };
  // A box is a 4-byte size that counts its own 8-byte header, then the 4-character type, then the
  // body; a 100-byte mvhd body makes a 108-byte box.
  auto box = [&](const std::string& type, const Data& body) {
    Data out;
    out.reserve(8 + body.size());
    be32(out, static_cast<std::uint32_t>(8 + body.size()));
    out.insert(out.end(), type.begin(), type.end());
    out.insert(out.end(), body.begin(), body.end());
    return out;
  };
  // The first 12 bytes stay zero; a timescale of 1000 makes the duration field count milliseconds,
  // so isoMedia(2500, true) lasts 2.5 s.
  Data mvhd(12, 0);
  be32(mvhd, 1000);
  be32(mvhd, ms);
  mvhd.resize(100, 0);
  // Width and height follow 76 zero bytes and are 16.16 fixed point, hence the shift by 16.
  Data tkhd(76, 0);
  be32(tkhd, 320u << 16);
  be32(tkhd, 240u << 16);
  Data hdlr(8, 0);
  // The handler type decides whether the single track counts as video or sound; the track header
  // keeps its size either way.
  const std::string kind = video ? "vide" : "soun";
  hdlr.insert(hdlr.end(), kind.begin(), kind.end());
  hdlr.resize(25, 0);
  Data trak = box("tkhd", tkhd);
  Data mdia = box("hdlr", hdlr);
  Data trakBody = trak;
  Data mdiaBox = box("mdia", mdia);
  trakBody.insert(trakBody.end(), mdiaBox.begin(), mdiaBox.end());
  Data moovBody = box("mvhd", mvhd);
  Data trakBox = box("trak", trakBody);
  moovBody.insert(moovBody.end(), trakBox.begin(), trakBox.end());
  Data file = box("ftyp", DataFromString("isom\0\0\2\0isom"));
  Data moov = box("moov", moovBody);
  file.insert(file.end(), moov.begin(), moov.end());
  return file;
}

class MediaReaderTest : public ReaderTest {
 protected:
  std::shared_ptr<ReaderMediaViewController> open(const std::string& name, const Data& content) {
    auto file = serverFile(name, content);
    auto reader = std::make_shared<ReaderMediaViewController>();
    reader->file = file;
    show(reader);
    // EXPECT rather than ASSERT: a reader that never settles is reported but still returned, and
    // callers check shown or failed themselves.
    EXPECT_TRUE(runUntil([&] { return shown(*reader) || failed(*reader); }));
    return reader;
  }
};

TEST_F(MediaReaderTest, AVideoShowsItsStillAndEachEndOfPlaybackIsHandled) {
  struct Case {
    std::string what;
    MPMovieFinishReason reason;
    bool playerStays;
    bool fails;
  };
  // Only a normal end leaves the player up, and only a playback error fails the reader.
  for (const Case& c : {Case{"played to the end", MPMovieFinishReasonPlaybackEnded, true, false},
                        Case{"closed by the user", MPMovieFinishReasonUserExited, false, false},
                        Case{"playback error", MPMovieFinishReasonPlaybackError, false, true}}) {
    SCOPED_TRACE(c.what);
    auto reader = open("clip.mp4", isoMedia(4000, true));
    ASSERT_TRUE(shown(*reader));
    ASSERT_TRUE(reader->playerImageView->image);
    EXPECT_EQ(reader->playerImageView->image->size, CGSizeMake(320, 240));
    EXPECT_FALSE(reader->playBtn->hidden);

    ASSERT_TRUE(Driver::tap(reader->playBtn));
    auto player =
        std::dynamic_pointer_cast<MPMoviePlayerViewController>(nav->presentedViewController());
    ASSERT_TRUE(player);
    // Lets the presented player finish its setup before its scaling mode is read.
    runPendingWork();
    EXPECT_EQ(player->moviePlayer()->scalingMode, MPMovieScalingModeAspectFit);
    player->moviePlayer()->finishWithReason(c.reason);
    // Runs the work queued by the finish, so dismissal and failure are visible to the checks
    // below.
    runPendingWork();
    EXPECT_EQ(nav->presentedViewController() == player, c.playerStays);
    EXPECT_EQ(failed(*reader), c.fails);
    if (c.playerStays) {
      // Ready to play again from the start, not playing by itself.
      EXPECT_TRUE(player->moviePlayer()->isPreparedToPlay());
      EXPECT_EQ(player->moviePlayer()->playbackState(), MPMoviePlaybackStateStopped);
      ASSERT_TRUE(Driver::tap(player->doneButton()));
      runPendingWork();
      EXPECT_FALSE(nav->presentedViewController());
    }
    if (c.fails) {
      EXPECT_EQ(reader->readerFailView->msgTitle->text, "打开文件失败");
      EXPECT_TRUE(reader->playBtn->hidden);
    }
    // Drops this pass's stack and window before the next case opens a fresh reader.
    nav.reset();
    window.reset();
  }
}

// On a tablet the player is presented over the split view: a turn while it plays turns it, and
// the reader in the detail pane stands turned when the player is closed.
TEST_F(MediaReaderTest, OnATabletATurnUnderThePlayerIsNotLost) {
  std::shared_ptr<UISplitViewController> split = showTabletSplit();
  auto detail = ShellServices::shared().detailViewController.lock();
  split->delegate = detail.get();
  auto file = serverFile("clip.mp4", isoMedia(4000, true));
  auto reader = std::dynamic_pointer_cast<ReaderMediaViewController>(openFile(file, {file}));
  ASSERT_TRUE(reader);
  ASSERT_TRUE(runUntil([&] { return shown(*reader); }));
  ASSERT_TRUE(Driver::tap(reader->playBtn));
  auto player =
      std::dynamic_pointer_cast<MPMoviePlayerViewController>(split->presentedViewController());
  ASSERT_TRUE(player);
  ASSERT_TRUE(runUntil([&] { return player->appearanceState() == UIAppearanceState::kAppeared; }));

  auto inside = [](CGRect outer, CGRect inner) {
    return CGRectGetMinX(inner) >= CGRectGetMinX(outer) &&
           CGRectGetMinY(inner) >= CGRectGetMinY(outer) &&
           CGRectGetMaxX(inner) <= CGRectGetMaxX(outer) &&
           CGRectGetMaxY(inner) <= CGRectGetMaxY(outer);
  };
  // Turns the device to orientation 3 while the player is up; the 0.3 s advance lets the turn end
  // before frames are read.
  ASSERT_TRUE(Driver::rotate(3));
  Driver::advance(0.3);
  const CGRect landscape = CGRectMake(0, 0, 1024, 768);
  EXPECT_EQ(window->frame(), landscape);
  EXPECT_EQ(player->view()->frame(), landscape);
  // The Done button in window coordinates, to check that it stays on the turned screen.
  const CGRect done = player->view()->convertRectToView(player->doneButton()->frame(), nullptr);
  EXPECT_TRUE(inside(landscape, done));

  ASSERT_TRUE(Driver::tap(player->doneButton()));
  // The pane that holds the reader is back on screen.
  ASSERT_TRUE(runUntil([&] {
    return !split->presentedViewController() &&
           detail->appearanceState() == UIAppearanceState::kAppeared;
  }));
  // The turn made under the player is still in force after the player closes.
  EXPECT_EQ(UIApplication::sharedApplication().statusBarOrientation(), 3);
  EXPECT_EQ(window->frame(), landscape);
  // The still and its play button fill the detail pane, which spans the turned screen.
  const CGRect pane = detail->view()->convertRectToView(detail->view()->bounds(), nullptr);
  EXPECT_EQ(pane.size.width, 1024);
  // Only the pane's width is exact; its bottom only has to stay on the 768-point-high screen.
  EXPECT_LE(CGRectGetMaxY(pane), 768);
  EXPECT_EQ(reader->playerImageView->frame(), reader->view()->bounds());
  const CGRect play = reader->view()->convertRectToView(reader->playBtn->frame(), nullptr);
  EXPECT_EQ(CGRectGetMidX(play), CGRectGetMidX(pane));
  EXPECT_TRUE(inside(pane, play));
  // Clears the raw pointer taken from detail, so the split keeps none once the test lets detail
  // go.
  split->delegate = nullptr;
}

TEST_F(MediaReaderTest, PlaybackEndsAfterTheDurationOnTheClock) {
  // Playback time moves only when the test advances this clock.
  ScopedVirtualClock clock;
  auto file = serverFile("short.mp4", isoMedia(2500, true));
  // Puts the content in the cache, so the player can open the file by its cache path.
  ReaderTest::cacheCopy(*file, isoMedia(2500, true));
  MPMoviePlayerController player(NSURL::fileURLWithPath(*file->fileCachePath()));
  // -1 means that no finish notification has arrived yet.
  int ended = -1;
  NSNotificationCenter::defaultCenter().addObserver(
      this,
      [&](const NSNotification& n) {
        ended = static_cast<int>(
            n.userInfo.find(MPMoviePlayerPlaybackDidFinishReasonUserInfoKey)->int64Value());
      },
      MPMoviePlayerPlaybackDidFinishNotification, &player);
  // 2500 units at timescale 1000.
  EXPECT_DOUBLE_EQ(player.duration(), 2.5);
  EXPECT_TRUE(player.thumbnailImageAtTime(2.5, MPMovieTimeOptionExact));
  EXPECT_FALSE(player.thumbnailImageAtTime(2.6, MPMovieTimeOptionExact));
  player.play();
  // 2.4 s is short of the 2.5 s duration, so playback has not finished yet.
  clock.advance(2.4);
  runPendingWork();
  EXPECT_EQ(ended, -1);
  EXPECT_NEAR(player.currentPlaybackTime(), 2.4, 1e-3);
  // 0.2 s more makes 2.6 s, past the end, so the finish arrives with the playback-ended reason.
  clock.advance(0.2);
  runPendingWork();
  EXPECT_EQ(ended, MPMovieFinishReasonPlaybackEnded);
  EXPECT_EQ(player.playbackState(), MPMoviePlaybackStateStopped);
  // The observer's lambda captures ended and player by reference, so it is removed before they go
  // out of scope.
  NSNotificationCenter::defaultCenter().removeObserver(this);
}

TEST_F(MediaReaderTest, SoundsShowOnlyThePlayButtonAndStilllessVideosFail) {
  auto sound = open("tune.mp3", DataFromString("ID3 a short tune"));
  EXPECT_TRUE(shown(*sound));
  EXPECT_FALSE(sound->playBtn->hidden);
  EXPECT_FALSE(sound->playerImageView->image);
  nav.reset();
  window.reset();

  // Audio-only media, a half-second clip and bytes that are no media at all must each fail with
  // the same message and no play button.
  for (const Data& content : {isoMedia(4000, false), isoMedia(500, true), DataFromString("junk")}) {
    auto video = open("bad.mp4", content);
    EXPECT_TRUE(failed(*video));
    EXPECT_EQ(video->readerFailView->msgContent->text, "不能播放此文件");
    EXPECT_TRUE(video->playBtn->hidden);
    nav.reset();
    window.reset();
  }
}

}  // namespace
}  // namespace lumra::test
