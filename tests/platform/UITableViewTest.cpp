/*
 * Tests a table view driven by a data source and a delegate. It covers layout of rows and headers
 * into a content size and row rectangles, cell reuse while scrolling, selection in code versus as
 * the user, and editing with deletes, inserts, moves and check-mark multiple choice. It also
 * covers hit testing and a table view controller that owns its table and its edit button. The
 * Files helper plays both roles with two sections of names: rows are 44 points high by default and
 * 100 in section 1, and it counts cell creations and edit questions. Row updates must match the
 * data source's new counts, whether made alone or batched between beginUpdates and endUpdates.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewController.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

using UITableViewTest = test::UIKitTest;

// Two sections of named rows; tall rows in section 1; counts cell creations.
class Files : public UITableViewDataSource, public UITableViewDelegate {
 public:
  long numberOfSectionsInTableView(UITableView&) override { return 2; }
  long tableViewNumberOfRowsInSection(UITableView&, long section) override {
    // A section past the two in rows would index out of bounds, so the table must ask only for
    // sections it was told about.
    return static_cast<long>(rows[section].size());
  }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath path) override {
    // Dequeuing returns null when no cell waits in the pool, and only then is a cell made and
    // counted.
    auto cell = table.dequeueReusableCellWithIdentifier("file");
    if (!cell) {
      cell = std::make_shared<UITableViewCell>(UITableViewCellStyleSubtitle, "file");
      ++made;
    }
    cell->textLabel()->text = rows[path.section][path.row];
    return cell;
  }
  // Only section 1 has a title, which gives it the 22-point header in the layout tests.
  std::optional<std::string> tableViewTitleForHeaderInSection(UITableView&, long s) override {
    if (s == 1) return "Photos";
    return std::nullopt;
  }
  // Counts each question, so a test can see how often entering editing asks.
  bool tableViewCanEditRowAtIndexPath(UITableView&, NSIndexPath path) override {
    ++editQuestions;
    return path.section == 0;
  }
  bool tableViewCanMoveRowAtIndexPath(UITableView&, NSIndexPath path) override {
    return path.section == 0;
  }
  void tableViewMoveRowAtIndexPathToIndexPath(UITableView&, NSIndexPath from,
                                              NSIndexPath to) override {
    // Only the source section is used, because the table refuses moves across sections before this
    // is called.
    std::vector<std::string>& section = rows[from.section];
    std::string moved = section[from.row];
    section.erase(section.begin() + from.row);
    section.insert(section.begin() + to.row, moved);
  }
  bool tableViewCommitEditingStyleForRowAtIndexPath(UITableView& table,
                                                    UITableViewCellEditingStyle style,
                                                    NSIndexPath path) override {
    // Other styles return false without touching the model.
    if (style != UITableViewCellEditingStyleDelete) return false;
    // The model row is removed before the table is told, so the counts agree when the table checks
    // them.
    rows[path.section].erase(rows[path.section].begin() + path.row);
    table.deleteRowsAtIndexPaths({path}, UITableViewRowAnimationFade);
    return true;
  }
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView&, NSIndexPath path) override {
    // Returning nothing leaves the table's default height of 44.
    if (path.section == 1) return 100;
    return std::nullopt;
  }
  void tableViewDidSelectRowAtIndexPath(UITableView&, NSIndexPath path) override {
    selected.push_back(path);
  }
  void tableViewDidDeselectRowAtIndexPath(UITableView&, NSIndexPath path) override {
    deselected.push_back(path);
  }
  std::optional<UITableViewCellEditingStyle> tableViewEditingStyleForRowAtIndexPath(
      UITableView&, NSIndexPath) override {
    return editingStyle;
  }

  std::vector<std::vector<std::string>> rows = {{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"},
                                                {"p1.jpg", "p2.jpg", "p3.jpg"}};
  int made = 0;
  int editQuestions = 0;
  std::vector<NSIndexPath> selected;
  std::vector<NSIndexPath> deselected;
  // Left empty, the table chooses the style itself: Delete for editable rows and None for the
  // rest, as the editing test shows.
  std::optional<UITableViewCellEditingStyle> editingStyle;
};

class TableFixture : public test::UIKitTest {
 protected:
  void SetUp() override {
    test::UIKitTest::SetUp();
    // Only 200 points are shown, so scrolling brings rows in and out.
    table = std::make_shared<UITableView>(CGRectMake(0, 0, 320, 200));
    table->dataSource = &files;
    table->setDelegate(&files);
  }
  std::vector<std::string> visibleNames() {
    std::vector<std::string> names;
    for (const auto& cell : table->visibleCells()) names.push_back(cell->textLabel()->text);
    return names;
  }
  Files files;
  std::shared_ptr<UITableView> table;
};

TEST_F(TableFixture, LaysOutRowsFromTheDataSourceAndShowsOnlyTheVisibleOnes) {
  EXPECT_EQ(table->numberOfSections(), 2);
  EXPECT_EQ(table->numberOfRowsInSection(1), 3);
  // 5 rows of 44, a 22-point titled header, 3 rows of 100.
  EXPECT_EQ(table->contentSize, CGSizeMake(320, 5 * 44 + 22 + 300));
  // Section 1's first row starts after five 44-point rows and the 22-point header, at 242.
  EXPECT_EQ(table->rectForRowAtIndexPath({1, 0}), CGRectMake(0, 242, 320, 100));
  EXPECT_EQ(visibleNames(),
            (std::vector<std::string>{"a.txt", "b.txt", "c.txt", "d.txt", "e.txt"}));
  EXPECT_EQ(files.made, 5);
  EXPECT_EQ(table->visibleTexts(), std::vector<std::string>{"Photos"});

  // Scrolling puts the rows that leave in the pool and reuses them for the rows that come.
  table->setContentOffset({0, 200});
  // The view now shows 200 to 400: e.txt spans 176 to 220, p1.jpg 242 to 342 and p2.jpg 342 to
  // 442.
  EXPECT_EQ(visibleNames(), (std::vector<std::string>{"e.txt", "p1.jpg", "p2.jpg"}));
  // The count has not grown, so both new rows used cells returned to the pool.
  EXPECT_EQ(files.made, 5);
  // A row that is off screen has no cell.
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), nullptr);
  auto cell = table->cellForRowAtIndexPath({1, 1});
  ASSERT_TRUE(cell);
  EXPECT_EQ(cell->superview(), table.get());
  // The cell maps back to its own index path.
  EXPECT_EQ(table->indexPathForCell(cell.get()), (NSIndexPath{1, 1}));

  table->scrollToRowAtIndexPath({0, 0}, UITableViewScrollPositionTop, false);
  EXPECT_EQ(table->contentOffset().y, 0);
  EXPECT_EQ(visibleNames().front(), "a.txt");
}

TEST_F(TableFixture, UserSelectionTellsTheDelegateAndCodeSelectionDoesNot) {
  // Selecting in code marks the cell but does not call the delegate.
  table->selectRowAtIndexPath(NSIndexPath{0, 1}, false, UITableViewScrollPositionNone);
  EXPECT_TRUE(files.selected.empty());
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 1})->isSelected());

  // A user selection calls the delegate and replaces the earlier selection.
  EXPECT_TRUE(table->selectRowAsUser({0, 2}));
  EXPECT_EQ(files.selected, (std::vector<NSIndexPath>{NSIndexPath{0, 2}}));
  EXPECT_FALSE(table->cellForRowAtIndexPath({0, 1})->isSelected());
  EXPECT_EQ(table->indexPathForSelectedRow(), (NSIndexPath{0, 2}));
  // A section that does not exist cannot be selected.
  EXPECT_FALSE(table->selectRowAsUser({3, 0}));

  // While editing, user selection is refused unless allowsSelectionDuringEditing is set.
  table->setEditing(true, false);
  EXPECT_FALSE(table->selectRowAsUser({0, 3}));
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 0})->isEditing());
  table->allowsSelectionDuringEditing = true;
  EXPECT_TRUE(table->selectRowAsUser({0, 3}));

  // Reloading drops the selection.
  table->reloadData();
  EXPECT_FALSE(table->indexPathForSelectedRow());
}

TEST_F(TableFixture, EditingDeletesThroughTheDataSourceAndChecksRowCounts) {
  // Section 1 cannot be edited, so it has no editing style and a commit there is refused.
  EXPECT_EQ(table->editingStyleForRowAtIndexPath({1, 0}), UITableViewCellEditingStyleNone);
  EXPECT_FALSE(table->commitEditingStyleAsUser({1, 0}));
  EXPECT_EQ(table->editingStyleForRowAtIndexPath({0, 1}), UITableViewCellEditingStyleDelete);
  // b.txt is deleted through the data source, so c.txt moves up to the second row.
  EXPECT_TRUE(table->commitEditingStyleAsUser({0, 1}));
  EXPECT_EQ(table->numberOfRowsInSection(0), 4);
  EXPECT_EQ(visibleNames()[1], "c.txt");

  // A change the data source does not reflect is an inconsistency.
  EXPECT_THROW(table->insertRowsAtIndexPaths({{0, 0}}, UITableViewRowAnimationFade),
               std::logic_error);
  // The model changes first: a new row at the front of section 0 and the last photo removed. The
  // batch then tells the table about both changes together.
  files.rows[0].insert(files.rows[0].begin(), "new.txt");
  files.rows[1].pop_back();
  table->beginUpdates();
  table->insertRowsAtIndexPaths({{0, 0}}, UITableViewRowAnimationFade);
  table->deleteRowsAtIndexPaths({{1, 2}}, UITableViewRowAnimationNone);
  table->endUpdates();
  EXPECT_EQ(visibleNames().front(), "new.txt");
  EXPECT_EQ(table->numberOfRowsInSection(1), 2);
}

TEST_F(TableFixture, UserMovesNeedEditingAndAMovableRowAndCarryTheCell) {
  EXPECT_FALSE(table->moveRowAsUser({0, 3}, {0, 0})) << "not editing";
  files.editQuestions = 0;
  table->setEditing(true, false);
  // Eight questions are asked, one for each of the 5 plus 3 rows.
  EXPECT_EQ(files.editQuestions, 8) << "entering editing asks about every row";
  EXPECT_FALSE(table->moveRowAsUser({1, 0}, {1, 1})) << "a row that cannot move";
  EXPECT_FALSE(table->moveRowAsUser({0, 0}, {1, 0})) << "across sections";
  // Section 0 has only five rows, so row 9 is out of range.
  EXPECT_FALSE(table->moveRowAsUser({0, 0}, {0, 9}));
  // The cell is kept so that the test can show the same object arriving at the new row.
  std::shared_ptr<UITableViewCell> moved = table->cellForRowAtIndexPath({0, 3});
  const int made = files.made;
  ASSERT_TRUE(table->moveRowAsUser({0, 3}, {0, 0}));
  // Moving d.txt from row 3 to row 0 shifts a, b and c down by one.
  EXPECT_EQ(files.rows[0], (std::vector<std::string>{"d.txt", "a.txt", "b.txt", "c.txt", "e.txt"}));
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 0}), moved);
  EXPECT_EQ(table->cellForRowAtIndexPath({0, 1})->textLabel()->text, "a.txt");
  EXPECT_EQ(files.made, made) << "the cells move with their rows";
}

class Listing : public UITableViewController {
 public:
  // One row per section, and a new cell on every call with no reuse.
  long tableViewNumberOfRowsInSection(UITableView&, long) override { return 1; }
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView&,
                                                                  NSIndexPath) override {
    return std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "");
  }
};

TEST_F(TableFixture, CheckMarkRowsAreChosenTogetherWhileEditingAndToggledByTaps) {
  // The check-mark style lets several rows be chosen while editing.
  files.editingStyle = UITableViewCellEditingStyleCheckMark;
  table->setEditing(true, false);
  EXPECT_TRUE(table->selectRowAsUser({0, 2}));
  EXPECT_TRUE(table->selectRowAsUser({0, 0}));
  // A selection made in code is added to the chosen rows too, and the rows are kept in the order
  // they were chosen.
  table->selectRowAtIndexPath(NSIndexPath{0, 4}, false, UITableViewScrollPositionNone);
  EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<NSIndexPath>{{0, 2}, {0, 0}, {0, 4}}));
  EXPECT_TRUE(table->cellForRowAtIndexPath({0, 0})->isSelected());

  // A chosen row tapped again leaves the choice and tells the delegate.
  EXPECT_TRUE(table->selectRowAsUser({0, 2}));
  // Tapping a chosen row removes it and calls the deselect method.
  EXPECT_EQ(files.deselected, (std::vector<NSIndexPath>{{0, 2}}));
  // The selection of row 4 in code never reached the delegate, so only the two user taps are
  // listed.
  EXPECT_EQ(files.selected, (std::vector<NSIndexPath>{{0, 2}, {0, 0}}));
  EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<NSIndexPath>{{0, 0}, {0, 4}}));

  // Rows that cannot be edited keep single selection rules: not selectable while editing.
  EXPECT_FALSE(table->selectRowAsUser({1, 0}));
  // Leaving editing clears every chosen row and unmarks their cells.
  table->setEditing(false, false);
  EXPECT_TRUE(table->indexPathsForSelectedRows().empty());
  EXPECT_FALSE(table->cellForRowAtIndexPath({0, 0})->isSelected());

  // Outside editing a tap replaces the selection as before.
  EXPECT_TRUE(table->selectRowAsUser({0, 1}));
  // Outside editing the second tap replaces the first, so only row 3 remains.
  EXPECT_TRUE(table->selectRowAsUser({0, 3}));
  EXPECT_EQ(table->indexPathsForSelectedRows(), (std::vector<NSIndexPath>{{0, 3}}));
}

TEST_F(TableFixture, FindsTheRowUnderAPoint) {
  // Section 0 rows are 44 high from 0; section 1 has a 22-point header, then 100-point rows.
  EXPECT_EQ(table->indexPathForRowAtPoint({10, 0}), (NSIndexPath{0, 0}));
  // 44 times 4 plus 43 is 219, the last point of the fifth row.
  EXPECT_EQ(table->indexPathForRowAtPoint({10, 44 * 4 + 43}), (NSIndexPath{0, 4}));
  // 220 plus 22 plus 150 is 392, which is 50 points into row 1's span of 342 to 442.
  EXPECT_EQ(table->indexPathForRowAtPoint({10, 44 * 5 + 22 + 150}), (NSIndexPath{1, 1}));
  // 230 lies in section 1's header, which spans 220 to 242, so no row is found.
  EXPECT_FALSE(table->indexPathForRowAtPoint({10, 44 * 5 + 10}));  // the header
  // Points above the content or below its 542 points find no row.
  EXPECT_FALSE(table->indexPathForRowAtPoint({10, -5}));
  EXPECT_FALSE(table->indexPathForRowAtPoint({10, 5000}));
}

TEST_F(UITableViewTest, TheEditButtonTogglesEditingAndItsLook) {
  auto listing = std::make_shared<Listing>();
  std::shared_ptr<UIBarButtonItem> edit = listing->editButtonItem();
  // The item is made once and returned again on later calls.
  EXPECT_EQ(listing->editButtonItem(), edit);
  EXPECT_EQ(edit->title, "Edit");
  // Sending the action turns editing on for the controller and its table and changes the item to
  // Done.
  ASSERT_TRUE(edit->sendAction());
  EXPECT_TRUE(listing->editing());
  EXPECT_TRUE(listing->tableView()->isEditing());
  EXPECT_EQ(edit->title, "Done");
  EXPECT_EQ(edit->style, UIBarButtonItemStyleDone);
  // Leaving editing in code also changes the title back.
  listing->setEditing(false, false);
  EXPECT_EQ(edit->title, "Edit");
}

TEST_F(UITableViewTest, TableViewControllerServesItsOwnTable) {
  auto listing = std::make_shared<Listing>();
  auto table = listing->tableView();
  // The controller's view is its table, and the controller serves as both data source and
  // delegate.
  EXPECT_EQ(table, listing->view());
  EXPECT_EQ(table->dataSource, listing.get());
  EXPECT_EQ(table->delegate(), listing.get());
  EXPECT_EQ(table->visibleCells().size(), 1u);
  // Editing set on the controller is passed on to its table.
  listing->setEditing(true, false);
  EXPECT_TRUE(table->isEditing());
}

}  // namespace
}  // namespace lumra
