#include "core/YaxoMurmo/YaxoMurmoEncode.h"

#include "platform/Foundation/NSURL.h"

namespace lumra::YaxoMurmoEncode {

namespace {

// The characters escaped besides those never legal in a URL. U+FFFC is non-ASCII and so always
// escaped.
constexpr std::string_view kLegalCharactersToEscape = "=,!$&'()*+;@?\n\"<>#\t :/";

}  // namespace

std::optional<std::string> URLEncodedStringWithCFStringEncoding(std::string_view string,
                                                                CFStringEncoding encoding) {
  return CFURLCreateStringByAddingPercentEscapes(string, "", kLegalCharactersToEscape, encoding);
}

std::string URLEncodedString(std::string_view string) {
  return URLEncodedStringWithCFStringEncoding(string, kCFStringEncodingUTF8).value_or("");
}

}  // namespace lumra::YaxoMurmoEncode
