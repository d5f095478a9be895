// The analytics agent's JSON codec: a report or a service answer (update check, online
// configuration) read whole or as a single value; what it accepts is written back, and that text
// must read again.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "analytics/MobClickSBJsonParser.h"
#include "analytics/MobClickSBJsonWriter.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::FuzzInput input(data, size);
  const std::uint8_t mode = input.takeByte();
  std::string text(input.takeText(size));
  lumra::MobClickSBJsonParser parser;
  parser.maxDepth = 1 + mode % 64;
  std::optional<lumra::Value> value =
      mode & 0x80 ? parser.fragmentWithString(text) : parser.objectWithString(text);
  if (!value) return 0;
  lumra::MobClickSBJsonWriter writer;
  writer.sortKeys = mode & 0x40;
  writer.humanReadable = mode & 0x20;
  std::optional<std::string> written = writer.stringWithFragment(*value);
  if (!written) return 0;
  lumra::MobClickSBJsonParser again;
  if (!again.fragmentWithString(*written)) std::abort();
  return 0;
}
