#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/LumraUtil.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"
#include "share/MurmoMsgReceiverSelectViewController.h"
#include "share/ShareMurmoMsgViewController.h"
#include "tests/share/ShareTestSupport.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra::test {
namespace {

using Groups = std::map<std::string, std::vector<std::string>>;

Groups groupNames(const MurmoMsgReceiverSelectViewController& picker) {
  Groups groups;
  for (const auto& [key, friends] : picker.bilateralFriendsDic()) {
    for (const Friend& f : friends) groups[key].push_back(f.screenName.value_or(""));
  }
  return groups;
}

class MurmoMsgReceiverSelectViewControllerTest : public ShareServiceTest {
 protected:
  void TearDown() override {
    picker.reset();
    composer.reset();
    ShareServiceTest::TearDown();
  }
  std::shared_ptr<MurmoMsgReceiverSelectViewController> picker =
      std::make_shared<MurmoMsgReceiverSelectViewController>();
  std::shared_ptr<ShareMurmoMsgViewController> composer;
};

TEST_F(MurmoMsgReceiverSelectViewControllerTest, ArrangesFriendsByInitialAndMapsTheIndex) {
  // In the server's order. Chinese names go by the pinyin initial of their first character;
  // digits, symbols, other letters and no name at all go to "#", the one sorted group.
  for (const char* name : {"张伟", "alice", "Bob", "9号", "李娜", "_tom", "1st Friend", "lumra好友",
                           "阿明", "Zoe", "éva", ""}) {
    Friend f;
    f.screenName = name;
    picker->contentArr.push_back(f);
  }
  picker->arrangeContent();
  EXPECT_EQ(groupNames(*picker), (Groups{{"#", {"", "1st Friend", "9号", "_tom", "éva"}},
                                         {"A", {"alice", "阿明"}},
                                         {"B", {"Bob"}},
                                         {"L", {"李娜", "lumra好友"}},
                                         {"Z", {"张伟", "Zoe"}}}));

  UITableView& table = *picker->tableView();
  EXPECT_EQ(picker->numberOfSectionsInTableView(table), 5);
  EXPECT_EQ(picker->tableViewTitleForHeaderInSection(table, 3), "L");
  EXPECT_EQ(picker->tableViewNumberOfRowsInSection(table, 0), 5);
  // The index keeps every key, with the search symbol first.
  std::vector<std::string> titles = picker->sectionIndexTitlesForTableView(table);
  ASSERT_EQ(titles.size(), 28u);
  EXPECT_EQ(titles[0], UITableViewIndexSearch);
  EXPECT_EQ(titles[1], "#");
  EXPECT_EQ(titles[27], "Z");
  // A title goes to the first group at or after it; past the last, to the table's index.
  const std::vector<std::tuple<std::string, long, long>> taps{{"#", 1, 0},
                                                              {"A", 2, 1},
                                                              {"C", 4, 3},
                                                              {"L", 13, 3},
                                                              {"M", 14, 4},
                                                              {"Z", 27, 4},
                                                              {UITableViewIndexSearch, 0, 0},
                                                              {"~", 27, 27}};
  for (const auto& [title, index, section] : taps) {
    SCOPED_TRACE(title);
    EXPECT_EQ(picker->tableViewSectionForSectionIndexTitleAtIndex(table, title, index), section);
  }

  // Nobody at all: no sections, the index unchanged.
  picker->contentArr.clear();
  picker->arrangeContent();
  EXPECT_EQ(picker->numberOfSectionsInTableView(table), 0);
  EXPECT_EQ(picker->sectionIndexTitlesForTableView(table).size(), 28u);
}

// The picker over the composer: the friends of the service, their avatars, and a pick.
TEST_F(MurmoMsgReceiverSelectViewControllerTest, ListsTheServiceFriendsAndHandsThePickOn) {
  composer = std::make_shared<ShareMurmoMsgViewController>();
  root = std::make_shared<UINavigationController>(composer);
  showInWindow(root, UIScreen::mainScreen()->bounds());
  picker->shareSiXinViewController = composer;
  root->pushViewController(picker, false);
  runPendingWork();
  ASSERT_TRUE(runUntil([&] { return !picker->bilateralFriendsDic().empty(); }));
  EXPECT_EQ(groupNames(*picker)["#"], (std::vector<std::string>{"1st Friend", "9号", "_tom"}));
  EXPECT_EQ(groupNames(*picker)["Z"], (std::vector<std::string>{"张伟"}));

  // Rows on screen load their avatars; a broken picture and a sign-in page leave the icon.
  picker->tableView()->visibleCells();
  EXPECT_FALSE(picker->imageDownloadsInProgress.empty());
  const NSIndexPath alice = NSIndexPath::indexPathForRowInSection(0, 1);  // "A"
  ASSERT_TRUE(runUntil([&] {
    auto cell = picker->tableView()->cellForRowAtIndexPath(alice);
    return cell && cell->imageView()->image && cell->imageView()->image->name == "from data";
  }));
  auto broken = picker->tableView()->cellForRowAtIndexPath(
      NSIndexPath::indexPathForRowInSection(1, 0));  // "9号"
  ASSERT_TRUE(broken);
  EXPECT_EQ(broken->imageView()->image->name, "userIcon.png");

  // The at-user search: a blank text asks nothing; the answer fills the results.
  EXPECT_FALSE(picker->searchDisplayControllerShouldReloadTableForSearchString(" \t"));
  EXPECT_FALSE(picker->searchDisplayControllerShouldReloadTableForSearchString("a"));
  ASSERT_TRUE(runUntil([&] { return !picker->searchListArr.empty(); }));
  std::vector<std::string> found;
  for (const Friend& f : picker->searchListArr) found.push_back(f.screenName.value_or(""));
  EXPECT_EQ(found, (std::vector<std::string>{"alice", "lumra好友"}));
  EXPECT_EQ(service.requestsServed("/murmo/search/suggestions/at_users"), 1u);

  picker->tableViewDidSelectRowAtIndexPath(*picker->tableView(), alice);
  ASSERT_EQ(composer->receiverArr.size(), 1u);
  EXPECT_EQ(composer->receiverArr[0].uid, "2000202");
  EXPECT_TRUE(picker->imageDownloadsInProgress.empty());
  EXPECT_TRUE(runUntil([&] { return root->viewControllers().size() == 1; }));
}

}  // namespace
}  // namespace lumra::test
