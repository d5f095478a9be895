#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "platform/Foundation/NSStringEncoding.h"

namespace lumra {

// An immutable URL (NSURL), parsed strictly by the generic syntax of RFC 3986. Text with a
// character that may not appear in a URL (space, control characters, non-ASCII, a "%" without
// two hex digits, "[" or "]" outside an IPv6 host, a second "#") is refused, as is a port above
// 65535 or text over kMaxLength bytes; callers treat a refused URL as "bad url".
//
// A URL made relative to a base is resolved at once (RFC 3986 section 5); the result keeps no
// link to its base.
class NSURL {
 public:
  // Longer text is refused: no URL the system meets comes near it, and outside input must not
  // make us hold arbitrarily large ones.
  static constexpr std::size_t kMaxLength = 64 * 1024;

  // The URL the text spells (URLWithString:); nullopt for empty or malformed text. Relative
  // references ("a/b", "//host/x", "?q") are URLs too, with the parts they have.
  static std::optional<NSURL> URLWithString(std::string_view text);
  // The reference text resolved against base (URLWithString:relativeToURL:); nullopt when the
  // text is malformed or the result is over the size limit.
  static std::optional<NSURL> URLWithStringRelativeToURL(std::string_view text, const NSURL& base);
  // A "file://" URL of a file-system path (fileURLWithPath:). A relative path is taken from the
  // current directory; a path that names a directory gets a trailing slash. Characters that may
  // not stand in a URL path are percent-escaped byte by byte. nullopt when a relative path has
  // no current directory to start from or the URL would be over the size limit.
  static std::optional<NSURL> fileURLWithPath(std::string_view path);

  // The whole text: as given to URLWithString, or the resolved form.
  const std::string& absoluteString() const { return text_; }
  // Each part as written, nullopt when the URL has none. The scheme keeps its case.
  const std::optional<std::string>& scheme() const { return scheme_; }
  const std::optional<std::string>& query() const { return query_; }
  const std::optional<std::string>& fragment() const { return fragment_; }
  // The host in ASCII lower case (host names compare without case), without the brackets of
  // an IPv6 literal; nullopt when there is no authority or its host is empty.
  const std::optional<std::string>& host() const { return host_; }
  // nullopt when the authority names no port ("http://h/" and "http://h:/").
  std::optional<int> port() const { return port_; }
  // The user name and password of the authority, percent-decoded; nullopt when absent or when
  // the escapes do not decode to UTF-8.
  std::optional<std::string> user() const;
  std::optional<std::string> password() const;
  // The path percent-decoded, as the platform's path property gives it: a trailing slash is
  // dropped (except for "/" itself) and nullopt stands for escapes that do not decode to UTF-8.
  // "%00" decodes to a NUL like any other escape: check before handing the path to the OS.
  std::optional<std::string> path() const;
  // The path exactly as written, escapes kept ("" when the URL has none).
  const std::string& percentEncodedPath() const { return path_; }
  // The last component and extension of path(); "" when there is none.
  std::string lastPathComponent() const;
  std::string pathExtension() const;
  // True for the "file" scheme, in any case.
  bool isFileURL() const;

  // This URL with one more path component (URLByAppendingPathComponent:): a "/" is put between
  // when the path does not end in one, and the component's characters that may not stand in a
  // path segment ("?", "#", "%", space, non-ASCII ...) are percent-escaped; "/" is kept. Query
  // and fragment stay. nullopt only when the result would be over the size limit.
  std::optional<NSURL> URLByAppendingPathComponent(std::string_view component) const;

  // URLs are equal when their text is (isEqual:).
  friend bool operator==(const NSURL& a, const NSURL& b) { return a.text_ == b.text_; }

 private:
  NSURL() = default;

  std::string text_;
  std::optional<std::string> scheme_;
  std::optional<std::string> authority_;
  std::optional<std::string> userInfo_;
  std::optional<std::string> host_;
  std::optional<int> port_;
  std::string path_;
  std::optional<std::string> query_;
  std::optional<std::string> fragment_;
};

// Percent-escaping of text for URLs (CFURLCreateStringByAddingPercentEscapes). Characters that
// RFC 2396 never allows in a URL (controls, space, non-ASCII, '"', '%', '<', '>', '\\', '^', '`',
// '{', '|', '}', '[', ']') are escaped unless listed in charactersToLeaveUnescaped; characters
// listed in legalURLCharactersToBeEscaped are escaped as well. Each escaped character is
// converted to the encoding and each byte written as "%" and two upper-case hex digits. nullopt
// when the text is not valid UTF-8 or an escaped character has no form in the encoding.
std::optional<std::string> CFURLCreateStringByAddingPercentEscapes(
    std::string_view text, std::string_view charactersToLeaveUnescaped,
    std::string_view legalURLCharactersToBeEscaped, CFStringEncoding encoding);

// Replaces percent escapes by the characters they encode in the encoding
// (CFURLCreateStringByReplacingPercentEscapesUsingEncoding). Escapes of the ASCII characters
// listed in charactersToLeaveEscaped stay as written. nullopt when a "%" is not followed by two
// hex digits, the escaped bytes are not valid in the encoding, or the text is not valid UTF-8.
std::optional<std::string> CFURLCreateStringByReplacingPercentEscapesUsingEncoding(
    std::string_view text, std::string_view charactersToLeaveEscaped, CFStringEncoding encoding);

// The NSString forms: escape only the characters never allowed in a URL
// (stringByAddingPercentEscapesUsingEncoding:), and replace every escape
// (stringByReplacingPercentEscapesUsingEncoding:).
std::optional<std::string> StringByAddingPercentEscapesUsingEncoding(std::string_view text,
                                                                     NSStringEncoding encoding);
std::optional<std::string> StringByReplacingPercentEscapesUsingEncoding(std::string_view text,
                                                                        NSStringEncoding encoding);

}  // namespace lumra
