#include "platform/Foundation/BinaryPlistWriter.h"

#include <cfloat>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace lumra {

namespace {

constexpr char kWriterMagic[] = "bplist00";

// The narrowest of 1, 2, 3, ... 8 bytes that holds v (offsets and references).
unsigned byteWidth(std::uint64_t v) {
  unsigned width = 1;
  while (width < 8 && (v >> (8 * width)) != 0) ++width;
  return width;
}

void appendBigEndian(std::uint64_t v, unsigned width, std::string& out) {
  for (unsigned i = width; i-- > 0;) out += static_cast<char>((v >> (8 * i)) & 0xFF);
}

// Writes v in width bytes at p, most significant first.
void putBigEndian(std::uint64_t v, unsigned width, std::uint8_t* p) {
  for (unsigned i = width; i-- > 0; v >>= 8) p[i] = static_cast<std::uint8_t>(v & 0xFF);
}

// A non-negative integer object: 1, 2, 4 or 8 bytes.
void appendCount(std::uint64_t v, std::string& out) {
  if (v <= 0xFF) {
    out += '\x10';
    appendBigEndian(v, 1, out);
  } else if (v <= 0xFFFF) {
    out += '\x11';
    appendBigEndian(v, 2, out);
  } else if (v <= 0xFFFFFFFF) {
    out += '\x12';
    appendBigEndian(v, 4, out);
  } else {
    out += '\x13';
    appendBigEndian(v, 8, out);
  }
}

// A marker with its element count: in the marker below 15, else in an integer after it.
void appendMarker(std::uint8_t kind, std::uint64_t count, std::string& out) {
  if (count < 15) {
    out += static_cast<char>((kind << 4) | count);
  } else {
    out += static_cast<char>((kind << 4) | 0x0F);
    appendCount(count, out);
  }
}

// The bytes of appendMarker's output for count.
std::uint64_t markerSize(std::uint64_t count) {
  if (count < 15) return 1;
  return count <= 0xFF ? 3 : count <= 0xFFFF ? 4 : count <= 0xFFFFFFFF ? 6 : 10;
}

// appendMarker into place; answers the end of what it wrote.
std::uint8_t* putMarker(std::uint8_t kind, std::uint64_t count, std::uint8_t* p) {
  if (count < 15) {
    *p = static_cast<std::uint8_t>((kind << 4) | count);
    return p + 1;
  }
  std::string bytes;
  appendMarker(kind, count, bytes);
  std::memcpy(p, bytes.data(), bytes.size());
  return p + bytes.size();
}

}  // namespace

BinaryPlistWriter::BinaryPlistWriter(std::size_t expectedObjects) {
  // About half of the objects are shared scalars; the table stays at most half full.
  std::size_t slots = 1024;
  while (slots < expectedObjects) slots *= 2;
  table_.assign(slots, Slot{0, kEmpty});
  objects_.reserve(expectedObjects);
  refs_.reserve(2 * expectedObjects);
  scalars_.reserve(8 * expectedObjects);
}

void BinaryPlistWriter::encodeInteger(std::int64_t value, std::string& out) {
  if (value < 0) {
    out += '\x13';
    appendBigEndian(static_cast<std::uint64_t>(value), 8, out);
  } else {
    appendCount(static_cast<std::uint64_t>(value), out);
  }
}

void BinaryPlistWriter::encodeUnsigned(std::uint64_t value, std::string& out) {
  if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
    appendCount(value, out);
    return;
  }
  // The format's unsigned integer: 16 bytes, the high half zero.
  out += '\x14';
  out.append(8, '\0');
  appendBigEndian(value, 8, out);
}

void BinaryPlistWriter::encodeReal(double value, std::string& out) {
  // A value a float holds exactly is stored in 4 bytes.
  if (!std::isnan(value) && (std::isinf(value) || std::fabs(value) <= FLT_MAX) &&
      static_cast<double>(static_cast<float>(value)) == value) {
    float f = static_cast<float>(value);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    out += '\x22';
    appendBigEndian(bits, 4, out);
    return;
  }
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  out += '\x23';
  appendBigEndian(bits, 8, out);
}

void BinaryPlistWriter::encodeBool(bool value, std::string& out) { out += value ? '\x09' : '\x08'; }

void BinaryPlistWriter::encodeString(std::string_view text, std::string& out) {
  bool ascii = true;
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  if (ascii) {
    appendMarker(0x5, text.size(), out);
    out.append(text);
    return;
  }
  // UTF-16 big-endian; the text is valid UTF-8.
  std::vector<std::uint16_t> units;
  units.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    auto c = static_cast<unsigned char>(text[i]);
    std::uint32_t cp;
    std::size_t len;
    if (c < 0x80) {
      cp = c;
      len = 1;
    } else if ((c & 0xE0) == 0xC0) {
      cp = c & 0x1F;
      len = 2;
    } else if ((c & 0xF0) == 0xE0) {
      cp = c & 0x0F;
      len = 3;
    } else {
      cp = c & 0x07;
      len = 4;
    }
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += len;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      units.push_back(static_cast<std::uint16_t>(0xD800 | (cp >> 10)));
      units.push_back(static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      units.push_back(static_cast<std::uint16_t>(cp));
    }
  }
  appendMarker(0x6, units.size(), out);
  for (std::uint16_t u : units) appendBigEndian(u, 2, out);
}

std::uint64_t BinaryPlistWriter::addInteger(std::int64_t value) {
  std::size_t start = scalars_.size();
  encodeInteger(value, scalars_);
  return intern(start, Kind::Scalar);
}

std::uint64_t BinaryPlistWriter::addUnsigned(std::uint64_t value) {
  std::size_t start = scalars_.size();
  encodeUnsigned(value, scalars_);
  return intern(start, Kind::Scalar);
}

std::uint64_t BinaryPlistWriter::addReal(double value) {
  std::size_t start = scalars_.size();
  encodeReal(value, scalars_);
  return intern(start, Kind::Scalar);
}

std::uint64_t BinaryPlistWriter::addBool(bool value) {
  std::size_t start = scalars_.size();
  encodeBool(value, scalars_);
  return intern(start, Kind::Scalar);
}

std::uint64_t BinaryPlistWriter::addUID(std::uint64_t value) {
  std::uint32_t* known = nullptr;
  if (value < kDenseUIDs) {
    if (value >= uidObjects_.size()) {
      const std::size_t size =
          std::min<std::size_t>(kDenseUIDs, std::max<std::size_t>(value + 1, 2 * uidObjects_.size()));
      uidObjects_.resize(size, kEmpty);
    }
    known = &uidObjects_[value];
    if (*known != kEmpty) return *known;
  }
  std::size_t start = scalars_.size();
  if (value <= 0xFF) {
    scalars_ += '\x80';
    appendBigEndian(value, 1, scalars_);
  } else if (value <= 0xFFFF) {
    scalars_ += '\x81';
    appendBigEndian(value, 2, scalars_);
  } else if (value <= 0xFFFFFFFF) {
    scalars_ += '\x83';
    appendBigEndian(value, 4, scalars_);
  } else {
    scalars_ += '\x87';
    appendBigEndian(value, 8, scalars_);
  }
  if (!known) return intern(start, Kind::Scalar);
  *known = static_cast<std::uint32_t>(appendObject(Kind::Scalar, start, scalars_.size() - start));
  return *known;
}

std::uint64_t BinaryPlistWriter::addString(std::string_view text) {
  std::size_t start = scalars_.size();
  encodeString(text, scalars_);
  return intern(start, Kind::Scalar);
}

std::uint64_t BinaryPlistWriter::addDistinctString(std::string_view text) {
  std::size_t start = scalars_.size();
  encodeString(text, scalars_);
  return appendObject(Kind::Scalar, start, scalars_.size() - start);
}

std::uint64_t BinaryPlistWriter::addKey(std::string_view text) {
  std::size_t start = scalars_.size();
  encodeString(text, scalars_);
  return intern(start, Kind::Key);
}

std::uint64_t BinaryPlistWriter::addData(const std::uint8_t* bytes, std::size_t size) {
  std::size_t start = scalars_.size();
  appendMarker(0x4, size, scalars_);
  scalars_.append(reinterpret_cast<const char*>(bytes), size);
  return appendObject(Kind::Data, start, scalars_.size() - start);
}

std::uint64_t BinaryPlistWriter::reserve() { return appendObject(Kind::Reserved, 0, 0); }

std::uint64_t BinaryPlistWriter::appendObject(Kind kind, std::uint64_t offset, std::uint64_t size) {
  // Object numbers are kept in 32 bits; no list that fits in memory comes near.
  if (objects_.size() >= kEmpty) throw std::length_error("BinaryPlistWriter: too many objects");
  objects_.push_back({kind, offset, size});
  return objects_.size() - 1;
}

void BinaryPlistWriter::setArray(std::uint64_t object, const std::uint64_t* refs,
                                 std::size_t count) {
  objects_.at(object) = {Kind::Array, refs_.size(), count};
  refs_.insert(refs_.end(), refs, refs + count);
}

void BinaryPlistWriter::setDictionary(std::uint64_t object, const std::uint64_t* keys,
                                      const std::uint64_t* values, std::size_t count) {
  objects_.at(object) = {Kind::Dictionary, refs_.size(), count};
  refs_.insert(refs_.end(), keys, keys + count);
  refs_.insert(refs_.end(), values, values + count);
}

std::uint64_t BinaryPlistWriter::intern(std::size_t start, Kind kind) {
  std::string_view bytes(scalars_.data() + start, scalars_.size() - start);
  const std::uint64_t hash =
      std::hash<std::string_view>()(bytes) ^ (static_cast<std::uint64_t>(kind) << 32);
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  std::size_t mask = table_.size() - 1;
  for (std::size_t i = tag & mask;; i = (i + 1) & mask) {
    const Slot& slot = table_[i];
    if (slot.object == kEmpty) break;
    if (slot.tag != tag) continue;
    const Object& other = objects_[slot.object];
    if (other.kind == kind && std::string_view(scalars_.data() + other.offset, other.size) == bytes) {
      scalars_.resize(start);
      return slot.object;
    }
  }
  const std::uint64_t number = appendObject(kind, start, bytes.size());
  if (2 * (used_ + 1) > table_.size()) grow();
  mask = table_.size() - 1;
  std::size_t i = tag & mask;
  while (table_[i].object != kEmpty) i = (i + 1) & mask;
  table_[i] = {tag, static_cast<std::uint32_t>(number)};
  ++used_;
  return number;
}

void BinaryPlistWriter::grow() {
  std::vector<Slot> old(table_.size() * 2, Slot{0, kEmpty});
  old.swap(table_);
  std::size_t mask = table_.size() - 1;
  for (const Slot& slot : old) {
    if (slot.object == kEmpty) continue;
    std::size_t i = slot.tag & mask;
    while (table_[i].object != kEmpty) i = (i + 1) & mask;
    table_[i] = slot;
  }
}

Data BinaryPlistWriter::finish() const {
  const std::uint64_t count = objects_.size();
  const unsigned refSize = byteWidth(count);
  // The size of every object first, so that the list is written in place, once.
  std::uint64_t tableOffset = 8;
  for (const Object& object : objects_) {
    switch (object.kind) {
      case Kind::Scalar:
      case Kind::Key:
      case Kind::Data:
        tableOffset += object.size;
        break;
      case Kind::Array:
      case Kind::Dictionary: {
        const std::uint64_t refCount = object.kind == Kind::Dictionary ? 2 * object.size : object.size;
        tableOffset += markerSize(object.size) + refCount * refSize;
        break;
      }
      case Kind::Reserved:
        throw std::logic_error("BinaryPlistWriter: a reserved container was never set");
    }
  }
  const unsigned offsetSize = byteWidth(tableOffset);
  Data out(tableOffset + count * offsetSize + 32);
  std::uint8_t* const base = out.data();
  std::memcpy(base, kWriterMagic, 8);
  std::uint8_t* p = base + 8;
  std::uint8_t* offsets = base + tableOffset;
  for (const Object& object : objects_) {
    putBigEndian(static_cast<std::uint64_t>(p - base), offsetSize, offsets);
    offsets += offsetSize;
    if (object.kind == Kind::Array || object.kind == Kind::Dictionary) {
      const bool dictionary = object.kind == Kind::Dictionary;
      p = putMarker(dictionary ? 0xD : 0xA, object.size, p);
      const std::uint64_t* ref = refs_.data() + object.offset;
      const std::uint64_t* end = ref + (dictionary ? 2 * object.size : object.size);
      for (; ref != end; ++ref) {
        putBigEndian(*ref, refSize, p);
        p += refSize;
      }
    } else if (object.size > 0) {
      std::memcpy(p, scalars_.data() + object.offset, object.size);
      p += object.size;
    }
  }
  // The trailer: six unused bytes (already zero), the widths, the count, the top object (0) and
  // where the offsets begin.
  std::uint8_t* trailer = offsets + 6;
  trailer[0] = static_cast<std::uint8_t>(offsetSize);
  trailer[1] = static_cast<std::uint8_t>(refSize);
  putBigEndian(count, 8, trailer + 2);
  putBigEndian(tableOffset, 8, trailer + 18);
  return out;
}

}  // namespace lumra
