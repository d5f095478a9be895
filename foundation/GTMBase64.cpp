/*
 * Wraps the Base64Codec core routines with owning buffers: each public encoder or decoder picks an
 * alphabet and a padding rule, then calls one of two buffer helpers, which size a Data from the
 * codec's length function, run the core routine and shrink the result to the written count. A
 * written count of 0 becomes nil, so empty input and malformed text both answer nil. The string
 * forms convert the encoded bytes afterwards, and the string decoders reject non-ASCII text before
 * any decoding.
 */
#include "foundation/GTMBase64.h"

namespace lumra {

namespace {

// A nil encoding stays nil rather than becoming an empty string.
std::optional<std::string> AsString(std::optional<Data> data) {
  if (!data) return std::nullopt;
  return StringFromData(*data);
}

// The platform converts the text to ASCII first; text that does not convert decodes to nil.
bool IsAscii(std::string_view text) {
  // Any byte at or above 0x80 fails; for example "Zm9v" passes, while text holding "é" fails
  // before decoding starts.
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

}  // namespace

std::optional<Data> GTMBase64::encodeData(const Data& data) {
  return encodeBytes(data.data(), data.size());
}

std::optional<Data> GTMBase64::encodeBytes(const void* bytes, std::size_t length) {
  return baseEncodeLengthCharsetPadded(bytes, length, Base64Codec::kStandardAlphabet, true);
}

std::optional<std::string> GTMBase64::stringByEncodingData(const Data& data) {
  return AsString(encodeData(data));
}

std::optional<std::string> GTMBase64::stringByEncodingBytes(const void* bytes, std::size_t length) {
  return AsString(encodeBytes(bytes, length));
}

std::optional<Data> GTMBase64::decodeData(const Data& data) {
  return decodeBytes(data.data(), data.size());
}

// The standard decoders pass requirePadding true, so unpadded text fails here while the web-safe
// decoders accept it.
std::optional<Data> GTMBase64::decodeBytes(const void* bytes, std::size_t length) {
  return baseDecodeLengthCharsetRequirePadding(bytes, length, Base64Codec::kStandardDecodeTable,
                                               true);
}

std::optional<Data> GTMBase64::decodeString(std::string_view string) {
  if (!IsAscii(string)) return std::nullopt;
  return decodeBytes(string.data(), string.size());
}

std::optional<Data> GTMBase64::webSafeEncodeData(const Data& data, bool padded) {
  return webSafeEncodeBytes(data.data(), data.size(), padded);
}

std::optional<Data> GTMBase64::webSafeEncodeBytes(const void* bytes, std::size_t length,
                                                  bool padded) {
  // padded is passed through as given, unlike the standard encoder, which always pads.
  return baseEncodeLengthCharsetPadded(bytes, length, Base64Codec::kWebSafeAlphabet, padded);
}

std::optional<std::string> GTMBase64::stringByWebSafeEncodingData(const Data& data, bool padded) {
  return AsString(webSafeEncodeData(data, padded));
}

std::optional<std::string> GTMBase64::stringByWebSafeEncodingBytes(const void* bytes,
                                                                   std::size_t length,
                                                                   bool padded) {
  return AsString(webSafeEncodeBytes(bytes, length, padded));
}

std::optional<Data> GTMBase64::webSafeDecodeData(const Data& data) {
  return webSafeDecodeBytes(data.data(), data.size());
}

std::optional<Data> GTMBase64::webSafeDecodeBytes(const void* bytes, std::size_t length) {
  return baseDecodeLengthCharsetRequirePadding(bytes, length, Base64Codec::kWebSafeDecodeTable,
                                               false);
}

std::optional<Data> GTMBase64::webSafeDecodeString(std::string_view string) {
  if (!IsAscii(string)) return std::nullopt;
  return webSafeDecodeBytes(string.data(), string.size());
}

std::optional<Data> GTMBase64::baseEncodeLengthCharsetPadded(const void* bytes, std::size_t length,
                                                             const char* charset, bool padded) {
  // EncodedLength sizes the buffer before encoding; the result is trimmed to the count Encode
  // reports.
  Data out(Base64Codec::EncodedLength(length, padded));
  std::size_t written =
      Base64Codec::Encode(static_cast<const std::uint8_t*>(bytes), length,
                          reinterpret_cast<char*>(out.data()), out.size(), charset, padded);
  if (written == 0) return std::nullopt;
  out.resize(written);
  return out;
}

std::optional<Data> GTMBase64::baseDecodeLengthCharsetRequirePadding(
    const void* bytes, std::size_t length, const Base64Codec::DecodeTable& charset,
    bool requirePadding) {
  // The buffer is sized by DecodedCapacity before the real length is known; it is trimmed to the
  // count DecodeStrict reports, and a count of 0 is nil.
  Data out(Base64Codec::DecodedCapacity(length));
  std::size_t written = Base64Codec::DecodeStrict(static_cast<const char*>(bytes), length,
                                                  out.data(), out.size(), charset, requirePadding);
  if (written == 0) return std::nullopt;
  out.resize(written);
  return out;
}

// Works on caller-owned buffers with no allocation and reports the codec's count, 0 on failure,
// unchanged.
std::size_t GTMBase64::baseEncodeSrcLenDestBytesDestLenCharsetPadded(
    const char* srcBytes, std::size_t srcLen, char* destBytes, std::size_t destLen,
    const char* charset, bool padded) {
  return Base64Codec::Encode(reinterpret_cast<const std::uint8_t*>(srcBytes), srcLen, destBytes,
                             destLen, charset, padded);
}

// The decoding counterpart; only the destination pointer is recast.
std::size_t GTMBase64::baseDecodeSrcLenDestBytesDestLenCharsetRequirePadding(
    const char* srcBytes, std::size_t srcLen, char* destBytes, std::size_t destLen,
    const Base64Codec::DecodeTable& charset, bool requirePadding) {
  return Base64Codec::DecodeStrict(srcBytes, srcLen, reinterpret_cast<std::uint8_t*>(destBytes),
                                   destLen, charset, requirePadding);
}

}  // namespace lumra
