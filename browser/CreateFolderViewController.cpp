/*
 * Runs the new-folder dialog: a one-row grouped table holds the name field, and "新建" or Return
 * sends the name through the controller's own LumraEngine, which answers through the engine
 * delegate methods below. Start, failure and re-login put spinners or result panels in `hud` over
 * the navigation stack's view when there is one. Success drops the grandparent's cached listing,
 * tells the delegate and dismisses. An expired sign-in logs in again, and the new login then
 * repeats create() with the field's current text. Dismissal gives the popover content back on a
 * tablet and closes the modal stack on a phone.
 */
#include "browser/CreateFolderViewController.h"

#include <algorithm>

#include "browser/BrowserSupport.h"
#include "browser/ProgressPanel.h"
#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UITableViewCell.h"

namespace lumra {

// Builds the table and the field and points their delegates, the engine's and the field's
// editing-changed target at this controller; the destructor unhooks each of them again.
CreateFolderViewController::CreateFolderViewController()
    : _engine(std::make_unique<LumraEngine>()) {
  tableView = std::make_shared<UITableView>(CGRectZero, UITableViewStyleGrouped);
  tableView->scrollEnabled = false;
  tableView->dataSource = this;
  tableView->setDelegate(this);
  folderName = std::make_shared<UITextField>();
  folderName->placeholder = "新建文件夹";
  folderName->autocorrectionType = 1;
  folderName->returnKeyType = UIReturnKeyDone;
  folderName->enablesReturnKeyAutomatically = true;
  folderName->clearButtonMode = UITextFieldViewModeWhileEditing;
  folderName->autocapitalizationType = 0;
  folderName->delegate = this;
  folderName->textColor =
      UIColor::colorWithRedGreenBlueAlpha(16.0 / 255, 60.0 / 255, 92.0 / 255, 1);
  folderName->addTarget(
      this, [this](UIControl&) { textFieldDidChange(); }, UIControlEventEditingChanged);
  _engine->delegate = this;
}

// Every delegate set on the engine, field, table and a panel still showing is cleared, so none of
// them calls into a destroyed controller.
CreateFolderViewController::~CreateFolderViewController() {
  _engine->delegate = nullptr;
  folderName->delegate = nullptr;
  folderName->resignFirstResponder();
  tableView->dataSource = nullptr;
  tableView->setDelegate(nullptr);
  if (hud) hud->delegate = nullptr;
}

// Panels go over the navigation stack's view when the dialog sits in one, so they cover its bar
// too; otherwise they go over the dialog's own view.
UIView& CreateFolderViewController::panelView() {
  if (UINavigationController* stack = navigationController()) return *stack->view();
  return *view();
}

void CreateFolderViewController::viewDidLoad() {
  setTitle("新建文件夹");
  // 320 wide, and 600 tall on a tablet or 480 on a phone; the table takes the same frame.
  const CGRect frame = CGRectMake(0, 0, 320, BrowserSupport::onTablet() ? 600 : 480);
  view()->setFrame(frame);
  // In a popover its stack, with its bar, takes the 320 x 600 the tabs' popover gives it, in the
  // reader's popover too, which sets no size of its own.
  contentSizeForViewInPopover = CGSizeMake(320, 600 - UINavigationController::kBarHeight);
  tableView->setFrame(frame);
  view()->addSubview(tableView);
  folderName->becomeFirstResponder();
  navigationItem()->leftBarButtonItem = UIBarButtonItem::itemWithTitle(
      "取消", UIBarButtonItemStylePlain, [this](UIBarButtonItem&) { dismiss(); });
  navigationItem()->rightBarButtonItem = UIBarButtonItem::itemWithTitle(
      "新建", UIBarButtonItemStylePlain, [this](UIBarButtonItem&) { create(); });
  // Off until textFieldDidChange sees text; Return needs no such check because
  // enablesReturnKeyAutomatically withholds it from an empty field.
  navigationItem()->rightBarButtonItem->enabled = false;
}

bool CreateFolderViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  // Tablets turn to any orientation; phones stay portrait.
  return BrowserSupport::onTablet() || orientation == UIInterfaceOrientationPortrait;
}

// With one row, the single shared field is moved into whichever cell is returned; its frame leaves
// 44 on the left for the icon and 18 on the right, so a 320-wide table gives a 258-wide field.
std::shared_ptr<UITableViewCell> CreateFolderViewController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath) {
  std::shared_ptr<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "Cell");
  cell->selectionStyle = UITableViewCellSelectionStyleNone;
  std::shared_ptr<UIImage> icon = UIImage::imageNamed("folder.png");
  // When the plain lookup finds no "folder.png", the 32 x 32 version is used.
  cell->imageView()->image = icon ? icon : UIImage::imageWithNameSize("folder.png", {32, 32});
  folderName->setFrame(CGRectMake(44, 13, table.frame().size.width - 62, 26));
  cell->contentView()->addSubview(folderName);
  return cell;
}

// Only emptiness counts here, so a name of spaces enables "新建"; create() rejects it.
void CreateFolderViewController::textFieldDidChange() {
  if (auto item = navigationItem()->rightBarButtonItem) item->enabled = !folderName->text.empty();
}

bool CreateFolderViewController::textFieldShouldReturn(UITextField&) {
  create();
  return true;
}

void CreateFolderViewController::create() {
  folderName->resignFirstResponder();
  // Blank means empty after trimming, so "  " brings an alert and the field's focus back, and
  // nothing is sent.
  if (BrowserSupport::isBlank(folderName->text)) {
    Static::alertTitle("", "名称不能为空");
    folderName->becomeFirstResponder();
    return;
  }
  // The service may make the folder whatever becomes of the answer (a sign-out, the opener gone):
  // no listing stored before it is shown for the parent, or the grandparent that counts it.
  Static::clearDirCache(std::to_string(parentId));
  Static::clearDirCache(std::to_string(grandparentId));
  // The name goes to the service exactly as typed, untrimmed.
  _engine->loadRequestWithApiNameParamsUseCache(
      LumraApiDirCreateDir,
      {{"parent_id", std::to_string(parentId)}, {"create_name", folderName->text}}, false);
}

// The delegate hears of the closing before anything else happens. On a tablet the dialog had
// replaced popover content, so that content is restored with the default PopoverRestore.
void CreateFolderViewController::dismiss() {
  if (delegate) delegate->closeCreateFolderViewController();
  if (BrowserSupport::onTablet()) {
    BrowserSupport::restorePopoverContent();
    return;
  }
  // On a phone, the stack the dialog roots is dismissed when there is one; otherwise the
  // controller itself is.
  if (UINavigationController* stack = navigationController()) {
    stack->dismissModalViewControllerAnimated(true);
  } else {
    dismissModalViewControllerAnimated(true);
  }
}

void CreateFolderViewController::engineDidStartRequest(LumraEngine& engine) {
  // Only the create request shows the creating spinner.
  if (engine.apiName == LumraApiDirCreateDir) {
    ProgressPanel::spinner(hud, panelView(), this, "正在创建文件夹");
  }
}

void CreateFolderViewController::engineRequestDidSucceedWithResult(LumraEngine& engine,
                                                                   const Value&) {
  if (engine.apiName != LumraApiDirCreateDir) return;
  // Dropped a second time after success, so a listing stored while the request ran does not
  // outlive it. The delegate hears of the success before the closing message that dismiss() sends.
  Static::clearDirCache(std::to_string(grandparentId));
  MBProgressHUDHide(hud);
  if (delegate) delegate->createFolderSuccess();
  dismiss();
}

void CreateFolderViewController::engineRequestDidFailWithError(LumraEngine& engine,
                                                               const Error& error) {
  using namespace EngineErrorText;
  // A transport failure shows the network panel whatever request it came from; any other failure
  // shows only when it is a server error on the create request.
  if (isTransport(error)) {
    ProgressPanel::result(hud, panelView(), this, false, kFailed, kCheckNetwork);
    return;
  }
  if (!isServer(error) || engine.apiName != LumraApiDirCreateDir) return;
  std::string details;
  // The server's code picks the detail text; several codes share the busy text, and any code not
  // listed gets unknown(error).
  switch (serverCode(error)) {
    case 40308:
      details = kTooFrequent;
      break;
    case 601:
      details = "目录已满";
      break;
    case 2:
    case 5:
    case 611:
    case 909:
      details = kBusy;
      break;
    case 3:
      details = kNameCharacters;
      break;
    case 6:
      details = "新名字不是唯一的";
      break;
    case 7:
      details = "上级目录不存在";
      break;
    default:
      details = unknown(error);
  }
  ProgressPanel::result(hud, panelView(), this, false, "创建失败", details);
}

// Always answers true after starting a new login; engineDidLogIn reruns create() only when the
// create request was the one pending.
bool CreateFolderViewController::engineAuthorizeExpired(LumraEngine& engine) {
  engine.logIn();
  return true;
}

void CreateFolderViewController::engineDidStartLogIn(LumraEngine&) {
  ProgressPanel::spinner(hud, panelView(), this, "正在重新登录");
}

void CreateFolderViewController::engineDidLogIn(LumraEngine& engine) {
  MBProgressHUDHide(hud);
  if (engine.apiName == LumraApiDirCreateDir) create();
}

// A failed re-login passes the user to the app's login screen.
void CreateFolderViewController::engineDidFailToLogInWithError(LumraEngine&, const Error*) {
  AppDelegate::sharedAppDelegate().presentLoginViewController();
}

void CreateFolderViewController::hudWasHidden(MBProgressHUD& hidden) {
  MBProgressHUDRemoveHidden(hud, hidden);
}

}  // namespace lumra
