/*
 * Reads a binary property list lazily. open checks the magic bytes and the 32-byte trailer, takes
 * from it the offset and reference widths, the object count, the top object and the offset-table
 * position, and rejects a table that would run into the trailer. object then decodes one object by
 * number through that table, bounding every length by the start of the table. text and textEquals
 * turn a string object's bytes into UTF-8 or compare them with UTF-8.
 */
#include "platform/Foundation/BinaryPlistReader.h"

#include <cstring>

#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

constexpr char kMagic[] = "bplist00";
// The trailer ends the file: six unused bytes, the offset and reference widths, then three 8-byte
// big-endian fields.
constexpr std::size_t kTrailerSize = 32;

// Folds width bytes most significant first, so 01 2C with width 2 gives 300; open keeps widths
// within 1 to 8, so the value always fits in 64 bits.
std::uint64_t readBigEndian(const std::uint8_t* p, unsigned width) {
  std::uint64_t v = 0;
  for (unsigned i = 0; i < width; ++i) v = (v << 8) | p[i];
  return v;
}

}  // namespace

bool BinaryPlistReader::hasBinaryHeader(const Data& bytes) {
  return bytes.size() >= 8 && std::memcmp(bytes.data(), kMagic, 8) == 0;
}

std::optional<BinaryPlistReader> BinaryPlistReader::open(const std::uint8_t* bytes,
                                                         std::size_t size, std::string* why) {
  // Each failure stores its reason in why, when one is given, and yields nothing.
  auto fail = [why](const char* text) -> std::optional<BinaryPlistReader> {
    if (why) *why = text;
    return std::nullopt;
  };
  // The 8-byte magic plus a whole trailer, 40 bytes at least, must be present before any trailer
  // field is read.
  if (size < 8 + kTrailerSize || std::memcmp(bytes, kMagic, 8) != 0) return fail("truncated");
  const std::uint8_t* trailer = bytes + size - kTrailerSize;
  BinaryPlistReader reader;
  reader.bytes_ = bytes;
  reader.offsetSize_ = trailer[6];
  reader.refSize_ = trailer[7];
  reader.count_ = readBigEndian(trailer + 8, 8);
  reader.top_ = readBigEndian(trailer + 16, 8);
  reader.tableOffset_ = readBigEndian(trailer + 24, 8);
  // readBigEndian folds at most 8 bytes into 64 bits, and a width of 0 would make every offset and
  // reference read as zero.
  auto isWidth = [](unsigned w) { return w >= 1 && w <= 8; };
  if (!isWidth(reader.offsetSize_) || !isWidth(reader.refSize_)) return fail("bad trailer");
  // The top object must be one of the count objects, and an empty list has no top.
  if (reader.count_ == 0 || reader.top_ >= reader.count_) return fail("bad top object");
  const std::uint64_t end = size - kTrailerSize;
  // The table must start after the magic and at least one object byte (offset 9), and its count
  // entries must fit before the trailer. Dividing instead of multiplying keeps a huge count from
  // wrapping. Example: 100 bytes give end 68, so a table at 60 with 2-byte offsets holds at most 4
  // entries.
  if (reader.tableOffset_ < 9 || reader.tableOffset_ > end ||
      reader.count_ > (end - reader.tableOffset_) / reader.offsetSize_) {
    return fail("bad offset table");
  }
  return reader;
}

std::uint64_t BinaryPlistReader::readRef(const std::uint8_t* p) const {
  return readBigEndian(p, refSize_);
}

// Reads the reference at payload plus i references; object proved that count references (twice
// count for a dictionary) lie before the table.
std::uint64_t BinaryPlistReader::element(const Object& container, std::uint64_t i) const {
  return readRef(container.payload + i * refSize_);
}

std::optional<BinaryPlistReader::Object> BinaryPlistReader::object(std::uint64_t ref) const {
  // open proved that the table entry of any ref below count lies inside the data.
  if (ref >= count_) return std::nullopt;
  const std::uint64_t offset =
      readBigEndian(bytes_ + tableOffset_ + ref * offsetSize_, offsetSize_);
  // The marker must lie between the magic and the table, so pos never passes tableOffset_ and the
  // subtraction in fits cannot wrap.
  if (offset < 8 || offset >= tableOffset_) return std::nullopt;
  const std::uint8_t marker = bytes_[offset];
  const unsigned kind = marker >> 4, low = marker & 0x0F;
  std::uint64_t pos = offset + 1;
  // Whether n more bytes lie before the offset table, written as a subtraction so that a large n
  // cannot overflow.
  auto fits = [&](std::uint64_t n) { return n <= tableOffset_ - pos; };
  // An element count: in the marker, or in an integer object after it.
  auto count = [&](std::uint64_t* length) {
    // A low nibble of 15 is the escape: the length follows as an integer object of 1, 2, 4 or 8
    // bytes. Example: 5F 11 01 2C is an ASCII string of 300 bytes.
    if (low != 0x0F) {
      *length = low;
      return true;
    }
    if (!fits(1)) return false;
    const std::uint8_t m = bytes_[pos];
    if ((m >> 4) != 0x1 || (m & 0x0F) > 3) return false;
    const unsigned width = 1u << (m & 0x0F);
    ++pos;
    if (!fits(width)) return false;
    *length = readBigEndian(bytes_ + pos, width);
    pos += width;
    return true;
  };

  Object object{};
  switch (kind) {
    case 0x0:
      // Only 0x08 (false) and 0x09 (true) are read; any other kind-0 marker yields nothing.
      if (marker != 0x08 && marker != 0x09) return std::nullopt;
      object.type = Type::Bool;
      object.boolValue = marker == 0x09;
      return object;
    case 0x1: {
      // The low nibble is log2 of the width: 1, 2, 4, 8 or 16 bytes.
      if (low > 4 || !fits(1u << low)) return std::nullopt;
      object.type = Type::Integer;
      if (low == 4) {
        // 16 bytes carry an unsigned 64-bit value; wider magnitudes do not fit.
        if (readBigEndian(bytes_ + pos, 8) != 0) return std::nullopt;
        object.isUnsigned = true;
        object.integer = readBigEndian(bytes_ + pos + 8, 8);
      } else {
        // An 8-byte value keeps its bit pattern, which is how the writer stores a negative number.
        object.integer = readBigEndian(bytes_ + pos, 1u << low);
      }
      return object;
    }
    case 0x2:
    case 0x3: {
      // A real takes 4 or 8 bytes; a date must carry the 8-byte marker 0x33.
      if (kind == 0x3 ? marker != 0x33 : (low != 2 && low != 3)) return std::nullopt;
      if (!fits(1u << low)) return std::nullopt;
      object.type = kind == 0x3 ? Type::Date : Type::Real;
      if (low == 2) {
        auto bits = static_cast<std::uint32_t>(readBigEndian(bytes_ + pos, 4));
        float f;
        std::memcpy(&f, &bits, sizeof f);
        // A 4-byte real is widened to double, which is exact.
        object.real = f;
      } else {
        std::uint64_t bits = readBigEndian(bytes_ + pos, 8);
        std::memcpy(&object.real, &bits, sizeof object.real);
      }
      return object;
    }
    case 0x4:
    case 0x5:
    case 0x6: {
      std::uint64_t length = 0;
      if (!count(&length)) return std::nullopt;
      // UTF-16 text counts 2-byte units, not bytes.
      const std::uint64_t unit = kind == 0x6 ? 2 : 1;
      // Divides the remaining bytes rather than multiplying the length, so a huge length cannot
      // wrap past the check.
      if (length > (tableOffset_ - pos) / unit) return std::nullopt;
      object.type = kind == 0x4 ? Type::Data : Type::String;
      object.utf16 = kind == 0x6;
      object.payload = bytes_ + pos;
      object.count = length;
      return object;
    }
    case 0x8:
      // A UID takes low+1 bytes, 1 to 8.
      if (low > 7 || !fits(low + 1)) return std::nullopt;
      object.type = Type::UID;
      object.integer = readBigEndian(bytes_ + pos, low + 1);
      return object;
    case 0xA:
    case 0xD: {
      std::uint64_t length = 0;
      if (!count(&length)) return std::nullopt;
      const std::uint64_t per = kind == 0xD ? 2 : 1;
      // A dictionary holds all its keys, then all its values, two references per pair; dividing
      // twice keeps the check free of overflow.
      if (length > (tableOffset_ - pos) / refSize_ / per) return std::nullopt;
      object.type = kind == 0xD ? Type::Dictionary : Type::Array;
      object.payload = bytes_ + pos;
      object.count = length;
      return object;
    }
    default:
      // Any other kind yields nothing.
      return std::nullopt;
  }
}

std::optional<std::string> BinaryPlistReader::text(const Object& string) {
  if (string.type != Type::String) return std::nullopt;
  if (!string.utf16) {
    const std::string_view bytes(reinterpret_cast<const char*>(string.payload), string.count);
    // The bytes are taken as UTF-8, and a NUL or anything IsValidUTF8 refuses yields nothing.
    if (bytes.find('\0') != std::string_view::npos || !IsValidUTF8(bytes)) return std::nullopt;
    return std::string(bytes);
  }
  std::string out;
  // count is a lower bound on the UTF-8 size, since each unit makes at least one byte.
  out.reserve(string.count);
  const std::uint8_t* p = string.payload;
  for (std::uint64_t i = 0; i < string.count; ++i) {
    std::uint32_t unit = (p[2 * i] << 8) | p[2 * i + 1];
    if (unit == 0) return std::nullopt;
    // A high surrogate must be followed by a low one and is joined with it: D83D DE00 gives
    // 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (unit >= 0xD800 && unit <= 0xDBFF) {
      if (i + 1 == string.count) return std::nullopt;
      std::uint32_t low = (p[2 * i + 2] << 8) | p[2 * i + 3];
      if (low < 0xDC00 || low > 0xDFFF) return std::nullopt;
      unit = 0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00);
      ++i;
    } else if (unit >= 0xDC00 && unit <= 0xDFFF) {
      return std::nullopt;
    }
    AppendUTF8(out, unit);
  }
  return out;
}

bool BinaryPlistReader::textEquals(const Object& string, std::string_view utf8) {
  if (string.type != Type::String) return false;
  if (!string.utf16) {
    // Non-UTF-16 text is compared byte for byte, so the lengths must agree; the empty test keeps
    // memcmp from being handed the data pointer of an empty view.
    return string.count == utf8.size() &&
           (utf8.empty() || std::memcmp(string.payload, utf8.data(), utf8.size()) == 0);
  }
  // A UTF-16 unit takes one to three bytes of UTF-8 (a pair of them four).
  if (utf8.size() < string.count || utf8.size() > 3 * string.count) return false;
  // unit counts the UTF-16 units matched so far; next refuses once all are used, so a longer utf8
  // never reads past the object.
  std::uint64_t unit = 0;
  auto next = [&](char16_t expected) {
    if (unit == string.count) return false;
    const std::uint8_t* p = string.payload + 2 * unit++;
    return ((p[0] << 8) | p[1]) == expected;
  };
  for (std::size_t i = 0; i < utf8.size();) {
    std::optional<char32_t> c = DecodeUTF8(utf8, i);
    if (!c) return false;
    // A character above U+FFFF must match a surrogate pair: U+1F600 expects D83D, then DE00.
    if (*c >= 0x10000) {
      const char32_t v = *c - 0x10000;
      if (!next(static_cast<char16_t>(0xD800 | (v >> 10))) ||
          !next(static_cast<char16_t>(0xDC00 | (v & 0x3FF)))) {
        return false;
      }
    } else if (!next(static_cast<char16_t>(*c))) {
      return false;
    }
  }
  // Every unit must be matched, so an object longer than utf8 is unequal.
  return unit == string.count;
}

}  // namespace lumra
