/*
 * Wraps JSONDecoder in one-call entry points for bytes and for text. Each call builds a fresh
 * decoder with the given options and parses once, so nothing is cached from one call to the next.
 * The text forms check the text with IsValidUTF8 first and copy it through utf8Bytes only when
 * that check fails. The mutable text forms run the same path as the immutable ones, while the data
 * forms reach the decoder's own mutable entry point.
 */
#include "core/YaxoMurmo/JSONKitDeserializing.h"

#include <string_view>

#include "platform/Foundation/NSString.h"

namespace lumra {

namespace NSData_JSONKitDeserializing {

std::optional<Value> objectFromJSONData(const Data& data) {
  // The short forms pass no error slot, so a failure shows only as nullopt.
  return objectFromJSONDataWithParseOptions(data, JSONDecoder::ParseStrict);
}

std::optional<Value> objectFromJSONDataWithParseOptions(const Data& data,
                                                        JKParseOptionFlags options, Error* error) {
  // The decoder is a temporary that ends with this statement; only the returned Value is kept.
  return JSONDecoder(options).objectWithData(data, error);
}

std::optional<Value> mutableObjectFromJSONData(const Data& data) {
  return mutableObjectFromJSONDataWithParseOptions(data, JSONDecoder::ParseStrict);
}

std::optional<Value> mutableObjectFromJSONDataWithParseOptions(const Data& data,
                                                               JKParseOptionFlags options,
                                                               Error* error) {
  return JSONDecoder(options).mutableObjectWithData(data, error);
}

}  // namespace NSData_JSONKitDeserializing

namespace NSString_JSONKitDeserializing {

namespace {

// The text's UTF-8 with "?" for every byte that is not part of a well-formed sequence.
std::string utf8Bytes(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    if (DecodeUTF8(text, i)) {
      // On success the consumed bytes, from start up to the new i, are copied unchanged.
      out.append(text, start, i - start);
    } else {
      // Each rejected position yields exactly one "?", and the scan moves on by one byte.
      out += '?';
      ++i;
    }
  }
  return out;
}

std::optional<Value> parse(const std::string& text, JKParseOptionFlags options, Error* error) {
  JSONDecoder decoder(options);
  // Well-formed text goes straight to the decoder; only other text pays for the copy made by
  // utf8Bytes.
  if (IsValidUTF8(text)) return decoder.objectWithUTF8String(text, error);
  return decoder.objectWithUTF8String(utf8Bytes(text), error);
}

}  // namespace

std::optional<Value> objectFromJSONString(const std::string& text) {
  return parse(text, JSONDecoder::ParseStrict, nullptr);
}

std::optional<Value> objectFromJSONStringWithParseOptions(const std::string& text,
                                                          JKParseOptionFlags options,
                                                          Error* error) {
  return parse(text, options, error);
}

std::optional<Value> mutableObjectFromJSONString(const std::string& text) {
  // This is the same call as objectFromJSONString, since one Value serves both the immutable and
  // the mutable use.
  return parse(text, JSONDecoder::ParseStrict, nullptr);
}

std::optional<Value> mutableObjectFromJSONStringWithParseOptions(const std::string& text,
                                                                 JKParseOptionFlags options,
                                                                 Error* error) {
  return parse(text, options, error);
}

}  // namespace NSString_JSONKitDeserializing

}  // namespace lumra
