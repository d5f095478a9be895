/*
 * Holds the state of one queued socket read and the arithmetic for it: how much to read, where
 * bytes land, and where a terminator ends. The socket fills the buffer at startOffset + bytesDone,
 * asks these methods how much to take from the pre-buffer or the descriptor, and grows the buffer
 * through ensureCapacityForAdditionalDataOfLength before each copy. Terminator searches look back
 * up to termLength-1 bytes into what the packet already holds, so a terminator split across reads
 * is still found.
 */
#include "HttpServer/HTTP/GCDAsyncReadPacket.h"

#include <algorithm>
#include <cstring>

namespace lumra {

GCDAsyncReadPacket::GCDAsyncReadPacket(std::shared_ptr<Data> buf, std::size_t offset,
                                       std::size_t maxLen, double time, std::size_t length,
                                       std::optional<Data> terminator, long readTag)
    : buffer(std::move(buf)),
      startOffset(offset),
      maxLength(maxLen),
      timeout(time),
      readLength(length),
      term(std::move(terminator)),
      bufferOwner(buffer == nullptr),
      originalBufferLength(buffer ? buffer->size() : 0),
      tag(readTag) {
  // With no caller buffer the packet starts a fresh one at offset 0. For a length read it is
  // already full size; for other reads it is empty and grows as bytes come.
  if (!buffer) {
    buffer = std::make_shared<Data>(readLength);
    startOffset = 0;
  }
}

void GCDAsyncReadPacket::ensureCapacityForAdditionalDataOfLength(std::size_t length) {
  std::size_t space = buffer->size() - startOffset - bytesDone;
  // Grows only by the shortfall. For example, size 100, startOffset 10 and bytesDone 80 leave 10
  // bytes, so a request for 25 resizes to 115.
  if (length > space) buffer->resize(buffer->size() + (length - space));
}

std::size_t GCDAsyncReadPacket::optimalReadLengthWithDefault(std::size_t bytesAvailable,
                                                             bool* shouldPreBuffer) {
  std::size_t result = bytesAvailable;
  if (readLength > 0) {
    // Caps the read to what the length or maximum still allows; with neither set, all available
    // bytes are asked for.
    result = std::min(result, readLength - bytesDone);
  } else if (maxLength > 0) {
    result = std::min(result, maxLength - bytesDone);
  }
  bool preBuffer = false;
  if (term) {
    // Read straight into the packet only when it already has the room; otherwise the bytes go
    // to the pre-buffer and only those up to the terminator are copied over.
    std::size_t space = buffer->size() - startOffset - bytesDone;
    preBuffer = space < result;
  }
  if (shouldPreBuffer) *shouldPreBuffer = preBuffer;
  return result;
}

std::size_t GCDAsyncReadPacket::readLengthForNonTermWithHint(std::size_t bytesAvailable) const {
  if (readLength > 0) return std::min(bytesAvailable, readLength - bytesDone);
  if (maxLength > 0) return std::min(bytesAvailable, maxLength - bytesDone);
  return bytesAvailable;
}

std::size_t GCDAsyncReadPacket::readLengthForTermWithPreBuffer(
    const GCDAsyncSocketPreBuffer& preBuffer, bool* found) const {
  const std::size_t termLength = term->size();
  std::size_t available = preBuffer.availableBytes();
  *found = false;
  // When the total is too short to hold a terminator, the whole pre-buffer is taken and no search
  // is made.
  if (bytesDone + available < termLength) return available;
  if (maxLength > 0) available = std::min(available, maxLength - bytesDone);

  // Candidate starts run from up to termLength-1 bytes before the end of what the packet holds
  // through the pre-buffer, so a terminator that straddles both is found.
  const std::size_t tail = std::min(bytesDone, termLength - 1);
  const std::uint8_t* packetTail = buffer->data() + startOffset + bytesDone - tail;
  const std::uint8_t* pre = preBuffer.readBuffer();
  if (tail + available < termLength) return available;
  // Example: terminator "\r\n", a packet holding "abc\r" and a pre-buffer of "\nxyz" give tail 1
  // and 4 candidate starts. Start 0 matches across both, returning 0+2-1 = 1 byte to take.
  const std::size_t loops = tail + available - termLength + 1;
  for (std::size_t start = 0; start < loops; ++start) {
    bool match = true;
    for (std::size_t k = 0; k < termLength && match; ++k) {
      std::size_t position = start + k;
      std::uint8_t byte = position < tail ? packetTail[position] : pre[position - tail];
      match = byte == (*term)[k];
    }
    if (match) {
      *found = true;
      return start + termLength - tail;
    }
  }
  return available;
}

long GCDAsyncReadPacket::searchForTermAfterPreBuffering(std::size_t bytes) const {
  const std::size_t termLength = term->size();
  const std::uint8_t* base = buffer->data() + startOffset;
  const std::size_t total = bytesDone + bytes;
  // Starts up to termLength-1 bytes before the new bytes, so a terminator that begins in earlier
  // data is found; starts before that were already searched.
  std::size_t start = bytesDone >= termLength ? bytesDone - termLength + 1 : 0;
  for (; start + termLength <= total; ++start) {
    if (std::memcmp(base + start, term->data(), termLength) == 0) {
      // Example: "ab\r" already held, 3 new bytes "\nxy" and terminator "\r\n". The search starts
      // at 2, matches, and returns 6-4 = 2 trailing bytes.
      return static_cast<long>(total - (start + termLength));
    }
  }
  return -1;
}

}  // namespace lumra
