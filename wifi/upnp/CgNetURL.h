#pragma once

#include <string>
#include <string_view>

namespace lumra::upnp {

// A parsed URL of the stack: scheme, user information, host, port, path, query and fragment.
struct CgNetURL {
  std::string value;  // the whole text that was parsed
  std::string scheme;
  std::string user;
  std::string password;
  std::string host;
  int port = -1;
  std::string path;
  std::string query;
  std::string fragment;

  static CgNetURL parse(std::string_view text);

  bool isAbsolute() const { return !scheme.empty(); }
  // scheme://host:port/path?query
  std::string build() const;
  // path, plus "?" and the query when there is one
  std::string pathWithQuery() const;
};

// The path up to and including its last '/'.
std::string urlDirectory(std::string_view path);

// prefix + "http://" + host (bracketed when it holds ':') + ":" + port + path + suffix
std::string absoluteHttpURL(std::string_view address, int port, std::string_view path,
                            std::string_view prefix = "", std::string_view suffix = "");

// Resolves a URL of a description against its URLBase, else against the Location the
// description came from.
CgNetURL resolveURL(std::string_view url, std::string_view base, std::string_view location);

// Decodes %XX escapes.
std::string percentDecode(std::string_view text);

}  // namespace lumra::upnp
