#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>

#include "HttpServer/HTTP/GCDAsyncSocketPreBuffer.h"
#include "platform/Foundation/Data.h"

namespace lumra {

// One queued read: a length read (readLength > 0), a terminator read (term set, maxLength
// counting the terminator), or a read of whatever is available (bounded by maxLength when set).
class GCDAsyncReadPacket {
 public:
  // A null buffer makes the packet own a new one of readLength zero bytes.
  GCDAsyncReadPacket(std::shared_ptr<Data> buffer, std::size_t startOffset, std::size_t maxLength,
                     double timeout, std::size_t readLength, std::optional<Data> term, long tag);

  // Lengthens the buffer so that `length` more bytes fit after what was read.
  void ensureCapacityForAdditionalDataOfLength(std::size_t length);
  // How many bytes a read from the descriptor may ask for, given `bytesAvailable`; sets
  // shouldPreBuffer for a terminator read whose packet lacks the room.
  std::size_t optimalReadLengthWithDefault(std::size_t bytesAvailable, bool* shouldPreBuffer);
  // Bytes to take for a length or available read, given `bytesAvailable`.
  std::size_t readLengthForNonTermWithHint(std::size_t bytesAvailable) const;
  // Terminator reads: bytes to take from the pre-buffer (up to and including the terminator
  // when found, which sets *found).
  std::size_t readLengthForTermWithPreBuffer(const GCDAsyncSocketPreBuffer& preBuffer,
                                             bool* found) const;
  // Terminator reads after `bytes` new bytes landed in the packet: how many bytes follow the
  // first terminator (0: it ends at the last byte), or -1 when none was found.
  long searchForTermAfterPreBuffering(std::size_t bytes) const;

  std::uint8_t* writePosition() { return buffer->data() + startOffset + bytesDone; }

  std::shared_ptr<Data> buffer;
  std::size_t startOffset;
  std::size_t bytesDone = 0;
  std::size_t maxLength;
  double timeout;
  std::size_t readLength;
  std::optional<Data> term;
  bool bufferOwner;
  std::size_t originalBufferLength;
  long tag;
};

}  // namespace lumra
