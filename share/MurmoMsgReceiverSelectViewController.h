#pragma once

#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Friend.h"
#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "core/MBProgressHUD.h"
#include "platform/UIKit/UISearchBar.h"
#include "platform/UIKit/UITableViewController.h"
#include "share/AvatarDownloader.h"
#include "share/AvatarDownloaderProtocol.h"

namespace lumra {

class ShareMurmoMsgViewController;
class UIImage;

// The search symbol at the top of a table's section index.
inline constexpr const char* UITableViewIndexSearch = "{search}";

// Picks one receiver of a direct message from the user's mutual microblog friends, grouped by
// the pinyin initial of their names, and hands it to the composer. Main thread only.
class MurmoMsgReceiverSelectViewController : public UITableViewController,
                                             public LumraEngineDelegate,
                                             public AvatarDownloaderProtocol,
                                             public UISearchBarDelegate {
 public:
  MurmoMsgReceiverSelectViewController();
  ~MurmoMsgReceiverSelectViewController() override;
  const char* className() const override { return "MurmoMsgReceiverSelectViewController"; }

  std::shared_ptr<MBProgressHUD> hud;
  std::vector<Friend> contentArr;
  std::vector<Friend> searchListArr;
  std::shared_ptr<ShareMurmoMsgViewController> shareSiXinViewController;
  std::map<NSIndexPath, std::unique_ptr<AvatarDownloader>> imageDownloadsInProgress;

  // The groups after arrangeContent: key -> friends, and the index keys.
  const std::map<std::string, std::vector<Friend>>& bilateralFriendsDic() const {
    return bilateralFriendsDic_;
  }
  const std::vector<std::string>& keysArr() const { return keysArr_; }

  // Sorts contentArr into the groups of keysArr (a friend no key matches goes to "#"), drops
  // the empty groups, sorts "#" by name and reloads. The other groups keep the server's order.
  void arrangeContent();
  // Drops the avatars and loads the friends again, past the cache.
  void refresh();
  // Stops every avatar load and leaves the screen.
  void back();
  // The search text changed: asks for the matching users unless it is blank.
  bool searchDisplayControllerShouldReloadTableForSearchString(const std::string& searchString);

  // The section index of the friends table, and where a tap on one of its titles goes.
  std::vector<std::string> sectionIndexTitlesForTableView(UITableView& tableView);
  long tableViewSectionForSectionIndexTitleAtIndex(UITableView& tableView, const std::string& title,
                                                   long index);

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // Every orientation on a tablet, where it stands in the composer's sheet; upright on a phone.
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  // UITableViewDataSource / UITableViewDelegate.
  long numberOfSectionsInTableView(UITableView& tableView) override;
  long tableViewNumberOfRowsInSection(UITableView& tableView, long section) override;
  std::optional<std::string> tableViewTitleForHeaderInSection(UITableView& tableView,
                                                              long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& tableView,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath) override;
  void tableViewDidSelectRowAtIndexPath(UITableView& tableView, NSIndexPath indexPath) override;

  // UISearchBarDelegate.
  void searchBarTextDidChange(UISearchBar& searchBar, const std::string& text) override;
  void searchBarSearchButtonClicked(UISearchBar& searchBar) override;

  // AvatarDownloaderProtocol.
  void updateViewWithImage(const std::shared_ptr<UIImage>& image,
                           const NSIndexPath& indexPath) override;

  // LumraEngineDelegate.
  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidStartLogIn(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineDidFailToLogInWithError(LumraEngine& engine, const Error* error) override;

 private:
  std::vector<std::string> sortedKeys() const;
  const Friend* friendAt(UITableView& tableView, NSIndexPath indexPath) const;
  void cancelAvatarDownloads();
  void loadFriends(bool useCache);
  std::shared_ptr<MBProgressHUD> newHud(const std::string& text, bool failure);
  bool isResultsTable(const UITableView& tableView) const;

  std::map<std::string, std::vector<Friend>> bilateralFriendsDic_;
  std::vector<std::string> keysArr_;
  std::map<NSIndexPath, std::shared_ptr<UIImage>> picsDic_;
  std::unique_ptr<LumraEngine> getReceiversEngine_;
  std::unique_ptr<LumraEngine> searchReceiversEngine_;
};

}  // namespace lumra
