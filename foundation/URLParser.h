#pragma once

#include <optional>
#include <string>
#include <vector>

namespace lumra {

// Splits the query of a URL text into its "name=value" pieces and looks values up by name. No
// percent-decoding is done: values come back exactly as written in the URL.
class URLParser {
 public:
  // Keeps every non-empty piece after the first "?", split on "&"; runs of "?" and "&" before a
  // piece are skipped. A text without "?" has no pieces.
  explicit URLParser(const std::string& url);

  // The text after "name=" of the first piece that starts with it; nil when no piece does or the
  // value is empty.
  std::optional<std::string> valueForVariable(const std::string& name) const;

  // The pieces, in the order of the URL.
  std::vector<std::string> variables;
};

}  // namespace lumra
