// The sign-in dialog answering a real Basic challenge from the devservice: what is typed goes
// into the resumed request, and cancelling fails it.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devservice/ConnectionEndpoints.h"
#include "devservice/DevService.h"
#include "foundation/ASIAuthenticationDialog.h"
#include "foundation/ASIHTTPRequest.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UITextField.h"
#include "platform/UIKit/UIViewController.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

using test::runUntil;

constexpr const char* kPath = "/auth/basic?user=ann&pass=s3cret";

class ASIAuthenticationDialogEndToEndTest : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    ASIAuthenticationDialog::resetForTesting();
    ASIHTTPRequest::clearSession();
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
    window->setRootViewController(std::make_shared<UIViewController>());
    window->makeKeyAndVisible();
  }
  void TearDown() override {
    ASIAuthenticationDialog::resetForTesting();
    ASIHTTPRequest::clearSession();
    test::UIKitTest::TearDown();
  }

  // An asynchronous request without credentials that may ask the user for them.
  std::shared_ptr<ASIHTTPRequest> startChallengedRequest() {
    auto request = ASIHTTPRequest::requestWithURL(NSURL::URLWithString(service.url(kPath)));
    request->shouldPresentAuthenticationDialog = true;
    request->setCompletionBlock([this] { ended = true; });
    request->setFailedBlock([this] { ended = true; });
    request->startAsynchronous();
    return request;
  }
  // Waits for a dialog (other than `previous`) to be on screen with its fields.
  std::shared_ptr<ASIAuthenticationDialog> awaitDialog(
      const std::shared_ptr<ASIAuthenticationDialog>& previous = nullptr) {
    runUntil([&] {
      auto dialog = ASIAuthenticationDialog::currentDialog();
      return dialog && dialog != previous && Driver::findViewWithText("Login");
    });
    return ASIAuthenticationDialog::currentDialog();
  }
  static std::shared_ptr<UITextField> field(const char* placeholder) {
    for (const auto& f : Driver::findViewsOfType<UITextField>()) {
      if (f->placeholder == placeholder) return f;
    }
    return nullptr;
  }
  static void typeCredentials(const std::string& user, const std::string& password) {
    ASSERT_TRUE(field("User"));
    ASSERT_TRUE(field("Password"));
    ASSERT_TRUE(Driver::type(field("User"), user));
    ASSERT_TRUE(Driver::type(field("Password"), password));
  }

  test::TempSandbox sandbox;
  DevService service;
  Error error;
  std::shared_ptr<UIWindow> window;
  bool ended = false;
};

TEST_F(ASIAuthenticationDialogEndToEndTest, TypedCredentialsResumeTheRequest) {
  auto request = startChallengedRequest();
  auto dialog = awaitDialog();
  ASSERT_TRUE(dialog);
  EXPECT_EQ(dialog->request->url(), request->url());
  EXPECT_TRUE(Driver::findViewWithText("127.0.0.1"));
  EXPECT_TRUE(Driver::findViewWithText("Password will be sent in the clear."));
  EXPECT_FALSE(ended);

  typeCredentials("ann", "s3cret");
  ASSERT_TRUE(Driver::tapText("Login"));
  ASSERT_TRUE(runUntil([&] { return ended; }));
  ASSERT_EQ(request->error(), nullptr) << request->error()->localizedDescription();
  EXPECT_EQ(request->responseStatusCode(), 200);
  EXPECT_EQ(request->responseString(), "authenticated\n");
  EXPECT_EQ(request->username, "ann");
  EXPECT_EQ(request->password, "s3cret");
  // The challenge, then the same request again with the typed credentials.
  EXPECT_EQ(service.requestsServed("/auth/basic"), 2u);
  // The dialog goes once its dismissal has run its course.
  EXPECT_TRUE(runUntil([] { return !ASIAuthenticationDialog::currentDialog(); }));
}

TEST_F(ASIAuthenticationDialogEndToEndTest, CancelFailsTheRequestWithTheAuthenticationError) {
  auto request = startChallengedRequest();
  ASSERT_TRUE(awaitDialog());
  typeCredentials("ann", "s3cret");
  ASSERT_TRUE(Driver::tapText("Cancel"));
  ASSERT_TRUE(runUntil([&] { return ended; }));
  ASSERT_TRUE(request->error());
  EXPECT_EQ(request->error()->domain, std::string(ASIHTTPRequestErrorDomain));
  EXPECT_EQ(request->error()->code, ASIAuthenticationErrorType);
  EXPECT_EQ(request->responseStatusCode(), 401);
  // Nothing typed into a cancelled dialog reaches the request or the server.
  EXPECT_EQ(request->username, std::nullopt);
  EXPECT_EQ(service.requestsServed("/auth/basic"), 1u);
}

TEST_F(ASIAuthenticationDialogEndToEndTest, RejectedCredentialsAskAgain) {
  auto request = startChallengedRequest();
  auto first = awaitDialog();
  ASSERT_TRUE(first);
  typeCredentials("ann", "wrong");
  ASSERT_TRUE(Driver::tapText("Login"));

  // The server refuses them: a fresh dialog asks once more, and this time the right ones pass.
  auto second = awaitDialog(first);
  ASSERT_TRUE(second);
  EXPECT_EQ(second->request->url(), request->url());
  EXPECT_FALSE(ended);
  typeCredentials("ann", "s3cret");
  ASSERT_TRUE(Driver::tapText("Login"));
  ASSERT_TRUE(runUntil([&] { return ended; }));
  ASSERT_EQ(request->error(), nullptr) << request->error()->localizedDescription();
  EXPECT_EQ(request->responseString(), "authenticated\n");
  EXPECT_EQ(service.requestsServed("/auth/basic"), 3u);
}

}  // namespace
}  // namespace lumra
