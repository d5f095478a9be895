#pragma once

#include <cstdint>
#include <memory>

#include "browser/CreateFolderDelegate.h"
#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "core/MBProgressHUD.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITextField.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

// The small dialog that creates a folder inside `parentId`: one name field, "取消" and "新建".
// Openers show it as the root of a navigation stack and hear the outcome through
// CreateFolderDelegate. Main thread only.
class CreateFolderViewController : public UIViewController,
                                   public UITableViewDataSource,
                                   public UITableViewDelegate,
                                   public UITextFieldDelegate,
                                   public LumraEngineDelegate,
                                   public MBProgressHUDDelegate {
 public:
  CreateFolderViewController();
  ~CreateFolderViewController() override;
  const char* className() const override { return "CreateFolderViewController"; }

  // The folder the new one goes in, and the folder whose listing shows that one (its cached
  // listing is dropped after a creation).
  std::uint64_t parentId = 0;
  std::uint64_t grandparentId = 0;
  // Not owned; reads as null once the opener has gone.
  WeakDelegate<CreateFolderDelegate> delegate;
  std::shared_ptr<UITextField> folderName;
  std::shared_ptr<UITableView> tableView;
  std::shared_ptr<MBProgressHUD> hud;

  // "新建" and the Return key: sends the name as typed unless it is blank.
  void create();
  // "取消", and after a creation.
  void dismiss();
  void textFieldDidChange();

  void viewDidLoad() override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  long tableViewNumberOfRowsInSection(UITableView&, long) override { return 1; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override {
    return 50;
  }
  std::optional<CGFloat> tableViewHeightForHeaderInSection(UITableView&, long) override {
    return 70;
  }
  bool textFieldShouldReturn(UITextField& field) override;

  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidStartLogIn(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineDidFailToLogInWithError(LumraEngine& engine, const Error* error) override;
  void hudWasHidden(MBProgressHUD& hidden) override;

  LumraEngine& engine() { return *_engine; }

 private:
  UIView& panelView();

  std::unique_ptr<LumraEngine> _engine;
};

}  // namespace lumra
