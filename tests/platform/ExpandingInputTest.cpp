// Small inputs that build far more than their size (the seeds of the property-list and keyed
// archive fuzz targets, written by fuzz/make_expanding_inputs.py): each is refused, or read, with
// what the reader allocates bounded by the size of the input.
#include <gtest/gtest.h>

#include <atomic>
#include <cstddef>
#include <fstream>
#include <iterator>
#include <string>

#include "platform/Foundation/NSKeyedUnarchiver.h"
#include "platform/Foundation/NSPropertyListSerialization.h"

#if defined(__SANITIZE_ADDRESS__)
#define LUMRA_COUNTS_ALLOCATIONS 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define LUMRA_COUNTS_ALLOCATIONS 1
#endif
#endif

#ifdef LUMRA_COUNTS_ALLOCATIONS
// The sanitizer runtime's hook on every allocation (its header does not ship with every compiler).
extern "C" int __sanitizer_install_malloc_and_free_hooks(void (*malloc_hook)(const volatile void*,
                                                                             std::size_t),
                                                         void (*free_hook)(const volatile void*));
#endif

namespace lumra {
namespace {

// Bytes allocated by every thread since the process started (under AddressSanitizer only).
std::atomic<std::size_t> allocatedBytes{0};

#ifdef LUMRA_COUNTS_ALLOCATIONS
void countAllocation(const volatile void*, std::size_t size) {
  allocatedBytes.fetch_add(size, std::memory_order_relaxed);
}
void ignoreFree(const volatile void*) {}

bool countAllocations() {
  static const bool installed =
      __sanitizer_install_malloc_and_free_hooks(countAllocation, ignoreFree) != 0;
  return installed;
}
#else
bool countAllocations() { return false; }
#endif

Data corpusFile(const std::string& name) {
  std::ifstream in(std::string(LUMRA_FUZZ_CORPUS_DIR) + "/" + name, std::ios::binary);
  EXPECT_TRUE(in) << name;
  return Data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

enum class Reader { PropertyList, KeyedArchive };

// What the fuzz target of each reader does with an input: read it, and write back or decode
// what it read. Answers whether it read, and the error otherwise.
bool readLikeTheFuzzTarget(Reader reader, const Data& input, Error* error) {
  if (reader == Reader::PropertyList) {
    std::optional<Value> value =
        NSPropertyListSerialization::propertyListWithData(input, nullptr, error);
    return value && NSPropertyListSerialization::dataWithPropertyList(
                        *value, NSPropertyListBinaryFormat_v1_0);
  }
  std::unique_ptr<NSKeyedUnarchiver> unarchiver =
      NSKeyedUnarchiver::forReadingWithData(input, error);
  return unarchiver && unarchiver->decodeObjectForKey("root", error) &&
         !unarchiver->containsValueForKey("other");
}

TEST(ExpandingInputTest, IsRefusedOrReadWithinABoundOfItsSize) {
  const struct {
    const char* file;
    Reader reader;
    bool reads;
  } cases[] = {
      // 2^21 values from arrays, or dictionaries, that hold the next one twice.
      {"fuzz_property_list/shared-arrays.bplist", Reader::PropertyList, false},
      {"fuzz_property_list/shared-dictionaries.bplist", Reader::PropertyList, false},
      // A pasteboard file holding such arrays beside its own entries.
      {"fuzz_property_list/pasteboard-slot.bplist", Reader::PropertyList, false},
      // A 2 KiB leaf behind 1.6 million references.
      {"fuzz_property_list/shared-leaf.bplist", Reader::PropertyList, false},
      {"fuzz_keyed_archive/shared-leaf.bin", Reader::KeyedArchive, false},
      // NSArrays that hold the next one twice.
      {"fuzz_keyed_archive/shared-arrays.bin", Reader::KeyedArchive, false},
      // One NSDecimalNumber of 10^127 behind 1.6 million references.
      {"fuzz_keyed_archive/shared-decimal.bin", Reader::KeyedArchive, false},
      // 4,000 "$top" entries sharing one 16 KiB key, then "root".
      {"fuzz_keyed_archive/shared-top-key.bin", Reader::KeyedArchive, true},
  };
  const bool counting = countAllocations();
  for (const auto& c : cases) {
    const Data input = corpusFile(c.file);
    ASSERT_FALSE(input.empty()) << c.file;
    Error error;
    const std::size_t before = allocatedBytes.load();
    const bool read = readLikeTheFuzzTarget(c.reader, input, &error);
    const std::size_t allocated = allocatedBytes.load() - before;
    EXPECT_EQ(read, c.reads) << c.file << ": " << error.localizedDescription();
    if (!c.reads) {
      EXPECT_TRUE(error.code == NSPropertyListReadCorruptError ||
                  error.code == NSCoderReadCorruptError)
          << c.file << ": " << error.code;
    }
    if (counting) {
      EXPECT_LE(allocated, 16 * input.size() + (std::size_t{1} << 20))
          << c.file << " (" << input.size() << " bytes)";
    }
  }
}

}  // namespace
}  // namespace lumra
