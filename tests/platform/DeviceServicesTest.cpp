// The device's composers, its location and the text view as screens use them.

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "platform/CoreLocation/CLLocationManager.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/MessageUI/MFMailComposeViewController.h"
#include "platform/MessageUI/MFMessageComposeViewController.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UITextView.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// Logs each composer's finish callback as "mail N" or "text N". Because one listener serves both
// composers, the vector shows the order in which they finished and the result codes they gave.
struct MailAndTextListener : MFMailComposeViewControllerDelegate,
                             MFMessageComposeViewControllerDelegate {
  void mailComposeControllerDidFinishWithResult(MFMailComposeViewController&,
                                                MFMailComposeResult result, const Error*) override {
    heard.push_back("mail " + std::to_string(result));
  }
  void messageComposeViewControllerDidFinishWithResult(MFMessageComposeViewController&,
                                                       MessageComposeResult result) override {
    heard.push_back("text " + std::to_string(result));
  }
  std::vector<std::string> heard;
};

class DeviceServicesTest : public test::UIKitTest {
 protected:
  // Clears the values set through the *ForTesting hooks: availability, can-send, and the device
  // location and error. A test that stops early at an ASSERT cannot pass them on to the next test.
  // The base teardown runs last.
  void TearDown() override {
    MFMailComposeViewController::resetForTesting();
    MFMessageComposeViewController::resetForTesting();
    CLLocationManager::resetForTesting();
    test::UIKitTest::TearDown();
  }
};

TEST_F(DeviceServicesTest, ComposersShowWhatTheyWereFilledWithAndTellHowTheyEnded) {
  EXPECT_TRUE(MFMailComposeViewController::isAvailable());
  EXPECT_TRUE(MFMailComposeViewController::canSendMail());
  // The overrides change the static answers. resetForTesting brings back the defaults checked just
  // above, which is why both true checks pass again after the resets.
  MFMailComposeViewController::setCanSendMailForTesting(false);
  MFMessageComposeViewController::setAvailableForTesting(false);
  EXPECT_FALSE(MFMailComposeViewController::canSendMail());
  EXPECT_FALSE(MFMessageComposeViewController::isAvailable());
  MFMailComposeViewController::resetForTesting();
  MFMessageComposeViewController::resetForTesting();
  EXPECT_TRUE(MFMailComposeViewController::canSendMail());
  EXPECT_TRUE(MFMessageComposeViewController::isAvailable());

  MailAndTextListener listener;
  auto mail = std::make_shared<MFMailComposeViewController>();
  mail->mailComposeDelegate = &listener;
  // Filled before and after its view loads: the screen shows the last of each.
  mail->setSubject("old");
  mail->view();
  mail->setSubject("主题一");
  mail->setToRecipients({"a@x.example", "b@x.example"});
  mail->setMessageBody("正文\n第二行", false);
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->setRootViewController(mail);
  window->makeKeyAndVisible();
  // Each expected text is a field prefix plus its value. Recipients are joined by a comma and a
  // space, and the body keeps its line break.
  for (const char* text : {"主题: 主题一", "收件人: a@x.example, b@x.example", "正文\n第二行"}) {
    EXPECT_TRUE(Driver::findViewWithText(text)) << text;
  }
  // -1 is what result() gives before anything has finished the composer.
  EXPECT_EQ(mail->result(), -1);
  // The user ends it with its own button.
  ASSERT_TRUE(Driver::tapText("发送"));
  EXPECT_EQ(mail->result(), MFMailComposeResultSent);

  auto text = std::make_shared<MFMessageComposeViewController>();
  text->messageComposeDelegate = &listener;
  text->setBody("短信");
  // finishWithResult reaches the message delegate directly; this composer is never put in a
  // window.
  text->finishWithResult(MessageComposeResultCancelled);
  // From the tap and the call above, Sent is reported as 2 and MessageComposeResultCancelled as 0,
  // in finishing order.
  EXPECT_EQ(listener.heard, (std::vector<std::string>{"mail 2", "text 0"}));
  // Drops the window's reference to the composer before the listener it points to goes out of
  // scope.
  window->setRootViewController(nullptr);
}

// The mail composer's fields read whole whatever width it is given: the app's subject takes
// 346.8 points at 17 (a Chinese character 17, any other 10.2), more than a phone's 320, so it
// wraps and the fields below it move down; a tablet's sheet holds it on one line.
TEST_F(DeviceServicesTest, TheMailComposersFieldsShowWholeStackedAcrossItsWidth) {
  auto mail = std::make_shared<MFMailComposeViewController>();
  // The default title applies only until a subject is set; after that the title follows the
  // subject.
  EXPECT_EQ(mail->title(), "新邮件");
  const std::string subject = "您的好友通过\"Lumra\"分享了文件给你";
  mail->setSubject(subject);
  EXPECT_EQ(mail->title(), subject);
  mail->setToRecipients({"a@x.example"});
  mail->setMessageBody("正文", false);
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  window->setRootViewController(mail);
  window->makeKeyAndVisible();
  struct Width {
    CGFloat width;
    int subjectLines;
  };
  // Pairs each width with the subject lines expected. With 346.8 points of text, 320 needs 2 lines
  // and 540 holds it in 1.
  for (const Width& w : {Width{320, 2}, Width{540, 1}}) {
    SCOPED_TRACE(w.width);
    // The view starts 20 points down and is 460 tall, so its bottom is at 480, the window's
    // height. The buttons are checked against that.
    mail->view()->setFrame(CGRectMake(0, 20, w.width, 460));
    mail->view()->layoutIfNeeded();
    CGFloat top = 20;
    // Tags 1 to 4 are the stacked labels, read top to bottom; tag 3 is the subject.
    for (long tag = 1; tag <= 4; ++tag) {
      // The cast gives null for a missing tag or for a view that is not a label; the ASSERT then
      // stops this width.
      auto field = std::dynamic_pointer_cast<UILabel>(mail->view()->viewWithTag(tag));
      ASSERT_TRUE(field);
      // Converting to nullptr gives window coordinates, so the first field's origin includes the
      // view's 20-point offset.
      const CGRect box = field->convertRectToView(field->bounds(), nullptr);
      // Each field starts where the one above ends, across the whole width.
      EXPECT_EQ(box.origin.y, top) << field->text;
      EXPECT_EQ(box.origin.x, 0);
      EXPECT_EQ(box.size.width, w.width);
      // Carries this field's bottom on as the next field's expected top. After tag 4 it is the
      // body's bottom, used for the button check.
      top = CGRectGetMaxY(box);
      if (tag != 3) continue;
      EXPECT_EQ(field->text, "主题: " + subject);
      // The lines its text takes at this width, all inside its row.
      const CGFloat textHeight = field->sizeThatFits({box.size.width, 0}).height;
      EXPECT_LE(textHeight, box.size.height);
      // A line is taken as 1.2 times the 17-point font, or 20.4 points. For example, a height of
      // 40.8 gives lround(2.0), which is 2 lines.
      const int lines = static_cast<int>(std::lround(textHeight / (17 * 1.2)));
      EXPECT_EQ(lines, w.subjectLines);
      // The row width times the line count must cover the single-line text width. 320×2 is 640 and
      // 540×1 is 540, both at least 346.8.
      EXPECT_GE(box.size.width * lines, 346.8);
    }
    // The body ends where the buttons begin, at the bottom of the screen.
    auto send = std::dynamic_pointer_cast<UIButton>(Driver::findViewWithText("发送"));
    ASSERT_TRUE(send);
    const CGRect buttons = send->convertRectToView(send->bounds(), nullptr);
    EXPECT_EQ(top, buttons.origin.y);
    EXPECT_EQ(CGRectGetMaxY(buttons), 480);
  }
  window->setRootViewController(nullptr);
}

struct LocationListener : CLLocationManagerDelegate {
  void locationManagerDidUpdateToLocationFromLocation(
      CLLocationManager&, const CLLocation& location,
      const std::optional<CLLocation>& old) override {
    // std::to_string prints a double with six decimals, so 12.5 becomes "12.500000" and is cut to
    // "12.5". Having no previous location gives "none".
    heard.push_back(std::to_string(location.coordinate().latitude).substr(0, 4) + " from " +
                    (old ? std::to_string(old->coordinate().latitude).substr(0, 4) : "none"));
  }
  void locationManagerDidFailWithError(CLLocationManager&, const Error& error) override {
    // A failure is logged by its numeric error code only.
    heard.push_back("fail " + std::to_string(error.code));
  }
  std::vector<std::string> heard;
};

TEST_F(DeviceServicesTest, ALocationManagerHearsTheDeviceOnlyWhileItUpdates) {
  LocationListener listener;
  CLLocationManager manager;
  manager.delegate = &listener;
  // Nothing known yet: starting tells nothing.
  manager.startUpdatingLocation();
  test::runPendingWork();
  EXPECT_TRUE(listener.heard.empty());
  manager.stopUpdatingLocation();

  // With a device location set, a start does report it, but only later on the run loop, as the
  // next check shows.
  CLLocationManager::setDeviceLocationForTesting(CLLocation(12.5, 3));
  manager.startUpdatingLocation();
  EXPECT_TRUE(listener.heard.empty()) << "never inside the start";
  test::runPendingWork();
  // The return value is the number of running managers reached, here one. The update's old
  // location is the last one delivered, 12.5.
  EXPECT_EQ(CLLocationManager::deliverLocationForTesting(CLLocation(13.5, 3)), 1);
  EXPECT_EQ(listener.heard, (std::vector<std::string>{"12.5 from none", "13.5 from 12.5"}));
  // location() holds the latest delivered position, not the first.
  ASSERT_TRUE(manager.location());
  EXPECT_EQ(manager.location()->coordinate().latitude, 13.5);

  // A failure set on the device wins over its position; a stopped manager hears nothing.
  listener.heard.clear();
  manager.stopUpdatingLocation();
  CLLocationManager::setDeviceErrorForTesting(Error(kCLErrorDomain, kCLErrorDenied));
  // kCLErrorDenied shows up as "fail 1" in the expectation below. The error set on the device is
  // reported even though a location is still set.
  manager.startUpdatingLocation();
  test::runPendingWork();
  // Reaches only this one running manager.
  EXPECT_EQ(CLLocationManager::deliverErrorForTesting(Error(kCLErrorDomain, 0)), 1);
  manager.stopUpdatingLocation();
  // After the stop, no manager is reached and nothing is added to the log.
  EXPECT_EQ(CLLocationManager::deliverLocationForTesting(CLLocation(1, 1)), 0);
  EXPECT_EQ(listener.heard, (std::vector<std::string>{"fail 1", "fail 0"}));

  // A manager that goes before its start is answered is simply not told.
  auto brief = std::make_unique<CLLocationManager>();
  brief->delegate = &listener;
  brief->startUpdatingLocation();
  // Destroys the manager while its start is still pending; running the work afterwards adds
  // nothing to the two failures.
  brief.reset();
  test::runPendingWork();
  EXPECT_EQ(listener.heard.size(), 2u);
}

struct TextViewListener : UITextViewDelegate {
  // Logs the range of every proposed change, including refused ones, and refuses any replacement
  // that is exactly "#".
  bool textViewShouldChangeTextInRangeReplacementText(UITextView&, NSRange range,
                                                      const std::string& text) override {
    lastRange = range;
    return text != "#";
  }
  NSRange lastRange;
  // Logs the view's whole text after each accepted change.
  void textViewDidChange(UITextView& view) override { changes.push_back(view.text); }
  std::vector<std::string> changes;
};

TEST_F(DeviceServicesTest, ATextViewTakesTypingThroughItsDelegateAndTellsEachChange) {
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  auto view = std::make_shared<UITextView>(CGRectMake(0, 0, 300, 100));
  window->addSubview(view);
  window->makeKeyAndVisible();
  TextViewListener listener;
  view->delegate = &listener;
  int notified = 0;
  // Counts only this view's change notifications, because the object filter is view.get().
  auto observer = NSNotificationCenter::defaultCenter().addObserverForName(
      UITextViewTextDidChangeNotification, view.get(), nullptr,
      [&](const NSNotification&) { ++notified; });
  // Driver::type makes the view first responder and sends each character through the delegate. The
  // refused "#" adds no change and no notification.
  ASSERT_TRUE(Driver::type(view, "字#😀"));
  EXPECT_TRUE(view->isFirstResponder());
  EXPECT_EQ(view->text, "字😀");
  EXPECT_EQ(listener.changes, (std::vector<std::string>{"字", "字😀"}));
  EXPECT_EQ(notified, 2);
  // The delete key takes the last character, in UTF-16 units two of them.
  ASSERT_TRUE(view->deleteBackward());
  // The ideograph is one UTF-16 unit at location 0, so the emoji after it starts at 1 and spans 2.
  EXPECT_EQ(listener.lastRange, (NSRange{1, 2}));
  EXPECT_EQ(view->text, "字");
  EXPECT_EQ(notified, 3);
  ASSERT_TRUE(view->deleteBackward());
  // The second delete removed the ideograph and logged the empty text. The third has nothing to
  // remove, so it returns false.
  EXPECT_FALSE(view->deleteBackward()) << "nothing left";
  EXPECT_EQ(listener.changes.back(), "");
  // Removed before `notified`, which the block captures by reference, goes out of scope.
  NSNotificationCenter::defaultCenter().removeObserver(observer);

  view->editable = false;
  view->resignFirstResponder();
  EXPECT_FALSE(Driver::type(view, "x")) << "a read-only view takes no focus";
  // The listener is declared after the window and the view, so it is destroyed first. Clearing the
  // pointer keeps the view from holding it after that.
  view->delegate = nullptr;
}

}  // namespace
}  // namespace lumra
