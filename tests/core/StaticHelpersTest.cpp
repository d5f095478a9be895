/*
 * Tests the Static helpers in two groups. The first group covers plain text functions: file size
 * text, encoding detection, pinyin initial matching, query strings and the clear-folder task JSON.
 * The second group uses the StaticFilesTest fixture, which gives a temporary sandbox for user "42"
 * and resets the AppDelegate, CacheModel and ShellServices singletons around each test. Those
 * tests cover cache clearing, renaming cached files, making display copies, thumbnails and icons,
 * the help guide flag, passcode storage and the navigation and alert helpers. ShellServices hooks
 * are filled with lambdas or fakes such as FakeFavorites and FakeReader, and the tests check what
 * those hooks record.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/AppDelegate.h"
#include "core/CacheModel.h"
#include "core/DetailPaneViewer.h"
#include "core/DetailViewController.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "core/UserData.h"
#include "foundation/FMDB/FMDatabase.h"
#include "foundation/Hash.h"
#include "platform/CoreGraphics/CGImage.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIImageContents.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UINavigationBar.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UIScreen.h"
#include "platform/UIKit/UISplitViewController.h"
#include "platform/UIKit/UIWindow.h"
#include "tests/support/TempSandbox.h"
#include "tests/support/UIKitTestUtil.h"

namespace lumra {
namespace {

// Forty-character SHA-1 shaped names, used as the per-file folder names under the cache's files
// folder. Having three distinct ones lets one test keep some folders and lose others.
constexpr char kSha1A[] = "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa";
constexpr char kSha1B[] = "bbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbbb";
constexpr char kSha1C[] = "cccccccccccccccccccccccccccccccccccccccc";

// Builds Data from int literals by narrowing each one to uint8_t, so bytes such as 0xE4 can be
// written without casts. Only values from 0 to 255 are passed.
Data bytes(std::initializer_list<int> values) {
  Data data;
  for (int v : values) data.push_back(static_cast<std::uint8_t>(v));
  return data;
}

TEST(StaticTextTest, ConvertFileSize) {
  // Worked values: 1536 / 1024 = 1.5 gives "1.50 KB", and 1073741824 * 5 / 2 = 2684354560 gives
  // "2.50 GB". Zero is the only case shown without decimals. UINT64_MAX is just under 2^64, which
  // is 16 EB, so it rounds up to "16.00 EB".
  const std::map<std::uint64_t, std::string> cases = {
      {0, "0 Bytes"},
      {1, "1.00 Bytes"},
      {1023, "1023.00 Bytes"},
      {1024, "1.00 KB"},
      {1536, "1.50 KB"},
      {1048576, "1.00 MB"},
      {1073741824ull * 5 / 2, "2.50 GB"},
      {UINT64_MAX, "16.00 EB"},
  };
  // std::map visits the sizes in ascending order. Streaming the size names the failing case.
  for (const auto& [size, text] : cases) EXPECT_EQ(Static::convertFileSize(size), text) << size;
}

// 2,048 bytes of Chinese UTF-8 text whose last bytes are `end`.
Data cutBlock(std::initializer_list<std::uint8_t> end) {
  // Fills whole three-byte sequences while they fit before the tail, pads the remaining 0 to 2
  // bytes with 'a', then appends end, so the result is always exactly 2048 bytes. For a 2-byte
  // end: 682 sequences fill 2046 bytes with no padding. For a 3-byte end: 681 sequences fill 2043
  // bytes, then two 'a' bytes, then the 3-byte tail.
  Data block;
  while (block.size() + 3 <= 2048 - end.size()) {
    for (std::uint8_t b : {0xE4, 0xB8, 0xAD}) block.push_back(b);
  }
  while (block.size() < 2048 - end.size()) block.push_back('a');
  block.insert(block.end(), end.begin(), end.end());
  return block;
}

TEST(StaticTextTest, TextEncoding) {
  struct Case {
    const char* what;
    Data data;
    const char* encoding;
  };
  // GBK is the answer whenever the data is not clean UTF-8, including empty, ASCII-only, invalid,
  // overlong and NUL-containing data. A byte-order mark decides the result only when it is
  // complete. At the end of a full 2048-byte block, an unfinished multi-byte character still
  // counts as UTF-8, but a stray continuation byte does not.
  const std::vector<Case> cases = {
      {"ascii", DataFromString("abc"), "GBK"},
      {"empty", Data(), "GBK"},
      {"utf-8 chinese", DataFromString("中文文本"), "UTF-8"},
      {"utf-8 accented latin", DataFromString("café crème"), "UTF-8"},
      {"utf-8 emoji", DataFromString("ok 😀"), "UTF-8"},
      {"truncated lead byte", bytes({'a', 0xE4}), "GBK"},
      {"single FF", bytes({0xFF}), "GBK"},
      {"gbk chinese", bytes({0xD6, 0xD0, 0xCE, 0xC4}), "GBK"},
      {"overlong form", bytes({0xC0, 0xAF}), "GBK"},
      {"utf-8 with NUL", bytes({0xE4, 0xB8, 0xAD, 0x00}), "GBK"},
      {"utf-16le mark", bytes({0xFF, 0xFE, 'a', 0}), "UTF-16LE"},
      {"utf-16 mark", bytes({0xFE, 0xFF, 0, 'a'}), "UTF-16"},
      {"utf-8 mark", bytes({0xEF, 0xBB, 0xBF, 'a'}), "UTF-8"},
      {"utf-8 mark cut short", bytes({0xEF, 0xBB}), "GBK"},
      // A detection block that ends inside a character of a longer file.
      {"full block cut in a character", cutBlock({0xE4, 0xB8}), "UTF-8"},
      {"full block cut in an emoji", cutBlock({0xF0, 0x9F, 0x98}), "UTF-8"},
      {"full block ending in a stray continuation", cutBlock({0x41, 0xB8}), "GBK"},
  };
  for (const Case& c : cases) EXPECT_EQ(Static::textEncoding(c.data), c.encoding) << c.what;
}

TEST(StaticTextTest, PinyinInitialMatches) {
  struct Case {
    const char* name;
    const char* query;
    bool matches;
  };
  // Only the first character of the name is tested, so "北京" with "j" and "Bob" with "bo" fail. An
  // empty name or empty query never matches. Latin letters match case-insensitively, accents
  // included, and digits match themselves. U+9FA6 matches only a query of itself, not "y".
  const std::vector<Case> cases = {
      {"一", "y", true},           {"一二", "Y", true},     {"中国", "z", true},
      {"阿姨", "a", true},         {"北京", "b", true},     {"北京", "j", false},
      {"Bob", "b", true},          {"Bob", "B", true},      {"bob", "B", true},
      {"Bob", "bo", false},        {"Bob", "", false},      {"", "b", false},
      {"\u9FA6x", "\u9FA6", true}, {"\u9FA6x", "y", false}, {"Émile", "é", true},
      {"1st", "1", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(pinyinInitialMatches(c.name, c.query), c.matches) << c.name << " / " << c.query;
  }
}

TEST(StaticTextTest, ParameterTextAndClearFolderTask) {
  // The integer value under "n" is left out of the result, and the keys appear in sorted order.
  // Spaces become %20, '/' becomes %2F, and each UTF-8 byte of 中 is percent-encoded, while '~' is
  // kept as is.
  Value::Dictionary params{{"dir_id", "12"}, {"n", 3}, {"name", "a b/中"}, {"x", "~"}};
  EXPECT_EQ(Static::stringFromDictionary(params), "dir_id=12&name=a%20b%2F%E4%B8%AD&x=~");
  EXPECT_EQ(Static::stringFromDictionary({}), "");
  // task_name is written before dir_id, and the ids stay JSON strings in the order given. An empty
  // list still yields an empty array.
  EXPECT_EQ(Static::taskOfClearDirsCache({"1", "22"}),
            R"({"task_name":"clear_dir","dir_id":["1","22"]})");
  EXPECT_EQ(Static::taskOfClearDirsCache({}), R"({"task_name":"clear_dir","dir_id":[]})");
}

// A favourites store kept in memory: SHA-1 to file id, and the renames it was asked for.
class FakeFavorites : public FavoriteStore {
 public:
  // Owned by the fixture, so it outlives every FakeFavorites that makeFavoriteDB hands out. Every
  // store made during a test therefore writes into the same Book.
  struct Book {
    std::map<std::string, std::uint64_t> bySHA1;
    std::vector<std::pair<std::uint64_t, std::string>> renames;
  };
  // Keeps a reference, not a copy, so the Book must stay alive for as long as this store does.
  explicit FakeFavorites(Book& book) : book_(book) {}
  // Returns a file with only fileId and fileSHA1 set. It returns nullopt for any SHA-1 not in
  // bySHA1.
  std::optional<CachedFile> fileBySHA1(const std::string& sha1) override {
    auto found = book_.bySHA1.find(sha1);
    if (found == book_.bySHA1.end()) return std::nullopt;
    CachedFile file;
    file.fileId = found->second;
    file.fileSHA1 = sha1;
    return file;
  }
  // Records every rename request and always reports success, so tests can check exactly which
  // (fid, name) pairs were asked for.
  bool renameWithFid(std::uint64_t fid, const std::string& newName) override {
    book_.renames.emplace_back(fid, newName);
    return true;
  }

 private:
  Book& book_;
};

// A reader in the tablet's detail pane showing one file.
class FakeReader : public UIViewController, public DetailPaneViewer {
 public:
  // Has null bar items and a fixed file name. The SHA-1 it reports is what lets clearCache on a
  // tablet keep that file's folder.
  explicit FakeReader(std::string sha1) : sha1_(std::move(sha1)) {}
  std::shared_ptr<UIBarButtonItem> actionItem() override { return nullptr; }
  std::shared_ptr<UIBarButtonItem> favoritesItem() override { return nullptr; }
  std::shared_ptr<UIBarButtonItem> shareItem() override { return nullptr; }
  std::optional<std::string> viewerFileName() const override { return "shown.txt"; }
  std::optional<std::string> readerFileSHA1() const override { return sha1_; }

 private:
  std::string sha1_;
};

// A signed-in user "42" in a fresh sandbox, with the shared cache and services reset.
class StaticFilesTest : public test::UIKitTest {
 protected:
  // Runs the base setup first, then resets the singletons and sets user "42" so filesFolder()
  // matches. The favourites hook captures this, and each call makes a new FakeFavorites over the
  // same Book.
  void SetUp() override {
    test::UIKitTest::SetUp();
    AppDelegate::resetSharedAppDelegateForTesting();
    CacheModel::resetCacheModelForTesting();
    ShellServices::resetForTesting();
    AppDelegate::sharedAppDelegate().setUserID("42");
    ShellServices::shared().makeFavoriteDB = [this] {
      return std::make_unique<FakeFavorites>(favorites);
    };
  }
  // Undoes SetUp in reverse order so no singleton state carries over into the next test.
  void TearDown() override {
    ShellServices::resetForTesting();
    CacheModel::resetCacheModelForTesting();
    AppDelegate::resetSharedAppDelegateForTesting();
    test::UIKitTest::TearDown();
  }

  // The user id here is hard-coded to match the "42" set in SetUp. Tests that switch users do not
  // use this path afterwards.
  std::string filesFolder() const { return sandbox.root() + "/Documents/userdata/42/cache/files"; }
  // Creates the parent folder (the path up to the last '/') before writing, and returns the full
  // path. A failed write is reported with EXPECT, so the test continues.
  std::string write(const std::string& relative, const std::string& content = "x") {
    const std::string path = filesFolder() + "/" + relative;
    NSFileManager::defaultManager().createDirectoryAtPath(path.substr(0, path.rfind('/')), true);
    EXPECT_TRUE(DataWriteToFile(DataFromString(content), path, false));
    return path;
  }
  static bool exists(const std::string& path) {
    return NSFileManager::defaultManager().fileExistsAtPath(path);
  }
  // A favourite of that SHA-1 in the user's favourites table.
  static void starInTheTable(const std::string& sha1) {
    // Writes straight into the user's database rather than into FakeFavorites. Only the bound sha1
    // varies between calls; the other columns are fixed values. ASSERT failures here leave only
    // this helper, not the calling test.
    std::shared_ptr<FMDatabase> db = UserData::openDatabase();
    ASSERT_TRUE(db);
    ASSERT_TRUE(db->executeUpdate(UserData::kFavoritesTableCreate));
    ASSERT_TRUE(db->executeUpdate(
        "INSERT INTO file_info (fid, name, dir_id, ctime, ltime, size, length, type, md5, sha1, "
        "uid) VALUES (7, 'fav.txt', 0, 0, 0, '1B', 1, 'txt', '', ?, 42)",
        sha1));
    db->close();
  }

  // A fresh temporary root for each test; filesFolder() and the global.plist path are built on it.
  test::TempSandbox sandbox;
  FakeFavorites::Book favorites;
};

// Folder A is kept because its SHA-1 is in the favourites table (the Book's bySHA1 stays empty).
// Folder B is kept because the tablet's detail pane shows it. Folder C is removed whole, including
// its side file. Every cache service except the passcode one is emptied, and the image cache clear
// is requested once, with true.
TEST_F(StaticFilesTest, ClearCacheKeepsFavouritesAndTheShownFileAndEmptiesCacheServices) {
  write(std::string(kSha1A) + "/fav.txt");
  write(std::string(kSha1B) + "/shown.txt");
  write(std::string(kSha1C) + "/other.txt");
  write(std::string(kSha1C) + "/other.txt.small.jpg");
  starInTheTable(kSha1A);

  // The tablet idiom is what makes the detail pane count; the next test shows a phone ignores it.
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  auto detail = std::make_shared<DetailViewController>();
  detail->setChildViewController(std::make_shared<FakeReader>(kSha1B));
  ShellServices::shared().detailViewController = detail;
  std::vector<bool> imageCacheClears;
  ShellServices::shared().removeAllImageCache = [&](bool disk) {
    imageCacheClears.push_back(disk);
  };

  CacheModel& cache = CacheModel::cacheModel();
  for (const char* service :
       {kCacheServiceApi, kCacheServiceURLImage, kCacheServiceReadRecord, kCacheServicePasscode}) {
    cache.setCacheData(Value("v"), "k", service);
  }
  // Flushes so the four entries are stored before clearCache runs.
  cache.flush();

  Static::clearCache();

  EXPECT_TRUE(exists(filesFolder() + "/" + kSha1A + "/fav.txt"));
  EXPECT_TRUE(exists(filesFolder() + "/" + kSha1B + "/shown.txt"));
  EXPECT_FALSE(exists(filesFolder() + "/" + kSha1C));
  EXPECT_TRUE(exists(filesFolder()));
  for (const char* service : {kCacheServiceApi, kCacheServiceURLImage, kCacheServiceReadRecord}) {
    EXPECT_FALSE(cache.getCacheFromKey("k", service)) << service;
  }
  EXPECT_EQ(cache.getCacheFromKey("k", kCacheServicePasscode), Value("v"));
  EXPECT_EQ(imageCacheClears, std::vector<bool>{true});
}

TEST_F(StaticFilesTest, ClearCacheOnAPhoneIgnoresThePaneAndToleratesNoFolder) {
  // Runs before any cache folder exists; the call must simply return.
  Static::clearCache();  // no cache folder yet
  write(std::string(kSha1B) + "/shown.txt");
  auto detail = std::make_shared<DetailViewController>();
  detail->setChildViewController(std::make_shared<FakeReader>(kSha1B));
  ShellServices::shared().detailViewController = detail;
  // The idiom is still the default phone here, so the shown file's folder is removed despite the
  // pane.
  Static::clearCache();
  EXPECT_FALSE(exists(filesFolder() + "/" + kSha1B));
}

TEST_F(StaticFilesTest, ClearDirCacheDeletesOnlyThatFolderListing) {
  CacheModel& cache = CacheModel::cacheModel();
  // Keys are "1_" plus the MD5 of the folder's query string, which is the same text
  // stringFromDictionary makes for {"dir_id": "5"}.
  const std::string key5 = "1_" + Hash::md5WithString("dir_id=5");
  const std::string key6 = "1_" + Hash::md5WithString("dir_id=6");
  cache.setCacheData(Value::Dictionary{{"data", 1}}, key5, kCacheServiceApi);
  cache.setCacheData(Value::Dictionary{{"data", 2}}, key6, kCacheServiceApi);
  Static::clearDirCache("5");
  // Flushes after clearing so both lookups read the stored state.
  cache.flush();
  EXPECT_FALSE(cache.getCacheFromKey(key5, kCacheServiceApi));
  EXPECT_TRUE(cache.getCacheFromKey(key6, kCacheServiceApi));
}

TEST_F(StaticFilesTest, RenameMovesPictureSideFilesAndTheFavouritesRow) {
  const std::string old = write(std::string(kSha1A) + "/a.jpg", "main");
  for (const char* suffix : {Static::kSmallPicSuffix, Static::kOldSmallPicSuffix,
                             Static::kThumbSuffix, Static::kIconSuffix}) {
    write(std::string(kSha1A) + "/a.jpg" + suffix, suffix);
  }
  // fileCachePath is the path returned by write, so the rename starts from a real file.
  CachedFile file{.fileId = 9,
                  .fileName = "a.jpg",
                  .fileSHA1 = kSha1A,
                  .fileCachePath = old,
                  .reader = "image"};

  // Moves the main file and each of the four side files with its suffix, and updates fileName and
  // fileCachePath in place. It also asks the favourites store to rename fid 9.
  ASSERT_TRUE(Static::renameFile(file, "b.jpg"));

  const std::string renamed = filesFolder() + "/" + kSha1A + "/b.jpg";
  EXPECT_EQ(file.fileName, "b.jpg");
  EXPECT_EQ(file.fileCachePath, renamed);
  EXPECT_EQ(DataWithContentsOfFile(renamed), DataFromString("main"));
  EXPECT_EQ(DataWithContentsOfFile(renamed + Static::kThumbSuffix),
            DataFromString(Static::kThumbSuffix));
  for (const char* suffix : {"", Static::kSmallPicSuffix, Static::kOldSmallPicSuffix,
                             Static::kThumbSuffix, Static::kIconSuffix}) {
    EXPECT_TRUE(exists(renamed + suffix)) << suffix;
    EXPECT_FALSE(exists(old + suffix)) << suffix;
  }
  EXPECT_EQ(favorites.renames, (std::vector<std::pair<std::uint64_t, std::string>>{{9, "b.jpg"}}));
}

// Only the partial ".download" file exists, and only it moves; its content is checked afterwards.
// The thumbnail side file keeps its old name.
TEST_F(StaticFilesTest, RenameOfAPartialDownloadMovesOnlyThePart) {
  const std::string old = write(std::string(kSha1A) + "/a.jpg.download", "part");
  write(std::string(kSha1A) + "/a.jpg.thumb.png");
  CachedFile file{.fileId = 3,
                  .fileName = "a.jpg",
                  .fileSHA1 = kSha1A,
                  .fileCachePath = filesFolder() + "/" + kSha1A + "/a.jpg",
                  .reader = "image"};
  ASSERT_TRUE(Static::renameFile(file, "c.jpg"));
  // fileCachePath points at the finished name, so the partial file sits at that path plus
  // ".download".
  EXPECT_EQ(DataWithContentsOfFile(*file.fileCachePath + ".download"), DataFromString("part"));
  EXPECT_FALSE(exists(old));
  EXPECT_TRUE(exists(filesFolder() + "/" + kSha1A + "/a.jpg.thumb.png"));
}

TEST_F(StaticFilesTest, RenameRefusesNamesAndFoldersThatLeaveTheCache) {
  const std::string old = write(std::string(kSha1A) + "/a.txt");
  // The last name is built with an explicit length of 3, because a plain literal would stop at the
  // embedded NUL.
  const std::vector<std::string> names = {"", ".", "..", "../x", "a/b", std::string("a\0b", 3)};
  for (const std::string& name : names) {
    CachedFile file{.fileId = 1, .fileName = "a.txt", .fileSHA1 = kSha1A, .fileCachePath = old};
    // Each refusal must leave the record unchanged as well as returning false.
    EXPECT_FALSE(Static::renameFile(file, name)) << name;
    EXPECT_EQ(file.fileName, "a.txt");
    EXPECT_EQ(file.fileCachePath, old);
  }
  // SHA-1 values that climb out of the files folder, or that are empty, are refused like bad
  // names.
  for (const std::string& sha1 :
       {std::string("../../x"), std::string(kSha1A) + "/..", std::string()}) {
    CachedFile file{.fileId = 1, .fileName = "a.txt", .fileSHA1 = sha1, .fileCachePath = old};
    EXPECT_FALSE(Static::renameFile(file, "b.txt")) << sha1;
  }
  // With no signed-in user there is no cache folder to rename within. After all of the refusals,
  // the file is untouched and no favourites rename was requested.
  AppDelegate::sharedAppDelegate().setUserID(std::nullopt);
  CachedFile file{.fileId = 1, .fileName = "a.txt", .fileSHA1 = kSha1A, .fileCachePath = old};
  EXPECT_FALSE(Static::renameFile(file, "b.txt"));
  EXPECT_TRUE(exists(old));
  EXPECT_TRUE(favorites.renames.empty());
}

// A picture of w by h opaque pixels: dark red on the left half, dark blue on the right (not
// saturated, so that a soft-light frame shows on them).
std::shared_ptr<const UIImageContents> picture(std::size_t w, std::size_t h) {
  // RGBA, four bytes per pixel, zero-initialised, so green stays 0. With x < w / 2, an odd width
  // puts the middle column in the blue half.
  std::vector<std::uint8_t> pixels(w * h * 4);
  for (std::size_t y = 0; y < h; ++y) {
    for (std::size_t x = 0; x < w; ++x) {
      std::uint8_t* p = &pixels[(y * w + x) * 4];
      const bool left = x < w / 2;
      p[0] = left ? 200 : 0;
      p[2] = left ? 0 : 200;
      p[3] = 255;
    }
  }
  return UIImageContents::imageWithCGImage(CGImage::create(w, h, std::move(pixels), true));
}

TEST_F(StaticFilesTest, SmallPictureKeepsSmallSizesAndScalesLargeOnesDown) {
  struct Case {
    std::size_t w, h;
    int limit;
    std::uint32_t outW, outH;
  };
  // The longer side is capped at the limit, the aspect ratio is kept, and the other side is
  // rounded down: 3000 × 2000 at 1024 gives 1024 × 682 (682.67), and 300 × 200 at 100 gives 100 ×
  // 66. A limit of 0 acts as 1024, and pictures already within the limit keep their size.
  const std::vector<Case> cases = {
      {800, 600, 1024, 800, 600},     {3000, 2000, 1024, 1024, 682}, {2000, 3000, 0, 682, 1024},
      {1500, 1500, 1024, 1024, 1024}, {300, 200, 100, 100, 66},
  };
  int n = 0;
  for (const Case& c : cases) {
    CachedFile file;
    // Each case gets its own folder (s0, s1, …). A side file already on disk would be returned
    // without drawing, which would hide the new size.
    file.fileCachePath = write("s" + std::to_string(n++) + "/p.jpg");
    auto small = Static::createSmallPic(picture(c.w, c.h), file, c.limit);
    ASSERT_TRUE(small) << c.w << "x" << c.h;
    EXPECT_EQ(file.fileImageWidth, c.outW);
    EXPECT_EQ(file.fileImageHeight, c.outH);
    auto stored = UIImageContents::imageWithContentsOfFile(*file.fileCachePath + ".small.jpg");
    ASSERT_TRUE(stored);
    EXPECT_EQ(stored->pixelWidth(), c.outW);
    EXPECT_EQ(stored->pixelHeight(), c.outH);
    const Data head = DataWithContentsOfFile(*file.fileCachePath + ".small.jpg").value();
    // 0xFF 0xD8 opens a JPEG file, so the display copy is stored as JPEG.
    EXPECT_EQ(head[0], 0xFF);
    EXPECT_EQ(head[1], 0xD8);
  }
}

TEST_F(StaticFilesTest, ThumbnailTakesTheLimitOnItsLongerSideAtScreenScale) {
  // The limit is in points: 50 × 20 with limit 100 gives 100 × 40 points, stored at scale 2 as 200
  // × 80 pixels in a ".thumb.png" file.
  UIScreen::mainScreen()->setScale(2);
  CachedFile file;
  file.fileCachePath = write("t/p.jpg");
  auto thumb = Static::createThumb(picture(50, 20), file, 100);
  ASSERT_TRUE(thumb);
  EXPECT_EQ(thumb->size().width, 100);
  EXPECT_EQ(thumb->size().height, 40);
  auto stored = UIImageContents::imageWithContentsOfFile(*file.fileCachePath + ".thumb.png");
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->pixelWidth(), 200u);
  EXPECT_EQ(stored->pixelHeight(), 80u);

  UIScreen::mainScreen()->setScale(1);
  file.fileCachePath = write("t2/p.jpg");
  // A limit of 0 acts as 100: 20 × 400 scales to 5 × 100 at scale 1.
  auto tall = Static::createThumb(picture(20, 400), file, 0);
  ASSERT_TRUE(tall);
  EXPECT_EQ(tall->size().width, 5);
  EXPECT_EQ(tall->size().height, 100);
}

TEST_F(StaticFilesTest, IconIsACentreCropWithASoftLightFrame) {
  CachedFile file;
  file.fileCachePath = write("i/p.jpg");
  // 100 by 40: scaled to 80 by 32, so the middle 32 columns (the red/blue edge) stay.
  auto icon = Static::createIconWithThumb(picture(100, 40), file);
  ASSERT_TRUE(icon);
  auto stored = UIImageContents::imageWithContentsOfFile(*file.fileCachePath + ".icon.png");
  ASSERT_TRUE(stored);
  ASSERT_EQ(stored->pixelWidth(), 32u);
  ASSERT_EQ(stored->pixelHeight(), 32u);
  CGImageRef pixels = stored->CGImage();
  ASSERT_TRUE(pixels);
  // Points into the stored RGBA pixels with a row stride of 32 × 4 bytes. Index 0 is red, 2 is
  // blue, and 3 is alpha.
  auto at = [&](std::size_t x, std::size_t y) { return pixels->data() + (y * 32 + x) * 4; };
  // Inside the frame: red left of the centre, blue right of it.
  EXPECT_GT(at(8, 16)[0], 180);
  EXPECT_LT(at(8, 16)[2], 20);
  EXPECT_GT(at(24, 16)[2], 180);
  EXPECT_LT(at(24, 16)[0], 20);
  // The frame darkens the edge pixels (soft light with black) without replacing them.
  for (auto edge : {at(8, 0), at(8, 31), at(0, 16)}) {
    // Edge pixels must be more than 20 below the inside value but still above 100, so the frame
    // darkens them rather than painting over them.
    EXPECT_LT(edge[0], at(8, 16)[0] - 20);
    EXPECT_GT(edge[0], 100);
  }
  EXPECT_LT(at(31, 16)[2], at(24, 16)[2] - 20);
  EXPECT_EQ(at(8, 16)[3], 255);
}

TEST_F(StaticFilesTest, SideFilesOnDiskAreReturnedWithoutDrawing) {
  CachedFile file;
  file.fileCachePath = write("e/p.jpg");
  // A square 10 × 10 source gives a square thumbnail on disk.
  ASSERT_TRUE(Static::createThumb(picture(10, 10), file, 100));
  // A second call with another picture gives the stored thumbnail, unchanged.
  auto again = Static::createThumb(picture(300, 10), file, 100);
  ASSERT_TRUE(again);
  // A redrawn 300 × 10 source would not be square. Equal sides show that the stored thumbnail came
  // back.
  EXPECT_EQ(again->pixelHeight(), again->pixelWidth());

  // A display copy cut short (its header intact, its end lost) does not count: it is drawn
  // again.
  ASSERT_TRUE(Static::createSmallPic(picture(600, 400), file, 1024));
  const std::string small = *file.fileCachePath + Static::kSmallPicSuffix;
  std::optional<Data> bytes = DataWithContentsOfFile(small);
  ASSERT_TRUE(bytes);
  // Dropping the last two bytes removes the JPEG end while leaving its header readable.
  bytes->resize(bytes->size() - 2);
  ASSERT_TRUE(DataWriteToFile(*bytes, small, false));
  auto remade = Static::createSmallPic(picture(20, 40), file, 1024);
  ASSERT_TRUE(remade);
  // The copy was drawn again from the 20 × 40 source, which is under the limit and so keeps its
  // size.
  EXPECT_EQ(remade->pixelWidth(), 20u);
  std::shared_ptr<const UIImageContents> stored = UIImageContents::imageWithContentsOfFile(small);
  ASSERT_TRUE(stored);
  EXPECT_TRUE(stored->CGImage());
  EXPECT_EQ(stored->pixelHeight(), 40u);

  CachedFile none;
  // Without a fileCachePath there is nowhere to store a side file, so both calls fail.
  EXPECT_FALSE(Static::createSmallPic(picture(10, 10), none, 1024));
  EXPECT_FALSE(Static::createIconWithThumb(picture(10, 10), none));
}

TEST_F(StaticFilesTest, HelpGuideFlagFollowsTheShortVersion) {
  const std::string plist = sandbox.root() + "/Documents/global.plist";
  // A fresh sandbox has no global.plist, so the guide is due. Hiding it records "2.3.0" under
  // last_version.
  EXPECT_TRUE(Static::isShowGuide());
  Static::alwaysHiddenGuide();
  EXPECT_FALSE(Static::isShowGuide());
  auto stored = NSPropertyListSerialization::propertyListWithContentsOfFile(plist);
  ASSERT_TRUE(stored);
  EXPECT_EQ((*stored)["last_version"], Value("2.3.0"));

  // Another version recorded (an update since): the guide is due again; other keys survive.
  Value older = Value::Dictionary{{"last_version", "2.2.0"}, {"other", 1}};
  ASSERT_TRUE(NSPropertyListSerialization::writePropertyList(older, plist,
                                                             NSPropertyListXMLFormat_v1_0, false));
  EXPECT_TRUE(Static::isShowGuide());
  Static::alwaysHiddenGuide();
  stored = NSPropertyListSerialization::propertyListWithContentsOfFile(plist);
  EXPECT_EQ((*stored)["other"], Value(1));
  // After the rewrite, global.plist is the only entry left in Documents.
  EXPECT_EQ(
      NSFileManager::defaultManager().contentsOfDirectoryAtPath(sandbox.root() + "/Documents"),
      (std::vector<std::string>{"global.plist"}));

  // A damaged file counts as absent, and is replaced.
  ASSERT_TRUE(DataWriteToFile(DataFromString("<plist"), plist, false));
  EXPECT_TRUE(Static::isShowGuide());
  Static::alwaysHiddenGuide();
  EXPECT_FALSE(Static::isShowGuide());
}

TEST_F(StaticFilesTest, PasscodeIsStoredAsASaltedHash) {
  EXPECT_FALSE(Static::getPasscode());
  EXPECT_FALSE(Static::passcodeMatches("1234"));
  Static::setPasscode("1234");
  CacheModel::cacheModel().flush();
  std::optional<Value> stored = Static::getPasscode();
  ASSERT_TRUE(stored);
  ASSERT_TRUE(stored->isDictionary());
  // No stored value may equal the plain passcode.
  for (const auto& entry : *stored->dictionary()) {
    EXPECT_NE(entry.value, Value("1234")) << entry.key;
  }
  EXPECT_TRUE(Static::passcodeMatches("1234"));
  EXPECT_FALSE(Static::passcodeMatches("1235"));
  EXPECT_FALSE(Static::passcodeMatches(""));

  // The same passcode stored again gets another salt.
  Static::setPasscode("1234");
  CacheModel::cacheModel().flush();
  // A new salt makes the record differ, while the same passcode still matches.
  EXPECT_NE(Static::getPasscode(), stored);
  EXPECT_TRUE(Static::passcodeMatches("1234"));
}

TEST_F(StaticFilesTest, PasscodeWritesLandAtOnceAndTheWrongEntryCountIsPerUser) {
  // No flush here: setting, counting and clearing have landed when they return.
  Static::setPasscode("1234");
  Static::setPasscodeFailures(3);
  EXPECT_TRUE(Static::getPasscode());
  EXPECT_EQ(Static::passcodeFailures(), 3);

  // The record and the failure count belong to each user. Switching to "43" shows neither of
  // "42"'s values, and "43"'s count of 1 survives switching back and forth.
  AppDelegate::sharedAppDelegate().setUserID("43");
  EXPECT_FALSE(Static::getPasscode());
  EXPECT_EQ(Static::passcodeFailures(), 0);
  Static::setPasscodeFailures(1);
  AppDelegate::sharedAppDelegate().setUserID("42");
  EXPECT_EQ(Static::passcodeFailures(), 3);

  // A new passcode starts the count again; clearing takes both.
  Static::setPasscode("5678");
  EXPECT_EQ(Static::passcodeFailures(), 0);
  Static::setPasscodeFailures(2);
  Static::clearPasscode();
  EXPECT_FALSE(Static::getPasscode());
  EXPECT_EQ(Static::passcodeFailures(), 0);
  AppDelegate::sharedAppDelegate().setUserID("43");
  EXPECT_EQ(Static::passcodeFailures(), 1);
}

TEST_F(StaticFilesTest, OpenPasscodeNeedsSignInAndAPasscodeWhetherTheGuideIsDueOrNot) {
  int marks = 0;
  bool signedIn = false;
  // openPasscode only asks these hooks. Each time it returns true it also calls setHasPasscode,
  // and marks counts those calls.
  ShellServices::shared().isLoggedIn = [&] { return signedIn; };
  ShellServices::shared().setHasPasscode = [&] { ++marks; };

  Static::setPasscode("0000");
  CacheModel::cacheModel().flush();
  // Not signed in: the lock stays off even though a passcode exists, and the hook is not called.
  EXPECT_FALSE(Static::openPasscode());
  EXPECT_EQ(marks, 0);

  signedIn = true;
  ASSERT_TRUE(Static::isShowGuide());
  EXPECT_TRUE(Static::openPasscode());  // the help guide due does not lift the lock
  EXPECT_EQ(marks, 1);
  Static::alwaysHiddenGuide();
  EXPECT_TRUE(Static::openPasscode());
  EXPECT_EQ(marks, 2);

  // A cache that lost the record does not lift the lock; turning the lock off does.
  CacheModel::cacheModel().clearCacheForService(kCacheServicePasscode);
  EXPECT_TRUE(Static::openPasscode());
  EXPECT_EQ(marks, 3);
  Static::clearPasscode();
  EXPECT_FALSE(Static::openPasscode());
  EXPECT_EQ(marks, 3);
}

TEST_F(StaticFilesTest, ShowGuideOnFirstLoginPresentsOnceFromTheScreenOnAPhone) {
  // The screen is made the root of a key, visible window before anything is presented from it.
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 320, 480));
  auto screen = std::make_shared<UIViewController>();
  window->setRootViewController(screen);
  window->makeKeyAndVisible();
  auto guide = std::make_shared<UIViewController>();
  ShellServices::shared().makeHelpGuideController = [&] { return guide; };

  // Not signed in, so nothing is presented and the guide stays due.
  Static::showGuideOnFirshLogin(*screen);  // not signed in
  EXPECT_FALSE(screen->presentedViewController());

  ShellServices::shared().isLoggedIn = [] { return true; };
  // Signed in and the guide is due: the guide is presented from the given screen and marked as
  // hidden.
  Static::showGuideOnFirshLogin(*screen);
  EXPECT_EQ(screen->presentedViewController(), guide);
  EXPECT_FALSE(Static::isShowGuide());
  screen->dismissViewControllerAnimated(false);
  // The guide is no longer due, so a second presentation does not happen.
  Static::showGuideOnFirshLogin(*screen);
  EXPECT_FALSE(screen->presentedViewController());
}

TEST_F(StaticFilesTest, ShowGuideOnATabletClosesThePopoverAndPresentsFromTheSplitView) {
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  UIScreen::mainScreen()->setBounds(CGRectMake(0, 0, 768, 1024));
  // Builds a split view with the master stack and a stack holding the detail controller, and
  // registers all three in ShellServices.
  auto root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
  auto detail = std::make_shared<DetailViewController>();
  auto detailStack = std::make_shared<UINavigationController>(detail);
  auto split = std::make_shared<UISplitViewController>();
  // The delegate is a raw pointer to detail; it is cleared at the end of the test before the
  // locals are destroyed.
  split->delegate = detail.get();
  ShellServices& services = ShellServices::shared();
  services.navigationController = root;
  services.splitViewController = split;
  services.detailViewController = detail;
  split->setViewControllers({root, detailStack});
  auto window = std::make_shared<UIWindow>(CGRectMake(0, 0, 768, 1024));
  window->setRootViewController(split);
  window->makeKeyAndVisible();
  // Loads the detail view before the button action, which must leave the master popover visible.
  detail->view();
  detail->operationButtonClick();
  ASSERT_TRUE(detail->masterPopoverController->isPopoverVisible());

  // Dismisses the popover first, then presents the guide (titled "帮助") from the split view.
  Static::showGuide(*detail);

  EXPECT_FALSE(detail->masterPopoverController->isPopoverVisible());
  ASSERT_TRUE(split->presentedViewController());
  EXPECT_EQ(split->presentedViewController()->title(), "帮助");
  split->delegate = nullptr;
}

TEST_F(StaticFilesTest, InterfaceTouches) {
  // Shows one alert with a single "确定" button and no delegate.
  Static::alertTitle("提示", "文件已删除");
  auto alerts = UIAlertView::visibleAlertViews();
  ASSERT_EQ(alerts.size(), 1u);
  EXPECT_EQ(alerts[0]->title, "提示");
  EXPECT_EQ(alerts[0]->message, "文件已删除");
  EXPECT_EQ(alerts[0]->numberOfButtons(), 1);
  EXPECT_EQ(alerts[0]->buttonTitleAtIndex(0), "确定");
  EXPECT_EQ(alerts[0]->delegate, nullptr);

  auto web = std::make_shared<UIView>();
  auto shadow = std::make_shared<UIImageView>();
  auto scroller = std::make_shared<UIView>();
  auto deepShadow = std::make_shared<UIImageView>();
  auto label = std::make_shared<UILabel>();
  web->addSubview(shadow);
  web->addSubview(scroller);
  scroller->addSubview(deepShadow);
  scroller->addSubview(label);
  // Hides every UIImageView at any depth and leaves other views, such as the scroller and the
  // label, visible.
  Static::hideGradientBackground(*web);
  EXPECT_TRUE(shadow->hidden);
  EXPECT_TRUE(deepShadow->hidden);
  EXPECT_FALSE(scroller->hidden);
  EXPECT_FALSE(label->hidden);

  // The tint expected on phones, built from the RGB components 16, 100 and 185 out of 255.
  const UIColor blue = UIColor::colorWithRedGreenBlueAlpha(16 / 255.0, 100 / 255.0, 185 / 255.0, 1);
  auto phone = std::make_shared<UINavigationController>();
  Static::customizeNavigationController(*phone);
  EXPECT_EQ(phone->navigationBar()->tintColor, blue);
  ASSERT_TRUE(phone->navigationBar()->backgroundImage);
  EXPECT_EQ(phone->navigationBar()->backgroundImage->name, "top_nav.png");
  phone->navigationBar()->barStyle = 1;
  // Reverting sets barStyle back to 0.
  Static::revertNavigationController(*phone);
  EXPECT_EQ(phone->navigationBar()->barStyle, 0);

  // On system "4.3" the tint is kept but no background image is set.
  UIDevice::currentDevice().setSystemVersion("4.3");
  auto old = std::make_shared<UINavigationController>();
  Static::customizeNavigationController(*old);
  EXPECT_EQ(old->navigationBar()->tintColor, blue);
  EXPECT_FALSE(old->navigationBar()->backgroundImage);

  // The system version is still "4.3" here. On a tablet, customizing sets neither the tint nor the
  // image.
  UIDevice::currentDevice().setUserInterfaceIdiom(UIUserInterfaceIdiomPad);
  auto pad = std::make_shared<UINavigationController>();
  Static::customizeNavigationController(*pad);
  EXPECT_FALSE(pad->navigationBar()->tintColor);
  EXPECT_FALSE(pad->navigationBar()->backgroundImage);
}

}  // namespace
}  // namespace lumra
