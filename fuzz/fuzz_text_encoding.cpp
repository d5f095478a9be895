// Text in the encodings replies and files name (GBK, GB 18030, UTF-16, Latin-1, ...): converted
// to UTF-8 and back; a charset name read as such.
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <string>

#include "fuzz/FuzzInput.h"
#include "platform/Foundation/NSStringEncoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const lumra::CFStringEncoding kEncodings[] = {
      lumra::kCFStringEncodingUTF8,          lumra::kCFStringEncodingUTF16,
      lumra::kCFStringEncodingUTF16BE,       lumra::kCFStringEncodingUTF16LE,
      lumra::kCFStringEncodingGBK_95,        lumra::kCFStringEncodingGB_18030_2000,
      lumra::kCFStringEncodingEUC_CN,        lumra::kCFStringEncodingISOLatin1,
      lumra::kCFStringEncodingWindowsLatin1, lumra::kCFStringEncodingASCII,
  };
  lumra::fuzz::FuzzInput input(data, size);
  std::uint8_t choice = input.takeByte();
  lumra::NSStringEncoding encoding =
      lumra::CFStringConvertEncodingToNSStringEncoding(kEncodings[choice % std::size(kEncodings)]);
  std::optional<std::string> text = lumra::StringWithBytes(input.data(), input.size(), encoding);
  if (text) lumra::DataUsingEncoding(*text, encoding);
  lumra::CFStringConvertIANACharSetNameToEncoding(input.remainingText());
  // Any bytes taken as UTF-8 text, put into another encoding.
  lumra::DataUsingEncoding(input.remainingText(), encoding);
  return 0;
}
