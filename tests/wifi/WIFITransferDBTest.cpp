#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/Static.h"
#include "core/UserData.h"
#include "foundation/Hash.h"
#include "tests/browser/SqliteRows.h"
#include "tests/support/TempSandbox.h"
#include "tests/wifi/WifiHistoryTestSupport.h"
#include "wifi/WIFIFile.h"
#include "wifi/WIFITransferDB.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;

std::string readWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream content;
  content << in.rdbuf();
  return content.str();
}

// What the sqlite3 program prints for `command` on the database file.
std::string sqliteCLI(const std::string& database, const std::string& command) {
  std::string line = "sqlite3 '" + database + "' \"" + command + "\" 2>&1";
  std::string out;
  if (FILE* pipe = popen(line.c_str(), "r")) {
    char buffer[4096];
    for (std::size_t n; (n = std::fread(buffer, 1, sizeof buffer, pipe)) > 0;)
      out.append(buffer, n);
    pclose(pipe);
  }
  return out;
}

// The Wi-Fi history of user 345 in a fresh sandbox, read back with sqlite3.
class WIFITransferDBTest : public ::testing::Test {
 protected:
  void SetUp() override {
    AppDelegate::resetSharedAppDelegateForTesting();
    test::signInWifiUser();
  }
  void TearDown() override { AppDelegate::resetSharedAppDelegateForTesting(); }

  static std::string userFolder() { return test::wifiUserFolder(); }
  static std::string databaseFile() { return userFolder() + "/userdata.sqlite"; }
  static std::vector<std::string> rows(const std::string& sql) {
    return test::sqliteRows(databaseFile(), sql);
  }
  static std::shared_ptr<WIFIFile> received(const std::string& name, const std::string& body) {
    return test::receivedWifiFile(name, body);
  }
  // The folders under the user's wifi folder.
  static std::vector<std::string> wifiFolders() {
    std::vector<std::string> names;
    std::error_code ignored;
    for (const auto& entry : fs::directory_iterator(userFolder() + "/wifi", ignored)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  test::TempSandbox sandbox_;
};

TEST_F(WIFITransferDBTest, CreatesTheTableWithItsOwnStatement) {
  WIFITransferDB db;
  ASSERT_TRUE(db.isOpen());
  EXPECT_EQ(sqliteCLI(databaseFile(), ".schema wifi_transfer"),
            std::string(UserData::kWifiHistoryTableCreate) + ";\n");
}

// Names as a peer may send them: each stored once under its safe form, in a folder of its own
// inside the user's wifi folder, with the peer's texts stored unchanged.
TEST_F(WIFITransferDBTest, KeepsPeerNamedFilesInsideTheirFolders) {
  const std::string e300(300, 'e');
  std::string accented;  // 150 two-byte letters, then an extension
  for (int i = 0; i < 150; ++i) accented += "\xC3\xA9";
  struct Case {
    std::string name;
    std::string stored;
  } cases[] = {
      {"a'b", "a'b"},
      {"../x", ".._x"},
      {"a/b", "a_b"},
      {".", "file"},
      {"..", "file"},
      {"", "file"},
      {"../../../../.bashrc", ".._.._.._.._.bashrc"},
      {"a\nb\tc\x7f\x01", "a_b_c__"},
      // At most 246 bytes, so that the partial download's name fits in 255.
      {e300, std::string(246, 'e')},
      {std::string(296, 'a') + ".txt", std::string(242, 'a') + ".txt"},
      // 241 bytes of room would split a letter: the cut backs off to 240.
      {accented + ".jpeg", accented.substr(0, 240) + ".jpeg"},
  };
  const std::string udn = "uuid:1'; DROP TABLE wifi_transfer; --";
  const std::string model = "Robert'); --\"";
  for (const Case& c : cases) {
    SCOPED_TRACE("name \"" + c.name + "\"");
    std::shared_ptr<WIFIFile> file = received(c.name, "body of " + c.stored);
    const std::string tmp = file->wifiTmpPath().value_or("");
    ASSERT_TRUE(WIFITransferDB().saveReceivedFile(*file, udn, "Anna's \"phone\"", model));
    ASSERT_TRUE(file->wifiFid.has_value());

    const std::string folder = userFolder() + "/wifi/" + Hash::md5WithString(*file->wifiFid);
    const std::string path = file->fileCachePath().value_or("");
    EXPECT_EQ(path, folder + "/" + c.stored);
    EXPECT_EQ(fs::path(path).lexically_normal().parent_path(), fs::path(folder));
    EXPECT_EQ(readWhole(path), "body of " + c.stored);
    EXPECT_FALSE(fs::exists(fs::path(tmp).parent_path())) << "the temporary folder stays";
    EXPECT_EQ(rows("select name, length, uid, udn, friendlyName, modelName from wifi_transfer "
                   "where id = " +
                   *file->wifiFid),
              std::vector<std::string>{c.stored + "|" + std::to_string(8 + c.stored.size()) +
                                       "|345|" + udn + "|Anna's \"phone\"|" + model});
  }
  EXPECT_EQ(rows("select count(*) from wifi_transfer"),
            std::vector<std::string>{std::to_string(std::size(cases))});
  // Every file sits one level down in a history folder: nothing else reached the user folder.
  EXPECT_EQ(wifiFolders().size(), std::size(cases));
  for (const auto& entry : fs::recursive_directory_iterator(userFolder())) {
    const fs::path relative = fs::relative(entry.path(), userFolder());
    if (entry.is_regular_file() && relative != "userdata.sqlite") {
      EXPECT_EQ(std::distance(relative.begin(), relative.end()), 3) << relative;
    }
  }
}

TEST_F(WIFITransferDBTest, ListsNewestFirstAndGivesOneNameTwiceTwoFolders) {
  std::shared_ptr<WIFIFile> first = received("same.txt", "first");
  ASSERT_TRUE(WIFITransferDB().saveReceivedFile(*first, std::nullopt, std::nullopt, std::nullopt));
  std::shared_ptr<WIFIFile> second = received("same.txt", "second!");
  ASSERT_TRUE(WIFITransferDB().saveReceivedFile(*second, "uuid:peer", "Bob", "iPad"));

  std::vector<std::shared_ptr<WIFIFile>> list = WIFITransferDB().wifiHistoryList();
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0]->wifiFid, second->wifiFid);
  EXPECT_EQ(list[1]->wifiFid, first->wifiFid);
  EXPECT_NE(list[0]->fileCachePath(), list[1]->fileCachePath());
  EXPECT_EQ(readWhole(list[0]->fileCachePath().value_or("")), "second!");
  EXPECT_EQ(readWhole(list[1]->fileCachePath().value_or("")), "first");
  EXPECT_EQ(list[0]->fileName, "same.txt");
  EXPECT_EQ(list[0]->fileLength, 7u);
  EXPECT_EQ(list[0]->fileSize, "7.00 Bytes");
  EXPECT_EQ(list[0]->reader(), "txt");
  EXPECT_TRUE(list[0]->ctime.has_value());
  // Absent peer texts are stored as empty texts.
  EXPECT_EQ(
      rows("select udn, friendlyName, modelName from wifi_transfer where id = " + *first->wifiFid),
      std::vector<std::string>{"||"});
}

TEST_F(WIFITransferDBTest, DeleteRemovesTheRowAndTheFile) {
  std::shared_ptr<WIFIFile> kept = received("kept.png", "png");
  std::shared_ptr<WIFIFile> gone = received("gone.png", "png");
  WIFITransferDB db;
  ASSERT_TRUE(db.saveReceivedFile(*kept, "", "", ""));
  ASSERT_TRUE(db.saveReceivedFile(*gone, "", "", ""));
  const std::string path = gone->fileCachePath().value_or("");
  ASSERT_TRUE(fs::exists(path));

  EXPECT_TRUE(db.deleteFile(*gone->wifiFid));
  gone->removeHistoryFile();
  EXPECT_FALSE(fs::exists(fs::path(path).parent_path()));
  EXPECT_EQ(rows("select name from wifi_transfer"), std::vector<std::string>{"kept.png"});
  // An id that is no number removes nothing.
  EXPECT_TRUE(db.deleteFile("1 or 1=1"));
  EXPECT_EQ(rows("select count(*) from wifi_transfer"), std::vector<std::string>{"1"});
}

// The table hands out the id of a deleted last row again; a file left in that row's folder is
// stale and gives way to the new one.
TEST_F(WIFITransferDBTest, ARowIdHandedOutAgainGetsItsOwnFile) {
  std::shared_ptr<WIFIFile> old = received("report.txt", "old");
  ASSERT_TRUE(WIFITransferDB().saveReceivedFile(*old, "", "", ""));
  ASSERT_TRUE(WIFITransferDB().deleteFile(*old->wifiFid));  // the file itself stays behind

  std::shared_ptr<WIFIFile> fresh = received("report.txt", "fresh");
  ASSERT_TRUE(WIFITransferDB().saveReceivedFile(*fresh, "", "", ""));
  EXPECT_EQ(fresh->wifiFid, old->wifiFid);
  EXPECT_EQ(readWhole(fresh->fileCachePath().value_or("")), "fresh");
  EXPECT_EQ(rows("select count(*) from wifi_transfer"), std::vector<std::string>{"1"});
}

// A failed insert leaves nothing: no row, no history file, no temporary file or folder.
TEST_F(WIFITransferDBTest, AFailedSaveLeavesNothingBehind) {
  { WIFITransferDB db; }
  sqliteCLI(databaseFile(),
            "CREATE TRIGGER refuse BEFORE INSERT ON wifi_transfer BEGIN SELECT RAISE(FAIL, 'no'); "
            "END;");
  std::shared_ptr<WIFIFile> file = received("photo.jpg", "jpeg");
  const std::string tmp = file->wifiTmpPath().value_or("");
  std::ofstream(tmp + std::string(WIFIFile::kDownloadSuffix)) << "partial";
  EXPECT_EQ(WIFITransferDB().insertFile(*file, "", "", ""), "0");
  EXPECT_FALSE(WIFITransferDB().saveReceivedFile(*file, "", "", ""));
  EXPECT_EQ(rows("select count(*) from wifi_transfer"), std::vector<std::string>{"0"});
  EXPECT_FALSE(file->fileCachePath().has_value());
  EXPECT_TRUE(wifiFolders().empty());

  // A file that never arrived is not listed either.
  auto missing = std::make_shared<WIFIFile>();
  missing->fileName = "never.txt";
  EXPECT_FALSE(WIFITransferDB().saveReceivedFile(*missing, "", "", ""));
  EXPECT_TRUE(wifiFolders().empty());
}

TEST_F(WIFITransferDBTest, SweepsTemporaryFoldersLeftByAStoppedProcess) {
  std::shared_ptr<WIFIFile> kept = received("kept.txt", "kept");
  ASSERT_TRUE(WIFITransferDB().saveReceivedFile(*kept, "", "", ""));
  std::shared_ptr<WIFIFile> partial = received("partial.bin", "half");
  std::ofstream(partial->wifiTmpPath().value_or("") + std::string(WIFIFile::kDownloadSuffix))
      << "half";
  // A history folder whose hash happens to be all digits stays too.
  const std::string digitsHash = userFolder() + "/wifi/" + std::string(32, '7');
  fs::create_directories(digitsHash);

  EXPECT_EQ(WIFIFile::removeLeftoverTemporaryFolders(), 1);
  EXPECT_EQ(wifiFolders(),
            (std::vector<std::string>{std::string(32, '7'), Hash::md5WithString(*kept->wifiFid)}));
  EXPECT_EQ(readWhole(kept->fileCachePath().value_or("")), "kept");
  EXPECT_EQ(WIFIFile::removeLeftoverTemporaryFolders(), 0);
}

TEST_F(WIFITransferDBTest, AnswerEntriesEscapeTheirTexts) {
  WIFIFile file;
  file.fileName = "<a&b>\"'.txt";
  file.wifiFileUUID = "U-1";
  file.wifiTransHash = "h";
  file.wifiFileURLString = "http://10.0.0.2:9009/getFile/";
  file.fileLength = 12;
  file.accept = 1;
  EXPECT_EQ(file.getXMLChild(),
            "<ShareFileInfo><fileName>&lt;a&amp;b&gt;&quot;&apos;.txt</fileName>"
            "<fileUUID>U-1</fileUUID><fileHash>h</fileHash>"
            "<fileUrl>http://10.0.0.2:9009/getFile/</fileUrl><fileSize>12</fileSize>"
            "<accept>1</accept></ShareFileInfo>");
}

}  // namespace
}  // namespace lumra
