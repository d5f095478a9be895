/*
 * Tests the stream classes against a temporary directory and in-memory buffers: input streams
 * built from a file path, from Data passed by value, from shared Data, or from borrowed bytes, and
 * output streams to a file or to memory. Each test walks the life cycle the streams expect
 * (create, open, read or write, close) and checks the return values, the status and the POSIX
 * error attached on failure. The helpers write and read fixture files with plain standard streams,
 * so the expected bytes never depend on the classes under test. ReadAll keeps reading until a read
 * returns zero or less, so it also drives an input stream into its end state.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <string>

#include "platform/Foundation/NSStream.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Binary mode keeps the bytes exactly as given. The temporary ofstream is flushed and closed at
// the end of the statement, before any stream under test opens the file.
void WriteFile(const std::string& path, const std::string& content) {
  std::ofstream(path, std::ios::binary) << content;
}

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  // Reads the whole file as raw bytes; the default-constructed iterator marks the end of the
  // range.
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Reads everything in reads of at most chunk bytes; fails the test on an error.
std::string ReadAll(NSInputStream& stream, std::size_t chunk) {
  std::string out;
  // The buffer is 64 bytes, so chunk must not exceed 64; the tests pass 3, 5 and 64.
  std::uint8_t buffer[64];
  for (;;) {
    ssize_t n = stream.read(buffer, chunk);
    EXPECT_GE(n, 0);
    // Zero means the end and a negative value means an error; either one ends the loop, and the
    // check above has already flagged an error.
    if (n <= 0) return out;
    // A read must never return more bytes than were asked for.
    EXPECT_LE(static_cast<std::size_t>(n), chunk);
    out.append(reinterpret_cast<char*>(buffer), static_cast<std::size_t>(n));
  }
}

ssize_t Write(NSOutputStream& stream, const std::string& text) {
  return stream.write(reinterpret_cast<const std::uint8_t*>(text.data()), text.size());
}

TEST(NSInputStreamTest, FileAndDataStreamsReadInPiecesToTheEnd) {
  test::TempDir dir;
  const std::string content = "The quick brown fox jumps over the lazy dog";
  WriteFile(dir.file("in"), content);

  // owner lives for the whole loop, so the bytes borrowed by the last stream stay alive
  // throughout.
  auto owner = std::make_shared<const Data>(DataFromString(content));
  // One stream per source; all four must behave the same way through the loop below.
  std::shared_ptr<NSInputStream> streams[] = {
      NSInputStream::inputStreamWithFileAtPath(dir.file("in")),
      NSInputStream::inputStreamWithData(DataFromString(content)),
      NSInputStream::inputStreamWithData(std::make_shared<const Data>(DataFromString(content))),
      NSInputStream::inputStreamWithBytesOf(*owner, owner)};
  for (auto& stream : streams) {
    EXPECT_EQ(stream->streamStatus(), NSStreamStatusNotOpen);
    std::uint8_t byte;
    EXPECT_EQ(stream->read(&byte, 1), -1) << "not open yet";
    stream->open();
    EXPECT_EQ(stream->streamStatus(), NSStreamStatusOpen);
    EXPECT_TRUE(stream->hasBytesAvailable());
    // A zero-length read returns 0 but leaves the status Open, so callers can tell it apart from
    // the end.
    EXPECT_EQ(stream->read(&byte, 0), 0);
    EXPECT_EQ(stream->streamStatus(), NSStreamStatusOpen) << "an empty read is not the end";
    // The 43 bytes read in chunks of 5 take nine reads, the last one returning 3, and then a tenth
    // read returns 0 and sets AtEnd.
    EXPECT_EQ(ReadAll(*stream, 5), content);
    EXPECT_EQ(stream->streamStatus(), NSStreamStatusAtEnd);
    EXPECT_FALSE(stream->hasBytesAvailable());
    EXPECT_EQ(stream->read(&byte, 1), 0) << "the end stays the end";
    EXPECT_FALSE(stream->streamError());
    stream->close();
    EXPECT_EQ(stream->streamStatus(), NSStreamStatusClosed);
    // Once closed, the stream fails reads with -1 again, just as it did before open.
    EXPECT_EQ(stream->read(&byte, 1), -1);
  }
}

// Bytes read in place stop with their owner: the stream fails rather than read freed memory.
TEST(NSInputStreamTest, BorrowedBytesFailOnceTheirOwnerHasGone) {
  auto owner = std::make_shared<const Data>(DataFromString("abcdef"));
  auto stream = NSInputStream::inputStreamWithBytesOf(*owner, owner);
  stream->open();
  std::uint8_t buffer[4];
  EXPECT_EQ(stream->read(buffer, 2), 2);
  // The stream must not keep the bytes alive. After this reset, with two of the six bytes read,
  // the next read fails with ECANCELED instead of returning the other four.
  owner.reset();
  EXPECT_FALSE(stream->hasBytesAvailable());
  EXPECT_EQ(stream->read(buffer, sizeof buffer), -1);
  EXPECT_EQ(stream->streamStatus(), NSStreamStatusError);
  ASSERT_TRUE(stream->streamError());
  EXPECT_EQ(stream->streamError()->code, ECANCELED);
}

// A data stream knows its length, so hasBytesAvailable turns false right after the last byte. The
// status becomes AtEnd only on the following read, the one that returns 0.
TEST(NSInputStreamTest, DataStreamKnowsItsEndBeforeTheLastRead) {
  auto stream = NSInputStream::inputStreamWithData(DataFromString("abc"));
  stream->open();
  std::uint8_t buffer[8];
  EXPECT_EQ(stream->read(buffer, sizeof buffer), 3);
  EXPECT_FALSE(stream->hasBytesAvailable());
  EXPECT_EQ(stream->streamStatus(), NSStreamStatusOpen);
  EXPECT_EQ(stream->read(buffer, sizeof buffer), 0);
  EXPECT_EQ(stream->streamStatus(), NSStreamStatusAtEnd);
}

// Each case says where the failure shows. A missing file fails inside open with ENOENT; a
// directory opens and then fails its first read with EISDIR.
TEST(NSInputStreamTest, OpenAndReadFailuresCarryThePosixError) {
  test::TempDir dir;
  struct Case {
    std::string path;
    bool failsAtOpen;
    int errnoValue;
  } cases[] = {{dir.file("missing"), true, ENOENT}, {dir.path(), false, EISDIR}};
  for (const Case& c : cases) {
    auto stream = NSInputStream::inputStreamWithFileAtPath(c.path);
    stream->open();
    std::uint8_t buffer[4];
    if (!c.failsAtOpen) {
      EXPECT_EQ(stream->streamStatus(), NSStreamStatusOpen);
      EXPECT_EQ(stream->read(buffer, sizeof buffer), -1);
    }
    // In both cases the error state sticks, and later reads keep returning -1.
    EXPECT_EQ(stream->streamStatus(), NSStreamStatusError) << c.path;
    ASSERT_TRUE(stream->streamError());
    EXPECT_EQ(stream->streamError()->domain, NSPOSIXErrorDomain);
    EXPECT_EQ(stream->streamError()->code, c.errnoValue);
    EXPECT_FALSE(stream->hasBytesAvailable());
    EXPECT_EQ(stream->read(buffer, sizeof buffer), -1);
  }
}

TEST(NSInputStreamTest, FileOffsetPropertyMovesTheReadPosition) {
  test::TempDir dir;
  WriteFile(dir.file("in"), "0123456789");
  auto stream = NSInputStream::inputStreamWithFileAtPath(dir.file("in"));

  // Set before open: reading starts there.
  EXPECT_TRUE(stream->setPropertyForKey(Value(4), NSStreamFileCurrentOffsetKey));
  stream->open();
  // An offset set before open is reported unchanged after open, as an unsigned 64-bit value.
  EXPECT_EQ(stream->propertyForKey(NSStreamFileCurrentOffsetKey).uint64Value(), 4u);
  // From offset 4, reads of 3 return 456, then 789, then 0.
  EXPECT_EQ(ReadAll(*stream, 3), "456789");
  EXPECT_EQ(stream->streamStatus(), NSStreamStatusAtEnd);

  // Moving back from the end makes the bytes readable again.
  EXPECT_TRUE(stream->setPropertyForKey(Value(8u), NSStreamFileCurrentOffsetKey));
  EXPECT_EQ(stream->streamStatus(), NSStreamStatusOpen);
  EXPECT_EQ(ReadAll(*stream, 64), "89");

  // A negative offset, a string value and an unknown key are each refused, and an unknown key also
  // reads back as null.
  EXPECT_FALSE(stream->setPropertyForKey(Value(-1), NSStreamFileCurrentOffsetKey));
  EXPECT_FALSE(stream->setPropertyForKey(Value("4"), NSStreamFileCurrentOffsetKey));
  EXPECT_FALSE(stream->setPropertyForKey(Value(1), "UnknownKey"));
  EXPECT_TRUE(stream->propertyForKey("UnknownKey").isNull());
  // A data stream has no file offset, so the key reads back null there.
  EXPECT_TRUE(NSInputStream::inputStreamWithData(Data{1})
                  ->propertyForKey(NSStreamFileCurrentOffsetKey)
                  .isNull());
}

// Append mode keeps the old content and writes after it. Without append, the file is truncated at
// open (not at creation), and a missing file is created.
TEST(NSOutputStreamTest, FileStreamTruncatesOrAppends) {
  test::TempDir dir;
  const std::string path = dir.file("out");
  WriteFile(path, "old content");

  auto appending = NSOutputStream::outputStreamToFileAtPath(path, true);
  EXPECT_EQ(Write(*appending, "x"), -1) << "not open yet";
  appending->open();
  EXPECT_TRUE(appending->hasSpaceAvailable());
  EXPECT_EQ(Write(*appending, "+more"), 5);
  // 11 old bytes plus 5 new bytes put the offset at 16.
  EXPECT_EQ(appending->propertyForKey(NSStreamFileCurrentOffsetKey).uint64Value(), 16u);
  appending->close();
  EXPECT_EQ(appending->streamStatus(), NSStreamStatusClosed);
  // A closed stream reports no space and fails writes.
  EXPECT_FALSE(appending->hasSpaceAvailable());
  EXPECT_EQ(Write(*appending, "x"), -1);
  EXPECT_EQ(ReadFile(path), "old content+more");

  auto replacing = NSOutputStream::outputStreamToFileAtPath(path, false);
  replacing->open();
  EXPECT_EQ(ReadFile(path), "") << "emptied at open";
  EXPECT_EQ(Write(*replacing, "new"), 3);
  // An empty write returns 0, not an error.
  EXPECT_EQ(Write(*replacing, ""), 0);
  replacing->close();
  EXPECT_EQ(ReadFile(path), "new");

  auto created = NSOutputStream::outputStreamToFileAtPath(dir.file("fresh"), false);
  created->open();
  EXPECT_EQ(Write(*created, "made"), 4);
  created->close();
  EXPECT_EQ(ReadFile(dir.file("fresh")), "made");
}

// A failure in open and a failure in write both set the Error status and a POSIX-domain error.
TEST(NSOutputStreamTest, OpenAndWriteFailuresCarryThePosixError) {
  test::TempDir dir;
  auto noFolder = NSOutputStream::outputStreamToFileAtPath(dir.file("no/such/file"), false);
  noFolder->open();
  EXPECT_EQ(noFolder->streamStatus(), NSStreamStatusError);
  ASSERT_TRUE(noFolder->streamError());
  EXPECT_EQ(noFolder->streamError()->domain, NSPOSIXErrorDomain);
  EXPECT_EQ(noFolder->streamError()->code, ENOENT);
  EXPECT_EQ(Write(*noFolder, "x"), -1);

  // /dev/full opens but fails every write with ENOSPC; this part is skipped where the device
  // cannot be opened.
  if (std::ifstream("/dev/full").good()) {
    auto full = NSOutputStream::outputStreamToFileAtPath("/dev/full", true);
    full->open();
    ASSERT_EQ(full->streamStatus(), NSStreamStatusOpen);
    EXPECT_EQ(Write(*full, "x"), -1);
    EXPECT_EQ(full->streamStatus(), NSStreamStatusError);
    ASSERT_TRUE(full->streamError());
    EXPECT_EQ(full->streamError()->code, ENOSPC);
    EXPECT_FALSE(full->hasSpaceAvailable());
  }
}

// Bytes from several writes are concatenated and stay readable after close under the memory-stream
// data key; a memory stream has no file offset.
TEST(NSOutputStreamTest, MemoryStreamCollectsTheBytes) {
  auto stream = NSOutputStream::outputStreamToMemory();
  stream->open();
  EXPECT_EQ(Write(*stream, "ab"), 2);
  EXPECT_EQ(Write(*stream, "cd"), 2);
  stream->close();
  const Value written = stream->propertyForKey(NSStreamDataWrittenToMemoryStreamKey);
  ASSERT_TRUE(written.data());
  EXPECT_EQ(StringFromData(*written.data()), "abcd");
  EXPECT_TRUE(stream->propertyForKey(NSStreamFileCurrentOffsetKey).isNull());
}

}  // namespace
}  // namespace lumra
