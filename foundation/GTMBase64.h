#pragma once

// A strict Base64 codec with the standard and the web-safe ("-" and "_") alphabets, padded or
// not. Encoders answer the text as bytes or as a string; decoders answer the bytes. Every
// operation answers nil where its core routine produces nothing: empty input encodes to nil, and
// malformed text (see Base64Codec::DecodeStrict) decodes to nil.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "foundation/Base64Codec.h"
#include "platform/Foundation/Data.h"

namespace lumra {

class GTMBase64 {
 public:
  GTMBase64() = delete;

  // Standard alphabet, padding written by the encoders and required by the decoders.
  static std::optional<Data> encodeData(const Data& data);
  static std::optional<Data> encodeBytes(const void* bytes, std::size_t length);
  static std::optional<std::string> stringByEncodingData(const Data& data);
  static std::optional<std::string> stringByEncodingBytes(const void* bytes, std::size_t length);
  static std::optional<Data> decodeData(const Data& data);
  static std::optional<Data> decodeBytes(const void* bytes, std::size_t length);
  // Text holding a byte that is not ASCII is nil.
  static std::optional<Data> decodeString(std::string_view string);

  // Web-safe alphabet; the encoders pad when asked, the decoders accept text with or without
  // padding.
  static std::optional<Data> webSafeEncodeData(const Data& data, bool padded);
  static std::optional<Data> webSafeEncodeBytes(const void* bytes, std::size_t length, bool padded);
  static std::optional<std::string> stringByWebSafeEncodingData(const Data& data, bool padded);
  static std::optional<std::string> stringByWebSafeEncodingBytes(const void* bytes,
                                                                 std::size_t length, bool padded);
  static std::optional<Data> webSafeDecodeData(const Data& data);
  static std::optional<Data> webSafeDecodeBytes(const void* bytes, std::size_t length);
  // Text holding a byte that is not ASCII is nil.
  static std::optional<Data> webSafeDecodeString(std::string_view string);

  // With a given 64-character alphabet (charset) or decoding table.
  static std::optional<Data> baseEncodeLengthCharsetPadded(const void* bytes, std::size_t length,
                                                           const char* charset, bool padded);
  static std::optional<Data> baseDecodeLengthCharsetRequirePadding(
      const void* bytes, std::size_t length, const Base64Codec::DecodeTable& charset,
      bool requirePadding);

  // The core routines: the number of characters or bytes written to destBytes, 0 on failure
  // (see Base64Codec::Encode and Base64Codec::DecodeStrict).
  static std::size_t baseEncodeSrcLenDestBytesDestLenCharsetPadded(
      const char* srcBytes, std::size_t srcLen, char* destBytes, std::size_t destLen,
      const char* charset, bool padded);
  static std::size_t baseDecodeSrcLenDestBytesDestLenCharsetRequirePadding(
      const char* srcBytes, std::size_t srcLen, char* destBytes, std::size_t destLen,
      const Base64Codec::DecodeTable& charset, bool requirePadding);
};

}  // namespace lumra
