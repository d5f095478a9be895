#pragma once

// The app's one Base64 implementation (RFC 4648). GTMBase64, the Base64 category and LumraEncode
// are thin wrappers over it: one encoder for every alphabet and padding choice, and two decoders
// over the same tables: the strict one that refuses anything malformed, and the lenient one that
// skips whatever is not Base64.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/Foundation/Data.h"

namespace lumra::Base64Codec {

inline constexpr char kStandardAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
inline constexpr char kWebSafeAlphabet[] =
    "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
inline constexpr char kPad = '=';

// Maps a byte to its 6-bit value in one alphabet, every other byte to kInvalid.
using DecodeTable = std::array<std::uint8_t, 256>;
inline constexpr std::uint8_t kInvalid = 99;

constexpr DecodeTable MakeDecodeTable(const char (&alphabet)[65]) {
  DecodeTable table{};
  table.fill(kInvalid);
  for (std::uint8_t i = 0; i < 64; ++i) table[static_cast<unsigned char>(alphabet[i])] = i;
  return table;
}

inline constexpr DecodeTable kStandardDecodeTable = MakeDecodeTable(kStandardAlphabet);
inline constexpr DecodeTable kWebSafeDecodeTable = MakeDecodeTable(kWebSafeAlphabet);

// Characters that encoding srcLen bytes produces: (8 * srcLen + 5) / 6, rounded up to a multiple
// of 4 when padded.
std::size_t EncodedLength(std::size_t srcLen, bool padded);

// Encodes srcLen bytes with the 64-character alphabet into dest and returns the number of
// characters written (EncodedLength). Answers 0, writing nothing, for empty input, a missing
// source, destination or alphabet, or a destination shorter than EncodedLength. No terminating
// NUL is written.
std::size_t Encode(const std::uint8_t* src, std::size_t srcLen, char* dest, std::size_t destLen,
                   const char* alphabet, bool padded);

// Room that decoding srcLen characters may need: ((srcLen + 3) / 4) * 3 bytes.
std::size_t DecodedCapacity(std::size_t srcLen);

// The strict decoder. Reads src up to srcLen bytes or the first NUL; skips white space (bytes 9
// to 13, 32, 160 and 255); accepts "=" padding only where an encoder puts it, followed by
// nothing but white space; requires padding on an incomplete last group when requirePadding is
// set. Answers the number of bytes written to dest, or 0 when the text is malformed: a byte
// outside the table, misplaced or missing padding, a lone final character, set bits past the
// data's end (when dest has room for them), or more bytes than destLen.
std::size_t DecodeStrict(const char* src, std::size_t srcLen, std::uint8_t* dest,
                         std::size_t destLen, const DecodeTable& table, bool requirePadding);

// The lenient decoder of the standard alphabet: skips every byte that is not in it (padding,
// white space, anything else) and decodes the rest in groups of four; a final group of three
// characters gives two bytes, of two one byte, of one nothing. Text holding a byte that is not
// ASCII decodes as empty, as the platform's ASCII conversion before it fails for such text.
Data DecodeLenient(std::string_view text);

}  // namespace lumra::Base64Codec
