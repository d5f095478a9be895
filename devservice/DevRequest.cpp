/*
 * Provides request helpers for handlers: percent-decoding, lookup of parameters in the raw query
 * string, and undoing the body's Content-Encoding within a size limit.
 */
#include "devservice/DevRequest.h"

#include "devservice/DevCompression.h"

namespace lumra {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// An escape needs two hex digits after '%'. '%41' becomes 'A', while '%4' or '%zz' are copied as
// they are.
std::string DevPercentDecode(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hexValue(text[i + 1]) >= 0 &&
        hexValue(text[i + 2]) >= 0) {
      out += static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

std::vector<std::string> DevRequest::queryValues(std::string_view name) const {
  std::vector<std::string> values;
  std::string_view rest = query;
  while (!rest.empty()) {
    // Splits on '&' and compares each decoded name with name, so 'a=1&a&b=2' gives '1' and '' for
    // 'a'.
    std::size_t amp = rest.find('&');
    std::string_view pair = rest.substr(0, amp);
    rest = amp == std::string_view::npos ? std::string_view() : rest.substr(amp + 1);
    std::size_t eq = pair.find('=');
    if (DevPercentDecode(pair.substr(0, eq)) != name) continue;
    values.push_back(eq == std::string_view::npos ? std::string()
                                                  : DevPercentDecode(pair.substr(eq + 1)));
  }
  return values;
}

std::optional<std::string> DevRequest::queryValue(std::string_view name) const {
  std::vector<std::string> values = queryValues(name);
  if (values.empty()) return std::nullopt;
  return values.front();
}

std::optional<Data> DevRequest::decodedBody(std::size_t limit) const {
  std::optional<std::string> encoding = header("Content-Encoding");
  // A body with no encoding is returned as it is, but is still refused when larger than limit.
  if (!encoding || encoding->empty() || *encoding == "identity") {
    if (body.size() > limit) return std::nullopt;
    return body;
  }
  // Both encodings go to the same inflate call, which also enforces limit on the output.
  if (!HTTPHeaderNameEquals(*encoding, "gzip") && !HTTPHeaderNameEquals(*encoding, "deflate")) {
    return std::nullopt;
  }
  return DevCompression::inflate(body, limit);
}

}  // namespace lumra
