// URLs from replies, pages and redirects: parsed alone and against a base, their query split,
// their escapes taken out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "foundation/URLParser.h"
#include "platform/Foundation/NSStringEncoding.h"
#include "platform/Foundation/NSURL.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const lumra::NSURL kBase =
      *lumra::NSURL::URLWithString("https://u@a.example.com:8443/d/p?q#f");
  std::string text(reinterpret_cast<const char*>(data), size);
  if (std::optional<lumra::NSURL> url = lumra::NSURL::URLWithString(text)) {
    url->path();
    url->user();
    url->password();
    url->pathExtension();
    url->URLByAppendingPathComponent("a b/c");
  }
  if (std::optional<lumra::NSURL> url = lumra::NSURL::URLWithStringRelativeToURL(text, kBase)) {
    url->path();
  }
  lumra::URLParser parser(text);
  parser.valueForVariable("code");
  lumra::StringByReplacingPercentEscapesUsingEncoding(text, lumra::NSUTF8StringEncoding);
  return 0;
}
