// Property lists from outside (caches, settings files, server replies), in either format.
#include <cstddef>
#include <cstdint>

#include "fuzz/PlistFuzzLimits.h"
#include "platform/Foundation/NSPropertyListSerialization.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::Data bytes(data, data + size);
  std::optional<lumra::Value> value = lumra::NSPropertyListSerialization::propertyListWithData(
      bytes, nullptr, nullptr, lumra::fuzz::PlistFuzzLimits());
  if (value) {
    lumra::NSPropertyListSerialization::dataWithPropertyList(
        *value, lumra::NSPropertyListBinaryFormat_v1_0);
  }
  return 0;
}
