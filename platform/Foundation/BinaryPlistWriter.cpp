/*
 * Serializes a binary property list from two passes of the same add calls. In the counting pass
 * each call only tallies objects, their bytes and container references, so startWriting can size
 * the reference and offset widths and allocate the whole buffer at once. In the writing pass the
 * same calls, in the same order, write each object and its offset-table entry in place, and finish
 * appends the trailer. Numbers, dates, bools, UIDs and strings from addString or addKey are shared
 * through a hash table, so a repeated value becomes one object. The first object added is the top
 * object.
 */
#include "platform/Foundation/BinaryPlistWriter.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace lumra {

namespace {

constexpr char kWriterMagic[] = "bplist00";

// The narrowest of 1, 2, 3, ... 8 bytes that holds v (offsets and references).
unsigned byteWidth(std::uint64_t v) {
  // The width grows while bits remain above it: 70000 (0x11170) has bits above 16 but none above
  // 24, so it takes 3 bytes, and 0 takes 1.
  unsigned width = 1;
  while (width < 8 && (v >> (8 * width)) != 0) ++width;
  return width;
}

// Writes v in width bytes at p, most significant first.
void putBigEndian(std::uint64_t v, unsigned width, std::uint8_t* p) {
  // Fills from the last byte backwards, shifting v down 8 bits per step: 300 in width 2 gives 01
  // 2C, and bits beyond width bytes are dropped.
  for (unsigned i = width; i-- > 0; v >>= 8) p[i] = static_cast<std::uint8_t>(v & 0xFF);
}

// The narrowest of 1, 2, 4 or 8 bytes that holds a non-negative integer object's value.
unsigned integerWidth(std::uint64_t v) {
  // Only 1, 2, 4 and 8 occur because an integer marker stores log2 of its width.
  return v <= 0xFF ? 1 : v <= 0xFFFF ? 2 : v <= 0xFFFFFFFF ? 4 : 8;
}

// The marker of a non-negative integer object of that width.
std::uint8_t integerMarker(unsigned width) {
  // The low nibble is log2 of the width, so width 4 gives marker 0x12.
  return static_cast<std::uint8_t>(0x10 | (width == 1 ? 0 : width == 2 ? 1 : width == 4 ? 2 : 3));
}

// Writes a non-negative integer object at p; answers the end of what it wrote.
std::uint8_t* putCount(std::uint64_t v, std::uint8_t* p) {
  // Writes the out-of-line count that follows a 0xF marker, as the reader's count step expects.
  const unsigned width = integerWidth(v);
  *p++ = integerMarker(width);
  putBigEndian(v, width, p);
  return p + width;
}

// The bytes of a marker with its element count: the count in the marker below 15, else in an
// integer after it.
std::uint64_t markerSize(std::uint64_t count) { return count < 15 ? 1 : 2 + integerWidth(count); }

// Writes the marker at p; answers the end of what it wrote.
std::uint8_t* putMarker(std::uint8_t kind, std::uint64_t count, std::uint8_t* p) {
  // Counts 0 to 14 fit in the low nibble, and 15 is the escape, so a count of 15 becomes three
  // bytes (marker, 0x10, 0x0F), as markerSize reckons.
  if (count < 15) {
    *p = static_cast<std::uint8_t>((kind << 4) | count);
    return p + 1;
  }
  *p = static_cast<std::uint8_t>((kind << 4) | 0x0F);
  return putCount(count, p + 1);
}

// Decides between one byte per character and UTF-16 storage.
bool isASCII(std::string_view text) {
  for (char c : text) {
    if (static_cast<unsigned char>(c) >= 0x80) return false;
  }
  return true;
}

// Calls unit(u) for each UTF-16 unit of text, which is valid UTF-8.
template <class Unit>
void forEachUTF16Unit(std::string_view text, Unit unit) {
  // Takes the length and leading bits from the first byte of each sequence, with no further
  // checks, as text is required to be valid UTF-8.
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
    // Adds six bits from each continuation byte; the size bound stops a sequence cut short at the
    // end of text from reading past it.
    for (std::size_t k = 1; k < len && i + k < text.size(); ++k) {
      cp = (cp << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
    }
    i += len;
    // Splits a character above U+FFFF into a surrogate pair: U+1F600 gives 0xF600, so D83D and
    // then DE00.
    if (cp >= 0x10000) {
      cp -= 0x10000;
      unit(static_cast<std::uint16_t>(0xD800 | (cp >> 10)));
      unit(static_cast<std::uint16_t>(0xDC00 | (cp & 0x3FF)));
    } else {
      unit(static_cast<std::uint16_t>(cp));
    }
  }
}

// A string is stored as ASCII, else as UTF-16 big-endian: its byte count.
std::uint64_t textSize(std::string_view text) {
  // Non-ASCII text must count its UTF-16 units first, since the marker's size depends on them: "é"
  // is one unit, so 1 + 2 = 3 bytes.
  if (isASCII(text)) return markerSize(text.size()) + text.size();
  std::uint64_t units = 0;
  forEachUTF16Unit(text, [&units](std::uint16_t) { ++units; });
  return markerSize(units) + 2 * units;
}

// Spreads every input bit over the result, so both the low bits that index the table and the high
// 32 kept as a tag depend on the whole value.
std::uint64_t mix(std::uint64_t v) {
  v ^= v >> 30;
  v *= 0xbf58476d1ce4e5b9ULL;
  v ^= v >> 27;
  v *= 0x94d049bb133111ebULL;
  return v ^ (v >> 31);
}

}  // namespace

// A marker followed by width big-endian bytes, 1 + width in all.
BinaryPlistWriter::Small BinaryPlistWriter::makeSmall(std::uint8_t marker, std::uint64_t value,
                                                      unsigned width) {
  Small small{};
  small.bytes[0] = marker;
  putBigEndian(value, width, small.bytes + 1);
  small.size = static_cast<std::uint8_t>(1 + width);
  return small;
}

BinaryPlistWriter::Small BinaryPlistWriter::encodeUnsigned(std::uint64_t value) {
  // Values up to INT64_MAX take 1, 2, 4 or 8 bytes; larger ones take the 16-byte form, which the
  // reader marks as unsigned.
  if (value <= static_cast<std::uint64_t>(INT64_MAX)) {
    const unsigned width = integerWidth(value);
    return makeSmall(integerMarker(width), value, width);
  }
  // The format's unsigned integer: 16 bytes, the high half zero.
  Small small = makeSmall(0x14, 0, 8);
  // The low half goes after the marker and the zeroed high half, at bytes 9 to 16.
  putBigEndian(value, 8, small.bytes + 9);
  small.size = 17;
  return small;
}

BinaryPlistWriter::Small BinaryPlistWriter::encodeInteger(std::int64_t value) {
  if (value >= 0) return encodeUnsigned(static_cast<std::uint64_t>(value));
  // Negative values always take 8 bytes as their two's-complement pattern, so -1 is 0x13 followed
  // by eight FF bytes.
  return makeSmall(0x13, static_cast<std::uint64_t>(value), 8);
}

BinaryPlistWriter::Small BinaryPlistWriter::encodeReal(double value) {
  // A value a float holds exactly is stored in 4 bytes.
  if (!std::isnan(value) && (std::isinf(value) || std::fabs(value) <= FLT_MAX) &&
      static_cast<double>(static_cast<float>(value)) == value) {
    float f = static_cast<float>(value);
    std::uint32_t bits;
    std::memcpy(&bits, &f, sizeof bits);
    return makeSmall(0x22, bits, 4);
  }
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  return makeSmall(0x23, bits, 8);
}

BinaryPlistWriter::Small BinaryPlistWriter::encodeUID(std::uint64_t value) {
  // The marker keeps the width minus one in its low nibble, so 300 becomes 81 01 2C.
  const unsigned width = integerWidth(value);
  return makeSmall(static_cast<std::uint8_t>(0x80 | (width - 1)), value, width);
}

std::uint64_t BinaryPlistWriter::addInteger(std::int64_t value) {
  // Shared under the marker and the raw value, so the same number added twice is one object, while
  // the marker keeps it apart from another kind with the same bits.
  return addSmall(encodeInteger(value), static_cast<std::uint64_t>(value));
}

std::uint64_t BinaryPlistWriter::addUnsigned(std::uint64_t value) {
  return addSmall(encodeUnsigned(value), value);
}

std::uint64_t BinaryPlistWriter::addReal(double value) {
  std::uint64_t bits;
  std::memcpy(&bits, &value, sizeof bits);
  // Keyed by the double's bits, so 0.0 and -0.0 stay separate objects.
  return addSmall(encodeReal(value), bits);
}

std::uint64_t BinaryPlistWriter::addDate(double sinceReference) {
  std::uint64_t bits;
  std::memcpy(&bits, &sinceReference, sizeof bits);
  // A date is always an 8-byte double under marker 0x33, the only date form the reader takes.
  return addSmall(makeSmall(0x33, bits, 8), bits);
}

std::uint64_t BinaryPlistWriter::addBool(bool value) {
  Small small{};
  small.bytes[0] = value ? 0x09 : 0x08;
  small.size = 1;
  // The marker alone tells true from false, so every true shares one object and every false
  // another.
  return addSmall(small, 0);
}

std::uint64_t BinaryPlistWriter::addUID(std::uint64_t value) {
  // Values from kDenseUIDs up go through the hash table; smaller ones are looked up directly in
  // uidObjects_ by value.
  if (value >= kDenseUIDs) return addSmall(encodeUID(value), value);
  if (value >= uidObjects_.size()) {
    // Grows by doubling, at least to value + 1 and at most to kDenseUIDs: from empty, value 5
    // gives 6 slots, then value 6 gives 12.
    const std::size_t size =
        std::min<std::size_t>(kDenseUIDs, std::max<std::size_t>(value + 1, 2 * uidObjects_.size()));
    uidObjects_.resize(size, kEmpty);
  }
  std::uint32_t& known = uidObjects_[value];
  // In the counting pass a value seen before answers its object number at once.
  if (!writing_ && known != kEmpty) return known;
  // In the writing pass the bytes go out only when the object numbering reaches the number
  // recorded at the first sight; an unseen value means the passes differ.
  if (writing_ && known != objects_) {
    if (known == kEmpty) throw std::logic_error("BinaryPlistWriter: the runs differ");
    return known;
  }
  const Small small = encodeUID(value);
  const std::uint64_t number = objects_;
  // newObject yields nullptr in the counting pass, so there only the size is counted.
  if (std::uint8_t* at = newObject(small.size)) std::memcpy(at, small.bytes, small.size);
  known = static_cast<std::uint32_t>(number);
  return number;
}

std::uint64_t BinaryPlistWriter::addString(std::string_view text) {
  // A string and a key with the same text are kept as separate objects, since the kind takes part
  // in both hashing and equality.
  return addText(text, Kind::Scalar);
}

std::uint64_t BinaryPlistWriter::addKey(std::string_view text) { return addText(text, Kind::Key); }

std::uint64_t BinaryPlistWriter::addDistinctString(std::string_view text) {
  // Never shared: each call makes a new object.
  const std::uint64_t number = objects_;
  writeText(text);
  return number;
}

std::uint64_t BinaryPlistWriter::addData(const std::uint8_t* bytes, std::size_t size) {
  const std::uint64_t number = objects_;
  // Data is never shared: a 0x4 marker with its count, then the bytes.
  if (std::uint8_t* at = newObject(markerSize(size) + size)) {
    at = putMarker(0x4, size, at);
    if (size > 0) std::memcpy(at, bytes, size);
  }
  return number;
}

BinaryPlistWriter::Container BinaryPlistWriter::array(std::size_t count) {
  // refs stays nullptr in the counting pass, where setReference writes nothing.
  Container container{objects_, nullptr};
  newContainer(0xA, count, &container.refs);
  return container;
}

BinaryPlistWriter::Container BinaryPlistWriter::dictionary(std::size_t count) {
  Container container{objects_, nullptr};
  newContainer(0xD, count, &container.refs);
  return container;
}

void BinaryPlistWriter::setReference(const Container& container, std::size_t i,
                                     std::uint64_t object) {
  // For a dictionary, keys take slots 0 to count-1 and values count to 2·count-1, matching the
  // reader's key and value; the same calls must still be made in both passes.
  if (writing_) putBigEndian(object, refSize_, container.refs + i * refSize_);
}

std::uint64_t BinaryPlistWriter::newContainer(std::uint8_t kind, std::size_t count,
                                              std::uint8_t** refs) {
  // A dictionary holds two references per pair.
  const std::uint64_t references = kind == 0xD ? 2 * std::uint64_t{count} : count;
  const std::uint64_t number = objects_;
  // References are tallied apart from objectBytes_ because their width depends on the final object
  // count, known only in startWriting.
  if (!writing_) {
    references_ += references;
    newObject(markerSize(count));
    return number;
  }
  std::uint8_t* at = newObject(markerSize(count) + references * refSize_);
  *refs = putMarker(kind, count, at);
  return number;
}

std::uint8_t* BinaryPlistWriter::newObject(std::uint64_t size) {
  // The counting pass only numbers and sizes the object.
  if (!writing_) {
    // Object numbers are kept in 32 bits; no list that fits in memory comes near.
    if (objects_ >= kEmpty) throw std::length_error("BinaryPlistWriter: too many objects");
    ++objects_;
    objectBytes_ += size;
    return nullptr;
  }
  std::uint8_t* const base = out_.data();
  // More objects or bytes than the counting pass sized means the passes differ; the check comes
  // before any byte is written.
  if (objects_ >= totalObjects_ ||
      size > tableOffset_ - static_cast<std::uint64_t>(cursor_ - base)) {
    throw std::logic_error("BinaryPlistWriter: the runs differ");
  }
  // Records where this object starts in its offset-table entry.
  putBigEndian(static_cast<std::uint64_t>(cursor_ - base), offsetSize_,
               base + tableOffset_ + objects_ * offsetSize_);
  ++objects_;
  std::uint8_t* at = cursor_;
  cursor_ += size;
  return at;
}

void BinaryPlistWriter::writeText(std::string_view text) {
  // In the counting pass newObject yields nullptr, so only the size is counted.
  std::uint8_t* at = newObject(textSize(text));
  if (!at) return;
  if (isASCII(text)) {
    at = putMarker(0x5, text.size(), at);
    if (!text.empty()) std::memcpy(at, text.data(), text.size());
    return;
  }
  // The units are walked twice: once to size the marker, once to write them.
  std::uint64_t units = 0;
  forEachUTF16Unit(text, [&units](std::uint16_t) { ++units; });
  at = putMarker(0x6, units, at);
  forEachUTF16Unit(text, [&at](std::uint16_t u) {
    putBigEndian(u, 2, at);
    at += 2;
  });
}

std::uint64_t BinaryPlistWriter::addSmall(const Small& small, std::uint64_t value) {
  // Every small encoding starts with a nonzero marker, which separates it from text entries, whose
  // marker is 0.
  return addShared({{}, value, 0, small.bytes[0], Kind::Scalar}, &small);
}

std::uint64_t BinaryPlistWriter::addText(std::string_view text, Kind kind) {
  return addShared({text, 0, 0, 0, kind}, nullptr);
}

std::uint64_t BinaryPlistWriter::hashOf(const Shared& s) {
  // A scalar's marker goes into the top byte before mixing, so equal bits under different markers
  // rarely share a slot.
  if (s.marker != 0) return mix(s.value ^ (std::uint64_t{s.marker} << 56));
  return mix(std::hash<std::string_view>()(s.text) ^ static_cast<std::uint64_t>(s.kind));
}

bool BinaryPlistWriter::equal(const Shared& a, const Shared& b) {
  return a.kind == b.kind && a.marker == b.marker &&
         (a.marker != 0 ? a.value == b.value : a.text == b.text);
}

std::uint32_t* BinaryPlistWriter::findSlot(const Shared& key, std::uint64_t hash) {
  // The tag, the hash's high 32 bits, skips most full comparisons of strings.
  const auto tag = static_cast<std::uint32_t>(hash >> 32);
  const std::size_t mask = table_.size() - 1;
  // Linear probing over a power-of-two table that is never more than half full, so an empty slot
  // is always reached. An empty slot gets the tag at once and is returned for the caller to fill.
  for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
    Slot& slot = table_[i];
    if (slot.index == kEmpty) {
      slot.tag = tag;
      return &slot.index;
    }
    if (slot.tag == tag && equal(shared_[slot.index], key)) return &slot.index;
  }
}

std::uint64_t BinaryPlistWriter::addShared(const Shared& key, const Small* small) {
  // The table is made on first use at 1024 slots, a power of two as the mask requires.
  if (table_.empty()) table_.assign(1024, Slot{0, kEmpty});
  std::uint32_t* index = findSlot(key, hashOf(key));
  if (*index == kEmpty) {
    // Every value must already have been added in the counting pass.
    if (writing_) throw std::logic_error("BinaryPlistWriter: the runs differ");
    *index = static_cast<std::uint32_t>(shared_.size());
    Shared added = key;
    added.object = static_cast<std::uint32_t>(objects_);
    shared_.push_back(added);
    // grow rebuilds the table, so the slot pointer is not used after this point.
    if (2 * shared_.size() > table_.size()) grow();
    if (small) {
      newObject(small->size);
    } else {
      writeText(key.text);
    }
    return added.object;
  }
  const Shared& known = shared_[*index];
  // In the writing pass repeats answer the number; the bytes go out only when the numbering
  // reaches it, where the first add stood in the counting pass.
  if (!writing_ || known.object != objects_) return known.object;
  // The first of its kind in the writing run: its bytes go out now.
  if (small) {
    std::memcpy(newObject(small->size), small->bytes, small->size);
  } else {
    writeText(key.text);
  }
  return known.object;
}

void BinaryPlistWriter::grow() {
  // Rehashes into a table twice the size; the entries are already distinct, so no comparisons are
  // needed.
  table_.assign(table_.size() * 2, Slot{0, kEmpty});
  for (std::size_t i = 0; i < shared_.size(); ++i) {
    const std::uint64_t hash = hashOf(shared_[i]);
    const std::size_t mask = table_.size() - 1;
    std::size_t at = hash & mask;
    while (table_[at].index != kEmpty) at = (at + 1) & mask;
    table_[at] = {static_cast<std::uint32_t>(hash >> 32), static_cast<std::uint32_t>(i)};
  }
}

// May be called only once before finish; it turns the tallies into the layout.
void BinaryPlistWriter::startWriting() {
  if (writing_) throw std::logic_error("BinaryPlistWriter: already writing");
  totalObjects_ = objects_;
  // References name objects 0 to total-1, so 300 objects need 2-byte references.
  refSize_ = byteWidth(totalObjects_);
  // The table follows the 8-byte magic, the objects and their references; every offset lies below
  // it, so its width bounds them all.
  tableOffset_ = 8 + objectBytes_ + references_ * refSize_;
  offsetSize_ = byteWidth(tableOffset_);
  // The buffer is zeroed, so the trailer's unused bytes and the top object (0) need no writing.
  out_.assign(tableOffset_ + totalObjects_ * offsetSize_ + 32, 0);
  std::memcpy(out_.data(), kWriterMagic, 8);
  cursor_ = out_.data() + 8;
  // Numbering restarts so that the writing pass gives each object the same number it had in the
  // counting pass.
  objects_ = 0;
  writing_ = true;
}

Data BinaryPlistWriter::finish() {
  // Every counted object and byte must have been written, or the passes differ.
  if (!writing_ || objects_ != totalObjects_ ||
      static_cast<std::uint64_t>(cursor_ - out_.data()) != tableOffset_) {
    throw std::logic_error("BinaryPlistWriter: the runs differ");
  }
  // The trailer: six unused bytes (already zero), the widths, the count, the top object (0) and
  // where the offsets begin.
  std::uint8_t* trailer = out_.data() + tableOffset_ + totalObjects_ * offsetSize_ + 6;
  trailer[0] = static_cast<std::uint8_t>(offsetSize_);
  trailer[1] = static_cast<std::uint8_t>(refSize_);
  // From the end of the table, the count lands at trailer offset 8 and the table position at 24;
  // offset 16, the top object, stays zero.
  putBigEndian(totalObjects_, 8, trailer + 2);
  putBigEndian(tableOffset_, 8, trailer + 18);
  // The writer leaves writing mode, and out_ is handed to the caller.
  writing_ = false;
  return std::move(out_);
}

}  // namespace lumra
