/*
 * Drives the reader's state machine: step_ holds the tag of the read now expected, next() turns it
 * into a read request, and didRead() checks the bytes against that request, parses them and moves
 * step_ on. RFC 6455 frames go prefix, optional 16-bit length, masking key, then payload. The
 * older protocol alternates a one-byte prefix with a read up to 0xFF. A finished payload goes
 * through payloadDone, which returns the reader to the next frame's prefix.
 */
#include "HttpServer/HTTP/WebSocketFrameReader.h"

#include <algorithm>

namespace lumra {

// The RFC 6455 reader starts at the two-byte frame prefix, the older one at its one-byte prefix.
WebSocketFrameReader::WebSocketFrameReader(bool isRFC6455)
    : isRFC6455_(isRFC6455), step_(isRFC6455 ? kTagPayloadPrefix : kTagPrefix) {}

WebSocketFrameReader::Read WebSocketFrameReader::next() const {
  switch (step_) {
    case kTagPrefix:
      return Read{1, 0, 0, step_};
    case kTagMsgPlusSuffix:
      return Read{0, 0xFF, kMaxMessage, step_};
    case kTagPayloadPrefix:
    case kTagPayloadLength16:
      return Read{2, 0, 0, step_};
    case kTagMaskingKey:
      return Read{4, 0, 0, step_};
    default:
      // Reached for kTagPayload, whose length is never zero, because an empty frame skips this
      // step; a zero length would mean a terminator read.
      return Read{static_cast<std::size_t>(payloadLength_), 0, 0, step_};
  }
}

WebSocketFrameReader::Result WebSocketFrameReader::didRead(const Data& data) {
  Result fail;
  fail.kind = Result::kFail;
  Read expected = next();
  // The socket hands over exactly what was asked; anything else is a caller's mistake.
  if (expected.length > 0 ? data.size() != expected.length
                          : data.empty() || data.back() != expected.terminator) {
    return fail;
  }
  switch (step_) {
    case kTagPrefix:
      // A prefix byte of 0x80 or more is refused; any other is followed by a read up to 0xFF.
      if (data[0] >= 0x80) return fail;
      step_ = kTagMsgPlusSuffix;
      return {};
    case kTagMsgPlusSuffix: {
      Result result;
      result.kind = Result::kMessage;
      // Drops the terminator: data "hi" then 0xFF gives message "hi".
      result.message.assign(data.begin(), data.end() - 1);
      step_ = kTagPrefix;
      return result;
    }
    case kTagPayloadPrefix: {
      bool fin = data[0] & 0x80;
      bool reserved = data[0] & 0x70;
      opcode_ = data[0] & 0x0F;
      bool masked = data[1] & 0x80;
      std::uint8_t length = data[1] & 0x7F;
      // Fragments, reserved bits, other opcodes, 64-bit lengths and unmasked client frames end
      // the connection.
      if (!fin || reserved || !masked || (opcode_ != kOpText && opcode_ != kOpClose) ||
          length == 127) {
        return fail;
      }
      if (length == 126) {
        step_ = kTagPayloadLength16;
      } else {
        payloadLength_ = length;
        step_ = kTagMaskingKey;
      }
      return {};
    }
    case kTagPayloadLength16:
      // Big-endian: bytes 0x01 0x00 give 256.
      payloadLength_ = (static_cast<std::uint64_t>(data[0]) << 8) | data[1];
      step_ = kTagMaskingKey;
      return {};
    case kTagMaskingKey:
      std::copy(data.begin(), data.end(), maskingKey_);
      if (payloadLength_ == 0) return payloadDone({});
      step_ = kTagPayload;
      return {};
    case kTagPayload: {
      Data payload = data;
      // Unmasks: payload byte i is XORed with key byte i mod 4, so byte 5 uses key byte 1.
      for (std::size_t i = 0; i < payload.size(); ++i) payload[i] ^= maskingKey_[i % 4];
      return payloadDone(std::move(payload));
    }
    default:
      return fail;
  }
}

WebSocketFrameReader::Result WebSocketFrameReader::payloadDone(Data payload) {
  Result result;
  step_ = kTagPayloadPrefix;
  if (opcode_ == kOpClose) {
    // The answer repeats the status, when there is one.
    result.kind = Result::kClose;
    // Keeps the two-byte status and drops any reason text; an empty close payload stays empty.
    payload.resize(std::min<std::size_t>(payload.size(), 2));
    result.closePayload = std::move(payload);
  } else {
    result.kind = Result::kMessage;
    result.message.assign(payload.begin(), payload.end());
  }
  return result;
}

}  // namespace lumra
