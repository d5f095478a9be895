/*
 * Tests UploadManager, which turns hand-offs from the picker, other apps and Wi-Fi transfer into
 * rows of the upload table and operations on its queue, choosing SimpleUpload or ComplexUpload by
 * file size. The fixture makes a fresh manager for each test with its random source fixed. It runs
 * addTask on a thread of its own while the main loop turns, and drains the queue with runQueue. A
 * restart is played by stopping the manager, making a new one and calling start, which reloads the
 * table, drops finished rows and queues the rest again. The persistence tests zero pages of the
 * user database between runs and check what start restores and what it tells the user.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "core/AppDelegate.h"
#include "core/Static.h"
#include "core/UserData.h"
#include "foundation/FMDB/FMDatabase.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UILocalNotification.h"
#include "tests/upload/UploadTestSupport.h"
#include "upload/UploadManager.h"
#include "upload/UploadTaskDB.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using test::runUntil;
using test::runUntilProgressing;

// Counts reloads and keeps every progress dictionary the manager sends, in order, so tests can
// read the last step.
struct RecordingScreen : UploadListScreen {
  void reload() override { ++reloads; }
  void updateProgress(const Value::Dictionary& progress) override { steps.push_back(progress); }
  int reloads = 0;
  std::vector<Value::Dictionary> steps;
};

class UploadManagerTest : public test::UploadTestBase {
 protected:
  // random is fixed at 1007 so whatever the manager derives from it repeats from run to run. The
  // app counts as active, so a queue running dry posts no notification unless a test clears
  // isActive.
  void SetUp() override {
    UploadTestBase::SetUp();
    manager_ = std::make_shared<UploadManager>();
    manager_->random = [] { return 1007u; };
    manager_->uploadTaskListViewController = screen_;
    AppDelegate::sharedAppDelegate().isActive = true;
  }
  // Resumes and stops the manager, then steps the clock a millisecond at a time until it is idle,
  // so any back-off pause elapses and no operation outlives the fixture.
  void TearDown() override {
    manager_->queue().setSuspended(false);
    manager_->stop();
    runUntil([&] {
      clock_.advance(0.001);
      return manager_->isIdle();
    });
    manager_.reset();
    UploadTestBase::TearDown();
  }
  // addTask on a thread of its own while the main loop runs, as the list screen does it.
  void add(const Value::Dictionary& info, std::uint64_t dirId = 0) {
    bool done = false;
    std::thread adder([&] {
      manager_->addTask(info, dirId, "{\"task_name\":\"clear_dir\",\"dir_id\":[\"0\"]}");
      done = true;
    });
    runUntil([&] { return done; }, 30);
    adder.join();
    test::runPendingWork();
  }
  // Runs until the manager is idle, counting any change in the number of served requests as
  // progress. The comma expression flushes pending work only after success and still yields true.
  bool runQueue() {
    return runUntilProgressing([&] { return manager_->isIdle(); },
                               [&] { return std::to_string(service_.requestsServed()); }) &&
           (test::runPendingWork(), true);
  }
  // A file under Documents/Inbox reads as another app's hand-off.
  std::string inboxFile(const std::string& name, const std::string& bytes) {
    std::string path = Static::documentsPath() + "/Inbox/" + name;
    writeFile(path, bytes);
    return path;
  }
  // Reads the rows straight from the table rather than from the manager's list in memory.
  std::vector<std::shared_ptr<UploadTask>> rows() { return UploadTaskDB().uploadList(); }
  // Adds a photo-library pick while the library holds back its answers, driving the clock until
  // adding gives up waiting; whether it did.
  bool addPickWhileTheLibraryIsHeld(const NSURL& asset) {
    ALAssetsLibrary::setAnswersHeldForTesting(true);
    std::atomic<bool> done = false;
    std::thread adder([&] {
      manager_->addTask({{UIImagePickerControllerMediaType, Value("public.image")},
                         {UIImagePickerControllerReferenceURL, Value(asset.absoluteString())}},
                        0, "");
      done = true;
    });
    // Each turn lets the loop run 50 ms and then moves the clock 10 seconds, so the adder's
    // bounded wait for the library runs out within the 100 turns; false means it never did.
    for (int turn = 0; turn < 100 && !done; ++turn) {
      runUntil([&] { return done.load(); }, 0.05);
      clock_.advance(10);
    }
    adder.join();
    return done;
  }

  std::shared_ptr<UploadManager> manager_;
  std::shared_ptr<RecordingScreen> screen_ = std::make_shared<RecordingScreen>();
};

// Lengths just below and at UploadSizeThreshold give a SimpleUpload and a ComplexUpload, so the
// threshold itself is the first large size. The queue is suspended so the operations can be
// inspected before they run.
TEST_F(UploadManagerTest, TheSizeChoosesTheProtocol) {
  manager_->queue().setSuspended(true);
  for (std::uint64_t length : {UploadSizeThreshold - 1, UploadSizeThreshold}) {
    auto task = makeTask(length, "f.bin", std::nullopt);
    task->setFileLength(length);
    manager_->pushUploadTask(task);
  }
  std::vector<std::shared_ptr<NSOperation>> queued = manager_->queue().operations();
  ASSERT_EQ(queued.size(), 2u);
  EXPECT_TRUE(std::dynamic_pointer_cast<SimpleUpload>(queued[0]));
  EXPECT_TRUE(std::dynamic_pointer_cast<ComplexUpload>(queued[1]));
  EXPECT_EQ(std::dynamic_pointer_cast<UploadOperation>(queued[0])->token, token_);
}

// Seven hand-offs give five tasks. A picked image is written as JPEG under a generated name, a
// library pick keeps the asset's name and stores only its URL, a movie and an inbox file are
// moved, and a Wi-Fi file is copied. A file outside the inbox and an audio item add nothing.
TEST_F(UploadManagerTest, HandOffsBecomeStoredTasksWithWorkFiles) {
  manager_->queue().setSuspended(true);
  std::optional<std::string> png = NSBundle::mainBundle()->pathForResource("other", "png");
  ASSERT_TRUE(png);
  NSURL asset = addAsset("IMG_0001.PNG", content(700));
  std::string movie = NSTemporaryDirectory() + "clip.mov";
  writeFile(movie, content(900));
  std::string inbox = inboxFile("report.pdf", content(800));
  std::string wifi = Static::documentsPath() + "/wifi/shared.txt";
  writeFile(wifi, content(600));
  std::string outside = Static::documentsPath() + "/userdata/10001/userdata.sqlite";

  add({{UIImagePickerControllerMediaType, Value("public.image")},
       {UIImagePickerControllerOriginalImage, Value(*DataWithContentsOfFile(*png))}});
  add({{UIImagePickerControllerMediaType, Value("public.image")},
       {UIImagePickerControllerReferenceURL, Value(asset.absoluteString())}});
  add({{UIImagePickerControllerMediaType, Value("public.movie")},
       {UIImagePickerControllerMediaURL, Value(NSURL::fileURLWithPath(movie)->absoluteString())}});
  add({{UIImagePickerControllerMediaType, Value("ExternalApp")},
       {UIImagePickerControllerMediaURL, Value(NSURL::fileURLWithPath(inbox)->absoluteString())}});
  add({{UIImagePickerControllerMediaType, Value("WIFITransfer")},
       {UIImagePickerControllerMediaURL, Value(wifi)}});
  add({{UIImagePickerControllerMediaType, Value("ExternalApp")},
       {UIImagePickerControllerMediaURL,
        Value(NSURL::fileURLWithPath(outside)->absoluteString())}});
  add({{UIImagePickerControllerMediaType, Value("public.audio")},
       {UIImagePickerControllerMediaURL, Value(wifi)}});

  std::vector<std::shared_ptr<UploadTask>> tasks = manager_->uploadList();
  ASSERT_EQ(tasks.size(), 5u);
  EXPECT_EQ(rows().size(), 5u) << "the refused file and the audio add no row";
  EXPECT_TRUE(tasks[0]->fileName.ends_with("  7.JPG")) << tasks[0]->fileName;
  EXPECT_EQ(tasks[0]->fileName.size(), 19u);
  // A JPEG file begins with the bytes FF D8.
  EXPECT_EQ(readFile(*tasks[0]->filePath()).substr(0, 2), "\xFF\xD8") << "written as JPEG";
  EXPECT_EQ(tasks[1]->fileName, "IMG_0001.PNG") << "the asset's own name";
  EXPECT_EQ(tasks[1]->fileLength(), 700u);
  EXPECT_FALSE(fs::exists(*tasks[1]->filePath())) << "copied later by the upload";
  EXPECT_EQ(rows()[1]->assetsLibraryURL->absoluteString(), asset.absoluteString());
  EXPECT_TRUE(tasks[2]->fileName.ends_with(".MOV"));
  EXPECT_FALSE(fs::exists(movie)) << "moved";
  EXPECT_EQ(tasks[3]->fileName, "report.pdf");
  EXPECT_FALSE(fs::exists(inbox)) << "moved";
  EXPECT_EQ(readFile(*tasks[3]->filePath()), content(800));
  EXPECT_EQ(tasks[4]->fileName, "shared.txt");
  EXPECT_TRUE(fs::exists(wifi)) << "copied";
  EXPECT_TRUE(fs::exists(outside)) << "a file outside the inbox is never taken";
  EXPECT_EQ(manager_->queue().operationCount(), 5u);
}

// When the library never answers, the row stays in the table as waiting, but no task reaches the
// manager's list.
TEST_F(UploadManagerTest, AnUnansweredLibraryLeavesTheRowWaiting) {
  manager_->queue().setSuspended(true);
  NSURL asset = addAsset("IMG_0002.JPG", content(10));
  EXPECT_TRUE(addPickWhileTheLibraryIsHeld(asset));
  EXPECT_TRUE(manager_->uploadList().empty());
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0]->status.load(), UploadStatusWaiting);
}

// The app ends while a picked photo is added, between its row and the photo library's answer
// (held here until adding gives up): the row holds the photo but not yet its name. The next
// start gives the row the photo's own name before the photo is copied, so that it goes up as
// IMG_0002.JPG, not under the stand-in name.
TEST_F(UploadManagerTest, APhotoRowLeftWithoutItsNameTakesThePhotosNameAtTheNextStart) {
  const std::string bytes = content(5000, 2);
  NSURL asset = addAsset("IMG_0002.JPG", bytes);
  ASSERT_TRUE(addPickWhileTheLibraryIsHeld(asset));
  ASSERT_EQ(rows().size(), 1u);
  // The name the row held before the library answered, kept to check that nothing is stored under
  // it.
  const std::string standIn = rows()[0]->fileName;
  ASSERT_NE(standIn, "IMG_0002.JPG");
  ASSERT_TRUE(rows()[0]->assetsLibraryURL);
  EXPECT_EQ(rows()[0]->assetsLibraryURL->absoluteString(), asset.absoluteString());

  ALAssetsLibrary::setAnswersHeldForTesting(false);
  // A new manager with the library answering again plays the next launch; start must rename the
  // row to the asset's name before the copy.
  manager_ = std::make_shared<UploadManager>();
  manager_->uploadTaskListViewController = screen_;
  manager_->start();
  ASSERT_TRUE(runUntilProgressing(
      [&] { return manager_->uploadList()[0]->status == UploadStatusSucceeded; },
      [&] { return std::to_string(service_.requestsServed()); }));
  ASSERT_TRUE(runQueue());
  EXPECT_EQ(rows()[0]->fileName, "IMG_0002.JPG");
  std::vector<Value> files = serverFiles("IMG_0002");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["name"].stringValue(), "IMG_0002.JPG");
  EXPECT_EQ(files[0]["length"].stringValue(), std::to_string(bytes.size()));
  // The first 12 characters of the earlier name are enough to show that no server file carries it.
  EXPECT_TRUE(serverFiles(standIn.substr(0, 12)).empty()) << "nothing under the stand-in name";
}

// The user picks three photos and the app is killed while the photo library has not answered
// for the first yet (its answers held; adding cannot go on until the clock passes its wait).
// What the table holds at that moment is all a kill leaves: every pick must be in it with its
// photo, and the next start sends each once under its own name.
TEST_F(UploadManagerTest, PicksNotYetAddedWhenTheAppIsKilledGoUpAtTheNextStart) {
  const std::vector<std::string> names = {"IMG_0011.JPG", "IMG_0012.JPG", "IMG_0013.JPG"};
  std::vector<Value::Dictionary> picks;
  for (std::size_t i = 0; i < names.size(); ++i) {
    NSURL asset = addAsset(names[i], content(3000 + i, static_cast<int>(i) + 3));
    // Each pick carries its own dirID and task string.
    picks.push_back({{UIImagePickerControllerMediaType, Value("public.image")},
                     {UIImagePickerControllerReferenceURL, Value(asset.absoluteString())},
                     {"dirID", Value(std::uint64_t{0})},
                     {"task", Value("")}});
  }
  ALAssetsLibrary::setAnswersHeldForTesting(true);
  std::atomic<bool> done = false;
  std::vector<std::size_t> counted;
  std::thread adder([&] {
    // The callback reports a running count after each pick, expected as 1, 2, 3.
    manager_->addLibraryPicks(picks, [&](std::size_t count) { counted.push_back(count); });
    done = true;
  });
  std::vector<std::shared_ptr<UploadTask>> atTheKill;
  // Snapshots the table the moment any row appears; this snapshot is all a kill would leave, and
  // it must already hold all three picks with their URLs.
  runUntil([&] { return !(atTheKill = rows()).empty(); }, 30);
  // Adding gives up on each unanswered pick; the table stays as the kill found it.
  for (int turn = 0; turn < 100 && !done; ++turn) {
    runUntil([&] { return done.load(); }, 0.05);
    clock_.advance(10);
  }
  adder.join();
  ASSERT_TRUE(done);
  EXPECT_EQ(counted, (std::vector<std::size_t>{1, 2, 3})) << "the screen's count for each pick";
  ASSERT_EQ(atTheKill.size(), names.size()) << "a pick not yet added at the kill is lost";
  for (std::size_t i = 0; i < names.size(); ++i) {
    ASSERT_TRUE(atTheKill[i]->assetsLibraryURL) << i;
    EXPECT_EQ(atTheKill[i]->assetsLibraryURL->absoluteString(),
              picks[i][UIImagePickerControllerReferenceURL].stringValue());
  }
  ASSERT_EQ(rows().size(), names.size());

  ALAssetsLibrary::setAnswersHeldForTesting(false);
  manager_ = std::make_shared<UploadManager>();
  manager_->uploadTaskListViewController = screen_;
  manager_->start();
  // The new launch must take every row to succeeded.
  ASSERT_TRUE(runUntilProgressing(
      [&] {
        std::vector<std::shared_ptr<UploadTask>> list = manager_->uploadList();
        return std::all_of(list.begin(), list.end(),
                           [](const auto& task) { return task->status == UploadStatusSucceeded; });
      },
      [&] { return std::to_string(service_.requestsServed()); }));
  ASSERT_TRUE(runQueue());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The first 8 characters, such as IMG_0011, find the file by prefix.
    std::vector<Value> files = serverFiles(names[i].substr(0, 8));
    ASSERT_EQ(files.size(), 1u) << names[i];
    EXPECT_EQ(files[0]["name"].stringValue(), names[i]);
    EXPECT_EQ(files[0]["length"].stringValue(), std::to_string(3000 + i));
    EXPECT_TRUE(serverFiles(atTheKill[i]->fileName.substr(0, 12)).empty()) << "no stand-in name";
  }
}

// Start resets failed and waiting rows to waiting and drops succeeded ones. Each action then
// applies only to the status it fits: cancel leaves a failed task alone, and removeFailTask leaves
// a waiting one. A task that goes takes its work folder with it.
TEST_F(UploadManagerTest, ActionsDependOnTheTasksStatus) {
  manager_->queue().setSuspended(true);
  {
    UploadTaskDB db;
    // Inserts one row straight into the database with an optional work file and asset URL, then
    // sets its status.
    auto row = [&](const char* name, std::int32_t status, bool file, bool url) {
      std::shared_ptr<UploadTask> task = db.taskById(db.insertUploadTask(name, 0, ""));
      if (file) writeFile(*task->filePath(), "x");
      if (url)
        db.updateAssetsURL(*NSURL::URLWithString("assets-library://asset/a.JPG?id=1"),
                           task->uploadId);
      db.updateStatus(status, task->uploadId);
    };
    row("with file", UploadStatusFailed, true, false);
    row("with url", UploadStatusFailed, false, true);
    row("without source", UploadStatusFailed, false, false);
    row("done", UploadStatusSucceeded, false, false);
    row("waiting", UploadStatusWaiting, true, false);
  }
  manager_->start();
  std::vector<std::shared_ptr<UploadTask>> tasks = manager_->uploadList();
  ASSERT_EQ(tasks.size(), 4u) << "start drops finished rows";
  for (const auto& task : tasks) EXPECT_EQ(task->status.load(), UploadStatusWaiting);
  std::shared_ptr<UploadTask> withFile = tasks[0], withURL = tasks[1], without = tasks[2],
                              waiting = tasks[3];

  struct Case {
    const char* name;
    std::shared_ptr<UploadTask> task;
    std::int32_t status;
    std::function<void()> action;
    std::int32_t statusAfter;
    bool listed;
  };
  // The order matters: the first two cases leave their task listed, so the later cases act on
  // tasks still in the list.
  const Case cases[] = {
      {"cancel of a failed task", without, UploadStatusFailed, [&] { manager_->cancel(without); },
       UploadStatusFailed, true},
      {"removing a waiting task", waiting, UploadStatusWaiting,
       [&] { manager_->removeFailTask(waiting); }, UploadStatusWaiting, true},
      {"cancel of a waiting task", waiting, UploadStatusWaiting, [&] { manager_->cancel(waiting); },
       UploadStatusCancelled, false},
      {"removing a failed task", withFile, UploadStatusFailed,
       [&] { manager_->removeFailTask(withFile); }, UploadStatusFailed, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.task->status = c.status;
    // The folder path is read before the action so its absence can be checked once the row is
    // gone.
    std::string folder = *c.task->workFolder();
    c.action();
    test::runPendingWork();
    EXPECT_EQ(c.task->status.load(), c.statusAfter);
    auto list = manager_->uploadList();
    EXPECT_EQ(std::find(list.begin(), list.end(), c.task) != list.end(), c.listed);
    if (!c.listed) {
      EXPECT_FALSE(fs::exists(folder)) << "files go with the row";
    }
  }
  // refreshTask: the failed task with an asset URL waits again, the one without a source goes.
  for (const auto& task : manager_->uploadList()) task->status = UploadStatusFailed;
  manager_->refreshTask();
  std::vector<std::shared_ptr<UploadTask>> after = manager_->uploadList();
  ASSERT_EQ(after.size(), 1u);
  EXPECT_EQ(after[0], withURL);
  EXPECT_EQ(after[0]->status.load(), UploadStatusWaiting);
  ASSERT_EQ(rows().size(), 1u);
  EXPECT_EQ(rows()[0]->fileName, "with url");
}

// A success while active posts no local notification; a failure while inactive posts exactly one,
// with its text and sound checked.
TEST_F(UploadManagerTest, TheQueueRunningDryNotifiesOnlyWhileInactive) {
  auto notices = [] { return UIApplication::sharedApplication().scheduledLocalNotifications(); };
  std::size_t before = notices().size();
  add({{UIImagePickerControllerMediaType, Value("ExternalApp")},
       {UIImagePickerControllerMediaURL, Value(inboxFile("one.txt", content(300)))}});
  ASSERT_TRUE(runQueue());
  EXPECT_EQ(manager_->uploadList()[0]->status.load(), UploadStatusSucceeded);
  EXPECT_EQ(notices().size(), before) << "active";
  EXPECT_FALSE(fs::exists(*manager_->uploadList()[0]->workFolder())) << "work files go";
  EXPECT_EQ(serverFiles("one").size(), 1u);

  AppDelegate::sharedAppDelegate().isActive = false;
  // A 500 on the sign fails the second upload.
  service_.scriptNextReply("/?m=file&a=upload_sign", DevFault::answer(500, ""));
  add({{UIImagePickerControllerMediaType, Value("ExternalApp")},
       {UIImagePickerControllerMediaURL, Value(inboxFile("two.txt", content(301)))}});
  ASSERT_TRUE(runQueue());
  // The failure reaches the manager from the operation's thread, maybe after the queue emptied.
  ASSERT_TRUE(runUntil([&] { return notices().size() == before + 1; }, 30)) << notices().size();
  test::runPendingWork();
  EXPECT_EQ(notices().back().alertBody, "哎呀，有1个文件上传失败，再试一下吧！");
  EXPECT_EQ(notices().back().soundName, "alarmsound.caf");
  EXPECT_EQ(rows().back()->status.load(), UploadStatusFailed);
  EXPECT_GT(screen_->reloads, 0);
}

TEST_F(UploadManagerTest, StopThenStartResumesALargeUpload) {
  // A part PUT is held so the large upload sits mid-session when stop is called.
  service_.scriptNextReply("/storage/part/", DevFault::stall(), 1);
  add({{UIImagePickerControllerMediaType, Value("ExternalApp")},
       {UIImagePickerControllerMediaURL,
        Value(inboxFile("big.bin", content(UploadSizeThreshold * 2 + 3)))}});
  ASSERT_TRUE(runUntilProgressing([&] { return service_.stalledCount() == 1; },
                                  [&] { return std::to_string(service_.requestsServed()); }));
  manager_->stop();
  // Millisecond clock steps let any back-off pause elapse while the manager stops.
  ASSERT_TRUE(runUntil(
      [&] {
        clock_.advance(0.001);
        return manager_->isIdle();
      },
      60));
  // The stall is released only once the manager is idle.
  service_.releaseStalls();
  test::runPendingWork();
  std::shared_ptr<UploadTask> task = manager_->uploadList()[0];
  std::string session = *ComplexUpload::sessionFilePath(task->uploadId);
  ASSERT_TRUE(fs::exists(session)) << "stop keeps the session";
  EXPECT_EQ(rows()[0]->status.load(), UploadStatusWaiting);
  manager_->start();
  ASSERT_TRUE(runQueue());
  EXPECT_EQ(manager_->uploadList()[0]->status.load(), UploadStatusSucceeded);
  std::vector<std::string> keys = uploads_->sessionKeys();
  ASSERT_EQ(keys.size(), 1u) << "the same session";
  // Part 0 was served once in all, so the resumed session went on from where it stopped and then
  // deleted its session file.
  EXPECT_EQ(uploads_->putCounts(keys[0]).at(0), 1) << "part 0 not sent again";
  EXPECT_FALSE(fs::exists(session));
  ASSERT_FALSE(screen_->steps.empty());
  // The last progress step names the task by its uploadId.
  EXPECT_EQ(screen_->steps.back().find("uploadId")->uint64Value(), task->uploadId.load());
}

// A handed-over file whose work copy the disk cut or grew before it went up: the task fails with
// a message, and nothing of the copy reaches the service, by either protocol.
TEST_F(UploadManagerTest, AWorkCopyThatNoLongerMatchesTheHandOverFailsWithAMessage) {
  struct Case {
    const char* damage;
    std::size_t size;
    std::function<void(const std::string&)> apply;
  };
  const Case cases[] = {
      {"small, cut", 5000, [](const std::string& path) { fs::resize_file(path, 3000); }},
      {"small, grown", 5000,
       [](const std::string& path) { std::ofstream(path, std::ios::app) << "tail"; }},
      {"large, cut", UploadSizeThreshold + 1000,
       [](const std::string& path) { fs::resize_file(path, UploadSizeThreshold / 2); }},
      {"large, grown", UploadSizeThreshold + 1000,
       [](const std::string& path) { std::ofstream(path, std::ios::app) << "tail"; }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.damage);
    manager_->queue().setSuspended(true);
    add({{UIImagePickerControllerMediaType, Value("ExternalApp")},
         {UIImagePickerControllerMediaURL, Value(inboxFile("report.pdf", content(c.size, 5)))}});
    ASSERT_EQ(manager_->uploadList().size(), 1u);
    std::shared_ptr<UploadTask> task = manager_->uploadList()[0];
    // Damages the work copy after it was added but before the suspended queue runs.
    c.apply(*task->filePath());
    // The disk API and the storage lookup answer at "/", a small file's storage at its own.
    auto sent = [&] {
      return service_.requestsServed("/") + service_.requestsServed("/storage/post") +
             uploads_->sessionKeys().size();
    };
    // Counts taken before the queue runs; any request from the damaged task would raise them.
    const std::uint64_t served = sent();
    manager_->queue().setSuspended(false);
    ASSERT_TRUE(runQueue());

    EXPECT_EQ(task->status.load(), UploadStatusFailed);
    EXPECT_EQ(rows()[0]->status.load(), UploadStatusFailed);
    EXPECT_EQ(sent(), served) << "nothing reached the service";
    std::vector<std::shared_ptr<UIAlertView>> alerts = UIAlertView::visibleAlertViews();
    ASSERT_EQ(alerts.size(), 1u);
    EXPECT_EQ(alerts[0]->title, "上传失败");
    EXPECT_EQ(alerts[0]->message, "“report.pdf”的本地副本已损坏，无法上传");
    alerts[0]->dismissWithClickedButtonIndex(0, false);
    // Clears the task so the next case starts with a single row.
    manager_->cancelAllTasks();
  }
}

// Zeroes the page of the user's database that holds the root of `table` (the first page, which
// holds the schema, for "").
void zeroRootPage(const std::string& table) {
  const std::string path = *UserData::folderPath() + "/userdata.sqlite";
  // SQLite numbers pages from 1, so page p starts at byte (p - 1) * pageSize; page 1 holds the
  // schema, which is why "" keeps the default of 1.
  std::int64_t page = 1, pageSize = 0;
  {
    auto database = FMDatabase::databaseWithPath(path);
    ASSERT_TRUE(database->open());
    pageSize = database->longForQuery("PRAGMA page_size");
    if (!table.empty()) {
      // rootpage gives the page of the table's b-tree root.
      page = database->longForQuery("SELECT rootpage FROM sqlite_master WHERE name = ?", table);
    }
    // The connection is closed before the file is written to directly.
    database->close();
  }
  ASSERT_GT(page, 0);
  ASSERT_GT(pageSize, 0);
  std::fstream file(path, std::ios::in | std::ios::out | std::ios::binary);
  file.seekp((page - 1) * pageSize);
  const std::string zeros(static_cast<std::size_t>(pageSize), '\0');
  file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
  ASSERT_TRUE(file.good());
}

TEST_F(UploadManagerTest, ADamagedUserDatabaseIsKeptAndMadeAnewWithoutLosingQueuedUploads) {
  struct Row {
    const char* damage;
    std::function<void()> apply;
    bool favouritesKept;
    const char* told;  // the alert's message; "" for none
    // Whether a photo of the library (no work copy) is queued beside the handed-over file.
    bool libraryPhoto = true;
  };
  const Row damages[] = {
      {"none", [] {}, true, ""},
      // The queue read as empty: the handed-over file's work copy stayed for ever, unsent.
      {"the upload table's root page zeroed", [] { zeroRootPage(UserData::kUploadTable); }, true,
       "1个未完成的上传已找回，将上传到根目录\n其余上传任务无法恢复"},
      // Every id handed out is found again by its work copy: nothing else is said lost.
      {"the upload table's root page zeroed, every upload with a work copy",
       [] { zeroRootPage(UserData::kUploadTable); }, true, "1个未完成的上传已找回，将上传到根目录",
       false},
      // The last id handed out went with its page: no one can say that nothing else was lost.
      {"the upload table's and sqlite_sequence's pages zeroed, every upload with a work copy",
       [] {
         zeroRootPage(UserData::kUploadTable);
         zeroRootPage("sqlite_sequence");
       },
       true, "1个未完成的上传已找回，将上传到根目录\n其余上传任务无法恢复", false},
      // The uploads' and the favourites' rows are found without the schema; the empty Wi-Fi
      // history cannot be told from a lost one without it.
      {"the first page zeroed", [] { zeroRootPage(""); }, true, "Wi-Fi传输记录无法恢复"},
  };
  const std::string bytes = content(5000, 3);
  // The app ends with its uploads waiting and starts again with a manager of its own.
  auto nextRun = [&](bool suspended) {
    manager_->stop();
    manager_->queue().setSuspended(false);
    ASSERT_TRUE(runQueue());
    manager_ = std::make_shared<UploadManager>();
    manager_->queue().setSuspended(suspended);
    UserData::forgetCheckedDatabasesForTesting();
  };
  for (const Row& row : damages) {
    SCOPED_TRACE(row.damage);
    const std::string folder = *UserData::folderPath();
    // Each row starts from an empty user folder.
    fs::remove_all(folder);
    manager_->queue().setSuspended(true);
    // A file handed over from another app (its work copy in the sandbox), a photo of the library
    // (only its address is stored), and a favourite beside them.
    add({{UIImagePickerControllerMediaType, Value("ExternalApp")},
         {UIImagePickerControllerMediaURL, Value(inboxFile("report.pdf", bytes))}});
    if (row.libraryPhoto) {
      add({{UIImagePickerControllerMediaType, Value("public.image")},
           {UIImagePickerControllerReferenceURL,
            Value(addAsset("IMG_0001.JPG", "jpeg").absoluteString())}});
    }
    ASSERT_EQ(rows().size(), row.libraryPhoto ? 2u : 1u);
    {
      // A favourite is stored beside the uploads so the test can check whether remaking the
      // database kept it.
      std::shared_ptr<FMDatabase> database = UserData::openDatabase();
      ASSERT_TRUE(database);
      ASSERT_TRUE(database->executeUpdate(UserData::kFavoritesTableCreate));
      ASSERT_TRUE(database->executeUpdate(UserData::kWifiHistoryTableCreate));
      ASSERT_TRUE(database->executeUpdate(
          "INSERT INTO file_info (fid, name, dir_id, ctime, ltime, size, length, type, md5, sha1, "
          "uid, sort) VALUES (7, 'Plan.txt', 0, 1.7e9, 1.7e9, '1K', 1024, 'txt', '', '', 1, 1)"));
    }
    // The handed-over file's id must come back even when the upload table's page is zeroed, found
    // again through its work copy.
    const std::uint64_t handedOver = rows()[0]->uploadId;
    nextRun(true);
    // The damage is done between runs, while no manager is using the file.
    row.apply();
    manager_->start();

    std::vector<std::shared_ptr<UploadTask>> restored = rows();
    ASSERT_FALSE(restored.empty());
    EXPECT_EQ(restored[0]->uploadId.load(), handedOver);
    EXPECT_EQ(restored[0]->fileName, "report.pdf");
    EXPECT_EQ(readFile(*restored[0]->filePath()), bytes);
    EXPECT_EQ(manager_->uploadList().size(), restored.size());
    std::shared_ptr<FMDatabase> database = UserData::openDatabase();
    EXPECT_EQ(database->intForQuery("SELECT count(*) FROM file_info WHERE name = 'Plan.txt'"),
              row.favouritesKept ? 1 : 0);
    database->close();
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(folder)) {
      const std::string name = entry.path().filename().string();
      if (name.starts_with("userdata.sqlite.kept-")) kept.push_back(name);
    }
    // A damaged database is set aside as userdata.sqlite.kept-1 exactly when the user is told;
    // otherwise no kept copy exists.
    EXPECT_EQ(kept, std::vector<std::string>(*row.told ? 1 : 0, "userdata.sqlite.kept-1"));
    std::vector<std::shared_ptr<UIAlertView>> alerts = UIAlertView::visibleAlertViews();
    if (*row.told) {
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0]->title, "本地数据已损坏");
      EXPECT_EQ(alerts[0]->message, row.told);
      // Killed while the alert was up: the next run tells it again.
      UIAlertView::resetForTesting();
      nextRun(true);
      manager_->start();
      alerts = UIAlertView::visibleAlertViews();
      ASSERT_EQ(alerts.size(), 1u);
      EXPECT_EQ(alerts[0]->title, "本地数据已损坏");
      EXPECT_EQ(alerts[0]->message, row.told);
    } else {
      EXPECT_TRUE(alerts.empty());
    }
    // Pressing the button acknowledges the notice, so the next run stays silent.
    for (const auto& alert : alerts) alert->pressButtonAtIndex(0);
    test::runPendingWork();

    // Told once: the next run says nothing more, and the file handed over goes up.
    nextRun(false);
    manager_->start();
    ASSERT_TRUE(runQueue());
    EXPECT_TRUE(UIAlertView::visibleAlertViews().empty());
    ASSERT_FALSE(manager_->uploadList().empty());
    EXPECT_EQ(manager_->uploadList()[0]->status.load(), UploadStatusSucceeded);
    // The work copy is deleted once the upload succeeds.
    EXPECT_FALSE(fs::exists(*restored[0]->filePath()));
  }
}

// A launch from a push notification or with another app's file clears every alert the app shows:
// the remake's notice is then told again at the next launch, until its button is pressed.
TEST_F(UploadManagerTest, ARemakesNoticeIsToldUntilItsButtonIsPressed) {
  manager_->queue().setSuspended(true);
  add({{UIImagePickerControllerMediaType, Value("public.image")},
       {UIImagePickerControllerReferenceURL,
        Value(addAsset("IMG_0001.JPG", "jpeg").absoluteString())}});
  // Each run also clears every alert, as such a launch does, and starts the manager at once.
  auto nextRun = [&] {
    manager_->stop();
    manager_->queue().setSuspended(false);
    ASSERT_TRUE(runQueue());
    UIAlertView::resetForTesting();
    manager_ = std::make_shared<UploadManager>();
    manager_->queue().setSuspended(true);
    UserData::forgetCheckedDatabasesForTesting();
    manager_->start();
    test::runPendingWork();
  };
  // Only a library pick is queued and no work copy brings anything back, so the notice is just
  // this line.
  const std::string told = "其余上传任务无法恢复";
  auto shown = [] {
    std::vector<std::string> messages;
    for (const auto& alert : UIAlertView::visibleAlertViews()) messages.push_back(alert->message);
    return messages;
  };
  zeroRootPage(UserData::kUploadTable);
  nextRun();
  ASSERT_EQ(shown(), std::vector<std::string>{told});
  // Clearing the presented views removes the alert without its button, so remadeDatabase stays
  // true and the next run tells it again.
  AppDelegate::sharedAppDelegate().clearAVASPresentedViews();
  test::runPendingWork();
  EXPECT_TRUE(shown().empty());
  EXPECT_TRUE(UserData::remadeDatabase());

  nextRun();
  ASSERT_EQ(shown(), std::vector<std::string>{told});
  // Pressing the button clears remadeDatabase, and the run after shows no alert.
  UIAlertView::visibleAlertViews()[0]->pressButtonAtIndex(0);
  test::runPendingWork();
  EXPECT_FALSE(UserData::remadeDatabase());
  nextRun();
  EXPECT_TRUE(shown().empty());
}

}  // namespace
}  // namespace lumra
