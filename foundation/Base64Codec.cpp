/*
 * Holds the one encoder and the two decoders. Encode and DecodeStrict write into caller buffers
 * sized by EncodedLength and DecodedCapacity, and answer 0 for anything they refuse; DecodeLenient
 * builds its own Data. The strict decoder steps a state through each group of four characters,
 * then checks padding and leftover bits after the loop. The lenient one only gathers six bits per
 * recognised character.
 */
#include "foundation/Base64Codec.h"

namespace lumra::Base64Codec {

namespace {

constexpr std::array<bool, 256> MakeWhiteSpaceTable() {
  std::array<bool, 256> table{};
  for (unsigned char c : {9, 10, 11, 12, 13, 32, 160, 255}) table[c] = true;
  return table;
}

// Fixed, so that decoding does not depend on the locale.
constexpr std::array<bool, 256> kWhiteSpace = MakeWhiteSpaceTable();

bool IsWhiteSpace(char c) { return kWhiteSpace[static_cast<unsigned char>(c)]; }

}  // namespace

// Example: 5 bytes make one full group of 4 characters and a tail of 2, which adds 4 characters
// when padded (8 in all) or 3 when not (7).
std::size_t EncodedLength(std::size_t srcLen, bool padded) {
  std::size_t groups = srcLen / 3;
  std::size_t tail = srcLen % 3;
  std::size_t length = groups * 4;
  if (tail != 0) length += padded ? 4 : tail + 1;
  return length;
}

std::size_t Encode(const std::uint8_t* src, std::size_t srcLen, char* dest, std::size_t destLen,
                   const char* alphabet, bool padded) {
  if (!src || !dest || !alphabet || srcLen == 0) return 0;
  const std::size_t length = EncodedLength(srcLen, padded);
  if (destLen < length) return 0;
  char* out = dest;
  std::size_t i = 0;
  for (; i + 3 <= srcLen; i += 3) {
    std::uint32_t group = (src[i] << 16) | (src[i + 1] << 8) | src[i + 2];
    *out++ = alphabet[(group >> 18) & 0x3f];
    *out++ = alphabet[(group >> 12) & 0x3f];
    *out++ = alphabet[(group >> 6) & 0x3f];
    *out++ = alphabet[group & 0x3f];
  }
  // A 1-byte tail gives two characters and a 2-byte tail three, each with its unused low bits set
  // to zero.
  const std::size_t tail = srcLen - i;
  if (tail == 1) {
    *out++ = alphabet[src[i] >> 2];
    *out++ = alphabet[(src[i] & 0x03) << 4];
    if (padded) {
      *out++ = kPad;
      *out++ = kPad;
    }
  } else if (tail == 2) {
    *out++ = alphabet[src[i] >> 2];
    *out++ = alphabet[((src[i] & 0x03) << 4) | (src[i + 1] >> 4)];
    *out++ = alphabet[(src[i + 1] & 0x0f) << 2];
    if (padded) *out++ = kPad;
  }
  return static_cast<std::size_t>(out - dest);
}

// Each started group of four counts as 3 bytes: 5 characters reserve 6.
std::size_t DecodedCapacity(std::size_t srcLen) { return ((srcLen + 3) / 4) * 3; }

std::size_t DecodeStrict(const char* src, std::size_t srcLen, std::uint8_t* dest,
                         std::size_t destLen, const DecodeTable& table, bool requirePadding) {
  if (!src || !dest || srcLen == 0) return 0;
  // state is the position inside a group of four characters; partial holds the bits of the
  // byte that the next character completes.
  int state = 0;
  std::uint8_t partial = 0;
  std::size_t written = 0;
  std::size_t i = 0;
  bool padding = false;
  for (; i < srcLen && src[i] != '\0'; ++i) {
    const char c = src[i];
    if (IsWhiteSpace(c)) continue;
    // Only the first pad is consumed here; the checks after the loop decide whether it sits where
    // an encoder would put it.
    if (c == kPad) {
      padding = true;
      ++i;
      break;
    }
    const std::uint8_t v = table[static_cast<unsigned char>(c)];
    if (v >= 64) return 0;
    // The first character of a group only fills partial; the second, third and fourth each
    // complete one byte, so a full group writes 3.
    if (state == 0) {
      partial = static_cast<std::uint8_t>(v << 2);
      state = 1;
      continue;
    }
    if (written >= destLen) return 0;
    if (state == 1) {
      dest[written++] = partial | (v >> 4);
      partial = static_cast<std::uint8_t>((v & 0x0f) << 4);
      state = 2;
    } else if (state == 2) {
      dest[written++] = partial | (v >> 2);
      partial = static_cast<std::uint8_t>((v & 0x03) << 6);
      state = 3;
    } else {
      dest[written++] = partial | v;
      partial = 0;
      state = 0;
    }
  }

  if (padding) {
    // A pad can only follow two or three characters of a group.
    if (state == 0 || state == 1) return 0;
    // Example: two characters and then a pad leave state 2. A second pad must follow, perhaps
    // after white space, and only white space may come after it. Three characters need one pad.
    if (i == srcLen) {
      if (state == 2) return 0;  // one "=" where two are due
    } else {
      if (state == 2) {
        while (i < srcLen && src[i] != '\0' && IsWhiteSpace(src[i])) ++i;
        if (i == srcLen || src[i] != kPad) return 0;
        ++i;
      }
      for (; i < srcLen && src[i] != '\0'; ++i) {
        if (!IsWhiteSpace(src[i])) return 0;
      }
    }
  } else if (requirePadding ? state != 0 : state == 1) {
    return 0;
  }

  // Set bits past the data's end mean the text was not made by an encoder.
  if (written < destLen && partial != 0) return 0;
  return written;
}

// Non-ASCII text is refused before any decoding.
Data DecodeLenient(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return {};
  }
  Data out;
  out.reserve(text.size() / 4 * 3 + 2);
  std::uint32_t bits = 0;
  int count = 0;
  for (char c : text) {
    const std::uint8_t v = kStandardDecodeTable[static_cast<unsigned char>(c)];
    if (v >= 64) continue;
    bits = (bits << 6) | v;
    if (++count == 4) {
      out.push_back(static_cast<std::uint8_t>(bits >> 16));
      out.push_back(static_cast<std::uint8_t>(bits >> 8));
      out.push_back(static_cast<std::uint8_t>(bits));
      bits = 0;
      count = 0;
    }
  }
  // Three leftover characters hold 18 bits, giving bytes at shifts 10 and 2 with the last 2 bits
  // dropped; two hold 12 bits and give one byte.
  if (count == 3) {
    out.push_back(static_cast<std::uint8_t>(bits >> 10));
    out.push_back(static_cast<std::uint8_t>(bits >> 2));
  } else if (count == 2) {
    out.push_back(static_cast<std::uint8_t>(bits >> 4));
  }
  return out;
}

}  // namespace lumra::Base64Codec
