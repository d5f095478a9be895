// JSON replies of the microblog service, read by the JSONKit decoder under each set of options.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/YaxoMurmo/JSONDecoder.h"
#include "fuzz/FuzzInput.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::FuzzInput input(data, size);
  lumra::JKParseOptionFlags options = input.takeByte() & 15;
  lumra::JSONDecoder decoder(options);
  std::string_view text = input.remainingText();
  decoder.objectWithUTF8String(text);
  // The second parse of the same text reads from the decoder's caches.
  decoder.mutableObjectWithUTF8String(text);
  return 0;
}
