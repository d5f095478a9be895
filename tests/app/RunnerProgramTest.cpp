#include <gtest/gtest.h>
#include <sys/wait.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "devservice/DevService.h"
#include "tests/app/RunnerRun.h"
#include "tests/support/ScreenDumpCheck.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Runs the built runner on a script against its own in-process devservice, in a fresh temporary
// sandbox, and keeps what it printed.
class RunnerProgramTest : public ::testing::Test {
 protected:
  int run(const std::string& script, const std::string& arguments = "") {
    test::RunnerOutput run = test::RunRunner(dir, script, arguments);
    out = std::move(run.out);
    err = std::move(run.err);
    return run.code;
  }

  // What a person would see wrong in each dump the run printed, in screen coordinates.
  std::vector<std::string> screenFaults(const std::vector<std::string>& mayOverflow) const {
    std::vector<std::string> faults;
    for (const std::string& dump : test::RunnerDumps(out)) {
      for (const std::string& fault : test::ScreenFaults(dump, true, mayOverflow)) {
        faults.push_back(dump.substr(0, dump.find('\n')) + " " + fault);
      }
    }
    return faults;
  }

  test::TempDir dir;
  std::string out, err;
};

// The screen of a dump: the key window's frame.
CGRect ScreenOf(const std::string& dump) {
  for (const test::ScreenView& view : test::ParseScreenDump(dump)) {
    if (view.layer == "key window" && view.depth == 0) return view.frame;
  }
  return CGRectZero;
}

// Whether the view lies whole inside the rectangle.
bool Inside(const CGRect& view, const CGRect& screen) {
  return view.origin.x >= screen.origin.x && view.origin.y >= screen.origin.y &&
         CGRectGetMaxX(view) <= CGRectGetMaxX(screen) &&
         CGRectGetMaxY(view) <= CGRectGetMaxY(screen);
}

bool Overlap(const CGRect& a, const CGRect& b) {
  return a.origin.x < CGRectGetMaxX(b) && b.origin.x < CGRectGetMaxX(a) &&
         a.origin.y < CGRectGetMaxY(b) && b.origin.y < CGRectGetMaxY(a);
}

TEST_F(RunnerProgramTest, LaunchesTheAppPlaysTheStepsAndPrintsEveryDump) {
  // Signed out, the sign-in screen covers the shell: the dump shows both, the tabs under it.
  ASSERT_EQ(run("wait-for 我的Lumra\nwait-for 登 录\ndump\n"), 0) << err;
  EXPECT_NE(err.find("serving the hosts at https://127.0.0.1:"), std::string::npos) << err;
  EXPECT_NE(out.find("--- line 3: dump ---\n== key window ==\nUIWindow (0,0,320,480)\n"),
            std::string::npos)
      << out;
  EXPECT_NE(out.find("UITabBar (0,411,320,49) \"我的Lumra\""), std::string::npos) << out;
}

TEST_F(RunnerProgramTest, TheDemoSignsInWalksTheTabsAndWorksInTheFileBrowser) {
  std::ifstream demo(LUMRA_DEMO_SCRIPT);
  std::stringstream script;
  script << demo.rdbuf();
  ASSERT_EQ(run(script.str()), 0) << err;
  // Every screen as a person sees it: presented screens below the status bar, lists ending at
  // their bars. The help guide's page dots are drawn at the middle of a control whose frame
  // reaches past the bottom.
  EXPECT_EQ(screenFaults({"DDPageControl"}), std::vector<std::string>{});
  // Each step shows in its dump, in the order the demo plays them.
  const char* marks[] = {"\"登 录\"", "\"Welcome.txt\"",      "\"Plan.pdf\"",
                         "\"Trips\"", "\"Welcome note.txt\"", "\"Plan theme.mp3\""};
  std::size_t at = 0;
  for (const char* mark : marks) {
    std::size_t found = out.find(mark, at);
    ASSERT_NE(found, std::string::npos) << mark << "\n" << out;
    at = found;
  }
  // The dump after the search shows it narrowed to documents.
  std::size_t narrowed = out.find("--- line", at);
  ASSERT_NE(narrowed, std::string::npos) << out;
  std::string last = out.substr(narrowed, out.find("--- line", narrowed + 1) - narrowed);
  EXPECT_NE(last.find("\"Plan.txt\""), std::string::npos) << last;
  EXPECT_NE(last.find("\"Plan.pdf\""), std::string::npos) << last;
  EXPECT_EQ(last.find("\"Plan theme.mp3\""), std::string::npos) << last;
  // While it searches, the bar shows its cancel button, which ends the search (the demo then
  // selects rows of the listing the results covered).
  EXPECT_NE(
      last.find(
          "UISearchBar (0,0,320,44) \"Plan\" \"全部\" \"图片\" \"文档\" \"音乐\" \"Cancel\"\n"),
      std::string::npos)
      << last;
  // Then the two handed-over files went up and show in the root folder's listing.
  EXPECT_NE(out.find("uploads: 2 done, 0 failed\n"), std::string::npos) << out;
  std::size_t listing = out.find(" entries ---\n  [folder] Photos\n  [folder] Documents\n", at);
  ASSERT_NE(listing, std::string::npos) << out;
  // The two go up side by side: either may be listed first.
  for (const char* line : {"\n  demo-small.bin  292.97 KB\n", "\n  demo-large.bin  8.58 MB\n"}) {
    EXPECT_NE(out.find(line, listing), std::string::npos) << out;
  }
  // The readers: a video's still and its player, a GBK text's page, the second page of a long
  // text, a page with its tap script, and a kind no reader shows, in the order played.
  std::size_t reader = listing;
  for (const char* mark :
       {"[image=still of Trailer.mp4]", "UIButton (6,26,60,30) \"Done\"", "[image=VideoPlay.png]",
        "display_text({\"text\":\"第1段：这是一篇用GBK编码保存的旧文。",
        "display_text({\"text\":\"第34行：", "[file=Page.html] [loaded] [script=var didMove;",
        "\"不支持此文件格式\""}) {
    std::size_t found = out.find(mark, reader);
    ASSERT_NE(found, std::string::npos) << mark << "\n" << out;
    reader = found;
  }
  // Three photos picked from the demo's photo library in the upload tab went up.
  std::size_t picked = out.find("uploads: 3 done, 0 failed\n", reader);
  ASSERT_NE(picked, std::string::npos) << out;
  for (const char* name : {"IMG_0001.JPG", "IMG_0002.JPG", "IMG_0003.JPG"}) {
    EXPECT_NE(out.find(std::string("\n  ") + name + "  ", picked), std::string::npos) << out;
  }
  // Then a photo taken with the camera: its result with retake and use, and its upload.
  std::size_t taken = out.find("\"重拍\"", picked);
  ASSERT_NE(taken, std::string::npos) << out;
  EXPECT_NE(out.find("uploads: 1 done, 0 failed\n", taken), std::string::npos) << out;
  // Sharing from the browser: the status composer about the file with the words typed into it
  // and its counter, its post's success, then the mail composer with the file's link and its
  // extraction code.
  std::size_t shared = taken;
  for (const char* mark :
       {"UITextView (5,5,294,110) tag=20001 \"通过 @Lumra 分享了一个文件: \\\"Plan.txt\\\", "
        "欢迎大家下载分享！ 快来看看\"",
        "UILabel (10,120,274,20) \"35\"", "\"分享成功\"",
        "\"主题: 您的好友通过\\\"Lumra\\\"分享了文件给你\"",
        "下载地址: https://127.0.0.1:", "\\n\t提取码   : "}) {
    std::size_t found = out.find(mark, shared);
    ASSERT_NE(found, std::string::npos) << mark << "\n" << out;
    shared = found;
  }
  // The direct message: the picker with the mutual friends under their initials, the composer
  // with the words added and the two friends picked, its success; then the devservice's record:
  // one message to each friend, the text followed by the same link.
  std::size_t messaged = shared;
  for (const char* mark :
       {"UITableView (0,44,320,416) \"#\" \"A\" \"B\" \"L\" \"Z\"\n", "\"alice\"",
        "UINavigationBar (0,0,320,44) \"取消\" \"私信分享\"\n",
        "UITextView (10,5,300,90) tag=20002 \"通过 @Lumra 分享了一个文件: \\\"Plan.txt\\\", "
        "欢迎大家下载分享！ 一起看看\"",
        "UILabel (10,60,285,90) \"75\"", "tag=1000 \"alice\"", "tag=1001 \"阿明\"",
        "\"取消\" \"私信分享\" \"发送\"\n", "\"发送成功\""}) {
    std::size_t found = out.find(mark, messaged);
    ASSERT_NE(found, std::string::npos) << mark << "\n" << out;
    messaged = found;
  }
  const std::string text =
      "通过 @Lumra 分享了一个文件: \"Plan.txt\", 欢迎大家下载分享！ 一起看看 https://127.0.0.1:";
  std::size_t sent = out.find(": messages, 2 ---\n", messaged);
  ASSERT_NE(sent, std::string::npos) << out;
  const std::string record = out.substr(sent, out.find("--- line", sent) - sent);
  std::size_t shareLinkAt = record.find(text);
  ASSERT_NE(shareLinkAt, std::string::npos) << record;
  shareLinkAt += text.size();
  const std::string shareLink =
      record.substr(shareLinkAt, record.find('\n', shareLinkAt) - shareLinkAt);
  EXPECT_NE(shareLink.find("/s/"), std::string::npos) << shareLink;
  EXPECT_EQ(record, ": messages, 2 ---\n  2000202: 1 message\n    " + text + shareLink +
                        "\n  2000208: 1 message\n    " + text + shareLink + "\n");
  messaged = sent;
  // The hot-share tab: the hot list with its pinned file's badge, the file's page with its
  // related files and its copy saved, the category page with the list the page was given, then
  // the "Books" category's files.
  std::size_t hot = messaged;
  for (const char* mark : {"\"Travel guide.pdf\"", "[image=hot.png]", "\"相关推荐\"",
                           "\"Shared notes.txt\"", "[image=37x-Checkmark.png]",
                           "[script=load_success([{\"id\":\"1\",\"pid\":\"0\",\"name\":\"Movies\"}",
                           "\"Lumra handbook.txt\""}) {
    std::size_t found = out.find(mark, hot);
    ASSERT_NE(found, std::string::npos) << mark << "\n" << out;
    hot = found;
  }
  // The photo viewer over "Photos": the first picture, the second after a swipe, zoomed in by a
  // double tap, turned, the bars tapped away, the star and the album's answers; then the
  // favourites' picture grid and the viewer it opens on the starred picture.
  std::size_t viewer = hot;
  for (const char* mark :
       {"\"1 of 4\"", "\"2 of 4\"", "[transform=3.075,0,0,3.075,", "  UIView (0,20,480,300)\n",
        "\"2 of 4\" [hidden]", "\"收藏成功\"", "\"保存成功!\"", "\"图片收藏夹\"", "\"1 of 1\""}) {
    std::size_t found = out.find(mark, viewer);
    ASSERT_NE(found, std::string::npos) << mark << "\n" << out;
    viewer = found;
  }
  // A friend's pushed file names the friend; the same file from a link of the app's own scheme
  // names nobody; then its copy into the own disk and its text reader.
  std::size_t pushed = out.find("\"您的好友 @小明 向您推送了此文件，赶快看看吧\"", viewer);
  ASSERT_NE(pushed, std::string::npos) << out;
  std::size_t linked = out.find("--- line", pushed);
  ASSERT_NE(linked, std::string::npos) << out;
  std::string link = out.substr(linked, out.find("--- line", linked + 1) - linked);
  EXPECT_NE(link.find("\"Shared notes.txt\""), std::string::npos) << link;
  EXPECT_NE(link.find("\"好友推荐\""), std::string::npos) << link;
  EXPECT_EQ(link.find("您的好友"), std::string::npos) << link;
  std::size_t saved = out.find("\"保存成功\"", linked);
  ASSERT_NE(saved, std::string::npos) << out;
  EXPECT_NE(out.find("display_text({\"text\":\"Notes shared with everybody.", saved),
            std::string::npos)
      << out;
  // The More tab: the check-in and its post; two contacts backed up, cleared and restored; the
  // passcode set, a wrong unlock entry counted; the newer version offered; the help guide's last
  // page; the banner's task page.
  std::size_t more = saved;
  for (const char* mark :
       {"UIButton (10,70,300,40) \"每日签到涨空间\"",
        "UIButton (10,70,300,40) \"今日已签到\" [disabled]",
        "contacts: 0\ncontacts: 2\n  Ann Lee, 13800000001\n  Bo Wang, bo@lumra.example\n",
        "UILabel (10,0,211,44) \"密码锁\"\n              UISwitch (231,8.5,79,27) [on]",
        "tag=11 \"密码错误，请重新输入(失败1/10)\"", "\"Lumra 9.0.0\" \"取消\" \"现在更新\"",
        "DDPageControl (120,428,80,44) [page 3/3]", "/task/page?token=***",
        "UINavigationBar (0,0,320,44) \"关闭\""}) {
    std::size_t found = out.find(mark, more);
    ASSERT_NE(found, std::string::npos) << mark << "\n" << out;
    more = found;
  }
  // The analytics report of the launch: the header and one launch record.
  EXPECT_NE(out.find(": reports, 1 ---\n  report 1\n    header: access app_version appkey "
                     "carrier channel country device_id device_model display_name idmd5 "
                     "language mc oid os os_version package_name resolution sdk_type "
                     "sdk_version sv timezone\n    launch: 1 record\n"),
            std::string::npos)
      << out;
}

TEST_F(RunnerProgramTest, TheDemoPlaysOnATablet) {
  std::ifstream demo(LUMRA_DEMO_SCRIPT);
  std::stringstream script;
  script << demo.rdbuf();
  ASSERT_EQ(run(script.str(), "--device tablet"), 0) << err;
  // The welcome picture is wider than the portrait screen, centred on it.
  EXPECT_EQ(screenFaults({"[image=welcome.png]"}), std::vector<std::string>{});
  // The mail composer opened from a row in the popover comes up with the popover closed:
  // no panel lies over the sheet.
  const std::vector<std::string> dumps = test::RunnerDumps(out);
  const auto composer = std::find_if(dumps.begin(), dumps.end(), [](const std::string& dump) {
    return dump.find("\"发送\"") != std::string::npos;
  });
  ASSERT_NE(composer, dumps.end()) << out;
  const std::vector<test::ScreenView> views = test::ParseScreenDump(*composer);
  const auto sheet = std::find_if(views.begin(), views.end(), [](const test::ScreenView& view) {
    return view.layer == "presented" && view.depth == 0;
  });
  ASSERT_NE(sheet, views.end()) << *composer;
  for (const test::ScreenView& view : views) {
    EXPECT_FALSE(view.layer == "popover" && view.depth == 0 && Overlap(view.frame, sheet->frame))
        << view.line << " covers " << sheet->line;
  }
  // The tabs in the popover, a text in the detail pane, its mail composer as a form sheet with
  // its buttons at the sheet's bottom, the turned screen, the picked photos gone up, the More
  // tab; in the order played.
  std::size_t at = 0;
  for (const char* mark :
       {"== popover ==", "\"More (New)\"", "display_text({\"text\":\"1. Sort the photos",
        "== presented ==\nUIView (114,202,540,620)\n", "UIButton (160,576,160,44) \"发送\"",
        "UIWindow (0,0,1024,768)", "\"已选择2/100\"", "uploads: 2 done, 0 failed\n",
        "\"每日签到涨空间\""}) {
    std::size_t found = out.find(mark, at);
    ASSERT_NE(found, std::string::npos) << mark << "\n" << out;
    at = found;
  }
}

// The tablet walked as the phone is: the sign-in, each tab in the detail pane's popover, a reader
// in the detail pane, the More tab's tools, upright and turned; every screen read as a person
// sees it.
TEST_F(RunnerProgramTest, TheTabletWalkShowsEveryScreenWhole) {
  const char* kTurn = "rotate 3\nwait 0.5\ndump\nrotate 1\nwait 0.5\ndump\n";
  ASSERT_EQ(run(std::string("wait-for 登 录\ndump\n") + kTurn + test::kRunnerSignIn +
                    "tap 操作\n"
                    "wait-for More (New)\n"
                    "tab 0\n"
                    "wait-for Documents\n"
                    "dump\n"
                    "select Documents\n"
                    "wait-for Plan.txt\n"
                    "select Plan.txt\n"
                    "wait 1\n"
                    "dump\n" +
                    kTurn +
                    "tap 操作\n"
                    "wait-for More (New)\n"
                    "tab 1\n"
                    "wait-for 收藏夹\n"
                    "dump\n"
                    "tab 2\n"
                    "wait-for 照片上传\n"
                    "dump\n"
                    "tab 3\n"
                    "wait-for Travel guide.pdf\n"
                    "wait gone 加载中...\n"
                    "dump\n"
                    "tab 4\n"
                    "wait gone 正在计算已用空间...\n"
                    "wait-for 密码锁\n"
                    "dump\n"
                    "select 备份通讯录\n"
                    "wait 1\n"
                    "dump\n" +
                    kTurn,
                "--device tablet"),
            0)
      << err;
  // The welcome picture is wider than the portrait screen, centred on it.
  EXPECT_EQ(screenFaults({"[image=welcome.png]"}), std::vector<std::string>{});
  const std::vector<std::string> dumps = test::RunnerDumps(out);
  ASSERT_EQ(dumps.size(), 14u) << out;
  // The sign-in screen shows its logo at its own size, upright and turned.
  for (std::size_t i : {0, 1, 2}) {
    const test::ScreenView logo = test::FindScreenView(dumps[i], "UIImageView", "login_logo.png");
    EXPECT_GT(logo.frame.size.width, 0) << dumps[i];
  }
  // The favourites' empty picture spans the popover's list, not the screen.
  const test::ScreenView empty = test::FindScreenView(dumps[7], "UIImageView", "fav_empty.png");
  const test::ScreenView list = test::FindScreenView(dumps[7], "UITableView");
  EXPECT_EQ(empty.frame.size.width, list.frame.size.width) << dumps[7];
  EXPECT_EQ(empty.layer, "popover") << dumps[7];
  // The passcode row's value stands at the row's right end, beside its title, not over it.
  const test::ScreenView title = test::FindScreenView(dumps[10], "UILabel", "\"密码锁\"");
  const test::ScreenView value = test::FindScreenView(dumps[10], "UILabel", "\"关闭\"");
  ASSERT_FALSE(title.className.empty()) << dumps[10];
  ASSERT_FALSE(value.className.empty()) << dumps[10];
  EXPECT_LE(title.frame.origin.x + title.frame.size.width, value.frame.origin.x) << dumps[10];
  const test::ScreenView rows = test::FindScreenView(dumps[10], "UITableView");
  EXPECT_EQ(value.layer, "popover") << dumps[10];
  EXPECT_EQ(value.frame.origin.x + value.frame.size.width,
            rows.frame.origin.x + rows.frame.size.width - 10)
      << dumps[10];
}

// On a tablet each flow that saves into a folder opens the folder chooser in a popover of its
// own; its panel, and the bar with "选择", lie on the screen upright and turned, and "选择" takes
// a finger.
TEST_F(RunnerProgramTest, TheFolderChooserOfEverySaveFlowLiesOnTheTabletScreen) {
  const std::string pushed =
      "open-url yaxolumra://com.yaxo.lumra?action=recv_file&fid=201\nwait-for 下载并打开\n";
  struct Case {
    const char* flow;
    std::string script;
  };
  const Case cases[] = {
      {"the capture result's folder button",
       "tap 操作\nwait-for More (New)\ntab 2\nwait-for 云相机\ntap 云相机\n"
       "tap-image cameraImage.png\nwait-for 重拍\ntap 我的Lumra\n"},
      {"the pushed file's save button", pushed + "tap 保存到Lumra\n"},
      {"a shared file's share menu",
       pushed +
           "tap 下载并打开\nwait toolbar 3\ntap-toolbar 3\nwait alert\nalert 保存到我的Lumra\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.flow);
    ASSERT_EQ(run(std::string("wait-for 登 录\n") + test::kRunnerSignIn + c.script +
                      "wait-for 选择一个目标文件夹\nwait 0.5\ndump\n"
                      "rotate 3\nwait 0.5\ndump\n"
                      "tap 选择\nwait gone 选择一个目标文件夹\n",
                  "--device tablet"),
              0)
        << err;
    EXPECT_EQ(screenFaults({"[image=welcome.png]"}), std::vector<std::string>{});
    const std::vector<std::string> dumps = test::RunnerDumps(out);
    ASSERT_EQ(dumps.size(), 2u) << out;
    for (const std::string& dump : dumps) {
      const CGRect screen = ScreenOf(dump);
      const test::ScreenView bar = test::FindScreenView(dump, "UIToolbar", "选择");
      ASSERT_EQ(bar.layer, "popover") << dump;
      EXPECT_TRUE(Inside(bar.frame, screen)) << dump;
      for (const test::ScreenView& view : test::ParseScreenDump(dump)) {
        if (view.layer == "popover" && view.depth == 0) {
          EXPECT_TRUE(Inside(view.frame, screen));
        }
      }
    }
  }
}

// On a tablet a finger step outside the open popover closes it and does nothing more: the share
// button under the tabs' popover opens its menu at the second tap, never beside the popover.
TEST_F(RunnerProgramTest, AFingerOutsideThePopoverClosesItBeforeItActs) {
  ASSERT_EQ(run(std::string("wait-for 登 录\n") + test::kRunnerSignIn +
                    "tap 操作\nwait-for More (New)\ntab 0\nwait-for Documents\n"
                    "select Documents\nwait-for Plan.txt\nselect Plan.txt\nwait toolbar 3\n"
                    "tap 操作\nwait-for More (New)\ndump\n"
                    "tap-toolbar 3\ndump\n"
                    "tap-toolbar 3\nwait alert\ndump\n",
                "--device tablet"),
            0)
      << err;
  EXPECT_EQ(screenFaults({"[image=welcome.png]"}), std::vector<std::string>{});
  const std::vector<std::string> dumps = test::RunnerDumps(out);
  ASSERT_EQ(dumps.size(), 3u) << out;
  struct Shown {
    bool popover, sheet;
  };
  const Shown shown[] = {{true, false}, {false, false}, {false, true}};
  for (std::size_t i = 0; i < dumps.size(); ++i) {
    EXPECT_EQ(dumps[i].find("== popover ==") != std::string::npos, shown[i].popover) << dumps[i];
    EXPECT_EQ(dumps[i].find("== action sheet ==") != std::string::npos, shown[i].sheet) << dumps[i];
  }
}

// On a phone the composers and the friend picker opened from a turned reader come up upright;
// closed, they give the reader back turned as the device is, its page buttons at the bottom.
TEST_F(RunnerProgramTest, ComposersFromATurnedReaderOpenUprightAndGiveItsPageButtonsBack) {
  const char* kShare = "wait toolbar 3\ntap-toolbar 3\nwait alert\n";
  ASSERT_EQ(
      run(std::string("wait-for 登 录\n") + test::kRunnerSignIn +
          "select Documents\nwait-for Work\nselect Work\nwait-for 长篇.txt\n"
          "select 长篇.txt\nwait-for 下一页\nrotate 3\nwait 0.5\n" +
          kShare + "alert 分享到Murmo\nwait-for 分享到YaxoMurmo\nwait 0.5\ndump\n" +
          "tap 取消\nwait gone 分享到YaxoMurmo\nwait 0.5\ndump\n" + kShare +
          "alert 电子邮件\nwait-for 发送\nwait 0.5\ndump\ntap 取消\nwait gone 发送\nwait 0.5\n" +
          kShare + "alert 私信分享\nwait-for 收件人：\ntap-tag 901\nwait-for alice\n" +
          "dump\nselect alice\nwait gone Bob\nrotate 1\nwait 0.5\n" +
          "tap 取消\nwait gone 私信分享\nwait 0.5\ndump\n"),
      0)
      << err;
  EXPECT_EQ(screenFaults({}), std::vector<std::string>{});
  const std::vector<std::string> dumps = test::RunnerDumps(out);
  ASSERT_EQ(dumps.size(), 5u) << out;
  // The status composer, the mail composer and the friend picker stand upright.
  for (std::size_t i : {0, 2, 3}) {
    std::vector<test::ScreenView> views = test::ParseScreenDump(dumps[i]);
    const auto top = std::find_if(views.begin(), views.end(), [](const test::ScreenView& view) {
      return view.layer == "presented" && view.depth == 0;
    });
    ASSERT_NE(top, views.end()) << dumps[i];
    EXPECT_EQ(top->frame, CGRectMake(0, 20, 320, 460)) << dumps[i];
  }
  // The reader back turned, then back upright: "下一页" in the middle of its bottom, above the
  // toolbar.
  for (std::size_t i : {1, 4}) {
    const test::ScreenView next = test::FindScreenView(dumps[i], "UIButton", "\"下一页\"");
    const test::ScreenView toolbar = test::FindScreenView(dumps[i], "UIToolbar", "[1: ");
    const CGRect screen = ScreenOf(dumps[i]);
    EXPECT_EQ(next.frame.origin.x + next.frame.size.width / 2, screen.size.width / 2) << dumps[i];
    EXPECT_EQ(CGRectGetMaxY(next.frame) + 5, toolbar.frame.origin.y) << dumps[i];
  }
}

// A step aims where a finger would land: not under a presented screen or an open alert.
TEST_F(RunnerProgramTest, AStepUnderAModalLayerFailsNamingTheLayer) {
  struct Case {
    const char* script;
    const char* failure;
  };
  const Case cases[] = {
      {"wait-for 登 录\ntab 1\n",
       // The sign-in screen, named by its stack's title once that has come.
       "script.lumra:2: tab 1\n  failed: no tab bar on screen has a tab 1 that a finger reaches: "
       "it is under the presented screen "},
      {"wait-for 登 录\ntype YaxoMurmo/博客/邮箱/通行证 demo@lumra.example\ntap 登 录\n"
       "wait alert\ntype 请输入密码 demo1234\n",
       "script.lumra:5: type 请输入密码 demo1234\n  failed: no text field on screen that takes "
       "text is \"请输入密码\" that a finger reaches: it is under the alert "
       "\"密码不能少于4个字符\" (waited 2 s)"},
      {"wait-for 登 录\ntype YaxoMurmo/博客/邮箱/通行证 demo@lumra.example\ntap 登 录\n"
       "wait alert\ntap 登 录\n",
       "script.lumra:5: tap 登 录\n  failed: nothing on screen that takes a tap shows "
       "\"登 录\" that a finger reaches: it is under the alert \"密码不能少于4个字符\" "
       "(waited 2 s)"},
      {"wait-for 登 录\ntap-at 330 100\n",
       "script.lumra:2: tap-at 330 100\n  failed: nothing on screen takes touches there: "
       "(330,100) is past the screen"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run(c.script, "--timeout 2"), 1) << err;
    EXPECT_NE(err.find(c.failure), std::string::npos) << err;
  }
}

// A step that finds nothing says what a new user most likely meant: a text on screen that differs
// only in spaces, or, on a tablet, where the tabs wait. The sign-in screen goes by what it shows,
// not by the title its hidden bar would show.
TEST_F(RunnerProgramTest, AStepThatFindsNothingHintsAtWhatWasMeant) {
  struct Case {
    const char* script;
    const char* arguments;
    const char* failure;
  };
  const Case cases[] = {
      {"wait-for 登 录\ntap 登录\n", "--timeout 2",
       "tap 登录\n  failed: nothing on screen that takes a tap shows \"登录\" (waited 2 s); the "
       "screen shows \"登 录\", which differs only in spaces"},
      {"wait-for 登 录\ntab 4\n", "--timeout 2 --device tablet",
       "tab 4\n  failed: no tab bar on screen has a tab 4 (waited 2 s); on a tablet the tabs are "
       "in the panel that 操作 opens: tap 操作 first"},
      {"wait-for 登 录\ntab 1\n", "--timeout 2",
       "tab 1\n  failed: no tab bar on screen has a tab 1 that a finger reaches: it is under the "
       "presented screen showing \""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    EXPECT_EQ(run(c.script, c.arguments), 1) << err;
    EXPECT_NE(err.find(c.failure), std::string::npos) << err;
    EXPECT_EQ(err.find("\"Lumra\""), std::string::npos) << err;
  }
}

// Signed in, a finger still reaches only what shows on top: not a page under an alert, not the
// screen under an action sheet, not the listing under the search results.
TEST_F(RunnerProgramTest, SignedInStepsReachOnlyWhatAFingerCan) {
  const std::string signIn = std::string("wait-for 登 录\n") + test::kRunnerSignIn;
  const std::string reader =
      signIn + "select Documents\nwait-for Plan.txt\nselect Plan.txt\npage-tap\npage-tap\n";
  struct Case {
    std::string script;
    const char* failure;
  };
  const Case cases[] = {
      {reader + "tap-toolbar 1\nwait-for 没有检测到可用的阅读器.\npage-tap\n",
       "page-tap\n  failed: no page on screen reports taps that a finger reaches: it is under the "
       "alert \"没有检测到可用的阅读器.\""},
      {reader + "tap-toolbar 3\nwait alert\ntap-at 160 200\n",
       "tap-at 160 200\n  failed: nothing on screen takes touches there that a finger reaches: "
       "it is under the action sheet"},
      {signIn + "wait-for Photos\nsearch Plan\nwait-for Plan theme.mp3\nselect Photos\n",
       "select Photos\n  failed: no table row on screen shows \"Photos\" that a finger reaches: it "
       "is under the list showing \"Plan.txt\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.script);
    // Long enough for the sign-in and the listing on a busy machine; the failing step waits it
    // out once.
    EXPECT_EQ(run(c.script, "--timeout 30"), 1) << err;
    EXPECT_NE(err.find(c.failure), std::string::npos) << err;
  }
}

// A finger on the phone's tab bar (its items share the bar's 320 points, 431 to 480 down the
// screen) switches tabs and, on the tab shown, returns it to its top folder; a finger on a
// navigation bar's title does nothing. The slow-service setting is one the runner takes.
TEST_F(RunnerProgramTest, FingersOnTheBarsDoWhatTheyDoOnTheDevice) {
  const std::string signIn = std::string("wait-for 登 录\n") + test::kRunnerSignIn;
  const std::string inDocuments = signIn + "select Documents\nwait-for Plan.txt\n";
  struct Case {
    const char* what;
    std::string script;
    const char* arguments;
    int code;
    const char* printed;
  };
  const Case cases[] = {
      {"every reply late", inDocuments + "wait-for Work\n", "--set devservice.reply_delay=0.2", 0,
       ""},
      {"another tab's item", signIn + "wait-for Photos\ntap-at 160 455\nwait gone Photos\ndump\n",
       "", 0, "UINavigationBar (0,0,320,44) \"操作\" \"上传\""},
      {"the shown tab's item", inDocuments + "tap-at 32 455\nwait gone Plan.txt\nwait-for Photos\n",
       "", 0, ""},
      {"a bar's title", inDocuments + "tap Documents\n", "--timeout 5", 1,
       "tap Documents\n  failed: nothing on screen that takes a tap shows \"Documents\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(run(c.script, c.arguments), c.code) << err;
    EXPECT_NE((c.code == 0 ? out : err).find(c.printed), std::string::npos) << out << err;
  }
}

TEST_F(RunnerProgramTest, TheSignedInAppAsksForItsTaskAndShowsTheMoreBadge) {
  // A devservice of the test's own, so that the test sees what the app asked of it, and one
  // sandbox for two runs, so that the second starts signed in.
  DevService service;
  Error error;
  ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
  const std::string arguments =
      "--sandbox " + dir.file("sandbox") + test::RunnerServiceArguments(service);
  // Signing in asks once.
  ASSERT_EQ(run("wait-for 登 录\n"
                "type YaxoMurmo/博客/邮箱/通行证 demo@lumra.example\n"
                "type 请输入密码 demo1234\n"
                "tap 登 录\n"
                "wait-for (New)\n",
                arguments),
            0)
      << err;
  EXPECT_EQ(err.find("serving the hosts"), std::string::npos) << err;
  const std::uint64_t afterSignIn = service.requestsServed("/1/task/iad");
  EXPECT_EQ(afterSignIn, 1u);

  // Launched signed in, the app asks as it becomes active, and the answer's badges show: the
  // More tab's unfinished task and the hot share not seen yet.
  ASSERT_EQ(run("wait-for (New)\ndump\n", arguments), 0) << err;
  EXPECT_EQ(service.requestsServed("/1/task/iad"), afterSignIn + 1);
  EXPECT_NE(out.find("UITabBar (0,411,320,49) \"我的Lumra\" \"Favorites\" \"上传\" "
                     "\"热门分享 (New)\" \"More (New)\"\n"),
            std::string::npos)
      << out;
}

TEST_F(RunnerProgramTest, OpenURLHandsOverAFileByItsPathOrByItsPercentEncodedURL) {
  // Two files another app left in the sandbox's inbox, and one outside it. They are handed over
  // before the sign-in, which would otherwise take the two from the inbox itself, as it takes a
  // third.
  const std::string inbox = dir.file("sandbox") + "/Documents/Inbox";
  std::filesystem::create_directories(inbox);
  std::ofstream(inbox + "/Early.txt") << "early";
  std::ofstream(inbox + "/My notes.txt") << "notes";
  std::ofstream(inbox + "/Old plan.txt") << "plan";
  std::ofstream(dir.file("Outside file.txt")) << "not handed over";
  ASSERT_EQ(run("wait-for 登 录\n"
                "open-url \"" +
                    inbox + "/My notes.txt\"\n" + "open-url file://" + inbox + "/Old%20plan.txt\n" +
                    "open-url \"" + dir.file("Outside file.txt") + "\"\n" + "open-url " + inbox +
                    "/Gone.txt\n" + "open-url Documents/Inbox/none.pdf\n" +
                    "alert 确定\n"
                    "alert 确定\n"
                    "type YaxoMurmo/博客/邮箱/通行证 demo@lumra.example\n"
                    "type 请输入密码 demo1234\n"
                    "tap 登 录\n"
                    "wait gone 登 录\n"
                    "wait uploads\nlist 0\n"
                    "open-url \"" +
                    inbox + "/My notes.txt\"\n" + "open-url " + inbox + "/Early.txt\n",
                "--sandbox " + dir.file("sandbox")),
            0)
      << err;
  for (const std::string& line :
       {"open-url " + inbox + "/My notes.txt: taken\n",
        "open-url file://" + inbox + "/Old%20plan.txt: taken\n",
        "open-url " + dir.file("Outside file.txt") +
            ": refused (the app takes only files in its inbox, Documents/Inbox in the sandbox "
            "(hand-over writes one there))\n",
        "open-url " + inbox + "/Gone.txt: refused (no such file)\n",
        std::string("open-url Documents/Inbox/none.pdf: refused (a relative path names no file: "
                    "give the file's absolute path, or its file:// URL)\n"),
        // Taken, the file left the inbox for the uploads.
        "open-url " + inbox +
            "/My notes.txt: refused (the app already took this file from its inbox)\n",
        "open-url " + inbox +
            "/Early.txt: refused (the app already took this file from its inbox)\n",
        std::string("uploads: 3 done")}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
  for (const char* name : {"\n  My notes.txt  ", "\n  Old plan.txt  ", "\n  Early.txt  "}) {
    EXPECT_NE(out.find(name), std::string::npos) << name << "\n" << out;
  }
}

// A file handed over before anyone signed in is announced, waits in the inbox, and goes up once
// the user has signed in, without the app leaving the front.
TEST_F(RunnerProgramTest, AFileHandedOverWhileSignedOutGoesUpAfterTheSignIn) {
  ASSERT_EQ(run("wait-for 登 录\n"
                "hand-over 1000 waiting.bin\n"
                "wait-for 请先登录，登录后将自动上传此文件\n"
                "alert 确定\n"
                "type YaxoMurmo/博客/邮箱/通行证 demo@lumra.example\n"
                "type 请输入密码 demo1234\n"
                "tap 登 录\n"
                "wait gone 登 录\n"
                "wait uploads\n"
                "list 0\n"),
            0)
      << err;
  for (const char* line :
       {"hand-over waiting.bin (1000 bytes): taken\n", "uploads: 1 done", "\n  waiting.bin  "}) {
    EXPECT_NE(out.find(line), std::string::npos) << line << "\n" << out;
  }
}

// "wait gone" ends once the screen that follows has appeared: the shell rebuilds its tabs when it
// reappears after the sign-in, which must not undo the step that comes next.
TEST_F(RunnerProgramTest, AStepAfterWaitGoneIsNotUndoneByTheScreenThatFollows) {
  ASSERT_EQ(run(std::string("wait-for 登 录\n") + test::kRunnerSignIn +
                "tab 4\n"
                "select 备份通讯录\n"
                "wait 1\n"
                "dump\n"),
            0)
      << err;
  std::size_t dump = out.find("--- line 10: dump ---");
  ASSERT_NE(dump, std::string::npos) << out;
  EXPECT_NE(out.find("本地通讯录中有", dump), std::string::npos) << out.substr(dump);
}

TEST_F(RunnerProgramTest, AnUnknownSettingIsRefusedWithTheKnownOnes) {
  EXPECT_EQ(run("dump\n", "--set disk.api_bsae=https://127.0.0.1:1/"), 2);
  EXPECT_NE(err.find("lumra: --set knows no setting \"disk.api_bsae\"; the settings are:\n"),
            std::string::npos)
      << err;
  for (const char* name : {"\n  disk.api_base\n", "\n  device.name\n", "\n  wifi.ssid\n"}) {
    EXPECT_NE(err.find(name), std::string::npos) << name << "\n" << err;
  }
  EXPECT_EQ(out, "");
}

TEST_F(RunnerProgramTest, StopsAtTheFirstFailingStepWithItsLine) {
  EXPECT_EQ(run("dump\nwait-for No such text\ndump\n", "--device tablet --timeout 0.2"), 1);
  EXPECT_NE(err.find("script.lumra:2: wait-for No such text\n  failed: nothing on screen shows "
                     "\"No such text\" (waited 0.2 s)"),
            std::string::npos)
      << err;
  EXPECT_NE(out.find("UIWindow (0,0,768,1024)"), std::string::npos) << out;
  EXPECT_EQ(out.find("--- line 3"), std::string::npos) << out;
}

// A step whose target stands only past the screen (the More tab's sign-out button, below the
// list's visible rows) fails at once naming the point: waiting would not bring it on screen. The
// task banner, once its picture has come, stands above the rows and moves the button down by its
// height; each row waits for the state it means rather than reading whichever one a race left.
TEST_F(RunnerProgramTest, AStepAimedPastTheScreenFailsAtOnce) {
  struct Case {
    const char* name;
    std::string steps;  // from the More tab's first appearance, the task information in
    bool banner;        // whether the banner stands above the rows at the tap
    const char* point;
  };
  const Case cases[] = {
      // The banner's picture is answered 404: the tab never shows a banner.
      {"banner held back", "tab 4\nwait-for 密码锁\n", false, "(160,550)"},
      // Its picture has come: tapping the banner waits for it (and opens its page, closed
      // again; "关闭" is also the passcode row's state); back on the tab the banner stands.
      {"banner shown",
       "tab 4\nwait-for 密码锁\ntap-nth 1 AdBannerView\nwait-for Loading...\ntap 关闭\n"
       "wait gone Loading...\n",
       true, "(160,670)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string holdBack = c.banner ? "" : "next-reply /task/banner.png 404 none\n";
    EXPECT_EQ(run(holdBack + "wait-for 登 录\n" + test::kRunnerSignIn + "wait-for More (New)\n" +
                  c.steps + "dump\ntap 退出当前帐号\n"),
              1)
        << err;
    const std::vector<std::string> dumps = test::RunnerDumps(out);
    ASSERT_FALSE(dumps.empty()) << err;
    EXPECT_EQ(dumps.back().find("AdBannerView") != std::string::npos, c.banner) << dumps.back();
    EXPECT_NE(err.find(std::string("tap 退出当前帐号\n  failed: nothing on screen that takes a tap "
                                   "shows \"退出当前帐号\" that a finger reaches: it is past the "
                                   "screen, at ") +
                       c.point + "\n"),
              std::string::npos)
        << err;
    EXPECT_EQ(err.find("(waited"), std::string::npos) << err;
  }
}

// A script that cannot be read is refused with the reason, before anything launches.
TEST_F(RunnerProgramTest, AScriptThatCannotBeReadIsRefusedWithTheReason) {
  std::filesystem::create_directories(dir.file("folder"));
  const std::string command = std::string(LUMRA_RUNNER_EXECUTABLE) + " " + dir.file("folder") +
                              " >" + dir.file("out") + " 2>" + dir.file("err");
  const int status = std::system(command.c_str());
  ASSERT_TRUE(WIFEXITED(status)) << status;
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(test::RunnerFileText(dir.file("err")),
            "lumra: cannot read the script " + dir.file("folder") + ": Is a directory\n");
  EXPECT_EQ(test::RunnerFileText(dir.file("out")), "");
}

TEST_F(RunnerProgramTest, RefusesABadScriptBeforeLaunching) {
  EXPECT_EQ(run("dump\ntab one\n"), 2);
  EXPECT_NE(err.find("script.lumra: line 2: tab expects a tab number, got \"one\""),
            std::string::npos)
      << err;
  EXPECT_EQ(out, "");
}

}  // namespace
}  // namespace lumra
