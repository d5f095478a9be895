#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "foundation/Hash.h"
#include "tests/support/TempSandbox.h"
#include "upload/UploadFileReader.h"

namespace lumra {
namespace {

constexpr std::uint64_t kPart = UploadPartsManager::kPartSize;

std::string pattern(std::uint64_t size, int seed) {
  std::string bytes(size, '\0');
  for (std::uint64_t i = 0; i < size; ++i) {
    bytes[i] = static_cast<char>((i * 131 + i / 4093 + seed) % 251);
  }
  return bytes;
}

class UploadFileReaderTest : public ::testing::Test {
 protected:
  std::string write(const std::string& bytes) {
    std::ofstream(path_, std::ios::binary | std::ios::trunc) << bytes;
    return path_;
  }
  // The MD5 of each part of fileSize that bytes hold whole.
  static std::vector<std::string> partDigests(const std::string& bytes, std::uint64_t fileSize) {
    std::vector<std::string> md5s;
    for (std::uint64_t i = 0; i < UploadPartsManager::partCount(fileSize); ++i) {
      UploadPartsManager::Part part = UploadPartsManager::partAt(fileSize, kPart, i);
      if (part.offset + part.length > bytes.size()) break;
      auto begin = bytes.begin() + static_cast<std::ptrdiff_t>(part.offset);
      md5s.push_back(
          Hash::md5WithData(Data(begin, begin + static_cast<std::ptrdiff_t>(part.length))));
    }
    return md5s;
  }

  test::TempDir dir_;
  std::string path_ = dir_.file("work.bin");
};

// One pass gives the SHA-1 of what the file holds and the MD5 of each part of the size given,
// whatever the size against the chunks and parts, when the file grew or shrank since, and over
// many parts with the MD5s behind the reading (a slow check for a cancel), so that the thread of
// the SHA-1 makes some of them too.
TEST_F(UploadFileReaderTest, OnePassGivesTheSHA1AndEveryPartsMD5) {
  struct Case {
    const char* name;
    std::uint64_t fileSize;
    std::uint64_t actual;
    bool md5sBehind = false;
  };
  const Case cases[] = {
      {"empty", 0, 0},
      {"one byte", 1, 1},
      {"part less one", kPart - 1, kPart - 1},
      {"one part", kPart, kPart},
      {"part and a byte", kPart + 1, kPart + 1},
      {"odd tail", 2 * kPart + 300000, 2 * kPart + 300000},
      {"grew since", kPart + 10, kPart + 5000},
      {"shrank since", 2 * kPart + 10, kPart + 7},
      {"many parts, the MD5s behind", 9 * kPart + 5, 9 * kPart + 5, true},
  };
  int seed = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = pattern(c.actual, ++seed);
    write(bytes);
    std::optional<UploadFileReader::FileDigests> digests =
        UploadFileReader::digest(path_, c.fileSize, [&c] {
          if (c.md5sBehind) std::this_thread::sleep_for(std::chrono::milliseconds(20));
          return false;
        });
    ASSERT_TRUE(digests);
    EXPECT_EQ(digests->sha1, Hash::fileSHA1HashCreateWithPath(path_, 0));
    EXPECT_EQ(digests->partMD5s, partDigests(bytes, c.fileSize));
  }
}

TEST_F(UploadFileReaderTest, AMissingFileOrACancelGivesNothing) {
  EXPECT_FALSE(UploadFileReader::digest(dir_.file("none"), kPart, [] { return false; }));
  write(pattern(3 * kPart, 1));
  std::atomic<int> asked{0};
  EXPECT_FALSE(UploadFileReader::digest(path_, 3 * kPart, [&] { return ++asked == 2; }));
}

// A part read ahead is handed over while the file is unchanged; written to since, the part is
// read again, so its digest is that of the bytes as they are.
TEST_F(UploadFileReaderTest, APartReadAheadIsReadAgainWhenTheFileChanged) {
  std::string bytes = pattern(2 * kPart + 5, 2);
  write(bytes);
  UploadFileReader reader;
  const UploadPartsManager::Part second = UploadPartsManager::partAt(bytes.size(), kPart, 1);
  reader.readAhead(path_, second);
  std::optional<UploadFileReader::PartBytes> taken = reader.take(path_, second);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->md5, partDigests(bytes, bytes.size())[1]);
  EXPECT_EQ(taken->bytes.size(), kPart);

  reader.giveBack(std::move(taken->bytes));
  reader.readAhead(path_, second);
  bytes[kPart + 10] = static_cast<char>(bytes[kPart + 10] + 1);
  write(bytes);
  taken = reader.take(path_, second);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->md5, partDigests(bytes, bytes.size())[1]);

  const UploadPartsManager::Part last = UploadPartsManager::partAt(bytes.size(), kPart, 2);
  taken = reader.take(path_, last);
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->bytes, Data(bytes.end() - 5, bytes.end()));
  write(bytes.substr(0, kPart));
  EXPECT_FALSE(reader.take(path_, last)) << "a part the file no longer holds";
}

}  // namespace
}  // namespace lumra
