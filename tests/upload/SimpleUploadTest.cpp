#include <gtest/gtest.h>

#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "foundation/Hash.h"
#include "tests/upload/UploadTestSupport.h"

namespace lumra {
namespace {

namespace fs = std::filesystem;
using test::runUntil;

// Fixture that gives single-upload tests task id 7 and counts the requests served at the service
// root, where the query-form sign and callback actions are answered.
class SimpleUploadTest : public test::UploadTestBase {
 protected:
  // Builds task 7 from the name and bytes and wraps it as a SimpleUpload; tests that need several
  // tasks in one test call makeTask with ids of their own.
  std::shared_ptr<SimpleUpload> upload(const std::string& name, const std::string& bytes) {
    return makeUpload<SimpleUpload>(makeTask(7, name, bytes));
  }
  std::uint64_t signs() const { return service_.requestsServed("/"); }
};

// The plain path is one sign, one storage post and one callback, so exactly one file is stored.
// Its sha1 must match the local file's, and its id must be what the operation reports as fid.
TEST_F(SimpleUploadTest, StoresTheFileThroughSignStoragePostAndCallback) {
  std::string bytes = content(300000);
  auto op = upload("photo.jpg", bytes);
  ASSERT_TRUE(runToEnd(op));
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"ready", "started", "finished"}));
  EXPECT_EQ(op->error().code, 0);
  EXPECT_EQ(op->error().domain, "api");
  std::vector<Value> files = serverFiles("photo");
  ASSERT_EQ(files.size(), 1u);
  EXPECT_EQ(files[0]["name"].stringValue(), "photo.jpg");
  EXPECT_EQ(files[0]["sha1"].stringValue(), Hash::fileSHA1HashCreateWithPath(op->file(), 0));
  EXPECT_EQ(op->receivedInfo()["fid"].stringValue(), files[0]["id"].stringValue());
  EXPECT_FALSE(recorder_->progress.empty());
  // The last progress report must be exactly 1.0, so a run that stops short of full is caught.
  EXPECT_FLOAT_EQ(recorder_->progress.back(), 1.0f);
  // One session record per run; bytes_up counts all 300000 bytes sent.
  std::vector<Value> run = recordsWithURL("upload://com.lumra.session");
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0]["content"].stringValue(), "no error");
  EXPECT_EQ(run[0]["bytes_up"].stringValue(), "300000");
  // The storage post writes a record of its own, with errno 0 on success.
  std::vector<Value> storage = recordsWithURL("upload://com.s3.session");
  ASSERT_EQ(storage.size(), 1u);
  EXPECT_EQ(storage[0]["errno"].stringValue(), "0");
}

// The disk already holds a file with the same bytes, so the run finishes without posting a body.
// storedBodies stays 0, no storage record is written, and the run is recorded under the /blitz URL
// instead.
TEST_F(SimpleUploadTest, AKnownSHA1IsAnInstantUploadWithoutBody) {
  std::string bytes = content(5000);
  disk_->addFile(kUid, 0, "old.bin", DataFromString(bytes));
  auto op = upload("new.bin", bytes);
  ASSERT_TRUE(runToEnd(op));
  EXPECT_EQ(recorder_->events.back(), "finished");
  EXPECT_EQ(uploads_->storedBodies(), 0u);
  EXPECT_FALSE(op->receivedInfo()["fid"].stringValue().empty());
  std::vector<Value> run = recordsWithURL("upload://com.lumra.session/blitz");
  ASSERT_EQ(run.size(), 1u);
  EXPECT_EQ(run[0]["content"].stringValue(), "no error");
  EXPECT_TRUE(recordsWithURL("upload://com.s3.session").empty());
}

// Sign replies that end the run at once, and what the run reports.
TEST_F(SimpleUploadTest, BadSignAndCallbackRepliesFailWithoutRetry) {
  // action is the disk action whose reply is replaced; code, message and content are what the run
  // must report, content being the step named in the session record.
  struct Case {
    const char* name;
    const char* action;
    DiskService::Reply reply;
    long code;
    const char* message;
    const char* content;
  };
  // Wraps a dictionary as a reply body, leaving the other Reply fields at their defaults.
  auto body = [](Value v) {
    DiskService::Reply r;
    r.body = std::move(v);
    return r;
  };
  const Case cases[] = {
      {"ok without data", "upload_sign", body(Value{{"err_code", Value(0)}}), 2013, "JSON解析失败",
       "sign"},
      {"ok with message only", "upload_sign",
       body(Value{{"err_code", Value(0)}, {"err_msg", Value("quota full")}}), 0, "quota full",
       "sign"},
      {"server error", "upload_sign",
       body(Value{{"err_code", Value(31)}, {"err_msg", Value("no space")}}), 31, "no space",
       "sign"},
      {"data without fid", "upload_sign",
       body(Value{{"err_code", Value(0)}, {"data", Value{{"name", Value("x")}}}}), 2013,
       "JSON解析失败", "sign"},
      {"error that carries data", "upload_back",
       body(Value{{"err_code", Value(5)},
                  {"err_msg", Value("denied")},
                  {"data", Value{{"fid", Value("1")}}}}),
       5, "denied", "callback"},
      {"data that is no dictionary", "upload_back",
       body(Value{{"err_code", Value(0)}, {"data", Value("1")}}), 2013, "JSON解析失败", "callback"},
      // Only "err_code" 0 makes an instant upload.
      {"data without err_code", "upload_sign",
       body(Value{{"data", Value{{"fid", Value("1")}, {"name", Value("f.txt")}}}}), 2013,
       "JSON解析失败", "sign"},
      // A code without a message is that code: 702 still means a new sign-in.
      {"code without message", "upload_back", body(Value{{"err_code", Value(702)}}), 702, "",
       "callback"},
  };
  // Ids start above the fixture's 7 and rise by one per case, so each case gets its own task and
  // content seed.
  std::uint64_t id = 100;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case builds a fresh disk service and endpoints and signs in again with a newly issued
    // token before replacing the action's reply.
    disk_ = std::make_shared<DiskService>();
    uploads_ = std::make_shared<UploadEndpoints>(disk_);
    service_.addModule(disk_);
    service_.addModule(uploads_);
    token_ = disk_->issueToken(kUid);
    AppDelegate::Account account;
    account.userID = kUid;
    account.accessToken = token_;
    AppDelegate::sharedAppDelegate().setAccount(account);
    replaceAction(c.action, c.reply);
    // Only the events are cleared; session records pile up across cases and are checked in order
    // after the loop.
    recorder_->events.clear();
    ++id;
    auto op = makeUpload<SimpleUpload>(makeTask(id, "f.txt", content(100, int(id))));
    ASSERT_TRUE(runToEnd(op));
    EXPECT_EQ(recorder_->events.back(), "failed");
    // A single started event shows that the failure was not retried.
    EXPECT_EQ(recorder_->count("started"), 1) << "no retry";
    EXPECT_EQ(op->error().code, c.code);
    EXPECT_EQ(op->error().domain, "api");
    EXPECT_EQ(op->error().localizedDescription(), c.message);
  }
  // One session record per case, in case order, so record i belongs to cases[i].
  std::vector<Value> runs = recordsWithURL("upload://com.lumra.session");
  ASSERT_EQ(runs.size(), std::size(cases));
  for (std::size_t i = 0; i < runs.size(); ++i) {
    EXPECT_EQ(runs[i]["content"].stringValue(), cases[i].content) << cases[i].name;
    EXPECT_EQ(runs[i]["err_level"].stringValue(), "api");
  }
}

// A 200 whose body is not JSON fails with UploadErrorBadResponse in the api domain, not as an http
// failure.
TEST_F(SimpleUploadTest, ASignReplyThatIsNoJSONFailsAsBadResponse) {
  service_.scriptNextReply("/?m=file&a=upload_sign", DevFault::answer(200, "<html>"));
  auto op = upload("a.txt", content(10));
  ASSERT_TRUE(runToEnd(op));
  EXPECT_EQ(op->error().code, UploadErrorBadResponse);
  EXPECT_EQ(op->error().domain, "api");
}

// A 200 from the storage post still fails, with the status as the code in the http domain. Only
// one post is served, and the session record names the upload step.
TEST_F(SimpleUploadTest, StorageAnswering200IsAnHttpFailureWithoutRetry) {
  service_.scriptNextReply("/storage/post", DevFault::answer(200, ""));
  auto op = upload("a.txt", content(10));
  ASSERT_TRUE(runToEnd(op));
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"ready", "started", "failed"}));
  EXPECT_EQ(op->error().code, 200);
  EXPECT_EQ(op->error().domain, "http");
  EXPECT_EQ(service_.requestsServed("/storage/post"), 1u);
  std::vector<Value> storage = recordsWithURL("upload://com.s3.session");
  ASSERT_EQ(storage.size(), 1u);
  EXPECT_EQ(storage[0]["errno"].stringValue(), "200");
  EXPECT_EQ(storage[0]["err_level"].stringValue(), "http");
  EXPECT_EQ(recordsWithURL("upload://com.lumra.session")[0]["content"].stringValue(), "upload");
}

// Four resets on the sign give four attempts, with pauses of 2, 4 and then 8 seconds between them.
// After the fourth reset the run fails in the connection domain with code 1.
TEST_F(SimpleUploadTest, ConnectionFailuresRetryAfter2And4And8Seconds) {
  for (int i = 0; i < 4; ++i) {
    service_.scriptNextReply("/?m=file&a=upload_sign", DevFault::reset());
  }
  auto op = upload("a.txt", content(10));
  std::vector<TimeInterval> pauses = runThroughPauses(op);
  EXPECT_EQ(pauses, (std::vector<TimeInterval>{2, 4, 8}));
  EXPECT_EQ(recorder_->count("started"), 4);
  EXPECT_EQ(recorder_->events.back(), "failed");
  EXPECT_EQ(op->error().domain, "connection");
  EXPECT_EQ(op->error().code, 1) << op->error().localizedDescription();
  // The description is streamed on a code mismatch so the failing text shows in the output.
  EXPECT_TRUE(op->error().localizedDescription().starts_with("request error: [ "));
  EXPECT_EQ(service_.requestsServed("/"), 4u);
}

// Only the callback is reset; after one 2-second pause the retry starts again from the sign, and
// the file is stored exactly once.
TEST_F(SimpleUploadTest, ALostCallbackReplyRetriesFromSignAndSucceeds) {
  service_.scriptNextReply("/?m=file&a=upload_back", DevFault::reset());
  auto op = upload("a.txt", content(1000));
  std::vector<TimeInterval> pauses = runThroughPauses(op);
  EXPECT_EQ(pauses, (std::vector<TimeInterval>{2}));
  EXPECT_EQ(recorder_->events.back(), "finished");
  EXPECT_EQ(recorder_->count("started"), 2);
  EXPECT_EQ(serverFiles("a").size(), 1u);
}

// A reset on the sign puts the operation into its 2-second pause. A cancel there ends it as
// canceled with code -1, and no second request reaches "/".
TEST_F(SimpleUploadTest, CancelDuringThePauseSendsNoFurtherRequest) {
  service_.scriptNextReply("/?m=file&a=upload_sign", DevFault::reset());
  auto op = upload("a.txt", content(10));
  queue_.addOperation(op);
  // pausing() gives the length of the pending pause, so waiting for 2 stops inside the first
  // back-off.
  ASSERT_TRUE(runUntil([&] { return op->pausing() == 2; }, 30));
  op->cancel();
  ASSERT_TRUE(runToEnd(op));
  EXPECT_EQ(recorder_->count("canceled"), 1);
  EXPECT_EQ(recorder_->count("failed"), 0);
  EXPECT_EQ(service_.requestsServed("/"), 1u);
  EXPECT_EQ(op->error().code, -1);
}

// The storage post stalls, so the cancel lands mid-transfer. The run must record one cancel and no
// failure, report code -1 in the client domain, and store nothing.
TEST_F(SimpleUploadTest, CancelDuringTheStoragePostIsOneCancelAndNoFailure) {
  service_.scriptNextReply("/storage/post", DevFault::stall());
  auto op = upload("a.txt", content(50000));
  queue_.addOperation(op);
  ASSERT_TRUE(runUntil([&] { return service_.stalledCount() == 1; }, 30));
  op->cancel();
  ASSERT_TRUE(finishCancelled(op));
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"ready", "started", "canceled"}));
  EXPECT_EQ(op->error().code, -1);
  EXPECT_EQ(op->error().localizedDescription(), "Upload Did Canceled");
  EXPECT_EQ(op->error().domain, "client");
  EXPECT_TRUE(serverFiles("a").empty());
}

// Copying a library asset reads it in chunks sized by the asset: 60000 bytes are read 16384 at a
// time, 200000 bytes 65536 at a time, and 700000 bytes 262144 at a time. The gap between the first
// two read offsets gives the chunk size.
TEST_F(SimpleUploadTest, AssetsAreCopiedInChunksThatGrowWithTheirSize) {
  struct Case {
    std::size_t size;
    std::uint64_t chunk;
  };
  std::uint64_t id = 20;
  for (const Case& c : {Case{60000, 16384}, Case{200000, 65536}, Case{700000, 262144}}) {
    SCOPED_TRACE(c.size);
    std::string name = "IMG_" + std::to_string(c.size) + ".JPG";
    std::string bytes = content(c.size, static_cast<int>(c.size));
    NSURL url = addAsset(name, bytes);
    auto offsets = std::make_shared<std::vector<std::uint64_t>>();
    auto lock = std::make_shared<std::mutex>();
    // The hook records each read offset under the lock and returns false, so every read goes
    // through.
    ALAssetRepresentation::setReadFaultForTesting(
        [offsets, lock](const std::string&, std::uint64_t offset) {
          std::lock_guard guard(*lock);
          offsets->push_back(offset);
          return false;
        });
    auto task = makeTask(++id, name, std::nullopt);
    task->assetsLibraryURL = url;
    auto op = makeUpload<SimpleUpload>(task);
    ASSERT_TRUE(runToEnd(op));
    EXPECT_EQ(op->error().code, 0) << op->error().localizedDescription();
    ASSERT_GE(offsets->size(), 2u);
    EXPECT_EQ((*offsets)[1] - (*offsets)[0], c.chunk);
    // The finished work file holds exactly the asset's bytes, and no .tmp file is left beside it.
    EXPECT_EQ(readFile(*task->filePath()), bytes);
    EXPECT_FALSE(fs::exists(*task->filePath() + ".tmp"));
  }
}

// Stopping a copy partway, by a read error or by a cancel, leaves neither the work file nor its
// .tmp and signs nothing. A read error fails with UploadErrorFileStat; a cancel ends as canceled
// with no failed event.
TEST_F(SimpleUploadTest, ACopyThatStopsEarlyLeavesNoFile) {
  NSURL url = addAsset("IMG_1.JPG", content(300000));
  struct Case {
    const char* name;
    bool cancel;
  };
  std::uint64_t id = 40;
  for (const Case& c : {Case{"read error", false}, Case{"cancel", true}}) {
    SCOPED_TRACE(c.name);
    recorder_->events.clear();
    auto task = makeTask(++id, "IMG_1.JPG", std::nullopt);
    task->assetsLibraryURL = url;
    auto op = makeUpload<SimpleUpload>(task);
    // A weak pointer lets the hook reach the operation without keeping it alive.
    std::weak_ptr<SimpleUpload> weak = op;
    ALAssetRepresentation::setReadFaultForTesting(
        [c, weak](const std::string&, std::uint64_t offset) {
          // Reads below offset 262144 pass, so the copy stops at its first read at or past that
          // offset, after some bytes are already written.
          if (offset < 262144) return false;
          // Returning true makes that read fail; in the cancel case the hook cancels the operation
          // and lets the read go on.
          if (!c.cancel) return true;
          if (auto running = weak.lock()) running->cancel();
          return false;
        });
    ASSERT_TRUE(runToEnd(op));
    EXPECT_FALSE(fs::exists(*task->filePath()));
    EXPECT_FALSE(fs::exists(*task->filePath() + ".tmp"));
    EXPECT_EQ(service_.requestsServed("/"), 0u) << "nothing signed";
    if (c.cancel) {
      EXPECT_EQ(recorder_->events, (std::vector<std::string>{"ready", "canceled"}));
    } else {
      EXPECT_EQ(recorder_->events, (std::vector<std::string>{"ready", "failed"}));
      EXPECT_EQ(op->error().code, UploadErrorFileStat);
      EXPECT_EQ(op->error().domain, "client");
    }
  }
  // The first session record names the Copy step, where these runs stopped.
  std::vector<Value> runs = recordsWithURL("upload://com.lumra.session");
  ASSERT_FALSE(runs.empty());
  EXPECT_EQ(runs[0]["content"].stringValue(), "Copy");
}

// With the library's answers held, the operation waits a bounded time, which pausing() reports.
// Advancing the clock past it fails the run with UploadErrorFileStat and leaves no work file.
TEST_F(SimpleUploadTest, ALibraryThatNeverAnswersFailsAfterABoundedWait) {
  NSURL url = addAsset("IMG_2.JPG", content(1000));
  ALAssetsLibrary::setAnswersHeldForTesting(true);
  auto task = makeTask(50, "IMG_2.JPG", std::nullopt);
  task->assetsLibraryURL = url;
  auto op = makeUpload<SimpleUpload>(task);
  queue_.addOperation(op);
  ASSERT_TRUE(runUntil([&] { return op->pausing() > 0; }, 30));
  clock_.advance(op->pausing() + 1);
  ASSERT_TRUE(runToEnd(op));
  EXPECT_EQ(recorder_->events, (std::vector<std::string>{"ready", "failed"}));
  EXPECT_EQ(op->error().code, UploadErrorFileStat);
  EXPECT_FALSE(fs::exists(*task->filePath()));
}

}  // namespace
}  // namespace lumra
