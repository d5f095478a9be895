/*
 * Parses and checks URL text by splitting it into scheme, authority, path, query and fragment, and
 * then splitting the authority into user info, host and port. NSURL keeps the original text and
 * the still-escaped parts, and its accessors decode them on demand. Relative references are
 * resolved against a base with the merge and dot-segment steps. Every URL built here, whether
 * resolved, made from a file path or appended to, is recomposed and passed back through
 * URLWithString, so it is checked the same way. The CF-style functions convert between characters
 * and percent escapes in a given encoding, batching consecutive characters so that multi-byte
 * characters convert as one.
 */
#include "platform/Foundation/NSURL.h"

#include <arpa/inet.h>

#include <charconv>
#include <filesystem>
#include <system_error>

#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool urlIsDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return urlIsDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
int hexValue(char c) {
  if (urlIsDigit(c)) return c - '0';
  // OR-ing with 0x20 lowercases an ASCII letter, so 'F' and 'f' both give 15.
  return (c | 0x20) - 'a' + 10;
}
bool isUnreserved(char c) {
  return isAlpha(c) || urlIsDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
  return std::string_view("!$&'()*+,;=").find(c) != std::string_view::npos;
}
bool isPChar(char c) { return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@'; }

// True when every character of s is allowed by `allowed` or is part of a "%XX" escape (the
// escapes themselves were checked over the whole text already).
template <typename Pred>
bool allOf(std::string_view s, Pred allowed) {
  for (char c : s) {
    // A '%' passes here without a look at its hex digits, which then pass as alphanumerics.
    if (c != '%' && !allowed(c)) return false;
  }
  return true;
}

// The bytes that the escapes of s stand for; s's escapes are known to be well-formed.
std::string percentDecodeBytes(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '%') {
      // Example: "%2F" gives 2 * 16 + 15 = 47, a '/'. This relies on every escape being complete,
      // as splitReference checked.
      out += static_cast<char>(hexValue(s[i + 1]) * 16 + hexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

std::optional<std::string> percentDecodeUTF8(std::string_view s) {
  std::string out = percentDecodeBytes(s);
  // Escapes that decode to bytes that are not UTF-8, such as a lone "%FF", give nullopt instead of
  // text.
  if (!IsValidUTF8(out)) return std::nullopt;
  return out;
}

constexpr char kHexDigits[] = "0123456789ABCDEF";

void appendEscapedByte(std::string& out, unsigned char b) {
  out += '%';
  out += kHexDigits[b >> 4];
  out += kHexDigits[b & 0x0F];
}

// Escapes every byte of a raw path that may not stand in a URL path as written.
std::string escapePathBytes(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  for (char c : raw) {
    // '/' is kept so that path separators survive; '%' is not a pchar, so a literal "%" becomes
    // "%25" and a space becomes "%20".
    if (isPChar(c) || c == '/') {
      out += c;
    } else {
      appendEscapedByte(out, static_cast<unsigned char>(c));
    }
  }
  return out;
}

struct Parts {
  std::optional<std::string> scheme;
  std::optional<std::string> authority;
  std::string path;
  std::optional<std::string> query;
  std::optional<std::string> fragment;
};

std::string recompose(const Parts& p) {
  std::string out;
  // A part that is present but empty still writes its delimiter, so a "?" with an empty query
  // survives a round trip.
  if (p.scheme) out += *p.scheme + ":";
  if (p.authority) out += "//" + *p.authority;
  out += p.path;
  if (p.query) out += "?" + *p.query;
  if (p.fragment) out += "#" + *p.fragment;
  return out;
}

// Splits a URI reference into its five parts (RFC 3986 appendix B) and checks each against
// its grammar.
std::optional<Parts> splitReference(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '%') {
      // A '%' needs two hex digits after it, so "%4" at the end of the text or "%G1" is rejected.
      if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
      i += 2;
    } else if (!isPChar(c) && c != '/' && c != '?' && c != '#' && c != '[' && c != ']') {
      return std::nullopt;
    }
  }

  Parts p;
  std::string_view rest = text;
  // A scheme exists only when a ':' comes before any '/', '?' or '#': "a/b:c" has none, while
  // "mailto:x" has one.
  const std::size_t colon = rest.find_first_of(":/?#");
  if (colon != std::string_view::npos && rest[colon] == ':') {
    const std::string_view scheme = rest.substr(0, colon);
    // A first segment with a colon that is no scheme is not a valid relative reference.
    if (scheme.empty() || !isAlpha(scheme[0])) return std::nullopt;
    for (char c : scheme) {
      if (!isAlpha(c) && !urlIsDigit(c) && c != '+' && c != '-' && c != '.') return std::nullopt;
    }
    p.scheme = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }
  if (rest.starts_with("//")) {
    rest.remove_prefix(2);
    const std::size_t end = rest.find_first_of("/?#");
    // Without a following '/', '?' or '#', the authority runs to the end of the text.
    p.authority = std::string(rest.substr(0, end));
    rest.remove_prefix(end == std::string_view::npos ? rest.size() : end);
  }
  // The fragment is cut off first, so a '?' after the '#' stays in the fragment.
  const std::size_t hash = rest.find('#');
  if (hash != std::string_view::npos) {
    p.fragment = std::string(rest.substr(hash + 1));
    rest = rest.substr(0, hash);
  }
  const std::size_t question = rest.find('?');
  if (question != std::string_view::npos) {
    p.query = std::string(rest.substr(question + 1));
    rest = rest.substr(0, question);
  }
  p.path = std::string(rest);

  const auto queryChar = [](char c) { return isPChar(c) || c == '/' || c == '?'; };
  if (!allOf(p.path, [](char c) { return isPChar(c) || c == '/'; })) return std::nullopt;
  if (p.query && !allOf(*p.query, queryChar)) return std::nullopt;
  if (p.fragment && !allOf(*p.fragment, queryChar)) return std::nullopt;
  return p;
}

struct Authority {
  std::optional<std::string> userInfo;
  std::optional<std::string> host;
  std::optional<int> port;
};

std::optional<Authority> parseAuthority(std::string_view text) {
  Authority a;
  // User info cannot contain '@', so a second '@' lands in the host or port and fails its check.
  const std::size_t at = text.find('@');
  if (at != std::string_view::npos) {
    const std::string_view info = text.substr(0, at);
    if (!allOf(info, [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; })) {
      return std::nullopt;
    }
    a.userInfo = std::string(info);
    text.remove_prefix(at + 1);
  }
  std::string_view host;
  std::string_view port;
  if (text.starts_with("[")) {
    const std::size_t close = text.find(']');
    if (close == std::string_view::npos) return std::nullopt;
    // The literal between the brackets must parse as an IPv6 address, and the host is kept without
    // its brackets.
    const std::string literal(text.substr(1, close - 1));
    in6_addr addr;
    if (inet_pton(AF_INET6, literal.c_str(), &addr) != 1) return std::nullopt;
    host = text.substr(1, close - 1);
    text.remove_prefix(close + 1);
    if (!text.empty()) {
      if (text[0] != ':') return std::nullopt;
      // Anything after ']' must be a ':' and a port.
      port = text.substr(1);
    }
  } else {
    const std::size_t colon = text.find(':');
    host = text.substr(0, colon);
    if (colon != std::string_view::npos) port = text.substr(colon + 1);
    if (!allOf(host, [](char c) { return isUnreserved(c) || isSubDelim(c); })) return std::nullopt;
  }
  // An empty port, as in "host:", leaves the port unset.
  if (!port.empty()) {
    int value = 0;
    const auto [end, ec] = std::from_chars(port.data(), port.data() + port.size(), value);
    // from_chars accepts a leading '-', so the digit check on the first character rejects signed
    // ports; a value too large for int sets ec.
    if (ec != std::errc() || end != port.data() + port.size() || !urlIsDigit(port[0]) ||
        value > 65535) {
      return std::nullopt;
    }
    a.port = value;
  }
  if (!host.empty()) a.host = ASCIILowercase(host);
  return a;
}

// RFC 3986 section 5.2.4.
std::string removeDotSegments(std::string_view in) {
  std::string out;
  while (!in.empty()) {
    if (in.starts_with("../")) {
      in.remove_prefix(3);
    } else if (in.starts_with("./")) {
      in.remove_prefix(2);
    } else if (in.starts_with("/./")) {
      in.remove_prefix(2);
    } else if (in == "/.") {
      in = "/";
    } else if (in.starts_with("/../") || in == "/..") {
      in = in.size() == 3 ? std::string_view("/") : in.substr(3);
      // "/.." drops the last segment written, so "/a/b/../c/./d" becomes "/a/c/d".
      const std::size_t slash = out.rfind('/');
      out.erase(slash == std::string::npos ? 0 : slash);
    } else if (in == "." || in == "..") {
      in = {};
    } else {
      // Searching from 1 takes the leading '/' together with its segment.
      const std::size_t next = in.find('/', 1);
      const std::size_t n = next == std::string_view::npos ? in.size() : next;
      out.append(in.substr(0, n));
      in.remove_prefix(n);
    }
  }
  return out;
}

// RFC 3986 section 5.2.3.
std::string mergePaths(const Parts& base, std::string_view reference) {
  // A base with an authority but an empty path merges as if its path were "/".
  if (base.authority && base.path.empty()) return "/" + std::string(reference);
  const std::size_t slash = base.path.rfind('/');
  if (slash == std::string::npos) return std::string(reference);
  // Example: base path "/a/b/c" with reference "d" gives "/a/b/d".
  return base.path.substr(0, slash + 1) + std::string(reference);
}

std::u32string codePointsOf(std::string_view text) {
  std::u32string out;
  std::size_t i = 0;
  while (i < text.size()) {
    if (auto cp = DecodeUTF8(text, i)) {
      out += *cp;
    } else {
      // Bytes that are not valid UTF-8 are skipped, so they never join the character set.
      ++i;
    }
  }
  return out;
}

bool neverAllowedInURL(char32_t cp) {
  // Control characters, space, DEL and every non-ASCII code point always need escaping.
  if (cp <= 0x20 || cp >= 0x7F) return true;
  return std::string_view("\"%<>\\^`{|}[]").find(static_cast<char>(cp)) != std::string_view::npos;
}

}  // namespace

std::optional<NSURL> NSURL::URLWithString(std::string_view text) {
  // Empty text is refused here, though URLWithStringRelativeToURL accepts it as a reference to its
  // base.
  if (text.empty() || text.size() > kMaxLength) return std::nullopt;
  std::optional<Parts> parts = splitReference(text);
  if (!parts) return std::nullopt;
  NSURL url;
  if (parts->authority) {
    // The authority is parsed before any field is set, so a bad host or port gives nullopt with
    // nothing half filled.
    std::optional<Authority> a = parseAuthority(*parts->authority);
    if (!a) return std::nullopt;
    url.userInfo_ = std::move(a->userInfo);
    url.host_ = std::move(a->host);
    url.port_ = a->port;
  }
  url.text_ = std::string(text);
  url.scheme_ = std::move(parts->scheme);
  url.authority_ = std::move(parts->authority);
  url.path_ = std::move(parts->path);
  url.query_ = std::move(parts->query);
  url.fragment_ = std::move(parts->fragment);
  return url;
}

std::optional<NSURL> NSURL::URLWithStringRelativeToURL(std::string_view text, const NSURL& base) {
  if (text.size() > kMaxLength) return std::nullopt;
  std::optional<Parts> r = splitReference(text);
  if (!r) return std::nullopt;
  const Parts b{base.scheme_, base.authority_, base.path_, base.query_, base.fragment_};
  Parts t;
  if (r->scheme) {
    t.scheme = r->scheme;
    t.authority = r->authority;
    t.path = removeDotSegments(r->path);
    t.query = r->query;
  } else {
    if (r->authority) {
      t.authority = r->authority;
      t.path = removeDotSegments(r->path);
      t.query = r->query;
    } else {
      // An empty reference path keeps the base path and, unless the reference has a query, the
      // base query: "" resolves to the base without its fragment, and "?q" to the base path with
      // query q.
      if (r->path.empty()) {
        t.path = b.path;
        t.query = r->query ? r->query : b.query;
      } else {
        if (r->path.starts_with("/")) {
          t.path = removeDotSegments(r->path);
        } else {
          t.path = removeDotSegments(mergePaths(b, r->path));
        }
        t.query = r->query;
      }
      t.authority = b.authority;
    }
    t.scheme = b.scheme;
  }
  // The result's fragment always comes from the reference, never from the base.
  t.fragment = r->fragment;
  // Passing the result through URLWithString checks the resolved text.
  return URLWithString(recompose(t));
}

std::optional<NSURL> NSURL::fileURLWithPath(std::string_view path) {
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string absolute(path);
  if (!absolute.starts_with("/")) {
    // A relative path is joined onto the process's current directory.
    absolute = StringByAppendingPathComponent(fs::current_path(ec).string(), absolute);
    // No current directory to start from.
    if (!absolute.starts_with("/")) return std::nullopt;
  }
  if (!absolute.ends_with("/") && fs::is_directory(absolute, ec)) absolute += '/';
  return URLWithString("file://" + escapePathBytes(absolute));
}

std::optional<std::string> NSURL::user() const {
  if (!userInfo_) return std::nullopt;
  // The user is the user info up to its first ':', or all of it when there is no ':'.
  return percentDecodeUTF8(std::string_view(*userInfo_).substr(0, userInfo_->find(':')));
}

std::optional<std::string> NSURL::password() const {
  if (!userInfo_) return std::nullopt;
  const std::size_t colon = userInfo_->find(':');
  // "user@" has no password, while "user:@" has an empty one.
  if (colon == std::string::npos) return std::nullopt;
  return percentDecodeUTF8(std::string_view(*userInfo_).substr(colon + 1));
}

std::optional<std::string> NSURL::path() const {
  std::optional<std::string> decoded = percentDecodeUTF8(path_);
  // A trailing '/' is removed except from the root, so "/a/b/" gives "/a/b" and "/" stays "/".
  if (decoded && decoded->size() > 1 && decoded->ends_with("/")) decoded->pop_back();
  return decoded;
}

std::string NSURL::lastPathComponent() const {
  std::optional<std::string> p = path();
  return p ? LastPathComponent(*p) : std::string();
}

std::string NSURL::pathExtension() const {
  std::optional<std::string> p = path();
  return p ? PathExtension(*p) : std::string();
}

// The scheme is compared without regard to ASCII case.
bool NSURL::isFileURL() const { return scheme_ && ASCIILowercase(*scheme_) == "file"; }

std::optional<NSURL> NSURL::URLByAppendingPathComponent(std::string_view component) const {
  Parts p{scheme_, authority_, path_, query_, fragment_};
  if (p.path.empty() ? p.authority.has_value() : !p.path.ends_with("/")) p.path += '/';
  // A '/' in the component is kept, so "a/b" appends two segments.
  p.path += escapePathBytes(component);
  return URLWithString(recompose(p));
}

std::optional<std::string> CFURLCreateStringByAddingPercentEscapes(
    std::string_view text, std::string_view charactersToLeaveUnescaped,
    std::string_view legalURLCharactersToBeEscaped, CFStringEncoding encoding) {
  const NSStringEncoding ns = CFStringConvertEncodingToNSStringEncoding(encoding);
  // The encoding must survive a CF to NS to CF round trip, so only encodings with a conversion
  // both ways are accepted.
  if (encoding == kCFStringEncodingInvalidId || !IsValidUTF8(text) ||
      CFStringConvertNSStringEncodingToEncoding(ns) != encoding) {
    return std::nullopt;
  }
  const std::u32string leave = codePointsOf(charactersToLeaveUnescaped);
  const std::u32string extra = codePointsOf(legalURLCharactersToBeEscaped);
  std::string out;
  out.reserve(text.size());
  // Consecutive escaped characters are converted together: one conversion per run.
  std::string run;
  const auto flush = [&]() -> bool {
    if (run.empty()) return true;
    std::optional<Data> bytes = DataUsingEncoding(run, ns);
    if (!bytes) return false;
    // Example: "é" gives "%C3%A9" in UTF-8 and "%E9" in ISO Latin 1; a character the encoding
    // lacks makes the whole call return nullopt.
    for (std::uint8_t b : *bytes) appendEscapedByte(out, b);
    run.clear();
    return true;
  };
  std::size_t i = 0;
  while (i < text.size()) {
    const std::size_t start = i;
    // The text was checked as UTF-8 above, so decoding always yields a code point and advances i.
    const char32_t cp = *DecodeUTF8(text, i);
    // The leave set only exempts characters that would otherwise be escaped, and the extra set
    // forces escaping of any character it lists. '%' is always escaped, so existing escapes are
    // escaped again unless '%' is in the leave set.
    const bool escape = (neverAllowedInURL(cp) && leave.find(cp) == std::u32string::npos) ||
                        extra.find(cp) != std::u32string::npos;
    if (escape) {
      run.append(text.substr(start, i - start));
    } else {
      if (!flush()) return std::nullopt;
      out.append(text.substr(start, i - start));
    }
  }
  if (!flush()) return std::nullopt;
  return out;
}

std::optional<std::string> CFURLCreateStringByReplacingPercentEscapesUsingEncoding(
    std::string_view text, std::string_view charactersToLeaveEscaped, CFStringEncoding encoding) {
  const NSStringEncoding ns = CFStringConvertEncodingToNSStringEncoding(encoding);
  if (encoding == kCFStringEncodingInvalidId || !IsValidUTF8(text) ||
      CFStringConvertNSStringEncodingToEncoding(ns) != encoding) {
    return std::nullopt;
  }
  std::string out;
  out.reserve(text.size());
  // Consecutive escapes are decoded together, since one character may take several bytes.
  std::string run;
  const auto flush = [&]() -> bool {
    if (run.empty()) return true;
    // Bytes that are not valid in the encoding, such as "%C3" alone in UTF-8, fail the whole call.
    std::optional<std::string> decoded = StringWithBytes(run.data(), run.size(), ns);
    if (!decoded) return false;
    out += *decoded;
    run.clear();
    return true;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      if (!flush()) return std::nullopt;
      out += text[i];
      continue;
    }
    // A malformed escape fails the whole call.
    if (i + 2 >= text.size() || !isHex(text[i + 1]) || !isHex(text[i + 2])) return std::nullopt;
    const char byte = static_cast<char>(hexValue(text[i + 1]) * 16 + hexValue(text[i + 2]));
    // Only an escape of an ASCII byte listed in the set is kept as written: with "/" listed, "%2F"
    // stays as it is.
    if (static_cast<unsigned char>(byte) < 0x80 &&
        charactersToLeaveEscaped.find(byte) != std::string_view::npos) {
      if (!flush()) return std::nullopt;
      out.append(text.substr(i, 3));
    } else {
      run += byte;
    }
    i += 2;
  }
  if (!flush()) return std::nullopt;
  return out;
}

std::optional<std::string> StringByAddingPercentEscapesUsingEncoding(std::string_view text,
                                                                     NSStringEncoding encoding) {
  // With both sets empty, exactly the characters that are always escaped get escaped.
  return CFURLCreateStringByAddingPercentEscapes(
      text, "", "", CFStringConvertNSStringEncodingToEncoding(encoding));
}

std::optional<std::string> StringByReplacingPercentEscapesUsingEncoding(std::string_view text,
                                                                        NSStringEncoding encoding) {
  // With nothing left escaped, every escape is decoded.
  return CFURLCreateStringByReplacingPercentEscapesUsingEncoding(
      text, "", CFStringConvertNSStringEncodingToEncoding(encoding));
}

}  // namespace lumra
