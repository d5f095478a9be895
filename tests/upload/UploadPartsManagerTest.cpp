/*
 * Tests UploadPartsManager: how a file size splits into fixed-size parts, the order of steps
 * next() returns as each step's result is reported back, which saved session plists resume()
 * accepts, the checks on sign-list entries, and progress. The session tests drive a manager by
 * calling next() and then the matching setter, so the step sequence depends on each result being
 * reported before the next call.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "upload/UploadPartsManager.h"

namespace lumra {
namespace {

using Step = UploadPartsManager::Step;
// Cases are written in multiples of the manager's own part size, so they hold whatever that size
// is.
constexpr std::uint64_t kManagerPartSize = UploadPartsManager::kPartSize;
// A fixed clock value passed as "now" to open() and resume(); the resume cases are offsets from
// it.
constexpr double kNow = 1'800'000'000;

TEST(UploadPartsManagerTest, PartsCoverTheFileWithoutAnEmptyLastPart) {
  struct Case {
    std::uint64_t size;
    std::uint64_t parts;
    std::uint64_t lastLength;
  };
  // Worked cases: exactly one part size gives 1 part of full length; one byte more gives 2 parts,
  // the last 1 byte long; 2 sizes plus 7 gives 3 parts, the last 7 bytes. So the count rounds up,
  // and an exact multiple adds no zero-length part.
  for (const Case& c : {Case{kManagerPartSize, 1, kManagerPartSize}, Case{kManagerPartSize + 1, 2, 1}, Case{2 * kManagerPartSize, 2, kManagerPartSize},
                        Case{2 * kManagerPartSize + 7, 3, 7}}) {
    SCOPED_TRACE(c.size);
    ASSERT_EQ(UploadPartsManager::partCount(c.size), c.parts);
    UploadPartsManager::Part last = UploadPartsManager::partAt(c.size, kManagerPartSize, c.parts - 1);
    EXPECT_EQ(last.offset, (c.parts - 1) * kManagerPartSize);
    EXPECT_EQ(last.length, c.lastLength);
    EXPECT_EQ(last.offset + last.length, c.size);
  }
}

TEST(UploadPartsManagerTest, ANewSessionWalksLookupOpenDigestsSignPutsAndMerge) {
  UploadPartsManager parts(kManagerPartSize + 1);
  std::vector<Step> steps;
  // The guard bounds the walk to 20 rounds, so a manager that never reaches kMerge fails the
  // comparison instead of looping forever.
  for (int guard = 0; guard < 20; ++guard) {
    Step step = parts.next();
    steps.push_back(step);
    if (step == Step::kLookup) parts.setStorageHost("up.example:443");
    if (step == Step::kOpen) parts.open("key1", kNow);
    if (step == Step::kDigest)
      parts.addPartDigest("d" + std::to_string(parts.partToDigest().index));
    if (step == Step::kSignParts) {
      // One sign entry per part, each a dictionary with a URI, which is what signEntry() accepts.
      parts.setSignList({Value{{"URI", Value("/p0")}}, Value{{"URI", Value("/p1")}}});
    }
    if (step == Step::kPut) parts.partStored();
    if (step == Step::kMerge) break;
  }
  // A size one byte over a part gives two parts, hence two digests and two puts before the merge.
  EXPECT_EQ(steps, (std::vector<Step>{Step::kLookup, Step::kOpen, Step::kDigest, Step::kDigest,
                                      Step::kSignParts, Step::kPut, Step::kPut, Step::kMerge}));
  EXPECT_EQ(parts.partTotal(), 2u);
  EXPECT_EQ(parts.joinedDigests(), "d0,d1");
}

TEST(UploadPartsManagerTest, AKeptSessionResumesOnlyWhileItIsValid) {
  UploadPartsManager original(4 * kManagerPartSize);
  original.setStorageHost("up.example");
  original.setFileSHA1("abc");
  original.open("key", kNow);
  for (int i = 0; i < 4; ++i) original.addPartDigest("m" + std::to_string(i));
  // Three of four parts are stored, so the saved pointer is 3.
  for (int i = 0; i < 3; ++i) original.partStored();
  const Value kept = original.sessionPlist();

  auto with = [&](const char* key, Value value) {
    Value changed = kept;
    changed.dictionary()->set(key, std::move(value));
    return changed;
  };
  auto without = [&](const char* key) {
    Value changed = kept;
    changed.dictionary()->erase(key);
    return changed;
  };
  struct Case {
    const char* name;
    Value plist;
    double now;
    bool valid;
  };
  // Age cases: 172800 seconds is 48 hours. A session exactly that old resumes, one second older
  // does not, and an open date after now is rejected too.
  const Case cases[] = {
      {"as written", kept, kNow + 10, true},
      {"48 hours old", kept, kNow + 172800, true},
      {"one second older", kept, kNow + 172801, false},
      {"opened in the future", kept, kNow - 1, false},
      {"no upload key", without("UploadKey"), kNow, false},
      {"no digest of the file", without("FileSHA1"), kNow, false},
      {"only the file's MD5", with("FileMD5", Value("md5")), kNow, true},
      {"pointer past the parts", with("Pointer", Value(5)), kNow, false},
      {"pointer at the end", with("Pointer", Value(4)), kNow, true},
      {"too few digests", with("FileMD5s", Value(Value::Array{Value("m0")})), kNow, false},
      {"date as text", with("InitDate", Value("2027-01-01")), kNow, false},
  };
  for (const Case& c : cases) {
    Value plist = c.plist;
    // This case also drops FileSHA1, so it shows that the MD5 alone is enough to resume.
    if (std::string(c.name) == "only the file's MD5") plist.dictionary()->erase("FileSHA1");
    UploadPartsManager parts(4 * kManagerPartSize);
    EXPECT_EQ(parts.resume(plist, c.now), c.valid) << c.name;
  }
  UploadPartsManager parts(4 * kManagerPartSize);
  ASSERT_TRUE(parts.resume(kept, kNow));
  EXPECT_EQ(parts.pointer(), 3u);
  EXPECT_EQ(parts.next(), Step::kSignParts) << "the part list is fetched again in a new run";
  // The current part is the one the restored pointer names, three part sizes into the file.
  EXPECT_EQ(parts.currentPart().offset, 3 * kManagerPartSize);
  EXPECT_EQ(parts.uploadKey(), "key");
  // A file one byte longer has a different size, so the same plist is refused.
  EXPECT_FALSE(UploadPartsManager(4 * kManagerPartSize + 1).resume(kept, kNow)) << "another file's size";
}

TEST(UploadPartsManagerTest, SignEntriesAreCheckedAgainstTheList) {
  UploadPartsManager parts(3 * kManagerPartSize);
  // One valid entry, one value that is not a dictionary, and one dictionary without a URI.
  parts.setSignList({Value{{"URI", Value("/p0")}}, Value("x"), Value{{"contentType", Value("a")}}});
  EXPECT_NE(parts.signEntry(0), nullptr);
  EXPECT_EQ(parts.signEntry(1), nullptr) << "not a dictionary";
  EXPECT_EQ(parts.signEntry(2), nullptr) << "no URI";
  EXPECT_EQ(parts.signEntry(3), nullptr) << "past the list";
}

TEST(UploadPartsManagerTest, ProgressCountsStoredPartsAndTheCurrentOne) {
  UploadPartsManager parts(4 * kManagerPartSize);
  parts.setStorageHost("h");
  parts.open("k", kNow);
  for (int i = 0; i < 4; ++i) parts.addPartDigest("m");
  parts.partStored();
  parts.partStored();
  // Worked: 4 parts, 2 stored, and the current part half done gives (2 + 0.5) / 4 = 0.625.
  EXPECT_DOUBLE_EQ(parts.progress(0.5), 0.625);
}

}  // namespace
}  // namespace lumra
