// Keyed archives read back from the caches, in either property-list format.
#include <cstddef>
#include <cstdint>

#include "fuzz/PlistFuzzLimits.h"
#include "platform/Foundation/NSKeyedUnarchiver.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::Data bytes(data, data + size);
  // Reads under the reduced PlistFuzzLimits bounds; an archive the reader refuses ends the run at
  // the null check.
  std::unique_ptr<lumra::NSKeyedUnarchiver> unarchiver =
      lumra::NSKeyedUnarchiver::forReadingWithData(std::move(bytes), nullptr,
                                                   lumra::fuzz::PlistFuzzLimits());
  if (!unarchiver) return 0;
  // Decodes the root object, then probes a key that may well be absent.
  unarchiver->decodeObjectForKey("root");
  unarchiver->containsValueForKey("other");
  return 0;
}
