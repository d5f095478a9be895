/*
 * Parses a request's Authorization header into Basic credentials or the fields of a Digest
 * response. The scheme name matches case-insensitively, and any other scheme, or no header, sets
 * neither flag. For Basic, the text after the scheme is kept, trimmed. For Digest, each field is
 * found at a parameter boundary. Most fields are read only when quoted, while qop and nc may be
 * bare or quoted.
 */
#include "HttpServer/HTTP/HTTPAuthenticationRequest.h"

#include <strings.h>

namespace lumra {

namespace {

// Where the parameter `name=` starts, at a parameter boundary only, so that "nc" is not found
// inside "cnonce".
std::size_t HTTPAuthParameterStart(const std::string& header, const std::string& name) {
  std::string key = name + "=";
  std::size_t pos = 0;
  // A match counts only at the start of the header or after a space, comma or tab. Searching
  // "nonce=" in `cnonce="a", nonce="b"` skips the hit right after the 'c' and returns the one
  // after the space.
  while ((pos = header.find(key, pos)) != std::string::npos) {
    if (pos == 0 || header[pos - 1] == ' ' || header[pos - 1] == ',' || header[pos - 1] == '\t') {
      return pos + key.size();
    }
    pos += key.size();
  }
  return std::string::npos;
}

std::optional<std::string> HTTPAuthQuotedValue(const std::string& header, const std::string& name) {
  std::size_t start = HTTPAuthParameterStart(header, name);
  if (start == std::string::npos || start >= header.size() || header[start] != '"') {
    return std::nullopt;
  }
  // The value ends at the next quote, so `realm="a b"` gives `a b`; without a closing quote there
  // is no value.
  std::size_t end = header.find('"', start + 1);
  if (end == std::string::npos) return std::nullopt;
  return header.substr(start + 1, end - start - 1);
}

std::optional<std::string> HTTPAuthUnquotedValue(const std::string& header,
                                                 const std::string& name) {
  std::size_t start = HTTPAuthParameterStart(header, name);
  if (start == std::string::npos) return std::nullopt;
  if (start < header.size() && header[start] == '"') return HTTPAuthQuotedValue(header, name);
  // An empty bare value, or one that starts with a space, gives nullopt. Otherwise the value runs
  // to the next comma or the end, so `nc=00000001, ...` gives `00000001`.
  if (start >= header.size() || header[start] == ' ') return std::nullopt;
  std::size_t end = header.find(',', start);
  if (end == std::string::npos) end = header.size();
  return header.substr(start, end - start);
}

std::string HTTPAuthTrim(const std::string& text) {
  std::size_t start = text.find_first_not_of(" \t");
  if (start == std::string::npos) return "";
  // Trims spaces and tabs at both ends; all-blank text gives an empty string.
  return text.substr(start, text.find_last_not_of(" \t") - start + 1);
}

}  // namespace

HTTPAuthenticationRequest::HTTPAuthenticationRequest(const HTTPMessage& request) {
  auto header = request.headerField("Authorization");
  if (!header) return;
  // The scheme is matched with its trailing space.
  if (header->size() >= 6 && ::strncasecmp(header->c_str(), "Basic ", 6) == 0) {
    isBasic_ = true;
    base64Credentials_ = HTTPAuthTrim(header->substr(6));
  } else if (header->size() >= 7 && ::strncasecmp(header->c_str(), "Digest ", 7) == 0) {
    isDigest_ = true;
    username_ = HTTPAuthQuotedValue(*header, "username");
    realm_ = HTTPAuthQuotedValue(*header, "realm");
    nonce_ = HTTPAuthQuotedValue(*header, "nonce");
    uri_ = HTTPAuthQuotedValue(*header, "uri");
    qop_ = HTTPAuthUnquotedValue(*header, "qop");
    nc_ = HTTPAuthUnquotedValue(*header, "nc");
    cnonce_ = HTTPAuthQuotedValue(*header, "cnonce");
    response_ = HTTPAuthQuotedValue(*header, "response");
  }
}

}  // namespace lumra
