/*
 * The constructor splits everything after the first "?" into pieces, and valueForVariable scans
 * them in order for a "name=" prefix.
 */
#include "foundation/URLParser.h"

namespace lumra {

URLParser::URLParser(const std::string& url) {
  std::size_t pos = url.find('?');
  while (pos != std::string::npos) {
    pos = url.find_first_not_of("?&", pos);
    if (pos == std::string::npos) break;
    std::size_t end = url.find('&', pos);
    // With end at npos, the length npos takes the rest of the text: "x?a=1&b" yields "a=1" and
    // then "b".
    variables.push_back(url.substr(pos, end == std::string::npos ? end : end - pos));
    pos = end;
  }
}

std::optional<std::string> URLParser::valueForVariable(const std::string& name) const {
  std::string prefix = name + "=";
  for (const std::string& piece : variables) {
    // The length must be strictly greater, so "a=" never matches and an empty value reads as
    // absent.
    if (piece.size() > prefix.size() && piece.starts_with(prefix)) {
      return piece.substr(prefix.size());
    }
  }
  return std::nullopt;
}

}  // namespace lumra
