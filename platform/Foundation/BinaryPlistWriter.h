#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

#include "platform/Foundation/Data.h"

namespace lumra {

// Writes a binary property list ("bplist00") object by object, in the layout the property-list
// library writes, byte for byte: objects are numbered in the order they are added (a container
// before its children, a dictionary's key before its value), equal scalars other than data are
// stored once, and integers, reals, UIDs, offsets and references take the narrowest width the
// library uses for them.
//
// The list is made by two runs of the same calls. The first measures: it numbers the objects and
// counts their bytes. startWriting() then sizes the output once, and the second run writes every
// object straight into it, so that nothing of the list is held twice. Texts are not copied:
// every text given to the writer must stay valid and unchanged until finish().
//
// A container is numbered with its size (array() or dictionary()); its children are added after
// it, and setReference() gives it their numbers. Object 0 is the top object.
class BinaryPlistWriter {
 public:
  // A numbered container; refs is where its references go in the output (writing run only).
  struct Container {
    std::uint64_t object;
    std::uint8_t* refs;
  };

  BinaryPlistWriter() = default;
  BinaryPlistWriter(const BinaryPlistWriter&) = delete;
  BinaryPlistWriter& operator=(const BinaryPlistWriter&) = delete;

  // Scalars; each answers the object's number.
  std::uint64_t addInteger(std::int64_t value);
  std::uint64_t addUnsigned(std::uint64_t value);
  std::uint64_t addReal(double value);
  std::uint64_t addBool(bool value);
  std::uint64_t addUID(std::uint64_t value);
  // A date, in seconds since 2001.
  std::uint64_t addDate(double sinceReference);
  // Text must be valid UTF-8 (the caller checks); a dictionary key is never shared with a string
  // value of the same text.
  std::uint64_t addString(std::string_view text);
  std::uint64_t addKey(std::string_view text);
  // addString for a text that the caller knows equals no other string of the list, added before
  // or after: stored without looking for an equal one.
  std::uint64_t addDistinctString(std::string_view text);
  std::uint64_t addData(const std::uint8_t* bytes, std::size_t size);

  // An array of count references, and a dictionary of count pairs whose keys are references 0
  // to count - 1 and whose values are references count to 2 * count - 1.
  Container array(std::size_t count);
  Container dictionary(std::size_t count);
  // Sets reference i of container to object. Every reference must be set in the writing run.
  void setReference(const Container& container, std::size_t i, std::uint64_t object);

  // Ends the measuring run and starts the writing one, which must repeat its calls exactly.
  void startWriting();
  // The bytes of the list once the writing run is done.
  Data finish();

 private:
  enum class Kind : std::uint8_t { Scalar, Key };
  // A scalar stored once: a text, or a number by the first byte of its encoding and the value it
  // encodes (which together tell its bytes apart from any other's).
  struct Shared {
    std::string_view text;
    std::uint64_t value;
    std::uint32_t object;
    std::uint8_t marker;  // 0 for a text
    Kind kind;
  };
  // One slot of the table of shared scalars: a slice of the hash beside the scalar's place in
  // shared_, so a probe mostly settles without looking at the scalar.
  struct Slot {
    std::uint32_t tag;
    std::uint32_t index;
  };
  // The encoding of a number, UID or boolean.
  struct Small {
    std::uint8_t bytes[17];
    std::uint8_t size;
  };
  static constexpr std::uint32_t kEmpty = ~std::uint32_t{0};
  // UIDs below this are shared through uidObjects_, the rest through the table.
  static constexpr std::uint64_t kDenseUIDs = std::uint64_t{1} << 22;

  static Small makeSmall(std::uint8_t marker, std::uint64_t value, unsigned width);
  static Small encodeInteger(std::int64_t value);
  static Small encodeUnsigned(std::uint64_t value);
  static Small encodeReal(double value);
  static Small encodeUID(std::uint64_t value);

  // The number of a scalar: the one it shares with an equal scalar added before, else a new one
  // (and, when writing, its bytes at the cursor).
  std::uint64_t addShared(const Shared& key, const Small* small);
  std::uint64_t addSmall(const Small& small, std::uint64_t value);
  std::uint64_t addText(std::string_view text, Kind kind);
  // A new object of size bytes; when writing, its offset is recorded and the cursor answered.
  std::uint8_t* newObject(std::uint64_t size);
  void writeText(std::string_view text);
  std::uint64_t newContainer(std::uint8_t kind, std::size_t count, std::uint8_t** refs);
  static std::uint64_t hashOf(const Shared& s);
  static bool equal(const Shared& a, const Shared& b);
  std::uint32_t* findSlot(const Shared& key, std::uint64_t hash);
  void grow();

  bool writing_ = false;
  std::uint64_t objects_ = 0;  // numbered so far in this run
  // Measured: the bytes of the objects but the containers' references, and those references.
  std::uint64_t objectBytes_ = 0;
  std::uint64_t references_ = 0;
  // Known once writing.
  std::uint64_t totalObjects_ = 0;
  std::uint64_t tableOffset_ = 0;
  unsigned refSize_ = 0;
  unsigned offsetSize_ = 0;
  Data out_;
  std::uint8_t* cursor_ = nullptr;

  std::vector<Shared> shared_;
  std::vector<Slot> table_;  // open addressing over shared_
  // The object of each small UID, by value: the keyed archiver refers to every object of its
  // list this way, and a direct look-up spares the hashing. (A UID's bytes never equal another
  // kind's, so sharing them apart from the table numbers the objects alike.)
  std::vector<std::uint32_t> uidObjects_;
};

}  // namespace lumra
