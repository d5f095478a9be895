// ASIHTTPRequest against a hostile or broken server: gzip bodies that are cut or lack their
// trailer inside sound HTTP framing, a compression bomb, error answers to a resumed download
// and a connection dropped in the middle of a body.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "foundation/ASIDataDecompressor.h"
#include "foundation/ASIHTTPRequest.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/Settings.h"
#include "tests/foundation/DownloadFolders.h"
#include "tests/support/HostileServer.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using test::HostileServer;

// One gibibyte, 1 << 30 = 1,073,741,824 bytes, the inflated size of the large bomb below.
constexpr std::uint64_t kGiB = std::uint64_t{1} << 30;

// Text that compresses but not to nothing, longer than one read of the request.
std::string hostilePlainBody() {
  // Every call builds the identical text, which is why the checks below can call it again to get
  // the expected body.
  std::string plain;
  // Lines are appended until the text reaches 300,000 bytes, so the body can't arrive or inflate
  // in a single step.
  for (int i = 0; plain.size() < 300000; ++i) plain += "line " + std::to_string(i * 7919) + "\n";
  return plain;
}

// Keeps what a data block is handed: the total and the largest single piece.
class CountingSinkDelegate : public ASIHTTPRequestDelegate {
 public:
  // Answers the data callback along with the two end callbacks; giving a request this delegate is
  // what the tests call data-block mode.
  bool respondsToSelector(ASISelector selector) const override {
    return selector == ASISelector::requestDidReceiveData ||
           selector == ASISelector::requestFinished || selector == ASISelector::requestFailed;
  }
  void requestDidReceiveData(ASIHTTPRequest&, const Data& data) override {
    // Every field is read and written under mutex because the test polls ended() while the request
    // is still delivering callbacks.
    std::lock_guard lock(mutex);
    total += data.size();
    // largest keeps the biggest single delivery so a test can check that no piece exceeds the
    // decompressor's cap.
    largest = std::max<std::uint64_t>(largest, data.size());
  }
  void requestFinished(ASIHTTPRequest&) override {
    std::lock_guard lock(mutex);
    finished = true;
  }
  void requestFailed(ASIHTTPRequest&) override {
    std::lock_guard lock(mutex);
    failed = true;
  }
  // Polled through runUntil after startSynchronous, because delegate reports can still be pending
  // when the synchronous call returns.
  bool ended() {
    std::lock_guard lock(mutex);
    return finished || failed;
  }

  std::mutex mutex;
  std::uint64_t total = 0;
  std::uint64_t largest = 0;
  bool finished = false;
  bool failed = false;
};

// Each test gets a sandbox and its own scripted server; TearDown drops setting overrides such as
// the inflated-body limit so they can't carry into the next test.
class ASIHTTPRequestHostileReplyTest : public ::testing::Test {
 protected:
  void TearDown() override { Settings::clearOverrides(); }

  std::shared_ptr<ASIHTTPRequest> request(std::string_view path) {
    // Only builds the request for path on the scripted server; nothing is started.
    return ASIHTTPRequest::requestWithURL(NSURL::URLWithString(server.url(path)));
  }

  // A download into destination that may continue the partial file at temporary; run at once.
  std::shared_ptr<ASIHTTPRequest> runResumable(std::string_view path,
                                               const std::string& destination,
                                               const std::string& temporary) {
    auto r = request(path);
    r->downloadDestinationPath = destination;
    r->setTemporaryFileDownloadPath(temporary);
    // With resume allowed, an existing file at temporary counts as bytes already fetched, and the
    // tests below expect a Range header that starts at its size.
    r->allowResumeForFileDownloads = true;
    r->startSynchronous();
    return r;
  }

  static HostileServer::Reply gzipReply(std::string body) {
    // A 200 answer labelled gzip, with no announced length; the body is sent as given, so callers
    // pass gzip data that is already compressed, whole or deliberately damaged.
    return {200, {{"Content-Encoding", "gzip"}}, std::move(body), std::nullopt, true, false};
  }

  test::TempSandbox sandbox;
  HostileServer server;
};

TEST_F(ASIHTTPRequestHostileReplyTest, CutOrTrailerlessGzipFailsInEveryModeAndPlacesNoFile) {
  // whole is the gzip stream of the plain text. /cut serves its first half, /trailerless drops the
  // last 8 bytes, which in the gzip format are the CRC-32 and length trailer, and /whole is the
  // intact control.
  const std::string whole = HostileServer::gzip(hostilePlainBody());
  server.script("/cut", gzipReply(whole.substr(0, whole.size() / 2)));
  server.script("/trailerless", gzipReply(whole.substr(0, whole.size() - 8)));
  server.script("/whole", gzipReply(whole));

  // The mode decides where the body goes: kept by the request, written to the destination file, or
  // handed to the delegate.
  enum class Mode { kMemory, kFile, kDataBlock };
  struct Case {
    const char* name;
    Mode mode;
    bool inflateAsItArrives;
  };
  // Five cases; data-block mode appears only with inflation as data arrives.
  const Case cases[] = {
      {"memory, inflated as it arrives", Mode::kMemory, true},
      {"memory, inflated at the end", Mode::kMemory, false},
      {"file, inflated as it arrives", Mode::kFile, true},
      {"file, inflated at the end", Mode::kFile, false},
      {"data block, inflated as it arrives", Mode::kDataBlock, true},
  };
  // 3 paths × 5 cases = 15 requests, and only the three /whole paths may succeed.
  for (const char* path : {"/cut", "/trailerless", "/whole"}) {
    const bool broken = std::string_view(path) != "/whole";
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path) + ": " + c.name);
      // A fresh folder per run, so the file count check below sees only what this run left.
      test::TempDir dir;
      const std::string destination = dir.file("body.txt");
      auto r = request(path);
      // The property means the opposite of the case flag: true waits and inflates the finished
      // body, so inflateAsItArrives = true sets it to false.
      r->shouldWaitToInflateCompressedResponses = !c.inflateAsItArrives;
      if (c.mode == Mode::kFile) r->downloadDestinationPath = destination;
      auto sink = std::make_shared<CountingSinkDelegate>();
      if (c.mode == Mode::kDataBlock) r->setDelegate(sink);
      r->startSynchronous();

      if (!broken) {
        // For the intact stream the decoded text must match exactly in memory and file modes;
        // data-block mode only checks that no error was set.
        ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
        if (c.mode == Mode::kFile) {
          EXPECT_EQ(test::FileText(destination), hostilePlainBody());
        }
        if (c.mode == Mode::kMemory) {
          EXPECT_EQ(r->responseString(), hostilePlainBody());
        }
        continue;
      }
      // Both damage kinds must end in ASICompressionError in every mode, with no file at the
      // destination, beside it or in the temporary directory, even in modes that named no
      // destination.
      ASSERT_TRUE(r->error());
      EXPECT_EQ(r->error()->code, ASICompressionError);
      EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(destination));
      EXPECT_EQ(test::FilesIn(dir.path()), 0u) << "nothing staged beside the destination";
      EXPECT_EQ(test::FilesIn(NSTemporaryDirectory()), 0u) << "no temporary file left";
      if (c.mode == Mode::kDataBlock) {
        // Delegate reports arrive through the run loop, so the test waits for one before checking
        // that failure was reported and finish was not.
        ASSERT_TRUE(test::runUntil([&] { return sink->ended(); }));
        EXPECT_TRUE(sink->failed);
        EXPECT_FALSE(sink->finished);
      }
    }
  }
}

TEST_F(ASIHTTPRequestHostileReplyTest, GigabyteBombInflatesInBoundedPieces) {
  const std::string bomb = HostileServer::gzipOfZeros(kGiB);
  // 2u << 20 = 2,097,152 bytes, so the 1 GiB body inflates to more than 512 times its compressed
  // size.
  ASSERT_LT(bomb.size(), 2u << 20);

  server.script("/bomb", gzipReply(bomb));
  // Through a data block, as the disk API reads: pieces of the same size reach the delegate,
  // and no more of them than a body handed on may come to.
  {
    auto sink = std::make_shared<CountingSinkDelegate>();
    auto r = request("/bomb");
    r->shouldWaitToInflateCompressedResponses = false;
    r->setDelegate(sink);
    r->startSynchronous();
    ASSERT_TRUE(test::runUntil([&] { return sink->ended(); }, 60));
    // The data-block request must fail before handing on more than maxInflatedBodyBytes in total
    // (268,435,456 by default, checked in the next test) or any piece above kMaxInflatedPiece.
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->code, ASICompressionError);
    EXPECT_TRUE(sink->failed);
    EXPECT_LE(sink->total, ASIHTTPRequest::maxInflatedBodyBytes());
    EXPECT_LE(sink->largest, ASIDataDecompressor::kMaxInflatedPiece);
  }
  // To a file as it arrives, as the disk API downloads: the whole gigabyte arrives. Inflated
  // from the finished file it arrives whole as well (a smaller bomb keeps the test short).
  server.script("/small-bomb", gzipReply(HostileServer::gzipOfZeros(64 << 20)));
  // File downloads are not held to that limit: inflating as data arrives writes the full
  // 1,073,741,824 bytes, and inflating the finished file writes 64 << 20 = 67,108,864 bytes.
  for (bool inflateAsItArrives : {true, false}) {
    test::TempDir dir;
    auto r = request(inflateAsItArrives ? "/bomb" : "/small-bomb");
    r->shouldWaitToInflateCompressedResponses = !inflateAsItArrives;
    r->downloadDestinationPath = dir.file("zeros");
    r->startSynchronous();
    ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
    EXPECT_EQ(std::filesystem::file_size(dir.file("zeros")),
              inflateAsItArrives ? kGiB : std::uint64_t{64} << 20);
  }
}

TEST_F(ASIHTTPRequestHostileReplyTest, BombIntoMemoryFailsAtTheLimit) {
  // The default limit is 256 << 20 = 268,435,456 bytes; the override lowers it to 8 << 20 =
  // 8,388,608, the number in the expected message.
  EXPECT_EQ(ASIHTTPRequest::maxInflatedBodyBytes(), 256u << 20);
  Settings::setOverride(kMaxInflatedBodyBytes.name, std::to_string(8 << 20));
  server.script("/bomb", gzipReply(HostileServer::gzipOfZeros(kGiB)));
  server.script("/fits", gzipReply(HostileServer::gzipOfZeros(8 << 20)));
  // Bodies kept in memory must hit the limit in both inflation modes.
  for (bool inflateAsItArrives : {true, false}) {
    SCOPED_TRACE(inflateAsItArrives ? "inflated as it arrives" : "inflated at the end");
    auto r = request("/bomb");
    r->shouldWaitToInflateCompressedResponses = !inflateAsItArrives;
    r->startSynchronous();
    ASSERT_TRUE(r->error());
    EXPECT_EQ(r->error()->code, ASICompressionError);
    EXPECT_EQ(r->error()->localizedDescription(),
              "The inflated body is larger than the limit of 8388608 bytes");

    // /fits inflates to exactly 8,388,608 bytes, equal to the limit, and succeeds, so only a body
    // larger than the limit fails.
    auto fits = request("/fits");
    fits->shouldWaitToInflateCompressedResponses = !inflateAsItArrives;
    fits->startSynchronous();
    ASSERT_FALSE(fits->error()) << fits->error()->localizedDescription();
    EXPECT_EQ(fits->responseData()->size(), 8u << 20);
  }
}

// A server that has the whole file and answers a Range request as told.
HostileServer::Script hostileRangeAnswer(std::string whole) {
  // The lambda captures whole by copy so it can outlive the caller. With no Range header it
  // answers 200 with the whole file. Otherwise it reads the number after '=', where stoull stops
  // at '-'. For example, "bytes=120000-" on 300,000 bytes gives 206, Content-Range "bytes
  // 120000-299999/300000" and the last 180,000 bytes.
  return [whole](const std::string& header) {
    std::optional<std::string> range = HostileServer::headerField(header, "Range");
    if (!range) return HostileServer::Reply{200, {}, whole, std::nullopt, true, false};
    const std::uint64_t from = std::stoull(range->substr(range->find('=') + 1));
    return HostileServer::Reply{206,
                                {{"Content-Range", "bytes " + std::to_string(from) + "-" +
                                                       std::to_string(whole.size() - 1) + "/" +
                                                       std::to_string(whole.size())}},
                                whole.substr(from),
                                std::nullopt,
                                true};
  };
}

// An HTTP error status counts as an answer, not a request error. The status and page reach the
// caller in memory, the partial file stays byte for byte, and no destination appears.
TEST_F(ASIHTTPRequestHostileReplyTest, AnErrorAnswerLeavesAResumedDownloadUntouched) {
  std::string whole(300000, '\0');
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>(i % 251);
  const std::string partial = whole.substr(0, 120000);
  for (int status : {404, 500, 503}) {
    SCOPED_TRACE(status);
    test::TempDir dir;
    const std::string destination = dir.file("file");
    const std::string temporary = dir.file("file.download");
    // Stands in for an earlier run that stopped after 120,000 bytes.
    std::ofstream(temporary, std::ios::binary) << partial;
    const std::string errorPage = "<html>error " + std::to_string(status) + "</html>";
    server.script(
        "/file",
        HostileServer::Reply{
            status, {{"Content-Type", "text/html"}}, errorPage, std::nullopt, true, false});

    auto r = runResumable("/file", destination, temporary);
    ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
    EXPECT_EQ(r->responseStatusCode(), status);
    EXPECT_EQ(test::FileText(temporary), partial) << "the partial is byte-identical";
    EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(destination));
    EXPECT_EQ(r->responseString(), errorPage);

    // The next try continues the partial from where it stopped.
    server.script("/file", hostileRangeAnswer(whole));
    // The range answer then serves from 120,000, giving 206 and the complete file at the
    // destination; the Range header must start exactly at the partial's size.
    auto again = runResumable("/file", destination, temporary);
    ASSERT_FALSE(again->error()) << again->error()->localizedDescription();
    EXPECT_EQ(again->responseStatusCode(), 206);
    EXPECT_EQ(test::FileText(destination), whole);
    EXPECT_EQ(HostileServer::headerField(server.requests().back(), "Range"), "bytes=120000-");
  }
}

TEST_F(ASIHTTPRequestHostileReplyTest, ACutConnectionKeepsWhatArrivedForTheResume) {
  std::string whole(4000000, '\0');
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>(i % 251);
  // The whole length is announced; the connection drops after 2,000,000 bytes.
  server.script("/file",
                HostileServer::Reply{200, {}, whole.substr(0, 2000000), whole.size(), true, false});
  test::TempDir dir;
  const std::string destination = dir.file("file");
  const std::string temporary = dir.file("file.download");
  auto r = runResumable("/file", destination, temporary);
  ASSERT_TRUE(r->error());
  // Fewer bytes than announced is a connection failure, not a completed download.
  EXPECT_EQ(r->error()->code, ASIConnectionFailureErrorType);
  EXPECT_FALSE(NSFileManager::defaultManager().fileExistsAtPath(destination));
  const std::string kept = test::FileText(temporary);
  // At least 1,900,000 of the 2,000,000 sent bytes must be kept, which allows for data lost when
  // the connection drops, and what is kept must be an exact prefix of the file.
  EXPECT_GE(kept.size(), 1900000u);
  EXPECT_EQ(kept, whole.substr(0, kept.size()));

  server.script("/file", hostileRangeAnswer(whole));
  auto resumed = runResumable("/file", destination, temporary);
  ASSERT_FALSE(resumed->error()) << resumed->error()->localizedDescription();
  // The resume must ask from exactly the kept size, and the joined file must equal whole.
  EXPECT_EQ(HostileServer::headerField(server.requests().back(), "Range"),
            "bytes=" + std::to_string(kept.size()) + "-");
  EXPECT_EQ(test::FileText(destination), whole);
}

TEST_F(ASIHTTPRequestHostileReplyTest, ARetryAfterALostConnectionAsksOnlyForTheRest) {
  std::string whole(4000000, '\0');
  for (std::size_t i = 0; i < whole.size(); ++i) whole[i] = static_cast<char>(i % 251);
  test::TempDir dir;
  std::ofstream(dir.file("file.download"), std::ios::binary) << whole.substr(0, 120000);
  // The first answer continues the partial but is reset after 2,000,000 more bytes; the retry
  // gets what it asks for.
  auto answered = std::make_shared<std::atomic<int>>(0);
  // The counter is atomic and held by a shared_ptr so that every copy of the lambda shares one
  // count; fetch_add returns the previous value, so only the first answer sees 0.
  server.script("/file", [whole, answered](const std::string& header) {
    if (answered->fetch_add(1) == 0) {
      // The first answer covers the range from 120,000 and announces the 3,880,000 bytes left,
      // then is reset after sending 2,000,000 of them.
      return HostileServer::Reply{206,
                                  {{"Content-Range", "bytes 120000-3999999/4000000"}},
                                  whole.substr(120000, 2000000),
                                  whole.size() - 120000,
                                  true,
                                  true};
    }
    return hostileRangeAnswer(whole)(header);
  });
  auto r = runResumable("/file", dir.file("file"), dir.file("file.download"));
  ASSERT_FALSE(r->error()) << r->error()->localizedDescription();
  // All of this happens inside one startSynchronous: a retryCount of 1 shows the request retried
  // once after the lost connection and then finished.
  EXPECT_EQ(r->retryCount(), 1);
  EXPECT_EQ(test::FileText(dir.file("file")), whole);
  // The retry asks for what is missing now, not again for what the first answer brought.
  std::optional<std::string> range = HostileServer::headerField(server.requests().back(), "Range");
  ASSERT_TRUE(range);
  // A start above 120,000 shows that bytes written by the first answer were kept and not fetched
  // again.
  EXPECT_GT(std::stoull(range->substr(range->find('=') + 1)), 120000u);
}

}  // namespace
}  // namespace lumra
