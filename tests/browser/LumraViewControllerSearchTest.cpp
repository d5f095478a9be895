/*
 * Tests the browser's search mode: the static table that lets file kinds through the scope
 * buttons, beginning a search from the folder listing, what the search key sends to the service,
 * narrowing results by kind, deleting under a kind filter, and reloading on a tablet turn. Each
 * TEST_F shows a browser from BrowserTest over its in-process disk, drives the search bar, and
 * reads two lists. filteredListContent is what the results table shows.
 * filteredListContentForScope is the pool of search results that the scope buttons narrow. Usage
 * events and served() counts show whether the service was asked.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/File.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIDevice.h"
#include "tests/browser/BrowserTestSupport.h"
#include "tests/support/EventLog.h"

namespace lumra {
namespace {

using test::runUntil;

class SearchTest : public test::BrowserTest {
 protected:
  // File names of the results as the table shows them, narrowed by the selected scope button.
  static std::vector<std::string> resultNames(LumraViewController& browser) {
    std::vector<std::string> names;
    for (const auto& file : browser.filteredListContent) names.push_back(*file->fileName);
    return names;
  }
  // File names of the whole result pool before the scope narrows it; a delete must remove the file
  // here as well.
  static std::vector<std::string> candidateNames(LumraViewController& browser) {
    std::vector<std::string> names;
    for (const auto& file : browser.filteredListContentForScope) names.push_back(*file->fileName);
    return names;
  }
};

// Checks all 45 kind and scope pairs against the table below; for example, sound passes only 全部
// and 音乐, and txt passes only 全部 and 文档.
TEST(KindFilterTest, EachKindButtonLetsItsKindsPass) {
  const char* kinds[] = {"image", "sound", "video", "txt", "code", "office", "rtf", "pdf", "html"};
  const char* scopes[] = {"全部", "图片", "文档", "音乐", "视频"};
  // Rows: kinds; columns: scopes as above.
  const bool expected[9][5] = {
      {true, true, false, false, false},  {true, false, false, true, false},
      {true, false, false, false, false}, {true, false, true, false, false},
      {true, false, true, false, false},  {true, false, true, false, false},
      {true, false, true, false, false},  {true, false, true, false, false},
      {true, false, true, false, false},
  };
  for (int k = 0; k < 9; ++k) {
    for (int s = 0; s < 5; ++s) {
      // The streamed kind and scope name the failing pair.
      EXPECT_EQ(LumraViewController::containsReaderInScope(kinds[k], scopes[s]), expected[k][s])
          << kinds[k] << " under " << scopes[s];
    }
  }
}

// The search begins while the list is being managed. With an empty bar the results are the
// folder's own files, Welcome.txt from the fixture plus the added a.png.
TEST_F(SearchTest, BeginningOffersTheFoldersFilesByKind) {
  disk->addFile("10001", 0, "a.png", DataFromString("png"));
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  browser->manage();
  ASSERT_TRUE(browser->searchBar->becomeFirstResponder());
  EXPECT_FALSE(browser->isManaging());
  EXPECT_TRUE(browser->searchDisplayController->isActive());
  EXPECT_EQ(resultNames(*browser), (std::vector<std::string>{"Welcome.txt", "a.png"}));
  ASSERT_TRUE(Driver::tapText("图片"));
  EXPECT_EQ(resultNames(*browser), (std::vector<std::string>{"a.png"}));
  EXPECT_EQ(browser->searchDisplayController->searchResultsTableView()->numberOfRowsInSection(0),
            1);
  // A pull while searching only ends the loading state.
  const std::uint64_t before = served();
  // served() is unchanged, so the refresh reached no service while the search was shown.
  browser->refresh();
  test::runPendingWork();
  EXPECT_EQ(served(), before);
  // Only two usage events are recorded: the manage tap and the search begin.
  EXPECT_EQ(usage->names(), (std::vector<std::string>{"lumra_manage", "lumra_search"}));
  // Cancel ends the search, empties the results and puts the scope back at 全部, index 0.
  browser->searchBar->pressCancelButton();
  EXPECT_FALSE(browser->searchDisplayController->isActive());
  EXPECT_TRUE(browser->filteredListContent.empty());
  EXPECT_EQ(browser->searchBar->selectedScopeButtonIndex, 0);
}

TEST_F(SearchTest, TheSearchKeySendsTheKeywordUntrimmedAndNothingWhenBlank) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  auto asked = std::make_shared<test::EventLog>();
  // Records each search request as keyword|page_size and answers with an empty item list.
  disk->addAction("search", "own", true, [asked](DiskService::Call& call) {
    asked->add(call.params["keyword"] + "|" + call.params["page_size"]);
    return DiskService::Reply{0, "", Value{{"items", Value(Value::Array{})}}};
  });
  // A blank keyword sends nothing, but its three spaces stay in the bar.
  ASSERT_TRUE(Driver::search(browser->searchBar, "   "));
  test::runPendingWork();
  // Driver::search types onto the bar's text, so " Plan " after the three blanks gives "    Plan "
  // with four leading spaces. It is sent unchanged with page_size 1024.
  ASSERT_TRUE(Driver::search(browser->searchBar, " Plan "));
  ASSERT_TRUE(runUntil([&] { return !asked->events().empty() && panelText(*browser).empty(); }));
  EXPECT_EQ(asked->events(), (std::vector<std::string>{"    Plan |1024"}));
}

TEST_F(SearchTest, ResultsAreNarrowedByKindAndRefusalsExplained) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(Driver::search(browser->searchBar, "Plan"));
  // The fixture's disk has three files matching Plan; 文档 keeps the text and pdf ones.
  ASSERT_TRUE(runUntil([&] { return browser->filteredListContent.size() == 3; }));
  ASSERT_TRUE(Driver::tapText("文档"));
  EXPECT_EQ(resultNames(*browser), (std::vector<std::string>{"Plan.txt", "Plan.pdf"}));
  // A second begin with text in the bar keeps the results.
  browser->searchBar->resignFirstResponder();
  ASSERT_TRUE(browser->searchBar->becomeFirstResponder());
  EXPECT_EQ(resultNames(*browser), (std::vector<std::string>{"Plan.txt", "Plan.pdf"}));

  // Twenty-one characters, one over the limit of 20 that the refusal names.
  std::string tooLong;
  for (int i = 0; i < 21; ++i) tooLong += "文";
  // Cleared first because Driver::search adds to whatever the bar holds.
  browser->searchBar->text.clear();
  ASSERT_TRUE(Driver::search(browser->searchBar, tooLong));
  ASSERT_TRUE(runUntil([&] { return panelText(*browser) == "操作失败/关键字长度不能超过20"; }));
}

// Under 音乐 only the mp3 is left. The long press offers 删除, and a confirming sheet tagged
// kDeleteOneSheetTag asks again before the call is sent.
TEST_F(SearchTest, ADeleteUnderAKindFilterRemovesThatFileFromBothLists) {
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(Driver::search(browser->searchBar, "Plan"));
  ASSERT_TRUE(runUntil([&] { return browser->filteredListContent.size() == 3; }));
  ASSERT_TRUE(Driver::tapText("音乐"));
  ASSERT_EQ(resultNames(*browser), (std::vector<std::string>{"Plan theme.mp3"}));
  auto results = browser->searchDisplayController->searchResultsTableView();
  ASSERT_TRUE(Driver::longPress(results->cellForRowAtIndexPath({0, 0})));
  ASSERT_TRUE(Driver::pressAlertButton("删除"));
  ASSERT_TRUE(runUntil([&] {
    for (const auto& sheet : UIActionSheet::visibleActionSheets()) {
      if (sheet->tag == LumraViewController::kDeleteOneSheetTag) return true;
    }
    return false;
  }));
  ASSERT_TRUE(Driver::pressAlertButton("删除"));
  ASSERT_TRUE(runUntil([&] { return panelText(*browser) == "删除成功"; }));
  // The deleted file leaves the shown results and the pool; the other two kinds stay in the pool.
  EXPECT_TRUE(resultNames(*browser).empty());
  EXPECT_EQ(candidateNames(*browser), (std::vector<std::string>{"Plan.txt", "Plan.pdf"}));
  // While searching no long-press events are recorded.
  EXPECT_EQ(usage->names(), (std::vector<std::string>{"lumra_search"}));
}

// A tablet reloads its results table when it turns, but only while the result list has rows.
TEST_F(SearchTest, TurningATabletReloadsTheResultsThatHaveRows) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  auto browser = showBrowser();
  ASSERT_TRUE(browser);
  ASSERT_TRUE(Driver::search(browser->searchBar, "Plan"));
  ASSERT_TRUE(runUntil([&] { return browser->filteredListContent.size() == 3; }));
  auto results = browser->searchDisplayController->searchResultsTableView();
  ASSERT_EQ(results->numberOfRowsInSection(0), 3);
  // The table shows what it read at its last reload: a row gone since shows only after one.
  browser->filteredListContent.pop_back();
  EXPECT_EQ(results->numberOfRowsInSection(0), 3);
  // The turn reloads the table, so it now reads the two rows left.
  ASSERT_TRUE(Driver::rotate(3));
  EXPECT_EQ(results->numberOfRowsInSection(0), 2);
  // Lets the rotation's layout finish before the next turn.
  Driver::advance(0.3);
  // Without rows there is nothing to lay out again.
  browser->filteredListContent.clear();
  ASSERT_TRUE(Driver::rotate(1));
  // No reload with an empty list, so the table still reports the two rows it last read.
  EXPECT_EQ(results->numberOfRowsInSection(0), 2);
  Driver::advance(0.3);
}

}  // namespace
}  // namespace lumra
