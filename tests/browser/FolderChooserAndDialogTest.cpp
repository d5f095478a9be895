/*
 * Tests for the folder chooser and the new-folder dialog, driven through the UI driver against the
 * development disk and storage services. ChooserTest presents a FolderSelectionViewController as
 * the root of a modal navigation stack and waits for its three-entry root listing. openDialog
 * finds the CreateFolderViewController at the top of whatever stack is presented over a given one,
 * and dialogPanel reads the dialog's progress panel as text. The tests cover what a choice carries
 * and which usage events are recorded, how the dialog refuses blank names and reports error codes,
 * popover swapping on a tablet, choosers and dialogs whose delegate was destroyed, and dropping
 * the parent's cached listing once a creation is sent.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "browser/CreateFolderViewController.h"
#include "browser/FolderSelectionViewController.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "tests/browser/BrowserTestSupport.h"

namespace lumra {
namespace {

using test::runUntil;

// Records every FolderSelectionInfo the chooser hands over. The picker flag is what isUploadPicker
// answers, and the tests show that only when it is true does the chooser record the confirm and
// cancel usage events.
struct Opener : FolderSelectionDelegate {
  explicit Opener(bool picker) : picker(picker) {}
  void folderSelectionViewControllerDidFinishSelectWithInfo(
      FolderSelectionViewController&, const FolderSelectionInfo& info) override {
    chosen.push_back(info);
  }
  bool isUploadPicker() const override { return picker; }
  bool picker;
  std::vector<FolderSelectionInfo> chosen;
};

class ChooserTest : public test::BrowserTest {
 protected:
  // The chooser as the root of a stack presented over the shell.
  std::shared_ptr<FolderSelectionViewController> present(FolderSelectionDelegate& opener) {
    // Every failed step returns nullptr, so callers only need ASSERT_TRUE on the result.
    auto browser = showBrowser();
    if (!browser) return nullptr;
    auto chooser = std::make_shared<FolderSelectionViewController>();
    chooser->delegate = &opener;
    auto stack = std::make_shared<UINavigationController>(chooser);
    root->presentModalViewController(stack, false);
    // Three entries is the root listing the development disk service serves; waiting for it makes
    // sure the first fetch has finished before the test taps anything.
    if (!runUntil([&] { return chooser->listContent.size() == 3; })) return nullptr;
    // The browser went out of sight and timed its visit.
    usage->clear();
    return chooser;
  }
  std::shared_ptr<CreateFolderViewController> openDialog(UINavigationController& over) {
    if (!runUntil([&] { return over.presentedViewController() != nullptr; })) return nullptr;
    // Returns nullptr when the presented controller is not a navigation controller or its top is
    // not the dialog, so a caller never gets a wrong type.
    auto stack = std::dynamic_pointer_cast<UINavigationController>(over.presentedViewController());
    return stack ? std::dynamic_pointer_cast<CreateFolderViewController>(stack->topViewController())
                 : nullptr;
  }
  static std::string dialogPanel(const CreateFolderViewController& dialog) {
    // Gives "" when there is no panel or it has finished, so a runUntil loop only matches while
    // the panel is on screen. With label "创建失败" and details "目录已满" the result is "创建失败/目录已满";
    // empty details drop the slash.
    if (!dialog.hud || dialog.hud->isFinished()) return "";
    std::string details = dialog.hud->detailsLabelText();
    return dialog.hud->labelText() + (details.empty() ? "" : "/" + details);
  }
};

TEST_F(ChooserTest, ChoicesCarryTheLevelAndOnlyUploadPickersRecordEvents) {
  Opener picker(true);
  auto chooser = present(picker);
  ASSERT_TRUE(chooser);
  EXPECT_EQ(chooser->title(), "我的Lumra");
  EXPECT_EQ(chooser->navigationItem()->prompt, "选择一个目标文件夹");
  ASSERT_TRUE(Driver::tapText("选择"));
  ASSERT_EQ(picker.chosen.size(), 1u);
  // Choosing at the root carries dirID 0, the root's name and no File.
  EXPECT_EQ(picker.chosen[0].dirID, 0u);
  EXPECT_EQ(picker.chosen[0].dirName, "我的Lumra");
  EXPECT_FALSE(picker.chosen[0].file);
  EXPECT_EQ(usage->names(), (std::vector<std::string>{"upload_change_dir_confirm"}));
  ASSERT_TRUE(runUntil([&] { return !root->presentedViewController(); }));

  Opener reader(false);
  auto second = std::make_shared<FolderSelectionViewController>();
  second->delegate = &reader;
  auto stack = std::make_shared<UINavigationController>(second);
  root->presentModalViewController(stack, false);
  ASSERT_TRUE(runUntil([&] { return second->listContent.size() == 3; }));
  // Section 0, row 1 of the root listing opens the "Documents" level, whose choice below carries
  // dirID 2 and a File with that dirId.
  ASSERT_TRUE(Driver::selectRow(second->tableView(), {0, 1}));
  ASSERT_TRUE(runUntil([&] { return stack->topViewController() != second; }));
  auto level = std::dynamic_pointer_cast<FolderSelectionViewController>(stack->topViewController());
  ASSERT_TRUE(runUntil([&] { return level->listContent.size() == 1; }));
  EXPECT_EQ(level->title(), "Documents");
  // The last toolbar item of a pushed level is its choose button.
  ASSERT_TRUE(Driver::tapBarButtonItem(level->toolbarItems.back()));
  ASSERT_EQ(reader.chosen.size(), 1u);
  EXPECT_EQ(reader.chosen[0].dirID, 2u);
  EXPECT_EQ(reader.chosen[0].dirName, "Documents");
  ASSERT_TRUE(reader.chosen[0].file);
  EXPECT_EQ(reader.chosen[0].file->dirId, 2u);
  // A chooser opened from a viewer records nothing; a picker's cancel records its event.
  EXPECT_EQ(usage->names(), (std::vector<std::string>{"upload_change_dir_confirm"}));
  ASSERT_TRUE(runUntil([&] { return !root->presentedViewController(); }));
  Opener cancelled(true);
  auto third = std::make_shared<FolderSelectionViewController>();
  third->delegate = &cancelled;
  root->presentModalViewController(std::make_shared<UINavigationController>(third), false);
  // Dismissing without a choice records the cancel event only because this opener says it is an
  // upload picker.
  third->dismiss();
  EXPECT_EQ(usage->names().back(), "upload_change_dir_cancel");
}

TEST_F(ChooserTest, TheDialogCreatesFoldersAndExplainsRefusals) {
  Opener picker(true);
  auto chooser = present(picker);
  ASSERT_TRUE(chooser);
  ASSERT_TRUE(Driver::tapText("新建文件夹"));
  auto dialog = openDialog(*chooser->navigationController());
  ASSERT_TRUE(dialog);
  auto create = dialog->navigationItem()->rightBarButtonItem;
  // Create stays disabled until the field holds any text, and two spaces are enough to enable it;
  // trimming is checked only when the button is tapped.
  EXPECT_FALSE(create->enabled);
  ASSERT_TRUE(Driver::type(dialog->folderName, "  "));
  EXPECT_TRUE(create->enabled);
  // Blank after trimming: an alert, nothing sent.
  const std::uint64_t before = served();
  ASSERT_TRUE(Driver::tapBarButtonItem(create));
  ASSERT_EQ(UIAlertView::visibleAlertViews().size(), 1u);
  EXPECT_EQ(UIAlertView::visibleAlertViews()[0]->message, "名称不能为空");
  ASSERT_TRUE(Driver::pressAlertButton("确定"));
  // The served count is unchanged, so the blank name never reached the service.
  EXPECT_EQ(served(), before);
  dialog->folderName->clearText();
  EXPECT_FALSE(create->enabled);

  struct Case {
    long code;
    const char* expected;
  };
  for (const Case& c : {Case{601, "创建失败/目录已满"}, Case{6, "创建失败/新名字不是唯一的"}}) {
    // Each pass registers a create_dir handler that replies with the case's code in place of the
    // previous one. The dialog's panel must then show the matching explanation.
    disk->addAction("dir", "create_dir", true, [c](DiskService::Call&) {
      return DiskService::Reply{c.code, "no", Value()};
    });
    dialog->folderName->text = "Trips";
    // create() is called directly, so it is the same path the create button takes but without the
    // enabled check.
    dialog->create();
    ASSERT_TRUE(runUntil([&] { return dialogPanel(*dialog) == c.expected; })) << c.code;
  }
  // The success handler makes a real folder under parent 0 named from create_name and returns its
  // id as a string, as the service would.
  disk->addAction("dir", "create_dir", true, [this](DiskService::Call& call) {
    std::uint64_t id = disk->addFolder("10001", 0, call.params["create_name"]);
    return DiskService::Reply{0, "", Value{{"id", Value(std::to_string(id))}}};
  });
  // Leading spaces are sent; the chooser lists again.
  disk->expireTokens();
  dialog->folderName->text = "  Trips";
  dialog->create();
  // The new folder shows up fourth in the chooser's listing, and its name keeps the leading spaces
  // that trimming only used for the blank check.
  ASSERT_TRUE(runUntil([&] { return chooser->listContent.size() == 4; }));
  EXPECT_EQ(*chooser->listContent[3]->dirName, "  Trips");
  EXPECT_TRUE(
      runUntil([&] { return !chooser->navigationController()->presentedViewController(); }));
  EXPECT_EQ(usage->names(), (std::vector<std::string>{"upload_change_dir_create_folder"}));
}

TEST_F(ChooserTest, OnATabletClosingTheDialogPutsTheChooserBack) {
  // The pad idiom makes the chooser use the detail controller's popover instead of a modal stack.
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  auto detail = std::make_shared<DetailViewController>();
  auto rootStack = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
  // The popover starts out holding rootStack, which is what it must show again once both chooser
  // and dialog are closed.
  detail->masterPopoverController = std::make_shared<UIPopoverController>(rootStack);
  ShellServices::shared().detailViewController = detail;
  ShellServices::shared().navigationController = rootStack;
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 768, 1024));
  window->setRootViewController(std::make_shared<UIViewController>());
  window->makeKeyAndVisible();

  Opener picker(false);
  auto chooser = std::make_shared<FolderSelectionViewController>();
  chooser->delegate = &picker;
  auto chooserStack = std::make_shared<UINavigationController>(chooser);
  // The chooser's stack is put in the popover, and the popover is shown before any dialog opens.
  detail->masterPopoverController->setContentViewController(chooserStack, false);
  detail->masterPopoverController->presentPopoverFromRect(CGRectMake(0, 0, 10, 10),
                                                          window->rootViewController()->view(),
                                                          UIPopoverArrowDirectionAny, false);
  // Loading the view first gives createNewFolder a laid-out chooser to work from.
  chooser->view();
  chooser->createNewFolder();
  auto dialogStack = std::dynamic_pointer_cast<UINavigationController>(
      detail->masterPopoverController->contentViewController());
  ASSERT_TRUE(dialogStack && dialogStack != chooserStack);
  // One entry is pushed while the dialog holds the popover; the checks below show that closing the
  // dialog restores the chooser stack and empties the array.
  EXPECT_EQ(detail->popoverContentArray.size(), 1u);
  auto dialog =
      std::dynamic_pointer_cast<CreateFolderViewController>(dialogStack->topViewController());
  ASSERT_TRUE(dialog);
  // The dialog takes the tabs' popover at the size given for it.
  EXPECT_EQ(detail->masterPopoverController->screenFrame().size, CGSizeMake(320, 600));
  dialog->dismiss();
  EXPECT_EQ(detail->masterPopoverController->contentViewController(), chooserStack);
  EXPECT_TRUE(detail->popoverContentArray.empty());
  // Closing the chooser with nothing stacked puts the root stack back.
  chooser->dismiss();
  EXPECT_EQ(detail->masterPopoverController->contentViewController(), rootStack);
  window->setRootViewController(nullptr);
}

// The opener can go while the chooser stays (a reader replaced in the tablet's detail pane while
// its chooser's popover is open): a late "选择" or "取消" then tells nobody, on any level.
TEST_F(ChooserTest, AChooserWhoseOpenerWentTellsNobody) {
  auto opener = std::make_unique<Opener>(true);
  auto chooser = present(*opener);
  ASSERT_TRUE(chooser);
  // A shared pointer to the stack is taken so its top can still be read after the chooser's levels
  // change.
  auto stack = chooser->navigationController()->shared_from_this();
  ASSERT_TRUE(Driver::selectRow(chooser->tableView(), {0, 1}));
  auto level = std::dynamic_pointer_cast<FolderSelectionViewController>(
      std::static_pointer_cast<UINavigationController>(stack)->topViewController());
  ASSERT_TRUE(level && level != chooser);
  ASSERT_TRUE(runUntil([&] { return level->listContent.size() == 1; }));
  EXPECT_TRUE(level->delegate);

  // Destroying the opener must clear the delegate on the pushed level and on the root chooser, so
  // no call reaches freed memory.
  opener.reset();
  EXPECT_FALSE(level->delegate);
  EXPECT_FALSE(chooser->delegate);
  // Choosing on the level still closes the whole stack, even though nobody receives the choice.
  ASSERT_TRUE(Driver::tapBarButtonItem(level->toolbarItems.back()));
  ASSERT_TRUE(runUntil([&] { return !root->presentedViewController(); }));
  // Neither a confirmation nor a cancel of an upload picker that is no more.
  EXPECT_TRUE(usage->names().empty());

  auto again = std::make_unique<Opener>(false);
  auto second = present(*again);
  ASSERT_TRUE(second);
  again.reset();
  // The right bar button closes this root chooser with nobody to tell.
  ASSERT_TRUE(Driver::tapBarButtonItem(second->navigationItem()->rightBarButtonItem));
  EXPECT_TRUE(runUntil([&] { return !root->presentedViewController(); }));
}

// The same for the new-folder dialog: a creation after its opener went lists nothing.
TEST_F(ChooserTest, ADialogWhoseOpenerWentTellsNobody) {
  // Counts the dialog's success and close calls; after the reset below neither may be called.
  struct Listener : CreateFolderDelegate {
    void createFolderSuccess() override { ++created; }
    void closeCreateFolderViewController() override { ++closed; }
    int created = 0;
    int closed = 0;
  };
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  auto listener = std::make_unique<Listener>();
  auto dialog = std::make_shared<CreateFolderViewController>();
  dialog->delegate = listener.get();
  root->presentModalViewController(std::make_shared<UINavigationController>(dialog), false);
  ASSERT_TRUE(Driver::type(dialog->folderName, "Later"));
  listener.reset();
  // Destroying the listener must clear the dialog's delegate pointer.
  EXPECT_FALSE(dialog->delegate);
  ASSERT_TRUE(Driver::tapBarButtonItem(dialog->navigationItem()->rightBarButtonItem));
  // The folder is made and the dialog closes, with nobody to tell.
  EXPECT_TRUE(runUntil([&] { return !root->presentedViewController(); }));
}

// A creation whose answer never reaches its dialog (a sign-out, the opener gone) was still made
// by the service: the parent's stored listing goes when the request is sent.
TEST_F(ChooserTest, ACreationDropsTheParentsListingWhenItIsSent) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  // Checks whether the API cache still holds the root folder's (dir_id 0) listing.
  auto rootCached = [] {
    return CacheModel::cacheModel()
        .getCacheFromKey(LumraEngine::ApiCacheKey(1, {{"dir_id", "0"}}), "Api")
        .has_value();
  };
  // The browser's own fetch has to fill the cache first, or the check below would prove nothing.
  ASSERT_TRUE(runUntil(rootCached));
  auto dialog = std::make_shared<CreateFolderViewController>();
  root->presentModalViewController(std::make_shared<UINavigationController>(dialog), false);
  // The create_dir reply is held for 600, so the request stays in flight while the cache is
  // checked.
  service.scriptNextReply("/?m=dir&a=create_dir", DevFault::stall(600));
  ASSERT_TRUE(Driver::type(dialog->folderName, "Held"));
  ASSERT_TRUE(Driver::tapBarButtonItem(dialog->navigationItem()->rightBarButtonItem));
  // Waits up to 30 for the service to hold exactly one stalled request, which means the creation
  // has been sent.
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  EXPECT_FALSE(rootCached());
  // Releasing the held reply lets the creation finish and the dialog close.
  service.releaseStalls();
  EXPECT_TRUE(runUntil([&] { return !root->presentedViewController(); }));
}

}  // namespace
}  // namespace lumra
