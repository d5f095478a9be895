/*
 * Unit tests for the read packet's terminator search and for the pre-buffer it draws from, with no
 * socket involved. Each case writes bytes straight into the packet's buffer through writePosition
 * and sets bytesDone by hand. It then fills a pre-buffer through ensureCapacityForWrite,
 * writeBuffer and didWrite, in that order. The search results are then checked as byte counts to
 * take, a found flag, or an overflow count past the terminator.
 */
#include <gtest/gtest.h>

#include <string>

#include "HttpServer/HTTP/GCDAsyncReadPacket.h"

namespace lumra {
namespace {

Data Bytes(const std::string& text) { return Data(text.begin(), text.end()); }

// The terminator search over what the packet already holds plus the pre-buffer.
TEST(GCDAsyncReadPacketTest, TerminatorSearchStraddlesPacketAndPreBuffer) {
  struct Case {
    std::string name;
    std::string inPacket;
    std::string inPreBuffer;
    std::size_t maxLength;
    std::size_t expectedTake;
    bool expectedFound;
  };
  // Worked cases: with "abc" held and a maximum of 5, only 2 more bytes may come from the
  // pre-buffer. With "GET" and CR already held, taking the single LF completes the terminator.
  const Case cases[] = {
      {"terminator inside the pre-buffer", "", "ab\r\ncd", 0, 4, true},
      {"CR already in the packet", "GET\r", "\nrest", 0, 1, true},
      {"no terminator: take everything", "ab", "cdef", 0, 4, false},
      {"too little to hold a terminator", "", "\r", 0, 1, false},
      {"maximum limits the take", "abc", "defgh", 5, 2, false},
      {"terminator at the very start", "", "\r\n\r\n", 0, 2, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GCDAsyncReadPacket packet(nullptr, 0, c.maxLength, -1, 0, Bytes("\r\n"), 1);
    packet.ensureCapacityForAdditionalDataOfLength(c.inPacket.size());
    std::copy(c.inPacket.begin(), c.inPacket.end(), packet.writePosition());
    packet.bytesDone = c.inPacket.size();
    // Starts at capacity 4, so the longer inputs force the buffer to grow first.
    GCDAsyncSocketPreBuffer pre(4);
    pre.ensureCapacityForWrite(c.inPreBuffer.size());
    std::copy(c.inPreBuffer.begin(), c.inPreBuffer.end(), pre.writeBuffer());
    pre.didWrite(c.inPreBuffer.size());
    bool found = false;
    EXPECT_EQ(packet.readLengthForTermWithPreBuffer(pre, &found), c.expectedTake);
    EXPECT_EQ(found, c.expectedFound);
  }
}

TEST(GCDAsyncReadPacketTest, SearchAfterReadingIntoPacketReportsOverflow) {
  struct Case {
    std::string before;
    std::string added;
    long expected;
  };
  // Result 0 means the terminator ends exactly at the end of the data, a positive number counts
  // the bytes read past it, and -1 means no terminator was found.
  const Case cases[] = {
      {"", "line\r\n", 0}, {"", "line\r\nnext", 4}, {"line\r", "\nxy", 2},
      {"abc", "def", -1},  {"", "\r", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before + "|" + c.added);
    GCDAsyncReadPacket packet(nullptr, 0, 0, -1, 0, Bytes("\r\n"), 1);
    std::string all = c.before + c.added;
    packet.ensureCapacityForAdditionalDataOfLength(all.size());
    std::copy(all.begin(), all.end(), packet.writePosition());
    packet.bytesDone = c.before.size();
    EXPECT_EQ(packet.searchForTermAfterPreBuffering(c.added.size()), c.expected);
  }
}

TEST(GCDAsyncReadPacketTest, PreBufferGrowsByMissingBytesAndRewindsWhenEmpty) {
  GCDAsyncSocketPreBuffer pre(4096);
  pre.ensureCapacityForWrite(5000);
  EXPECT_EQ(pre.capacity(), 5000u);
  pre.didWrite(10);
  pre.didRead(4);
  EXPECT_EQ(pre.availableBytes(), 6u);
  pre.didRead(6);
  // Reading every byte rewinds the buffer, so all 5000 bytes are free again.
  EXPECT_EQ(pre.availableSpace(), 5000u);  // back at the start
  pre.ensureCapacityForWrite(100);
  EXPECT_EQ(pre.capacity(), 5000u);  // never shrinks, no needless growth
}

TEST(GCDAsyncReadPacketTest, CallerBufferIsHeldAndOffsetRespected) {
  auto buffer = std::make_shared<Data>(Bytes("head"));
  // The caller's 4-byte buffer is used at offset 4, so the packet does not own it, and growing for
  // 3 bytes extends the caller's own Data to 7.
  GCDAsyncReadPacket packet(buffer, 4, 0, -1, 3, std::nullopt, 1);
  EXPECT_FALSE(packet.bufferOwner);
  EXPECT_EQ(packet.originalBufferLength, 4u);
  packet.ensureCapacityForAdditionalDataOfLength(3);
  EXPECT_EQ(buffer->size(), 7u);
  bool preBuffer = true;
  // With 3 bytes wanted, the optimal read is exactly those 3, and the pre-buffer is not used.
  EXPECT_EQ(packet.optimalReadLengthWithDefault(100, &preBuffer), 3u);
  EXPECT_FALSE(preBuffer);
}

}  // namespace
}  // namespace lumra
