/*
 * Checks how Adapter turns parsed disk-service replies into File and Friend lists: folder and file
 * entries of a listing, hot-share and recommendation entries that carry a hotFile, and friend
 * records. The json helper parses fixture text with SBJsonParser and fails the test on a null
 * result. The names helper reduces a FileList to one label per file, so order and filtering
 * compare as plain string vectors. Further cases fix which reply shapes give an absent result and
 * which give an empty list, that the threaded listing call delivers on the main thread, and that
 * releaseInBackground frees unshared files off the main thread.
 */
#include <gtest/gtest.h>

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "core/Adapter.h"
#include "foundation/SBJsonParser.h"
#include "platform/Foundation/NSThread.h"
#include "tests/support/RunLoopTestUtil.h"

namespace lumra {
namespace {

// Replies recorded from the disk service, trimmed to what each case needs.
constexpr const char* kListing = R"({"err_code":0,"err_msg":"","data":{"items":[
  {"id":"11","name":"A","file_num":"3","dir_num":2,"pid":"0","ctime":"1356998400","ltime":1357084800},
  {"id":"901","dir_id":"0","length":"2048","md5":"9e107d9d372bb6826bd81d3542a419d6",
   "sha1":"86f7e437faa5a7fce15d1ddcb9eaeaea377667b8","type":"pdf","size":"2 KB",
   "name":"x.pdf","thumbnail":"https://thumbs.example/901","ctime":1356998400,"ltime":"1357084800"},
  {"id":"12","name":"B","file_num":0,"dir_num":0,"pid":0},
  {"id":902,"dir_id":0,"length":10,"md5":"d41d8cd98f00b204e9800998ecf8427e",
   "sha1":"da39a3ee5e6b4b0d3255bfef95601890afd80709","size_format":"10 B","size":"ignored",
   "name":"y.txt"},
  "not an entry",
  {"id":"13","length":"5","sha1":"da39a3ee5e6b4b0d3255bfef95601890afd80709","name":"no-md5"},
  {"id":"14"}
]}})";

// One hot-share entry whose fields feed both the File (id, byte, size_format, name) and its
// hotFile (vuid, uid, cid, cname, title, share, url, display_top), all given as text.
constexpr const char* kHotList = R"({"err_code":0,"data":{"list":[
  {"id":"501","name":"guide.pdf","md5":"m","type":"pdf","sha1":"s","byte":"4096",
   "size_format":"4 KB","vuid":"777","cid":"3","ctime":"2013-01-02 10:00","cname":"Books",
   "title":"A guide","share":"12","url":"https://l.example/abc","uid":"5550001","display_top":"1"}
]}})";

// Returns a null Value when parsing fails, after flagging the failure together with the offending
// text, so a malformed fixture shows up as a parse failure rather than as a puzzling adapter
// result.
Value json(const char* text) {
  SBJsonParser parser;
  Value value;
  if (std::optional<Value> parsed = parser.objectWithString(text)) value = std::move(*parsed);
  EXPECT_FALSE(value.isNull()) << text;
  return value;
}

// Labels each file by dirName, else fileName, else "-", so folders, files and nameless entries
// stay distinguishable; the entry {"id":"14"} becomes "-".
std::vector<std::string> names(const Adapter::FileList& files) {
  std::vector<std::string> out;
  for (const auto& f : files) out.push_back(f->dirName.value_or(f->fileName.value_or("-")));
  return out;
}

// Seven items give six files because the bare string "not an entry" yields nothing. The expected
// order is folders A and B, then "no-md5", then x.pdf and y.txt, then the nameless id 14.
TEST(AdapterTest, ListingPutsFoldersFirstInServerOrder) {
  Value answer = json(kListing);
  std::optional<Adapter::FileList> all = Adapter::adapterForFileListOnlyDir(answer, false);
  ASSERT_TRUE(all);
  // The entry without md5 is a folder; the entry without a name is no folder and goes last.
  EXPECT_EQ(names(*all), (std::vector<std::string>{"A", "B", "no-md5", "x.pdf", "y.txt", "-"}));
  // With onlyDir true the same reply keeps just the three folder entries, still in server order.
  std::optional<Adapter::FileList> dirs = Adapter::adapterForFileListOnlyDir(answer, true);
  ASSERT_TRUE(dirs);
  EXPECT_EQ(names(*dirs), (std::vector<std::string>{"A", "B", "no-md5"}));

  // Folder fields convert from JSON text and numbers alike: file_num "3" gives 3, dir_num 2 stays
  // 2, and ctime as text and ltime as a number both become Date seconds.
  const File& a = *(*all)[0];
  EXPECT_EQ(a.dirId, 11u);
  EXPECT_EQ(a.dirFileNum, 3u);
  EXPECT_EQ(a.dirChildNum, 2u);
  EXPECT_EQ(a.dirParentId, 0u);
  EXPECT_EQ(a.ctime, Date{1356998400});
  EXPECT_EQ(a.ltime, Date{1357084800});
  EXPECT_EQ(a.fileSource, FileSourceOwn);

  // x.pdf mixes the types the other way round, with ctime a number and ltime text, and still
  // converts. Here fileSize comes from size, since the entry has no size_format.
  File& x = *(*all)[3];
  EXPECT_EQ(x.fileId, 901u);
  EXPECT_EQ(x.fileDirId, 0u);
  EXPECT_EQ(x.fileLength, 2048u);
  EXPECT_EQ(x.fileMD5, "9e107d9d372bb6826bd81d3542a419d6");
  EXPECT_EQ(x.fileSHA1, "86f7e437faa5a7fce15d1ddcb9eaeaea377667b8");
  EXPECT_EQ(x.fileType, "pdf");
  EXPECT_EQ(x.fileSize, "2 KB");
  EXPECT_EQ(x.thumbnailURLString, "https://thumbs.example/901");
  EXPECT_EQ(x.ltime, Date{1357084800});
  EXPECT_EQ(x.reader(), "pdf");  // the table came with the object
  // For y.txt, size_format "10 B" wins over size "ignored", and its numeric id 902 converts like
  // the text ids.
  EXPECT_EQ((*all)[4]->fileSize, "10 B");
  EXPECT_EQ((*all)[4]->fileId, 902u);
}

TEST(AdapterTest, ListingEntriesComeFromItemsElseList) {
  // Returns -1 for an absent result and the list size otherwise, so an absent result and an empty
  // list can be told apart.
  auto count = [](const char* text) {
    std::optional<Adapter::FileList> files = Adapter::adapterForFileListOnlyDir(json(text), false);
    return files ? static_cast<int>(files->size()) : -1;
  };
  // list is read only when items is missing, and an empty items still wins over a full list. Data
  // without either key gives an empty list. Data that is an array, a missing data key, or a
  // top-level array gives an absent result.
  EXPECT_EQ(count(R"({"data":{"list":[{"id":1,"name":"L"}]}})"), 1);
  EXPECT_EQ(count(R"({"data":{"items":[],"list":[{"id":1,"name":"L"}]}})"), 0);
  EXPECT_EQ(count(R"({"data":{}})"), 0);
  EXPECT_EQ(count(R"({"data":[]})"), -1);
  EXPECT_EQ(count(R"({"err_code":0})"), -1);
  EXPECT_EQ(count(R"([1,2])"), -1);
}

// A hot-share entry becomes a File marked FileSourceShared. In its hotFile, uid comes from vuid,
// murmoUid from uid, and displayTop from the text "1" converted to 1.
TEST(AdapterTest, SharedFilesCarryTheirHotFile) {
  std::optional<Adapter::FileList> hot = Adapter::adapterForHotFileList(json(kHotList));
  ASSERT_TRUE(hot);
  ASSERT_EQ(hot->size(), 1u);
  const File& f = *hot->front();
  EXPECT_EQ(f.fileSource, FileSourceShared);
  EXPECT_EQ(f.fileId, 501u);
  EXPECT_EQ(f.fileLength, 4096u);
  EXPECT_EQ(f.fileSize, "4 KB");
  EXPECT_EQ(f.fileName, "guide.pdf");
  ASSERT_TRUE(f.hotFile);
  EXPECT_EQ(f.hotFile->uid, "777");
  EXPECT_EQ(f.hotFile->murmoUid, "5550001");
  EXPECT_EQ(f.hotFile->cid, "3");
  EXPECT_EQ(f.hotFile->cname, "Books");
  EXPECT_EQ(f.hotFile->ctime, "2013-01-02 10:00");
  EXPECT_EQ(f.hotFile->title, "A guide");
  EXPECT_EQ(f.hotFile->share, "12");
  EXPECT_EQ(f.hotFile->url, "https://l.example/abc");
  EXPECT_EQ(f.hotFile->displayTop, 1);

  // The same entries as a bare array are accepted; recommendations never read display_top.
  Value asArray{{"data", json(kHotList)["data"]["list"]}};
  // The hot list also accepts data given as a bare array, not only as an object holding list.
  EXPECT_EQ(Adapter::adapterForHotFileList(asArray)->size(), 1u);
  // adapterForRecommend returns the list directly rather than an optional, so an unusable reply
  // can only show up as an empty list.
  Adapter::FileList recommended = Adapter::adapterForRecommend(asArray);
  ASSERT_EQ(recommended.size(), 1u);
  EXPECT_EQ(recommended.front()->hotFile->displayTop, 0);

  // adapterForPushFile reads data as one entry object rather than a list, and applies the same
  // hotFile mapping.
  std::shared_ptr<File> pushed =
      Adapter::adapterForPushFile(Value{{"data", json(kHotList)["data"]["list"][0]}});
  ASSERT_TRUE(pushed);
  EXPECT_EQ(pushed->hotFile->url, "https://l.example/abc");
  EXPECT_EQ(pushed->fileSource, FileSourceShared);
}

// Absent results come as nullopt or a null pointer, and recommendations come as an empty list.
// Push wants data as an object, while recommend and suggestions want data as an array, so each
// rejects the other shape.
TEST(AdapterTest, WrongShapesGiveAbsentOrEmptyResults) {
  Value noData = json(R"({"err_code":0})");
  Value objectData = json(R"({"data":{"list":[{"id":1}]}})");
  EXPECT_FALSE(Adapter::adapterForHotFileList(noData));
  EXPECT_TRUE(Adapter::adapterForRecommend(noData).empty());
  EXPECT_TRUE(Adapter::adapterForRecommend(objectData).empty());
  EXPECT_FALSE(Adapter::adapterForPushFile(noData));
  EXPECT_FALSE(Adapter::adapterForPushFile(json(R"({"data":[{"id":1}]})")));
  EXPECT_FALSE(Adapter::adapterForBilateralFriends(noData));
  EXPECT_FALSE(Adapter::adapterForMurmoUserInfo(noData));
  EXPECT_FALSE(Adapter::adapterForFenSi(objectData));
}

// Friends come from data.users. The bare number 7 in the list is skipped, so three items give two
// friends.
TEST(AdapterTest, FriendsFromUsersAndSuggestions) {
  Value users = json(R"({"data":{"users":[
    {"id":1234567890123,"name":"Bob B","screen_name":"bob","profile_image_url":"p","gender":"m",
     "allow_all_act_msg":true,"verified":"1","online_status":"1","avatar_large":"L"},
    {"id":"42","screen_name":"Alice"},
    7]}})");
  std::optional<Adapter::FriendList> friends = Adapter::adapterForBilateralFriends(users);
  ASSERT_TRUE(friends);
  ASSERT_EQ(friends->size(), 2u);
  const Friend& bob = (*friends)[0];
  // A numeric id too large for 32 bits is kept as its full decimal text. verified "1" and
  // online_status "1" become true and 1, and a missing verified reads as false.
  EXPECT_EQ(bob.uid, "1234567890123");
  EXPECT_EQ(bob.name, "Bob B");
  EXPECT_EQ(bob.screenName, "bob");
  EXPECT_EQ(bob.profileImageUrl, "p");
  EXPECT_EQ(bob.avatarLarge, "L");
  EXPECT_EQ(bob.gender, "m");
  EXPECT_TRUE(bob.allowAllActMsg);
  EXPECT_TRUE(bob.verified);
  EXPECT_EQ(bob.onlineStatus, 1);
  EXPECT_EQ((*friends)[1].uid, "42");
  EXPECT_FALSE((*friends)[1].verified);

  // User info reads data as a single object; the numeric id 5 becomes uid "5".
  std::optional<Friend> one = Adapter::adapterForMurmoUserInfo(json(R"({"data":{"id":5}})"));
  ASSERT_TRUE(one);
  EXPECT_EQ(one->uid, "5");

  // Suggestions read uid and nickname from each array element. nickname fills screenName and name
  // is not read, so name stays empty.
  std::optional<Adapter::FriendList> suggested = Adapter::adapterForFenSi(
      json(R"({"data":[{"uid":99,"nickname":"carol","name":"not read"}]})"));
  ASSERT_TRUE(suggested);
  ASSERT_EQ(suggested->size(), 1u);
  EXPECT_EQ((*suggested)[0].uid, "99");
  EXPECT_EQ((*suggested)[0].screenName, "carol");
  EXPECT_FALSE((*suggested)[0].name);
}

TEST(AdapterTest, ThreadedListingsArriveOnTheMainThread) {
  // Listings asked for one after another each arrive, however many the background has taken.
  std::optional<Adapter::FileList> received, folders;
  bool onMain = false;
  // Both listings are started before any result is awaited. runUntil then pumps the run loop until
  // both callbacks have fired, so neither delivery can hide behind the other.
  Adapter::adapterForFileListOnlyDirTargetSelector(json(kListing), false,
                                                   [&](Adapter::FileList files) {
                                                     // Sampled inside the callback, because only the
                                                     // thread of delivery matters here.
                                                     onMain = NSThread::isMainThread();
                                                     received = std::move(files);
                                                   });
  Adapter::adapterForFileListOnlyDirTargetSelector(
      json(kListing), true, [&](Adapter::FileList files) { folders = std::move(files); });
  ASSERT_TRUE(test::runUntil([&] { return received.has_value() && folders.has_value(); }));
  EXPECT_TRUE(onMain);
  EXPECT_EQ(names(*received),
            (std::vector<std::string>{"A", "B", "no-md5", "x.pdf", "y.txt", "-"}));
  EXPECT_EQ(names(*folders), (std::vector<std::string>{"A", "B", "no-md5"}));
}

TEST(AdapterTest, ReleasedListIsFreedOffTheMainThreadAndSharedFilesStay) {
  // Records on which thread each file of the list is freed.
  struct Tracked : File {
    explicit Tracked(std::function<void(bool)> onFree) : onFree(std::move(onFree)) {}
    // The destructor reports through onFree, so the thread check happens on whichever thread drops
    // the last reference.
    ~Tracked() override { onFree(NSThread::isMainThread()); }
    std::function<void(bool)> onFree;
  };
  // Guards freed and freedOnMain, because the destructors may run on a background thread while the
  // main thread polls them.
  std::mutex mutex;
  int freed = 0;
  bool freedOnMain = false;
  auto track = [&](bool onMain) {
    std::lock_guard lock(mutex);
    ++freed;
    freedOnMain = freedOnMain || onMain;
  };
  Adapter::FileList list;
  for (int i = 0; i < 3; ++i) list.push_back(std::make_shared<Tracked>(track));
  // kept is a second owner of the middle file, so releasing the list must not free it.
  std::shared_ptr<File> kept = list[1];
  kept->fileName = "kept";

  // The list is moved away. Only the two unshared files may be freed, so the wait is for freed ==
  // 2, and none of them may be freed on the main thread.
  Adapter::releaseInBackground(std::move(list));
  ASSERT_TRUE(test::runUntil([&] {
    std::lock_guard lock(mutex);
    return freed == 2;
  }));
  {
    std::lock_guard lock(mutex);
    EXPECT_FALSE(freedOnMain);
  }
  // The kept file still has its name, which shows the release neither freed nor changed it.
  EXPECT_EQ(kept->fileName, "kept");
  // Dropping the last owner frees the file at once, on the main thread, which brings the count to
  // 3.
  kept.reset();
  std::lock_guard lock(mutex);
  EXPECT_EQ(freed, 3);
}

}  // namespace
}  // namespace lumra
