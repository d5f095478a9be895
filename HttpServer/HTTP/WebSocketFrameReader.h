#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/Foundation/Data.h"

namespace lumra {

// What a client sends on a WebSocket, taken one socket read at a time: next() says what to read,
// didRead() takes the bytes that read produced and says what they complete. RFC 6455 frames are
// accepted only whole (FIN), masked, without reserved bits, as text or close, with lengths up to
// 16 bits; the older protocol's messages are 0x00, the text and 0xFF.
class WebSocketFrameReader {
 public:
  // A read to ask of the socket: exactly `length` bytes, or (length 0) up to and including
  // `terminator`, at most `maxLength` bytes. `tag` names the step.
  struct Read {
    std::size_t length = 0;
    std::uint8_t terminator = 0;
    std::size_t maxLength = 0;
    long tag = 0;
  };
  struct Result {
    enum Kind { kMore, kMessage, kClose, kFail };
    Kind kind = kMore;
    std::string message;  // kMessage: the text
    Data closePayload;    // kClose: the status to answer with (at most two bytes)
  };

  // Tags of the steps.
  static constexpr long kTagPrefix = 300;
  static constexpr long kTagMsgPlusSuffix = 301;
  static constexpr long kTagPayloadPrefix = 400;
  static constexpr long kTagPayloadLength16 = 401;
  static constexpr long kTagMaskingKey = 403;
  static constexpr long kTagPayload = 404;
  // Longest message of the older protocol that is read.
  static constexpr std::size_t kMaxMessage = 1 << 20;
  static constexpr std::uint8_t kOpText = 0x1;
  static constexpr std::uint8_t kOpClose = 0x8;

  explicit WebSocketFrameReader(bool isRFC6455);

  Read next() const;
  // `data` is what the read of next() produced; after kClose or kFail nothing more is read.
  Result didRead(const Data& data);

 private:
  Result payloadDone(Data payload);

  bool isRFC6455_;
  long step_;
  std::uint8_t opcode_ = 0;
  std::uint8_t maskingKey_[4] = {};
  std::uint64_t payloadLength_ = 0;
};

}  // namespace lumra
