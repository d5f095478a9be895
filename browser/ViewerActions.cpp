/*
 * Holds the viewers' shared action-menu steps as free functions over state each screen passes in
 * by reference: its sheet, engine pointers and progress panel. A save or recommendation goes out
 * through an engine made on first use; the screen's engine callbacks then call requestStarted,
 * requestSucceeded or requestFailed to show the matching panel, and loggedIn after a new sign-in.
 * finishSaveUnseen lets a pending save outlive its screen and drops the same listings on answer
 * that requestSucceeded drops.
 */
#include "browser/ViewerActions.h"

#include "browser/BrowserSupport.h"
#include "browser/FolderSelectionViewController.h"
#include "browser/ProgressPanel.h"
#include "core/AppDelegate.h"
#include "core/LumraEngine.h"
#include "core/OrphanedCall.h"
#include "core/Static.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"

namespace lumra::ViewerActions {

void showShareSheet(std::shared_ptr<UIActionSheet>& sheet, UIViewController& screen,
                    UIActionSheetDelegate* delegate, const std::string& title,
                    const std::vector<std::string>& choices,
                    const std::shared_ptr<UIBarButtonItem>& anchor) {
  // The old sheet's delegate is cleared first so the replaced sheet no longer reports to the
  // screen.
  if (sheet) sheet->delegate = nullptr;
  // The shared cancel label, no destructive button, then the choices in their given order.
  sheet = std::make_shared<UIActionSheet>(title, delegate, "取消", std::nullopt, choices);
  if (BrowserSupport::onTablet()) {
    sheet->showFromBarButtonItem(anchor, true);
  } else if (UINavigationController* stack = screen.navigationController()) {
    sheet->showInView(stack->view());
  } else {
    sheet->showInView(screen.view());
  }
}

std::shared_ptr<FolderSelectionViewController> selectDestinationFolder(
    UIViewController& screen, FolderSelectionDelegate* delegate,
    const std::shared_ptr<UIBarButtonItem>& anchor) {
  auto chooser = std::make_shared<FolderSelectionViewController>();
  chooser->delegate = delegate;
  auto stack = std::make_shared<UINavigationController>(chooser);
  if (BrowserSupport::onTablet()) {
    auto popover = std::make_shared<UIPopoverController>(stack);
    // The popover is handed to the app delegate as the reader popover; the caller receives only
    // the chooser.
    AppDelegate::sharedAppDelegate().setReaderPopover(popover);
    popover->presentPopoverFromBarButtonItem(anchor, UIPopoverArrowDirectionDown, true);
  } else {
    screen.presentModalViewController(stack, true);
  }
  return chooser;
}

namespace {

LumraEngine& engineFor(std::unique_ptr<LumraEngine>& engine, LumraEngineDelegate* delegate) {
  // Made once and reused; the delegate is set only at creation, so a later call with another
  // delegate keeps the first one.
  if (!engine) {
    engine = std::make_unique<LumraEngine>();
    engine->delegate = delegate;
  }
  return *engine;
}

}  // namespace

void saveToLumra(std::unique_ptr<LumraEngine>& engine, LumraEngineDelegate* delegate,
                 std::uint64_t dirId, std::uint64_t fid) {
  // The ids go as decimal text, e.g. folder 7 and file 42 as "7" and "42", with the cache off.
  engineFor(engine, delegate)
      .loadRequestWithApiNameParamsUseCache(
          LumraApiFileSaveFileToMyBox,
          {{"dir_id", std::to_string(dirId)}, {"fid", std::to_string(fid)}}, false);
}

namespace {

void dropSavedListings(std::uint64_t dirId, std::optional<std::uint64_t> parentDirId) {
  Static::clearDirCache(std::to_string(dirId));
  Static::clearDirCache(std::to_string(parentDirId.value_or(0)));
}

}  // namespace

void finishSaveUnseen(std::unique_ptr<LumraEngine>& engine, std::uint64_t dirId,
                      std::optional<std::uint64_t> parentDirId) {
  // Without an engine, or once its request is no longer in flight, nothing is kept and the engine
  // stays with the caller.
  if (!engine || !engine->isRequesting()) return;
  // The engine moves out, leaving the caller's pointer empty; the ids are captured by value
  // because the screen may be gone when the answer arrives.
  OrphanedCall::keep(std::move(engine),
                     [dirId, parentDirId] { dropSavedListings(dirId, parentDirId); });
}

void sendMurmo(std::unique_ptr<LumraEngine>& engine, LumraEngineDelegate* delegate,
               const File& file) {
  engineFor(engine, delegate)
      .loadRequestWithApiNameParamsUseCache(
          LumraApiMurmoStatusesUpdate, {{"status", BrowserSupport::recommendationStatus(file)}},
          false);
}

namespace {

// Passed as the delay of both recommendation result panels; save panels use ProgressPanel's
// default.
constexpr TimeInterval kMurmoResultDelay = 1.0;

}  // namespace

void requestStarted(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                    MBProgressHUDDelegate* delegate, int apiName) {
  // Any other API shows no spinner and leaves hud untouched.
  if (apiName == LumraApiFileSaveFileToMyBox) {
    ProgressPanel::spinner(hud, view, delegate, "正在保存");
  } else if (apiName == LumraApiMurmoStatusesUpdate) {
    ProgressPanel::spinner(hud, view, delegate, "正在发送Murmo");
  }
}

void requestSucceeded(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                      MBProgressHUDDelegate* delegate, int apiName, std::uint64_t dirId,
                      std::optional<std::uint64_t> parentDirId) {
  if (apiName == LumraApiFileSaveFileToMyBox) {
    // The cached listings are dropped before the success panel shows.
    dropSavedListings(dirId, parentDirId);
    ProgressPanel::result(hud, view, delegate, true, "保存成功");
  } else if (apiName == LumraApiMurmoStatusesUpdate) {
    ProgressPanel::result(hud, view, delegate, true, "Murmo发送成功", "", kMurmoResultDelay);
  }
}

bool requestFailed(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                   MBProgressHUDDelegate* delegate, int apiName, const Error& error) {
  // Transport errors are checked first and get one panel for any API; server errors get
  // API-specific text only for a save or a recommendation.
  if (EngineErrorText::isTransport(error)) {
    ProgressPanel::result(hud, view, delegate, false, EngineErrorText::kFailed,
                          EngineErrorText::kCheckNetwork);
  } else if (EngineErrorText::isServer(error) && apiName == LumraApiFileSaveFileToMyBox) {
    ProgressPanel::result(hud, view, delegate, false, "保存失败",
                          EngineErrorText::saveFileFailure(error));
  } else if (EngineErrorText::isServer(error) && apiName == LumraApiMurmoStatusesUpdate) {
    ProgressPanel::result(hud, view, delegate, false, EngineErrorText::murmoStatusFailure(error),
                          "", kMurmoResultDelay);
  } else {
    // Any other error, including a server error for another API, shows nothing and leaves it to
    // the caller.
    return false;
  }
  return true;
}

void linkStarted(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                 MBProgressHUDDelegate* delegate) {
  ProgressPanel::spinner(hud, view, delegate, "正在生成分享链接");
}

void logInStarted(std::shared_ptr<MBProgressHUD>& hud, UIView& view,
                  MBProgressHUDDelegate* delegate) {
  ProgressPanel::spinner(hud, view, delegate, "正在重新登录");
}

void loggedIn(const std::shared_ptr<MBProgressHUD>& hud, const LumraEngine& from,
              const LumraEngine* saveEngine, const std::function<void()>& save) {
  MBProgressHUDHide(hud);
  // Compares addresses: save() runs again only when the engine that signed in is the save engine
  // and its API is the save; any other sign-in just hides the panel.
  if (&from == saveEngine && from.apiName == LumraApiFileSaveFileToMyBox) save();
}

}  // namespace lumra::ViewerActions
