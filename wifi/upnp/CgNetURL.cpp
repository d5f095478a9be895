/*
 * Splits URL text into its parts and builds URL text from them. parse finds scheme, user
 * information, host and port only when "://" follows a non-empty scheme; any other text is read as
 * path, query and fragment alone. resolveURL builds on parse, build and urlDirectory: an absolute
 * URL is kept as it is, while a relative one takes scheme, host and port from the URLBase, or else
 * from the Location, and gets its value rebuilt.
 */
#include "wifi/upnp/CgNetURL.h"

namespace lumra::upnp {

CgNetURL CgNetURL::parse(std::string_view text) {
  CgNetURL url;
  url.value = std::string(text);
  std::string_view rest = text;
  std::size_t schemeEnd = rest.find("://");
  if (schemeEnd != std::string_view::npos && schemeEnd > 0) {
    url.scheme = std::string(rest.substr(0, schemeEnd));
    rest.remove_prefix(schemeEnd + 3);
    std::size_t slash = rest.find('/');
    std::string_view hostPart = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // The last '@' ends the user information, and the first colon in it splits user from password,
    // so "a:b@h" gives user "a", password "b" and host "h".
    std::size_t at = hostPart.rfind('@');
    if (at != std::string_view::npos) {
      std::string_view info = hostPart.substr(0, at);
      std::size_t colon = info.find(':');
      url.user = std::string(info.substr(0, colon));
      if (colon != std::string_view::npos) url.password = std::string(info.substr(colon + 1));
      hostPart.remove_prefix(at + 1);
    }
    // Only a colon after the last ']' starts a port, so "[fe80::1]" reads no port and is left with
    // the bare address as host once its brackets are stripped.
    std::size_t lastColon = hostPart.rfind(':');
    std::size_t lastBracket = hostPart.rfind(']');
    bool hasPort = lastColon != std::string_view::npos &&
                   (lastBracket == std::string_view::npos || lastColon > lastBracket);
    std::string_view host = hasPort ? hostPart.substr(0, lastColon) : hostPart;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
      host = host.substr(1, host.size() - 2);
    url.host = std::string(host);
    if (hasPort) {
      int port = 0;
      // Digits are read up to the first non-digit, so "h:80x" gives 80 and "h:" gives 0.
      for (char c : hostPart.substr(lastColon + 1)) {
        if (c < '0' || c > '9' || port > 65535) break;
        port = port * 10 + (c - '0');
      }
      url.port = port;
    } else if (url.scheme == "http") {
      url.port = 80;
    } else if (url.scheme == "ftp") {
      url.port = 21;
    }
  }
  std::string path(rest);
  // The fragment is split off before the query, so a '?' after the '#' stays in the fragment.
  std::size_t hash = path.find('#');
  if (hash != std::string::npos) {
    url.fragment = path.substr(hash + 1);
    path.resize(hash);
  }
  std::size_t question = path.find('?');
  if (question != std::string::npos) {
    url.query = path.substr(question + 1);
    path.resize(question);
  }
  url.path = path;
  return url;
}

std::string CgNetURL::build() const {
  std::string out = scheme + "://";
  // A host holding ':' is an IPv6 address and goes back in brackets.
  out += host.find(':') != std::string::npos ? "[" + host + "]" : host;
  out += ":" + std::to_string(port);
  if (path.empty() || path.front() != '/') out += "/";
  out += path;
  // A path already holding '?' is taken to carry its query, so the query is not added twice.
  if (path.find('?') == std::string::npos && !query.empty()) out += "?" + query;
  return out;
}

std::string CgNetURL::pathWithQuery() const { return query.empty() ? path : path + "?" + query; }

std::string urlDirectory(std::string_view path) {
  std::size_t slash = path.rfind('/');
  // Text with no '/' gives an empty directory; "/a/b.xml" gives "/a/".
  return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string absoluteHttpURL(std::string_view address, int port, std::string_view path,
                            std::string_view prefix, std::string_view suffix) {
  bool v6 = address.find(':') != std::string_view::npos;
  std::string out(prefix);
  out += "http://";
  if (v6) out += "[";
  out += address;
  if (v6) out += "]";
  out += ":" + std::to_string(port);
  out += path;
  out += suffix;
  return out;
}

CgNetURL resolveURL(std::string_view url, std::string_view base, std::string_view location) {
  CgNetURL given = CgNetURL::parse(url);
  if (given.isAbsolute()) return given;
  if (!base.empty()) {
    CgNetURL resolved = CgNetURL::parse(base);
    // An absolute path replaces the base path; a relative one is appended to the base path as it
    // stands, so base path "/root/" with "desc.xml" gives "/root/desc.xml". The query always comes
    // from the given URL.
    if (!given.path.empty() && given.path.front() == '/')
      resolved.path = given.path;
    else
      resolved.path += given.path;
    resolved.query = given.query;
    resolved.value = resolved.build();
    return resolved;
  }
  if (!location.empty()) {
    CgNetURL resolved = CgNetURL::parse(location);
    // Against the Location, a relative path goes after the Location's directory: "/dev/desc.xml"
    // with "scpd.xml" gives "/dev/scpd.xml".
    std::string directory = urlDirectory(resolved.path);
    if (!given.path.empty() && given.path.front() == '/')
      resolved.path = given.path;
    else
      resolved.path = directory + given.path;
    resolved.query = given.query;
    resolved.value = resolved.build();
    return resolved;
  }
  return given;
}

std::string percentDecode(std::string_view text) {
  auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Only a '%' with two hex digits after it is decoded; any other '%' is copied unchanged.
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += char(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace lumra::upnp
