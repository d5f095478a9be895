#include <gtest/gtest.h>

#include <cctype>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>

#include "browser/DownloadModel.h"
#include "browser/DownloadOperation.h"
#include "browser/FileCacheCopy.h"
#include "core/File.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSOperationQueue.h"
#include "tests/browser/ReaderTestSupport.h"

namespace lumra::test {
namespace {

namespace fs = std::filesystem;

Data digestBody(std::size_t size, unsigned seed) {
  Data data(size);
  for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<std::uint8_t>((i * seed + 3) % 251);
  return data;
}

// The two fetches that bring a file's copy: the readers' own, and the one the offline
// favourites and the photo viewer run.
enum class Fetcher { kReader, kOffline };

const char* fetcherName(Fetcher fetcher) {
  return fetcher == Fetcher::kReader ? "reader" : "offline";
}

class ReaderOutcome : public DownloadModelDelegate {
 public:
  void success(DownloadModel&) override { outcome = "success"; }
  void errCodeMsgModel(int code, const std::string& msg, DownloadModel&) override {
    outcome = std::to_string(code) + " " + msg;
  }
  std::string outcome;
};

class OfflineOutcome : public DownloadOperationDelegate {
 public:
  void downloadOperationSuccess(DownloadOperation&) override { outcome = "success"; }
  void downloadOperationFail(DownloadOperation& operation) override {
    outcome = "fail " + operation.errMsg();
  }
  void downloadOperationDidCancel(DownloadOperation&) override { outcome = "cancel"; }
  std::string outcome;
};

class FetchDigestTest : public ReaderTest {
 protected:
  void TearDown() override {
    queue.cancelAllOperations();
    queue.waitUntilAllOperationsAreFinished();
    ReaderTest::TearDown();
  }

  // Runs one fetch of file to its end: "success", or the failure as the fetch tells it.
  std::string fetchWith(Fetcher fetcher, const std::shared_ptr<File>& file) {
    std::string outcome;
    if (fetcher == Fetcher::kReader) {
      ReaderOutcome heard;
      auto model = std::make_shared<DownloadModel>();
      model->file = file;
      model->delegate = &heard;
      model->start();
      EXPECT_TRUE(runUntil([&] { return !heard.outcome.empty(); }));
      model->delegate = nullptr;
      outcome = heard.outcome;
    } else {
      auto heard = std::make_shared<OfflineOutcome>();
      auto operation = std::make_shared<DownloadOperation>(file);
      operation->setDelegate(heard);
      queue.addOperation(operation);
      EXPECT_TRUE(runUntil([&] { return !heard->outcome.empty(); }));
      operation->waitUntilFinished();
      outcome = heard->outcome;
    }
    runPendingWork();
    return outcome;
  }

  static std::string s3Path(const File& file) { return "/s3/" + *file.fileSHA1; }

  NSOperationQueue queue;
};

TEST_F(FetchDigestTest, ACopyOfTheRightLengthButOtherBytesIsNotKept) {
  // What stands where the file should: `before` sets the cache up, `answer` scripts the storage
  // host's next answer; the fetch either fetches the file anew or fails and keeps nothing.
  struct Case {
    const char* name;
    std::function<void(DevService&, File&, const Data& other)> before;
    bool fetchedAnew;
  };
  const std::vector<Case> cases = {
      {"a fresh body of the announced length",
       [](DevService& storage, File& file, const Data& other) {
         storage.scriptNextReply(s3Path(file),
                                 DevFault::answer(200, std::string(other.begin(), other.end())));
       },
       false},
      {"the rest of the file resumed onto a partial of other bytes",
       [](DevService&, File& file, const Data& other) {
         writeAll(*file.fileCachePath() + ".download",
                  Data(other.begin(), other.begin() + static_cast<long>(other.size() / 2)));
       },
       false},
      {"a copy already in the cache, with pictures made from it",
       [](DevService&, File& file, const Data& other) {
         writeAll(*file.fileCachePath(), other);
         writeAll(*file.fileCachePath() + ".small.jpg", other);
       },
       true},
  };
  for (Fetcher fetcher : {Fetcher::kReader, Fetcher::kOffline}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(fetcherName(fetcher)) + ": " + c.name);
      const Data content = digestBody(20000, 7);
      const Data other = digestBody(content.size(), 11);
      auto file = serverFile(std::string(fetcherName(fetcher)) + "-" + c.name, content);
      c.before(service, *file, other);
      const std::size_t bodiesBefore = disk->bodyRequests().size();

      const std::string outcome = fetchWith(fetcher, file);
      const std::string copy = *file->fileCachePath();
      if (c.fetchedAnew) {
        EXPECT_EQ(outcome, "success");
        EXPECT_EQ(readAll(copy), content);
        EXPECT_EQ(disk->bodyRequests().size(), bodiesBefore + 1);
        EXPECT_FALSE(fs::exists(copy + ".small.jpg")) << "no picture of the other bytes stays";
      } else {
        EXPECT_EQ(outcome, fetcher == Fetcher::kReader ? "2013 服务器繁忙, 请稍候再试"
                                                       : "fail 文件校验失败");
        EXPECT_FALSE(fs::exists(copy));
        EXPECT_FALSE(fs::exists(copy + ".download"));
        // Nothing of the failure lasts: the next fetch with normal answers brings the file.
        EXPECT_EQ(fetchWith(fetcher, file), "success");
        EXPECT_EQ(readAll(copy), content);
      }
    }
  }
}

TEST_F(FetchDigestTest, TheListingsDigestIsReadAsHexInAnyCaseAndOnlyWhenItIsOne) {
  struct Case {
    const char* name;
    std::function<std::string(const std::string& md5)> listed;
    bool judgedByDigest;
  };
  const std::vector<Case> cases = {
      {"upper case",
       [](std::string md5) {
         for (char& c : md5) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
         return md5;
       },
       true},
      {"empty", [](const std::string&) { return std::string(); }, false},
      {"not hex", [](const std::string& md5) { return "z" + md5.substr(1); }, false},
      {"too short", [](const std::string& md5) { return md5.substr(1); }, false},
      {"a path", [](const std::string&) { return std::string("../../../../etc/passwd"); }, false},
  };
  for (Fetcher fetcher : {Fetcher::kReader, Fetcher::kOffline}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(fetcherName(fetcher)) + ": " + c.name);
      const Data content = digestBody(5000, 13);
      auto file = serverFile(std::string(fetcherName(fetcher)) + "-" + c.name, content);
      file->fileMD5 = c.listed(*file->fileMD5);
      // A copy of the file's length with other bytes: only a digest can tell.
      writeAll(*file->fileCachePath(), digestBody(content.size(), 17));
      const std::size_t bodiesBefore = disk->bodyRequests().size();
      EXPECT_EQ(fetchWith(fetcher, file), "success");
      EXPECT_EQ(disk->bodyRequests().size(), bodiesBefore + (c.judgedByDigest ? 1 : 0));
      EXPECT_EQ(readAll(*file->fileCachePath()) == content, c.judgedByDigest);
    }
  }
}

TEST_F(FetchDigestTest, ACopyIsHashedOnceWhileItStaysTheSame) {
  const Data content = digestBody(8000, 5);
  auto file = serverFile("once.bin", content);
  const std::string path = *file->fileCachePath();
  writeAll(path, content);
  const FileCacheCopy copy = *FileCacheCopy::of(*file);
  EXPECT_TRUE(copy.isWhole());

  // The same bytes changed behind the copy's back, its size and time stamp kept: the verdict
  // recorded for it stands, so looking again costs no read.
  const fs::file_time_type written = fs::last_write_time(path);
  writeAll(path, digestBody(content.size(), 9));
  fs::last_write_time(path, written);
  EXPECT_TRUE(copy.isWhole());

  // A copy written anew is judged anew.
  writeAll(path, digestBody(content.size(), 9));
  fs::last_write_time(path, written + std::chrono::seconds(1));
  EXPECT_FALSE(copy.isWhole());
  // So is one put in place by a move, which carries no verdict.
  writeAll(path + ".new", content);
  fs::rename(path + ".new", path);
  EXPECT_TRUE(copy.isWhole());
}

}  // namespace
}  // namespace lumra::test
