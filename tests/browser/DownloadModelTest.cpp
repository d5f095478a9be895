/*
 * Tests DownloadModel fetching a file into its cache path from the in-process disk service. Each
 * test makes a server file and may seed a cache copy or a ".download" partial. It then scripts
 * faults on the service or body hooks on the disk and calls fetch, which starts a fresh model with
 * a fresh FetchRecorder and runs the loop until an outcome arrives. Assertions check the callback
 * sequence, the files left in the cache folder, the requests the service and disk saw, and the
 * lines in today's report.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "browser/DownloadModel.h"
#include "browser/FileCacheCopy.h"
#include "browser/ProgressBarDelegate.h"
#include "browser/ReaderFailView.h"
#include "browser/ReaderWebViewController.h"
#include "core/File.h"
#include "foundation/SBJsonParser.h"
#include "tests/browser/ReaderTestSupport.h"

namespace lumra::test {
namespace {

namespace fs = std::filesystem;

// Deterministic body bytes. i*7 alone repeats every 256 bytes; adding i/251 shifts later rounds,
// so a body read from a wrong offset differs from the expected one. Example: i=1 gives 7, i=251
// gives (1757+1)%256 = 222.
Data fetchBody(std::size_t size) {
  Data data(size);
  for (std::size_t i = 0; i < size; ++i)
    data[i] = static_cast<std::uint8_t>((i * 7 + i / 251) % 256);
  return data;
}

// Records the callbacks of one model, and whether one came while start was running.
class FetchRecorder : public DownloadModelDelegate {
 public:
  void willStart(DownloadModel&) override { events.push_back("willStart"); }
  void willStartDownload(DownloadModel&) override { events.push_back("willStartDownload"); }
  // Counts the outcome and latches terminalInsideStart if it arrived while fetch still had start()
  // on the stack.
  void success(DownloadModel&) override {
    events.push_back("success");
    ++terminal;
    terminalInsideStart = terminalInsideStart || starting;
  }
  // Errors are recorded as "code message", the same form as the outcome strings in the test cases.
  void errCodeMsgModel(int code, const std::string& msg, DownloadModel&) override {
    events.push_back(std::to_string(code) + " " + msg);
    ++terminal;
    terminalInsideStart = terminalInsideStart || starting;
  }
  std::vector<std::string> events;
  // Number of outcomes seen; the tests expect exactly one per fetch.
  int terminal = 0;
  // Set by fetch only around model->start(), so an outcome delivered synchronously from start can
  // be told apart.
  bool starting = false;
  bool terminalInsideStart = false;
};

class DownloadModelTest : public ReaderTest {
 protected:
  void SetUp() override {
    ReaderTest::SetUp();
    LumraReport::resetForTesting();
  }
  void TearDown() override {
    // The model is a shared_ptr and may outlive this reference, so the delegate is cleared first;
    // the model then holds no pointer to the recorder after the test.
    if (model) model->delegate = nullptr;
    model.reset();
    ReaderTest::TearDown();
  }

  // Starts a new model for file and waits for its outcome; pending work runs afterwards so a
  // second outcome would show.
  void fetch(const std::shared_ptr<File>& file) {
    // The previous model is detached before it is replaced, so a late callback from it cannot
    // reach the fresh recorder.
    if (model) model->delegate = nullptr;
    recorder = FetchRecorder();
    model = std::make_shared<DownloadModel>();
    model->file = file;
    model->delegate = &recorder;
    // The same progress delegate and bar serve every fetch of a test; a test reads bar->progress()
    // afterwards.
    model->setDownloadProgressDelegate(progress);
    // The flag brackets only the synchronous part of start.
    recorder.starting = true;
    model->start();
    recorder.starting = false;
    // In a void helper a failed ASSERT returns from fetch only, and the test goes on with what the
    // recorder holds.
    ASSERT_TRUE(runUntil([&] { return recorder.terminal > 0; }));
    // Report lines are flushed and queued work is drained, so a second outcome would raise
    // terminal above one.
    LumraReport::waitUntilAllWritten();
    runPendingWork();
  }

  // Dereferences fileSHA1, so the file must carry one.
  std::string s3Path(const File& file) const { return "/s3/" + *file.fileSHA1; }

  // The report lines of today, as one text.
  static std::string reportText() {
    // Waits for pending report writes before reading the file.
    LumraReport::waitUntilAllWritten();
    std::ifstream in(LumraReport::reportDirectory() + "/" +
                     LumraReport::reportFileNameForDate(Date::now()));
    // If today's report file does not exist, the stream fails and the result is "".
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  FetchRecorder recorder;
  std::shared_ptr<DownloadModel> model;
  std::shared_ptr<UIProgressView> bar = std::make_shared<UIProgressView>();
  // The delegate drives bar, which is how the tests observe transfer progress.
  std::shared_ptr<ProgressBarDelegate> progress = std::make_shared<ProgressBarDelegate>(bar);
};

// A copy of the right size already at the cache path is reported as success without a request. The
// outcome is not delivered from inside start, and no download line is written to the report.
TEST_F(DownloadModelTest, CompleteCopyIsShownOnALaterTurnWithoutRequestOrReport) {
  Data content = fetchBody(3000);
  auto file = serverFile("body.bin", content);
  writeAll(*file->fileCachePath(), content);
  // Counters are reset so the requests made by serverFile are not counted.
  service.resetCounters();

  fetch(file);
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"willStart", "willStartDownload", "success"}));
  EXPECT_FALSE(recorder.terminalInsideStart);
  EXPECT_EQ(service.requestsServed(), 0u);
  // No transfer action was made for a copy that was already complete.
  EXPECT_FALSE(model->downloadActionID);
  EXPECT_EQ(reportText().find("download://"), std::string::npos);
}

TEST_F(DownloadModelTest, FetchesThroughTheAddressCallIntoTheCachePath) {
  Data content = fetchBody(100000);
  auto file = serverFile("body.bin", content);
  const std::string path = *file->fileCachePath();
  // A copy of the wrong size goes with its partial before the fetch.
  writeAll(path, fetchBody(10));
  // A stale partial beside the wrong-sized copy; the fetch must discard both and start from byte
  // zero.
  writeAll(path + ".download", Data{1, 2, 3});
  service.resetCounters();

  fetch(file);
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"willStart", "willStartDownload", "success"}));
  EXPECT_EQ(readAll(path), content);
  EXPECT_FALSE(fs::exists(path + ".download"));
  // The bar ends full once the whole body has arrived.
  EXPECT_FLOAT_EQ(bar->progress(), 1.0f);
  // Exactly one address call through "/" resolves the storage address.
  EXPECT_EQ(service.requestsServed("/"), 1u);
  ASSERT_EQ(disk->bodyRequests().size(), 1u);
  // No Range header because the partial was discarded; If-Range still carries the quoted MD5.
  EXPECT_EQ(disk->bodyRequests()[0].range, "");
  EXPECT_EQ(disk->bodyRequests()[0].ifRange, "\"" + *file->fileMD5 + "\"");
  const std::string report = reportText();
  EXPECT_NE(report.find("download://com.s3.session"), std::string::npos);
  EXPECT_NE(report.find("\"error\":\"success\""), std::string::npos);
}

// With s3URL already set, the model goes straight to storage, and no request reaches "/".
TEST_F(DownloadModelTest, AKnownStorageAddressSkipsTheAddressCall) {
  Data content = fetchBody(500);
  auto file = serverFile("body.bin", content);
  file->s3URL = NSURL::URLWithString(service.httpsUrl(s3Path(*file)));
  service.resetCounters();
  fetch(file);
  EXPECT_EQ(recorder.events.back(), "success");
  EXPECT_EQ(service.requestsServed("/"), 0u);
}

// Stalls the address call and calls main() again while requestLock is held. The second run yields
// a second willStart but no second request, so only one address call is served.
TEST_F(DownloadModelTest, ASecondRunDuringTheAddressCallDoesNothing) {
  Data content = fetchBody(800);
  auto file = serverFile("body.bin", content);
  service.scriptNextReply("/?m=file&a=get_file_info", DevFault::stall(10));
  model = std::make_shared<DownloadModel>();
  model->file = file;
  model->delegate = &recorder;
  model->start();
  // Waits until the service holds the one stalled request, so main() runs while the address call
  // is in flight.
  ASSERT_TRUE(service.waitUntil([&] { return service.stalledCount() == 1; }, 30));
  EXPECT_TRUE(model->requestLock);
  model->main();
  service.releaseStalls();
  ASSERT_TRUE(runUntil([&] { return recorder.terminal > 0; }));
  runPendingWork();
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"willStart", "willStart", "willStartDownload", "success"}));
  EXPECT_EQ(service.requestsServed("/"), 1u);
}

// Shared files are fetched through the address call on "/", once per case. A file the service has
// not shared ends with the 404 outcome and leaves no copy to check.
TEST_F(DownloadModelTest, SharedFilesAskTheAnonymousCall) {
  struct Case {
    std::uint64_t fid;
    std::string name;
    std::string content;
    std::string outcome;
  };
  const std::vector<Case> cases = {
      {201, "Shared notes.txt", "Notes shared with everybody.\n", "success"},
      {202, "Private.txt", "Not shared.\n", "404 文件不存在，可能已删除"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Data content = DataFromString(c.content);
    // Built by hand rather than by serverFile: only the id, name, length and hashes tie it to the
    // service's entry.
    auto file = std::make_shared<File>();
    file->fileId = c.fid;
    file->fileName = c.name;
    file->fileSource = FileSourceShared;
    file->fileLength = content.size();
    file->fileSHA1 = readerSha1Hex(content);
    file->fileMD5 = Hash::md5WithData(content);
    service.resetCounters();
    fetch(file);
    EXPECT_EQ(recorder.events.back(), c.outcome);
    EXPECT_EQ(service.requestsServed("/"), 1u);
    if (c.outcome == "success") {
      EXPECT_EQ(readAll(*file->fileCachePath()), content);
    }
  }
}

TEST_F(DownloadModelTest, APartialFileResumesToTheExactFile) {
  struct Case {
    std::string name;
    bool serverIgnoresRange;
    int status;
  };
  const std::vector<Case> cases = {{"range honoured", false, 206}, {"range ignored", true, 200}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The size depends on the status, so the two cases fetch different files of 70206 and 70200
    // bytes.
    Data content = fetchBody(70000 + c.status);
    auto file = serverFile(c.name + ".bin", content);
    const std::string path = *file->fileCachePath();
    // The first 30000 bytes stand as an earlier partial.
    writeAll(path + ".download", Data(content.begin(), content.begin() + 30000));
    if (c.serverIgnoresRange) {
      // The disk then answers the ranged request with the whole body and status 200. The client
      // must replace the partial rather than append to it, and the file must still come out exact.
      disk->scriptNextBody(*file->fileSHA1, {DiskService::BodyHook::Kind::kIgnoreRange, "", 0});
    }
    const std::size_t before = disk->bodyRequests().size();
    fetch(file);
    EXPECT_EQ(recorder.events.back(), "success");
    EXPECT_EQ(readAll(path), content);
    ASSERT_EQ(disk->bodyRequests().size(), before + 1);
    const DiskService::BodyRequest sent = disk->bodyRequests().back();
    // Both cases send the same resume headers; only the status the disk answered with differs.
    EXPECT_EQ(sent.range, "bytes=30000-");
    EXPECT_EQ(sent.ifRange, "\"" + *file->fileMD5 + "\"");
    EXPECT_EQ(sent.status, c.status);
  }
}

TEST_F(DownloadModelTest, EveryFailedTransferEndsOnceAndLeavesNoWrongCopy) {
  using Script = std::function<void(const File&)>;
  struct Case {
    std::string name;
    Script script;
    std::size_t partialBefore;
    std::string outcome;
    // The partial file afterwards: its size, or nothing when there is none.
    std::optional<std::size_t> partialAfter;
    std::string reportText;
  };
  // Makes a script that answers the storage path once with the given status and an error page.
  auto answer = [this](int status) {
    return [this, status](const File& f) {
      service.scriptNextReply(s3Path(f), DevFault::answer(status, "an error page"));
    };
  };
  // Makes a script that queues one body hook of the given kind and byte count for the file.
  auto body = [this](DiskService::BodyHook::Kind kind, std::uint64_t bytes) {
    return [this, kind, bytes](const File& f) {
      disk->scriptNextBody(*f.fileSHA1, {kind, "", bytes});
    };
  };
  // Queues count redirects, each to target, or to the file's own storage path when target is
  // empty.
  auto redirects = [this](int count, std::string target) {
    return [this, count, target](const File& f) {
      for (int i = 0; i < count; ++i) {
        disk->scriptNextBody(*f.fileSHA1,
                             {DiskService::BodyHook::Kind::kRedirect,
                              service.httpsUrl(target.empty() ? s3Path(f) : target), 0});
      }
    };
  };
  // "cut mid-body twice" keeps 40000 bytes: 20000 from the first try plus 20000 from the retry.
  // "404 keeps a partial" shows a 404 leaves an earlier partial alone, while a wrong length on
  // resume removes it.
  const std::vector<Case> cases = {
      {"404", answer(404), 0, "404 文件不存在，可能已删除", std::nullopt, "File is deleted"},
      {"404 keeps a partial", answer(404), 4000, "404 文件不存在，可能已删除", 4000, ""},
      {"500", answer(500), 0, "2012 网络连接失败", std::nullopt, "\"errno\":\"500\""},
      {"302 without follow-up", redirects(1, "/s3/0000000000000000000000000000000000000000"), 0,
       "404 文件不存在，可能已删除", std::nullopt, ""},
      {"redirect loop", redirects(6, ""), 0, "2012 网络连接失败", std::nullopt, ""},
      // The client tries a lost connection once more, for the rest of the file.
      {"cut mid-body twice",
       [this](const File& f) {
         service.scriptNextReply(s3Path(f), DevFault::cut(20000));
         service.scriptNextReply(s3Path(f), DevFault::cut(20000));
       },
       0, "2012 网络连接失败", 40000, "connection"},
      {"200 of the wrong length", body(DiskService::BodyHook::Kind::kShort, 1000), 0,
       "2013 服务器繁忙, 请稍候再试", std::nullopt, "Content-Length do not equal to file length"},
      {"200 of the wrong length on resume", body(DiskService::BodyHook::Kind::kShort, 1000), 4000,
       "2013 服务器繁忙, 请稍候再试", std::nullopt, ""},
      {"short body ended by closing", body(DiskService::BodyHook::Kind::kShortClose, 1000), 0,
       "2013 服务器繁忙, 请稍候再试", std::nullopt, ""},
  };
  int index = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // 90000 + index gives every case a file of its own size and name.
    Data content = fetchBody(90000 + index);
    auto file = serverFile("fault" + std::to_string(index++) + ".bin", content);
    const std::string path = *file->fileCachePath();
    if (c.partialBefore > 0) {
      writeAll(path + ".download", Data(content.begin(), content.begin() + c.partialBefore));
    }
    // The script runs after the partial is written, so it acts on the exact fetch below.
    c.script(*file);
    fetch(file);
    EXPECT_EQ(recorder.terminal, 1);
    EXPECT_EQ(recorder.events.back(), c.outcome);
    EXPECT_FALSE(fs::exists(path)) << "a copy at the cache path";
    std::optional<std::size_t> partial;
    if (fs::exists(path + ".download")) partial = fs::file_size(path + ".download");
    EXPECT_EQ(partial, c.partialAfter);
    if (partial) {
      Data kept = readAll(path + ".download");
      // Whatever partial is kept must be a prefix of the true content, so a later resume can
      // append to it.
      EXPECT_TRUE(std::equal(kept.begin(), kept.end(), content.begin())) << "partial not a prefix";
    }
    if (!c.reportText.empty()) {
      EXPECT_NE(reportText().find(c.reportText), std::string::npos);
    }
    // Scripted replies a case did not use are dropped so they cannot reach the next case.
    service.clearFaults();
  }
}

// The storage host answers with a page that is not the file but has its length: the reader
// shows the failure, and nothing of the page is at the cache path, in the partial file or
// anywhere else in the file's cache folder; a partial from an earlier try stays as it was.
TEST_F(DownloadModelTest, AnAnswerThatIsNotTheFileNeverStaysAndTheReaderSaysSo) {
  // Large enough that the page may still be arriving when its headers are judged.
  constexpr std::size_t kSize = 600000;
  int index = 0;
  for (const NotTheFile& answer : notTheFileAnswers(kSize)) {
    // Each answer is tried twice: from nothing, and resuming from a 1200-byte partial.
    for (std::size_t partialBefore : {std::size_t{0}, std::size_t{1200}}) {
      SCOPED_TRACE(answer.name + (partialBefore ? " while resuming" : ""));
      Data content = fetchBody(kSize);
      // The first byte is set to the pass number so each pass has its own content, hashes and
      // name.
      content[0] = static_cast<std::uint8_t>(++index);
      auto file = serverFile("page" + std::to_string(index) + ".pdf", content);
      const std::string path = *file->fileCachePath();
      const Data partial(content.begin(), content.begin() + partialBefore);
      if (partialBefore) writeAll(path + ".download", partial);
      service.scriptNextReply(s3Path(*file), answer.fault);

      // The fetch runs through the reader, so the failure view it shows is checked as well.
      auto reader = std::make_shared<ReaderWebViewController>();
      reader->file = file;
      show(reader);
      ASSERT_TRUE(runUntil([&] { return failed(*reader); }));
      EXPECT_EQ(reader->readerFailView->msgTitle->text, "文件下载失败");
      EXPECT_EQ(reader->readerFailView->msgContent->text,
                answer.status == 404 ? "您下载的文件不存在，可能已经被删除" : "请尝试重新下载");
      EXPECT_TRUE(reader->refreshItem()->enabled);
      runPendingWork();
      const std::string folder = fs::path(path).parent_path();
      if (partialBefore) {
        // When resuming, the folder holds only the partial, byte for byte as it was before.
        EXPECT_EQ(folderNames(folder),
                  (std::vector<std::string>{"page" + std::to_string(index) + ".pdf.download"}));
        EXPECT_EQ(readAll(path + ".download"), partial);
      } else {
        EXPECT_EQ(folderNames(folder), std::vector<std::string>{});
      }
      service.clearFaults();
    }
  }
}

// A redirect starts a second transfer, so willStartDownload is reported twice. The disk sees a 302
// and then a 200.
TEST_F(DownloadModelTest, ARedirectStartsANewTransferAtTheNewAddress) {
  Data content = fetchBody(5000);
  auto file = serverFile("body.bin", content);
  disk->scriptNextBody(*file->fileSHA1, {DiskService::BodyHook::Kind::kRedirect,
                                         service.httpsUrl(s3Path(*file)), 0});
  fetch(file);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"willStart", "willStartDownload",
                                                       "willStartDownload", "success"}));
  EXPECT_EQ(readAll(*file->fileCachePath()), content);
  ASSERT_EQ(disk->bodyRequests().size(), 2u);
  EXPECT_EQ(disk->bodyRequests()[0].status, 302);
  EXPECT_EQ(disk->bodyRequests()[1].status, 200);
}

TEST_F(DownloadModelTest, AFileWithoutASafeCachePathFailsAtOnce) {
  auto file = serverFile("body.bin", fetchBody(10));
  // A name that climbs out of the cache folder leaves the file without a usable cache path.
  file->fileName = "../escape.bin";
  service.resetCounters();
  fetch(file);
  // The model fails right after willStart and never sends a request.
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"willStart", "2013 服务器繁忙, 请稍候再试"}));
  EXPECT_EQ(service.requestsServed(), 0u);
}

TEST_F(DownloadModelTest, AddressCallFailuresMapToTheirCodes) {
  struct Case {
    std::string name;
    std::function<void()> script;
    std::uint64_t fid;  // 0: the file made for the case
    std::string outcome;
  };
  // Replaces the service's get_file_info action with one that replies with errCode and data; a
  // nonzero code also carries a message.
  auto replace = [this](long errCode, Value data) {
    return [this, errCode, data]() {
      disk->addAction("file", "get_file_info", true, [errCode, data](DiskService::Call&) {
        return DiskService::Reply{errCode, errCode ? "refused" : "", data, std::nullopt};
      });
    };
  };
  const std::vector<Case> cases = {
      {"connection reset",
       [this]() { service.scriptNextReply("/?m=file&a=get_file_info", DevFault::reset()); }, 0,
       "2012 网络连接失败"},
      {"unreadable reply",
       [this]() {
         service.scriptNextReply("/?m=file&a=get_file_info", DevFault::answer(200, "<html>"));
       },
       0, "2012 网络连接失败"},
      {"no such file", [] {}, 999999, "404 文件不存在，可能已删除"},
      {"other server code", replace(9, Value()), 0, "2013 未知错误, 请稍候再试"},
      {"reply without address", replace(0, Value::Dictionary{}), 0, "2013 服务器繁忙, 请稍候再试"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto file = serverFile(c.name + ".bin", fetchBody(64));
    // fid 0 keeps the id serverFile gave; 999999 is an id the case expects the service not to
    // know.
    if (c.fid) file->fileId = c.fid;
    c.script();
    fetch(file);
    // Every address-call failure ends right after willStart, before any download starts.
    EXPECT_EQ(recorder.events, (std::vector<std::string>{"willStart", c.outcome}));
    service.clearFaults();
  }
}

// With expired tokens the model signs in again and runs from the start, so willStart appears
// twice.
TEST_F(DownloadModelTest, AnExpiredSignInSignsInAgainAndStartsOver) {
  Data content = fetchBody(2000);
  auto file = serverFile("body.bin", content);
  disk->expireTokens();
  fetch(file);
  EXPECT_EQ(recorder.events,
            (std::vector<std::string>{"willStart", "willStart", "willStartDownload", "success"}));
  EXPECT_EQ(readAll(*file->fileCachePath()), content);
}

TEST_F(DownloadModelTest, AFailedSignInEndsTheFetchAndAsksForTheAccount) {
  auto file = serverFile("body.bin", fetchBody(100));
  disk->expireTokens();
  // The sign-in action is replaced by one that refuses with code 1.
  disk->addAction("auth", "get_token", false, [](DiskService::Call&) {
    return DiskService::Reply{1, "wrong password", Value(), std::nullopt};
  });
  fetch(file);
  EXPECT_EQ(recorder.events, (std::vector<std::string>{"willStart", "2012 网络连接失败"}));
  // After a failed sign-in the model is left without an engine.
  EXPECT_FALSE(model->engine);
}

}  // namespace
}  // namespace lumra::test
