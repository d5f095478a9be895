/*
 * Drives single DownloadOperations end to end on a one-worker NSOperationQueue against the
 * in-process disk service, and records every delegate callback in an OperationRecorder. Each case
 * first scripts the server with replies, faults, body hooks or stalls, then calls run. run
 * attaches a fresh recorder, enqueues the operation and pumps the main loop until a terminal
 * callback arrives. It then waits for the operation itself and drains pending main-thread work.
 * Assertions afterwards read the recorded events, the cache path and its .download partial, the
 * disk service's body requests and today's report file.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>

#include "browser/DownloadOperation.h"
#include "core/File.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NSThread.h"
#include "tests/browser/ReaderTestSupport.h"

namespace lumra::test {
namespace {

namespace fs = std::filesystem;

// Byte i is (i*13+5) mod 256, so i=0 gives 5 and i=20 gives 265 mod 256 = 9; the same size always
// yields the same bytes, so a cached body can be compared byte for byte.
Data operationBody(std::size_t size) {
  Data data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * 13 + 5) % 256);
  return data;
}

// Records the callbacks of one operation, each with whether it came on the main thread and, for
// success, whether the picture side files were there by then.
class OperationRecorder : public DownloadOperationDelegate {
 public:
  void downloadOperationoDidStart(DownloadOperation&) override { note("didStart"); }
  void downloadOperationWillDownload(DownloadOperation&) override { note("willDownload"); }
  // Checks the three side files beside the cache path at the moment success is reported, so the
  // picture case can require that they exist before success and not only later.
  void downloadOperationSuccess(DownloadOperation& operation) override {
    std::string path = operation.file()->fileCachePath().value_or("");
    sideFilesAtSuccess = fs::exists(path + ".small.jpg") && fs::exists(path + ".thumb.png") &&
                         fs::exists(path + ".icon.png");
    note("success");
    ended = true;
  }
  void downloadOperationFail(DownloadOperation& operation) override {
    note("fail " + operation.errMsg());
    ended = true;
  }
  void downloadOperationDidCancel(DownloadOperation&) override {
    note("cancel");
    ended = true;
  }
  // Only the last value is kept; the first case expects it to end at exactly 1.
  void downloadOperationDownloadProgress(float progress, DownloadOperation&) override {
    lastProgress = progress;
  }

  std::vector<std::string> events;
  bool offMainThread = false;
  // Set by each of the three terminal callbacks; run polls it to know the operation has ended.
  bool ended = false;
  bool sideFilesAtSuccess = false;
  // -1 marks that no progress callback arrived.
  float lastProgress = -1;

 private:
  void note(const std::string& event) {
    // Sticky: once any callback arrives off the main thread the flag stays set, so one stray
    // callback fails the thread checks.
    offMainThread = offMainThread || !NSThread::isMainThread();
    events.push_back(event);
  }
};

// Runs DownloadOperations on a serial queue's worker, as the favourites queue does, against the
// in-process disk service.
class DownloadOperationTest : public ReaderTest {
 protected:
  // One concurrent operation makes the queue serial; resetting the report lets each case find only
  // its own report lines.
  void SetUp() override {
    ReaderTest::SetUp();
    queue.setMaxConcurrentOperationCount(1);
    LumraReport::resetForTesting();
  }
  // Stalls are released before cancelling and waiting, so an operation held in a stalled reply can
  // finish and the wait can return.
  void TearDown() override {
    service.releaseStalls();
    queue.cancelAllOperations();
    queue.waitUntilAllOperationsAreFinished();
    ReaderTest::TearDown();
  }

  // Replaces the recorder on each call, so events cover only this operation. After the terminal
  // callback it also waits for the operation to finish and runs pending main-thread work, so
  // assertions see settled state.
  std::shared_ptr<DownloadOperation> run(const std::shared_ptr<File>& file) {
    recorder = std::make_shared<OperationRecorder>();
    auto operation = std::make_shared<DownloadOperation>(file);
    operation->setDelegate(recorder);
    queue.addOperation(operation);
    EXPECT_TRUE(runUntil([&] { return recorder->ended; }));
    operation->waitUntilFinished();
    runPendingWork();
    return operation;
  }
  // Waits for queued report writes, then reads all of today's report file; if the file cannot be
  // opened the result is an empty string.
  static std::string reportText() {
    LumraReport::waitUntilAllWritten();
    std::ifstream in(LumraReport::reportDirectory() + "/" +
                     LumraReport::reportFileNameForDate(Date::now()));
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  // The body path of a file on the disk service, keyed by its SHA1; cases script body faults under
  // it.
  static std::string s3Path(const File& file) { return "/s3/" + *file.fileSHA1; }

  NSOperationQueue queue;
  std::shared_ptr<OperationRecorder> recorder;
};

// A 150000-byte body must arrive whole with progress ending at 1 and no partial left. A
// non-picture name gets no side files. Exactly one request goes to the root path, and one body
// request carries an If-Range of the quoted MD5.
TEST_F(DownloadOperationTest, FetchesTheBodyThroughTheAddressRequest) {
  Data content = operationBody(150000);
  auto file = serverFile("notes.bin", content);
  // Reset after serverFile, so only the operation's own requests are counted.
  service.resetCounters();
  run(file);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"didStart", "willDownload", "success"}));
  EXPECT_FALSE(recorder->offMainThread);
  EXPECT_FLOAT_EQ(recorder->lastProgress, 1.0f);
  std::ifstream in(*file->fileCachePath(), std::ios::binary);
  EXPECT_EQ(Data(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()), content);
  EXPECT_FALSE(fs::exists(*file->fileCachePath() + ".download"));
  EXPECT_FALSE(fs::exists(*file->fileCachePath() + ".small.jpg")) << "no picture";
  EXPECT_EQ(service.requestsServed("/"), 1u);
  ASSERT_EQ(disk->bodyRequests().size(), 1u);
  EXPECT_EQ(disk->bodyRequests()[0].ifRange, "\"" + *file->fileMD5 + "\"");
  EXPECT_NE(reportText().find("\"error\":\"success\""), std::string::npos);
}

TEST_F(DownloadOperationTest, CompleteCopyNeedsNoRequestAndNoReport) {
  Data content = operationBody(2000);
  auto file = serverFile("done.bin", content);
  cacheCopy(*file, content);
  service.resetCounters();
  run(file);
  EXPECT_EQ(recorder->events, (std::vector<std::string>{"didStart", "willDownload", "success"}));
  EXPECT_EQ(service.requestsServed(), 0u);
  EXPECT_EQ(reportText().find("download://"), std::string::npos);
}

// A zero length and a missing SHA1 each fail before any request, and every callback still arrives
// on the main thread.
TEST_F(DownloadOperationTest, AnIncompleteFileFailsAtOnceOnTheMainThread) {
  Data content = operationBody(10);
  auto noLength = serverFile("a.bin", content);
  noLength->fileLength = 0;
  auto noSHA1 = serverFile("b.bin", content);
  noSHA1->fileSHA1.reset();
  for (const auto& file : {noLength, noSHA1}) {
    service.resetCounters();
    run(file);
    EXPECT_EQ(recorder->events, (std::vector<std::string>{"didStart", "fail 服务器繁忙"}));
    EXPECT_FALSE(recorder->offMainThread);
    EXPECT_EQ(service.requestsServed(), 0u);
  }
}

// A shared file gets its address from the anonymous file-info query. The handler runs on the
// service's thread and stores the form under the mutex, which the test takes again before reading
// it.
TEST_F(DownloadOperationTest, ASharedFileAsksTheAnonymousAddressWithTheToken) {
  Data content = operationBody(5000);
  auto file = serverFile("shared.bin", content);
  file->fileSource = FileSourceShared;
  std::mutex mutex;
  std::string form;
  const std::string s3 = service.httpsUrl(s3Path(*file));
  service.handleQuery("POST", "/", "m=file&a=get_file_info_anon&v=1",
                      [&](const DevRequest& request, DevResponse& response) {
                        {
                          std::lock_guard lock(mutex);
                          form.assign(request.body.begin(), request.body.end());
                        }
                        // The reply points at the body path the disk service serves, so success
                        // shows that s3_url was followed.
                        response.setBody("{\"err_code\":0,\"data\":{\"s3_url\":\"" + s3 + "\"}}");
                      });
  run(file);
  EXPECT_EQ(recorder->events.back(), "success");
  std::lock_guard lock(mutex);
  const std::string token = AppDelegate::sharedAppDelegate().account().accessToken.value_or("");
  EXPECT_NE(form.find("token=" + token), std::string::npos) << form;
  EXPECT_NE(form.find("fid=" + std::to_string(file->fileId)), std::string::npos) << form;
}

// Each case scripts one refusal, either on the body path or on the file-info query. It then checks
// the failure text, that no error page or partial is left at the cache path, and, for HTTP
// statuses, the errno in the report.
TEST_F(DownloadOperationTest, RefusedAddressesAndBodiesFailWithTheirTexts) {
  struct Case {
    const char* name;
    std::string match;  // "" for the file's body path
    DevFault fault;
    std::string event;
    std::string reported;
  };
  const std::vector<Case> cases = {
      {"404", "", DevFault::answer(404, "gone"), "fail 文件不存在", "\"errno\":\"404\""},
      {"500", "", DevFault::answer(500, "oops"), "fail 服务器繁忙", "\"errno\":\"500\""},
      {"missing", "/?m=file&a=get_file_info", DevFault::answer(200, "{\"err_code\":3}"),
       "fail 文件不存在", ""},
      {"other code", "/?m=file&a=get_file_info", DevFault::answer(200, "{\"err_code\":77}"),
       "fail 未知错误", ""},
      {"no address", "/?m=file&a=get_file_info", DevFault::answer(200, "{\"err_code\":0}"),
       "fail 网络未连接", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset per case so report text from an earlier case cannot satisfy the find.
    LumraReport::resetForTesting();
    auto file = serverFile(std::string(c.name) + ".bin", operationBody(3000));
    // An empty match stands for the body path, which depends on this file's SHA1 and so can only
    // be built here.
    service.scriptNextReply(c.match.empty() ? s3Path(*file) : c.match, c.fault);
    run(file);
    EXPECT_EQ(recorder->events.back(), c.event);
    EXPECT_FALSE(fs::exists(*file->fileCachePath())) << "no error page at the cache path";
    EXPECT_FALSE(fs::exists(*file->fileCachePath() + ".download"));
    if (!c.reported.empty()) {
      EXPECT_NE(reportText().find(c.reported), std::string::npos);
    }
  }
}

// The hook delivers only 1000 of the 40000 bytes; the failed check must leave neither the file nor
// the partial.
TEST_F(DownloadOperationTest, AWrongLengthFailsTheCheckAndLeavesNothing) {
  auto file = serverFile("short.bin", operationBody(40000));
  DiskService::BodyHook hook;
  hook.kind = DiskService::BodyHook::Kind::kShort;
  hook.bytes = 1000;
  disk->scriptNextBody(*file->fileSHA1, hook);
  run(file);
  EXPECT_EQ(recorder->events.back(), "fail 文件校验失败");
  EXPECT_FALSE(fs::exists(*file->fileCachePath()));
  EXPECT_FALSE(fs::exists(*file->fileCachePath() + ".download"));
}

// A 10000-byte partial must survive a 503 while resuming. The next run then asks only for the
// rest, with a range that starts at byte 10000.
TEST_F(DownloadOperationTest, AnErrorWhileResumingKeepsThePartial) {
  Data content = operationBody(30000);
  auto file = serverFile("resume.bin", content);
  const std::string partial = *file->fileCachePath() + ".download";
  {
    // Writes the real first 10000 bytes, so the resumed tail completes a correct body.
    std::ofstream out(partial, std::ios::binary);
    out.write(reinterpret_cast<const char*>(content.data()), 10000);
  }
  service.scriptNextReply(s3Path(*file), DevFault::answer(503, "busy"));
  run(file);
  EXPECT_EQ(recorder->events.back(), "fail 服务器繁忙");
  EXPECT_EQ(fs::file_size(partial), 10000u);
  run(file);
  EXPECT_EQ(recorder->events.back(), "success");
  EXPECT_EQ(disk->bodyRequests().back().range, "bytes=10000-");
}

// One redirect costs one extra body request, two in all. kMaxRedirects+1 redirects are then
// scripted, one more than the limit, and the operation must give up with the same text as a 500.
TEST_F(DownloadOperationTest, RedirectsAreFollowedAFewTimesOnly) {
  auto file = serverFile("moved.bin", operationBody(4000));
  DiskService::BodyHook hook;
  hook.kind = DiskService::BodyHook::Kind::kRedirect;
  hook.location = s3Path(*file);
  disk->scriptNextBody(*file->fileSHA1, hook);
  run(file);
  EXPECT_EQ(recorder->events.back(), "success");
  EXPECT_EQ(disk->bodyRequests().size(), 2u);

  // Without removing the copy, the second run would find it complete and make no request at all.
  fs::remove(*file->fileCachePath());
  for (int i = 0; i <= DownloadOperation::kMaxRedirects; ++i) {
    disk->scriptNextBody(*file->fileSHA1, hook);
  }
  run(file);
  EXPECT_EQ(recorder->events.back(), "fail 服务器繁忙");
}

// A real PNG from the bundle lets the side files be made; the recorder checks them at success, and
// the width must be filled in.
TEST_F(DownloadOperationTest, APictureGetsItsSideFilesBeforeSuccess) {
  std::ifstream png(*NSBundle::mainBundle()->pathForResource("error", "png"), std::ios::binary);
  Data content((std::istreambuf_iterator<char>(png)), std::istreambuf_iterator<char>());
  auto file = serverFile("pic.png", content);
  run(file);
  EXPECT_EQ(recorder->events.back(), "success");
  EXPECT_TRUE(recorder->sideFilesAtSuccess);
  EXPECT_GT(file->fileImageWidth, 0u);
}

// Hears the sign-in that a refused token starts, and on which thread it began.
class SignInRecorder : public LumraEngineDelegate {
 public:
  void engineDidStartLogIn(LumraEngine&) override {
    started = true;
    onMain = NSThread::isMainThread();
  }
  bool started = false;
  bool onMain = false;
};

// An err_code of 702 fails with its own text and code, and the engine's delegate must then see a
// sign-in start on the main thread. The engine is removed at the end because the app delegate is
// shared.
TEST_F(DownloadOperationTest, AnExpiredTokenSignsInAgainOnTheMainThread) {
  SignInRecorder signIn;
  AppDelegate& app = AppDelegate::sharedAppDelegate();
  app.globalEngine = std::make_unique<LumraEngine>();
  app.globalEngine->delegate = &signIn;
  auto file = serverFile("expired.bin", operationBody(100));
  service.scriptNextReply("/?m=file&a=get_file_info", DevFault::answer(200, "{\"err_code\":702}"));
  auto operation = run(file);
  EXPECT_EQ(recorder->events.back(), "fail token失效");
  EXPECT_EQ(operation->errCode(), 702);
  // The sign-in is awaited separately from the failure callback that run waited for.
  EXPECT_TRUE(runUntil([&] { return signIn.started; }));
  EXPECT_TRUE(signIn.onMain);
  app.globalEngine->delegate = nullptr;
  app.globalEngine.reset();
}

// run is not used here because it blocks until the end, and the cancel must be sent while the body
// reply is stalled.
TEST_F(DownloadOperationTest, CancelDuringTheBodyReportsTheCancel) {
  auto file = serverFile("slow.bin", operationBody(20000));
  service.scriptNextReply(s3Path(*file), DevFault::stall(30));
  recorder = std::make_shared<OperationRecorder>();
  auto operation = std::make_shared<DownloadOperation>(file);
  operation->setDelegate(recorder);
  queue.addOperation(operation);
  // Cancelling only once the service holds the stalled request puts the cancel during the body,
  // not before the operation starts.
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() > 0; }, 30));
  operation->cancel();
  ASSERT_TRUE(runUntil([&] { return recorder->ended; }));
  EXPECT_EQ(recorder->events.back(), "cancel");
  EXPECT_FALSE(fs::exists(*file->fileCachePath()));
}

}  // namespace
}  // namespace lumra::test
