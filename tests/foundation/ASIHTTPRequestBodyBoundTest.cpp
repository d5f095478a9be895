// The bound of a reply body on each of its roads (memory, file, delegate, data block), for plain
// bodies with and without a length and for gzip that inflates past it. A small bound keeps the
// bodies small: a road that holds more than the bound shows as well with a few hundred KiB as
// with gigabytes.

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "devservice/DevService.h"
#include "foundation/ASIDataCompressor.h"
#include "foundation/ASIHTTPRequest.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/Settings.h"
#include "tests/foundation/DownloadFolders.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

constexpr std::uint64_t kBound = 64 << 10;
constexpr std::size_t kOverBound = 300 << 10;

// Text that compresses well, so that its gzip form stays below the bound it inflates past.
Data boundTestText(std::size_t size) {
  Data text;
  for (std::size_t i = 0; text.size() < size; ++i) {
    const std::string line = "{\"fid\":" + std::to_string(i) + ",\"name\":\"file\"}\n";
    text.insert(text.end(), line.begin(), line.end());
  }
  text.resize(size);
  return text;
}

// What a delegate or a data block is handed, and how the request ended.
struct Taken {
  std::mutex mutex;
  std::string body;
  bool finished = false;
  bool failed = false;

  void add(const Data& data) {
    std::lock_guard lock(mutex);
    body.append(data.begin(), data.end());
  }
  void end(bool success) {
    std::lock_guard lock(mutex);
    (success ? finished : failed) = true;
  }
  bool ended() {
    std::lock_guard lock(mutex);
    return finished || failed;
  }
};

class TakingDelegate : public ASIHTTPRequestDelegate {
 public:
  explicit TakingDelegate(std::shared_ptr<Taken> taken) : taken_(std::move(taken)) {}
  bool respondsToSelector(ASISelector selector) const override {
    return selector == ASISelector::requestDidReceiveData ||
           selector == ASISelector::requestFinished || selector == ASISelector::requestFailed;
  }
  void requestDidReceiveData(ASIHTTPRequest&, const Data& data) override { taken_->add(data); }
  void requestFinished(ASIHTTPRequest&) override { taken_->end(true); }
  void requestFailed(ASIHTTPRequest&) override { taken_->end(false); }

 private:
  std::shared_ptr<Taken> taken_;
};

enum class Road { kMemory, kMemoryInflatedAtEnd, kFile, kFileInflatedAtEnd, kDelegate, kDataBlock };

struct RoadCase {
  const char* name;
  Road road;
};

const RoadCase kRoads[] = {
    {"memory", Road::kMemory},     {"memory, inflated at the end", Road::kMemoryInflatedAtEnd},
    {"file", Road::kFile},         {"file, inflated at the end", Road::kFileInflatedAtEnd},
    {"delegate", Road::kDelegate}, {"data block", Road::kDataBlock},
};

// How the service sends a body: without a length (to the end of the connection), with one,
// gzip-compressed, or gzip-compressed and followed by junk or by empty gzip members.
enum class Framing {
  kPlainNoLength,
  kPlainWithLength,
  kGzip,
  kGzipThenJunk,
  kGzipThenEmptyMembers
};

// A whole gzip member of no bytes: header, an empty final block, CRC and length 0.
constexpr std::uint8_t kEmptyGzipMember[] = {0x1f, 0x8b, 0x08, 0, 0, 0, 0, 0, 0, 0x03,
                                             0x03, 0x00, 0,    0, 0, 0, 0, 0, 0, 0};

struct BodyCase {
  const char* name;
  Framing framing;
};

const BodyCase kBodies[] = {
    {"plain, no length", Framing::kPlainNoLength},
    {"plain, with a length", Framing::kPlainWithLength},
    {"gzip", Framing::kGzip},
};

class ASIHTTPRequestBodyBoundTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(service.start(&error)) << error.localizedDescription();
    // "/body?size=N&framing=F": N bytes of boundTestText framed as F.
    service.handle("GET", "/body", [](const DevRequest& request, DevResponse& response) {
      const Data text = boundTestText(std::stoul(request.queryValue("size").value_or("0")));
      const auto framing = static_cast<Framing>(std::stoi(request.queryValue("framing").value()));
      if (framing == Framing::kGzip) {
        response.setGzipBody(text);
        return;
      }
      if (framing == Framing::kGzipThenJunk || framing == Framing::kGzipThenEmptyMembers) {
        // A small gzip body, then a megabyte that inflates to nothing.
        Data body = *ASIDataCompressor::compressData(boundTestText(1024));
        while (body.size() < (1 << 20)) {
          if (framing == Framing::kGzipThenJunk) {
            body.insert(body.end(), 4096, 'x');
          } else {
            body.insert(body.end(), std::begin(kEmptyGzipMember), std::end(kEmptyGzipMember));
          }
        }
        response.setHeader("Content-Encoding", "gzip");
        response.setBody(std::move(body));
        return;
      }
      response.setBody(text);
      if (framing == Framing::kPlainNoLength) response.setFraming(DevFraming::kClose);
    });
  }
  void TearDown() override { Settings::clearOverrides(); }

  struct Outcome {
    std::shared_ptr<ASIHTTPRequest> request;
    std::shared_ptr<Taken> taken;
    // Where a file road puts the body, in a folder of its own.
    std::string destination;
  };

  // Fetches a body of size bytes framed as framing over road, to its end and its report.
  Outcome fetch(Road road, Framing framing, std::size_t size,
                std::optional<std::uint64_t> bound = kBound) {
    Outcome outcome;
    outcome.request = ASIHTTPRequest::requestWithURL(
        NSURL::URLWithString(service.url("/body?size=" + std::to_string(size) +
                                         "&framing=" + std::to_string(static_cast<int>(framing)))));
    ASIHTTPRequest& r = *outcome.request;
    r.maxResponseBodyBytes = bound;
    r.shouldWaitToInflateCompressedResponses =
        road == Road::kMemoryInflatedAtEnd || road == Road::kFileInflatedAtEnd;
    if (road == Road::kFile || road == Road::kFileInflatedAtEnd) {
      outcome.destination = folder.file(std::to_string(++downloads) + ".json");
      r.downloadDestinationPath = outcome.destination;
    }
    outcome.taken = std::make_shared<Taken>();
    auto delegate = std::make_shared<TakingDelegate>(outcome.taken);
    if (road == Road::kDataBlock) {
      std::shared_ptr<Taken> taken = outcome.taken;
      r.setDataReceivedBlock([taken](const Data& data) { taken->add(data); });
      r.setCompletionBlock([taken] { taken->end(true); });
      r.setFailedBlock([taken] { taken->end(false); });
    } else if (road == Road::kDelegate) {
      r.setDelegate(delegate);
    }
    r.startSynchronous();
    if (road == Road::kDelegate || road == Road::kDataBlock) {
      EXPECT_TRUE(test::runUntil([&] { return outcome.taken->ended(); }, 30));
    }
    test::runPendingWork();
    return outcome;
  }

  test::TempSandbox sandbox;
  test::TempDir folder;
  DevService service;
  Error error;
  int downloads = 0;
};

TEST_F(ASIHTTPRequestBodyBoundTest, EveryRoadRefusesABodyPastItsBoundAndKeepsNothing) {
  for (const BodyCase& body : kBodies) {
    for (const RoadCase& road : kRoads) {
      SCOPED_TRACE(std::string(body.name) + " over " + road.name);
      Outcome outcome = fetch(road.road, body.framing, kOverBound);
      ASIHTTPRequest& r = *outcome.request;
      if (!r.error()) {
        ADD_FAILURE() << "the whole body was taken";
        continue;
      }
      EXPECT_EQ(r.error()->domain, ASIHTTPRequestErrorDomain);
      EXPECT_EQ(r.error()->code, ASICompressionError) << r.error()->localizedDescription();
      EXPECT_NE(r.error()->localizedDescription().find("larger than the limit of 65536 bytes"),
                std::string::npos)
          << r.error()->localizedDescription();

      // Memory keeps nothing of it, or no more than the bound of its compressed form.
      EXPECT_FALSE(r.responseData());
      EXPECT_LE(r.rawResponseData().value_or(Data()).size(), kBound);
      EXPECT_LE(outcome.taken->body.size(), kBound) << "no more than the bound is handed on";
      EXPECT_FALSE(outcome.taken->finished);
      if (road.road == Road::kDelegate || road.road == Road::kDataBlock) {
        EXPECT_TRUE(outcome.taken->failed);
      }
      EXPECT_EQ(test::FilesIn(folder.path()), 0u) << "nothing put in place";
      EXPECT_EQ(test::FilesIn(NSTemporaryDirectory()), 0u) << "no temporary file left";
    }
  }
}

// Bytes that inflate to nothing count as they arrive: a megabyte of junk or of empty gzip
// members after a small gzip body is refused on every road, not taken as a whole small body.
TEST_F(ASIHTTPRequestBodyBoundTest, WhatArrivesIsBoundedAsWellAsWhatInflates) {
  const BodyCase tails[] = {
      {"gzip, then junk", Framing::kGzipThenJunk},
      {"gzip, then empty members", Framing::kGzipThenEmptyMembers},
  };
  for (const BodyCase& body : tails) {
    for (const RoadCase& road : kRoads) {
      SCOPED_TRACE(std::string(body.name) + " over " + road.name);
      Outcome outcome = fetch(road.road, body.framing, 0);
      ASIHTTPRequest& r = *outcome.request;
      if (!r.error()) {
        ADD_FAILURE() << "ended as done";
        continue;
      }
      EXPECT_EQ(r.error()->code, ASICompressionError);
      EXPECT_NE(r.error()->localizedDescription().find("larger than the limit of 65536 bytes"),
                std::string::npos)
          << r.error()->localizedDescription();
      EXPECT_FALSE(outcome.taken->finished);
      EXPECT_EQ(test::FilesIn(folder.path()), 0u) << "nothing put in place";
      EXPECT_EQ(test::FilesIn(NSTemporaryDirectory()), 0u) << "no temporary file left";
    }
  }
}

// A body inflated at the end is inflated once: what responseData() gives, the body or nothing
// after an error, does not change with the bound it would be inflated under again.
TEST_F(ASIHTTPRequestBodyBoundTest, ABodyInflatedAtTheEndIsInflatedOnce) {
  struct Case {
    const char* name;
    std::size_t size;
    std::uint64_t boundAfterwards;
    bool inflated;
  };
  const Case cases[] = {
      {"past the bound, which then grows", kOverBound, 1 << 20, false},
      {"within the bound, which then shrinks", kBound / 2, 1024, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Settings::setOverride(kMaxInflatedBodyBytes.name, std::to_string(kBound));
    Outcome outcome = fetch(Road::kMemoryInflatedAtEnd, Framing::kGzip, c.size, std::nullopt);
    ASIHTTPRequest& r = *outcome.request;
    EXPECT_EQ(r.error() == nullptr, c.inflated);
    if (r.error()) {
      EXPECT_EQ(r.error()->code, ASICompressionError);
    }
    Settings::setOverride(kMaxInflatedBodyBytes.name, std::to_string(c.boundAfterwards));
    const Data text = boundTestText(c.size);
    for (int call = 0; call < 2; ++call) {
      std::optional<Data> data = r.responseData();
      EXPECT_EQ(data.has_value(), c.inflated) << "call " << call;
      if (data) {
        EXPECT_TRUE(*data == text);
      }
    }
  }
}

TEST_F(ASIHTTPRequestBodyBoundTest, ABodyOfExactlyTheBoundArrivesWholeOnEveryRoad) {
  const Data text = boundTestText(kBound);
  const std::string expected(text.begin(), text.end());
  for (const BodyCase& body : kBodies) {
    for (const RoadCase& road : kRoads) {
      SCOPED_TRACE(std::string(body.name) + " over " + road.name);
      Outcome outcome = fetch(road.road, body.framing, kBound);
      ASIHTTPRequest& r = *outcome.request;
      ASSERT_FALSE(r.error()) << r.error()->localizedDescription();
      switch (road.road) {
        case Road::kMemory:
        case Road::kMemoryInflatedAtEnd:
          EXPECT_TRUE(r.responseString() == expected);
          break;
        case Road::kFile:
        case Road::kFileInflatedAtEnd:
          EXPECT_TRUE(test::FileText(outcome.destination) == expected);
          break;
        case Road::kDelegate:
        case Road::kDataBlock:
          EXPECT_TRUE(outcome.taken->finished);
          EXPECT_TRUE(outcome.taken->body == expected);
          break;
      }
    }
  }
}

// Without a bound of its own, a request bounds what it keeps or hands on by the setting, and
// leaves a download to a file unbounded.
TEST_F(ASIHTTPRequestBodyBoundTest, TheSettingBoundsEveryRoadButAFile) {
  Settings::setOverride(kMaxInflatedBodyBytes.name, std::to_string(kBound));
  for (const BodyCase& body : kBodies) {
    for (const RoadCase& road : kRoads) {
      SCOPED_TRACE(std::string(body.name) + " over " + road.name);
      Outcome outcome = fetch(road.road, body.framing, kOverBound, std::nullopt);
      ASIHTTPRequest& r = *outcome.request;
      const bool toFile = road.road == Road::kFile || road.road == Road::kFileInflatedAtEnd;
      if (toFile) {
        EXPECT_FALSE(r.error());
        EXPECT_EQ(test::FileText(outcome.destination).size(), kOverBound);
        continue;
      }
      if (!r.error()) {
        ADD_FAILURE() << "the whole body was taken";
        continue;
      }
      EXPECT_EQ(r.error()->code, ASICompressionError);
      EXPECT_LE(outcome.taken->body.size(), kBound);
    }
  }
}

}  // namespace
}  // namespace lumra
