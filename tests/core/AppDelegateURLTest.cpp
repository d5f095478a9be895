/*
 * Tests how the application delegate parses query strings and handles URLs opened from another
 * app: its own links, which push a received-file screen, and file URLs, which hand inbox files to
 * the uploads. Each fixture test stores an account, and sometimes a passcode, before `launch`. It
 * then calls `open` and reads back the upload lines in the event log, the pushed-file screen on
 * top of the stack, and `app().url`, where a URL is held until it can be handled.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/LoginViewController.h"
#include "core/MainViewController.h"
#include "core/Static.h"
#include "platform/Foundation/NSURL.h"
#include "platform/UIKit/UIAlertView.h"
#include "tests/core/AppDelegateTestSupport.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using test::AppDelegateTest;

// A later pair with the same key replaces the earlier one, so "a=1&a=2" yields a=2.
TEST(AppDelegateQueryTest, ParsesPairs) {
  struct Case {
    const char* query;
    std::map<std::string, std::string> pairs;
  };
  // In "a=b=c&d&=e", "a=b=c" splits into three parts and "d" into one, so both are dropped. "=e"
  // splits into exactly two parts and gives the empty key "e".
  const std::vector<Case> cases = {
      {"a=1&b=2", {{"a", "1"}, {"b", "2"}}},
      {"a=1&a=2", {{"a", "2"}}},
      // Only pieces of exactly two parts count.
      {"a=b=c&d&=e", {{"", "e"}}},
      {"", {}},
      {"name=%E5%B0%8F+%E6%98%8E", {{"name", "小 明"}}},
      {"fid=+abc%0D%0A&s=%E3%80%80x%E3%80%80", {{"fid", "abc"}, {"s", "x"}}},
      // A key keeps its escapes; a value that does not decode is left out.
      {"a%20b=1&bad=%zz&worse=%FF", {{"a%20b", "1"}}},
  };
  for (const Case& c : cases) {
    // The trace names the failing query, since all cases share one assertion.
    SCOPED_TRACE(c.query);
    EXPECT_EQ(AppDelegate::parseQueryString(c.query), c.pairs);
  }
}

class AppDelegateURLTest : public AppDelegateTest {
 protected:
  // Fails the test when the text is not a URL and then returns false without calling the delegate.
  // The source application is always "com.other.app".
  bool open(const std::string& text) {
    std::optional<NSURL> url = NSURL::URLWithString(text);
    EXPECT_TRUE(url) << text;
    return url && app().applicationOpenURLSourceApplicationAnnotation(application(), *url,
                                                                      "com.other.app", Value());
  }
  // A file handed over into the inbox.
  static std::string inboxFile(const std::string& name) {
    // The folder is created each time, so a test can call this first or after other files exist.
    fs::create_directories(Static::documentsPath() + "/Inbox");
    std::string path = Static::documentsPath() + "/Inbox/" + name;
    std::ofstream(path) << "data";
    return path;
  }
  static std::string fileURL(const std::string& path) {
    return NSURL::fileURLWithPath(path)->absoluteString();
  }
  // Keeps only the "upload url dirId task" lines. The other seams also write to the same log.
  std::vector<std::string> uploads() const {
    std::vector<std::string> found;
    for (const std::string& e : log.events()) {
      if (e.starts_with("upload ")) found.push_back(e);
    }
    return found;
  }
};

// The pushed text is "fid act sender". Act 2 comes from the receive-file action, and a missing or
// empty sender prints "-". A given sender gains "@", so "bob" becomes "@bob". Scheme, host and
// action match in any case, and "+x%20y+" trims to "x y".
TEST_F(AppDelegateURLTest, OwnLinks) {
  storeSignedInAccount();
  launch();
  struct Case {
    const char* url;
    bool taken;
    std::string pushed;
  };
  const std::vector<Case> cases = {
      {"yaxolumra://com.yaxo.lumra?action=RECV_FILE&fid=abc", true, "abc 2 -"},
      {"YaxoLumra://COM.YAXO.LUMRA/?action=recv_file&fid=abc&sender=bob", true, "abc 2 @bob"},
      {"yaxolumra://com.yaxo.lumra?action=recv_file&fid=+x%20y+&sender=", true, "x y 2 -"},
      {"yaxolumra://com.yaxo.lumra?action=recv_file&fid=", false, ""},
      {"yaxolumra://com.yaxo.lumra?action=recv_file", false, ""},
      {"yaxolumra://com.yaxo.lumra?action=share&fid=abc", false, ""},
      // No pairs: refused, not kept as a handed-over file.
      {"yaxolumra://com.yaxo.lumra", false, ""},
      {"yaxolumra://com.yaxo.lumra?fid", false, ""},
      {"yaxolumra://another.host?action=recv_file&fid=abc", false, ""},
      {"https://com.yaxo.lumra/?action=recv_file&fid=abc", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    // Pops back to the root so a screen pushed by an earlier case is not mistaken for this one.
    app().navigationController->popToRootViewControllerAnimated(false);
    EXPECT_EQ(open(c.url), c.taken);
    EXPECT_EQ(pushedFile(), c.pushed);
    // A link that is taken or refused is never kept for later handling.
    EXPECT_FALSE(app().url);
  }
  // Links, even refused ones, never start an upload.
  EXPECT_TRUE(uploads().empty());
}

TEST_F(AppDelegateURLTest, LinkHostIsASetting) {
  // With the host overridden, the default host in the next link is refused.
  Settings::setOverride(kAppLinkHostSetting.name, "links.example.org");
  storeSignedInAccount();
  launch();
  EXPECT_FALSE(open("yaxolumra://com.yaxo.lumra?action=recv_file&fid=abc"));
  EXPECT_TRUE(open("yaxolumra://links.example.org?action=recv_file&fid=abc"));
  EXPECT_EQ(pushedFile(), "abc 2 -");
  // The pushed screen records "link" as where the file came from.
  EXPECT_EQ(pushedSource(), "link");
}

TEST_F(AppDelegateURLTest, InboxFileGoesToTheUploadListOfTheRootFolder) {
  storeSignedInAccount();
  launch();
  std::string url = fileURL(inboxFile("report.pdf"));
  // Pushes an extra screen so the test can check that opening the file returns the stack to its
  // root.
  app().navigationController->pushViewController(std::make_shared<UIViewController>(), false);

  EXPECT_TRUE(open(url));
  // The file goes to folder 0, with the task that clears the cache of folder "0".
  EXPECT_EQ(uploads(), (std::vector<std::string>{"upload " + url + " 0 " +
                                                 Static::taskOfClearDirsCache({"0"})}));
  // Opening the file selects the tab at index 2.
  EXPECT_EQ(app().mainViewController->selectedIndex(), 2u);
  EXPECT_EQ(app().navigationController->viewControllers().size(), 1u);
  EXPECT_FALSE(app().url);
}

// Handed over while nobody is signed in, a file waits in the inbox; the user is told so, and the
// sign-in hands it to the uploads without another activation.
TEST_F(AppDelegateURLTest, FileWhileSignedOutGoesUpAfterTheSignIn) {
  launch();
  // With no stored account, launching presents the sign-in screen.
  ASSERT_EQ(presentedChain(), "LoginViewController");
  std::string url = fileURL(inboxFile("a.txt"));
  // The URL is accepted, though nothing is uploaded and no URL is held.
  EXPECT_TRUE(open(url));
  EXPECT_FALSE(app().url);
  EXPECT_TRUE(uploads().empty());
  std::vector<std::shared_ptr<UIAlertView>> alerts = UIAlertView::visibleAlertViews();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->message, "请先登录，登录后将自动上传此文件");
  // Dismisses the alert so it does not linger into the sign-in step below.
  alerts[0]->dismissWithClickedButtonIndex(0, false);

  storeSignedInAccount();
  auto stack = std::dynamic_pointer_cast<UINavigationController>(root()->presentedViewController());
  ASSERT_TRUE(stack);
  auto login = std::dynamic_pointer_cast<LoginViewController>(stack->topViewController());
  ASSERT_TRUE(login);
  LumraEngine engine;
  // Signing in is enough to upload the waiting file; no further activation is needed.
  login->engineDidLogIn(engine);
  EXPECT_EQ(uploads(), (std::vector<std::string>{"upload " + url + " 0 " +
                                                 Static::taskOfClearDirsCache({"0"})}));
}

TEST_F(AppDelegateURLTest, FilesOutsideTheInboxAreRefused) {
  inboxFile("a.txt");
  const std::string documents = Static::documentsPath();
  std::string outside = documents + "/secret.txt";
  std::ofstream(outside) << "secret";
  // Makes a link inside the inbox that points at a file outside it.
  ASSERT_EQ(symlink(outside.c_str(), (documents + "/Inbox/link.txt").c_str()), 0);
  storeSignedInAccount();
  launch();
  // Covers a file outside the inbox, a link to it, a path that climbs out with "..", the inbox
  // folder itself, and a missing file.
  for (const std::string& path :
       {outside, documents + "/Inbox/link.txt", documents + "/Inbox/../secret.txt",
        documents + "/Inbox", documents + "/Inbox/missing.txt"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(open("file://" + path));
  }
  EXPECT_TRUE(uploads().empty());
  EXPECT_FALSE(app().url);
}

TEST_F(AppDelegateURLTest, FileWaitsForThePasscode) {
  storeSignedInAccount();
  storePasscode();
  launch();
  // A stored passcode leaves the launch unverified.
  ASSERT_FALSE(app().verifyPassed);
  std::string url = fileURL(inboxFile("b.txt"));

  EXPECT_TRUE(open(url));
  EXPECT_TRUE(uploads().empty());
  // The URL is accepted but held until the passcode is passed.
  ASSERT_TRUE(app().url);

  // What the passcode screen does on the right passcode.
  app().setIsLocked(false);
  // Once verified, the held file is uploaded and the held URL is cleared.
  app().lockerVerifyPassed(*app().navigationController);
  EXPECT_EQ(uploads().size(), 1u);
  EXPECT_FALSE(app().url);
}

TEST_F(AppDelegateURLTest, FileTakenWhileLockedRaisesTheLockAgain) {
  storeSignedInAccount();
  storePasscode();
  launch();
  // Marks the passcode as passed and dismisses the passcode screen, while `isLocked` stays true.
  app().verifyPassed = true;
  app().navigationController->dismissViewControllerAnimated(false);
  ASSERT_TRUE(app().isLocked);

  EXPECT_TRUE(open(fileURL(inboxFile("c.txt"))));
  EXPECT_EQ(uploads().size(), 1u);
  // The file is uploaded at once, and the passcode screen is shown again.
  EXPECT_TRUE(app().isPasscodeLoginShowed());
}

// A file still in the inbox (it could not be added when it came) is handed to the uploads again,
// once signed in and past the passcode; folders and links are not.
TEST_F(AppDelegateURLTest, FilesLeftInTheInboxAreTakenAgainAtActivation) {
  storeSignedInAccount();
  launch();
  std::string left = fileURL(inboxFile("left.txt"));
  fs::create_directories(Static::documentsPath() + "/Inbox/folder");
  std::string outside = Static::documentsPath() + "/secret.txt";
  std::ofstream(outside) << "secret";
  fs::create_symlink(outside, Static::documentsPath() + "/Inbox/link.txt");

  // Each call below changes one condition: first unverified, then signed out, then both met.
  app().verifyPassed = false;
  app().takeInboxFiles();
  EXPECT_TRUE(uploads().empty()) << "locked";
  app().verifyPassed = true;
  AppDelegate::Account signedIn = app().account();
  app().setAccount({});
  app().takeInboxFiles();
  EXPECT_TRUE(uploads().empty()) << "signed out";
  app().setAccount(signedIn);
  app().takeInboxFiles();
  // Only the regular file is taken; the folder and the link are skipped.
  EXPECT_EQ(uploads(), (std::vector<std::string>{"upload " + left + " 0 " +
                                                 Static::taskOfClearDirsCache({"0"})}));
}

}  // namespace
}  // namespace lumra
