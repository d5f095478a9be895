// JSON replies of the disk API, read by the SBJson parser; what it accepts is written back.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/SBJsonParser.h"
#include "foundation/SBJsonWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  lumra::SBJsonParser parser;
  std::optional<lumra::Value> value = parser.objectWithString(text);
  if (value) {
    lumra::SBJsonWriter writer;
    writer.stringWithObject(*value);
  }
  return 0;
}
