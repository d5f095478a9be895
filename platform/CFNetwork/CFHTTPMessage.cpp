/*
 * Builds, parses and writes out HTTP/1.x request and response messages. A message made from a URL
 * or a status code is complete at once; an empty message is fed raw bytes through appendBytes,
 * which cuts lines at LF, enforces line and header size limits, parses the start line and then
 * header lines up to the blank line, and keeps what follows as body. Header lines stay in arrival
 * order as name/value pairs, duplicates included, and readers join repeats with ", ".
 * serializedHeader writes the start line, a Host line when none is set, each header line and the
 * blank line.
 */
#include "platform/CFNetwork/CFHTTPMessage.h"

#include <algorithm>

#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

bool isTokenChar(unsigned char c) {
  if (c >= '0' && c <= '9') return true;
  // OR-ing 0x20 turns ASCII upper case into lower case: 'A' (0x41) becomes 'a' (0x61), so one
  // range test covers both.
  if ((c | 0x20) >= 'a' && (c | 0x20) <= 'z') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

bool isToken(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) {
    return isTokenChar(static_cast<unsigned char>(c));
  });
}

// Field values and reason phrases: visible characters, spaces, tabs and non-ASCII bytes.
bool isFieldText(std::string_view s) {
  // Bytes 0x80 and above pass; control characters other than tab, and DEL, fail.
  return std::all_of(s.begin(), s.end(), [](char ch) {
    auto c = static_cast<unsigned char>(ch);
    return c == '\t' || (c >= 0x20 && c != 0x7f);
  });
}

bool holdsLineBreakOrNul(std::string_view s) {
  // The length 3 makes the NUL part of the set; the literal alone would end before it.
  return s.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// "HTTP/" DIGIT "." DIGIT
bool isVersion(std::string_view v) {
  // Exactly one digit on each side: HTTP/1.1 passes, HTTP/2 and HTTP/10.0 fail.
  return v.size() == 8 && v.substr(0, 5) == "HTTP/" && isDigit(v[5]) && v[6] == '.' &&
         isDigit(v[7]);
}

std::string_view trimWhitespace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Other schemes get no default, so any explicit port stays in Host.
std::string_view defaultPort(std::string_view scheme) {
  if (scheme == "http") return "80";
  if (scheme == "https") return "443";
  return {};
}

}  // namespace

std::string CFHTTPStatusReasonPhrase(int statusCode) {
  static constexpr std::pair<int, const char*> kPhrases[] = {
      {100, "Continue"},
      {101, "Switching Protocols"},
      {102, "Processing"},
      {103, "Early Hints"},
      {200, "OK"},
      {201, "Created"},
      {202, "Accepted"},
      {203, "Non-Authoritative Information"},
      {204, "No Content"},
      {205, "Reset Content"},
      {206, "Partial Content"},
      {207, "Multi-Status"},
      {300, "Multiple Choices"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {305, "Use Proxy"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {402, "Payment Required"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {406, "Not Acceptable"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {410, "Gone"},
      {411, "Length Required"},
      {412, "Precondition Failed"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {415, "Unsupported Media Type"},
      {416, "Range Not Satisfiable"},
      {417, "Expectation Failed"},
      {421, "Misdirected Request"},
      {422, "Unprocessable Content"},
      {426, "Upgrade Required"},
      {428, "Precondition Required"},
      {429, "Too Many Requests"},
      {431, "Request Header Fields Too Large"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {505, "HTTP Version Not Supported"},
  };
  // Linear search; an unlisted code gives an empty string.
  for (const auto& [code, phrase] : kPhrases) {
    if (code == statusCode) return phrase;
  }
  return {};
}

CFHTTPMessageRef CFHTTPMessageCreateRequest(std::string_view method, const NSURL& url,
                                            std::string_view version) {
  // Refused when the method is not a token, the version is not HTTP/d.d, or the URL lacks a scheme
  // or host.
  if (!isToken(method) || !isVersion(version) || !url.scheme() || !url.host()) return nullptr;
  auto message = std::make_shared<CFHTTPMessage>(CFHTTPMessage::Token{}, true);
  // A built message is complete, so appendBytes adds straight to its body.
  message->state_ = CFHTTPMessage::State::kComplete;
  message->method_ = std::string(method);
  // The full URL string is kept for copyRequestURL, separate from the targets written on the wire.
  message->target_ = url.absoluteString();
  message->version_ = std::string(version);
  std::string scheme = ASCIILowercase(*url.scheme());
  std::string host = *url.host();
  // Host ::1 becomes [::1] so its colons are not read as a port separator.
  if (host.find(':') != std::string::npos) host = "[" + host + "]";  // IPv6 literal
  std::string port = url.port() ? std::to_string(*url.port()) : std::string();
  // The fragment stays with the client and the user name and password never go into the
  // target: they travel, if at all, in an Authorization header.
  std::string target = url.percentEncodedPath().empty() ? "/" : url.percentEncodedPath();
  if (url.query()) target += "?" + *url.query();
  message->originTarget_ = target;
  message->absoluteTarget_ = scheme + "://" + host + (port.empty() ? "" : ":" + port) + target;
  message->hostHeader_ = host;
  if (!port.empty() && port != defaultPort(scheme)) message->hostHeader_ += ":" + port;
  return message;
}

CFHTTPMessageRef CFHTTPMessageCreateRequest(std::string_view method, std::string_view url,
                                            std::string_view version) {
  std::optional<NSURL> parsed = NSURL::URLWithString(url);
  if (!parsed) return nullptr;
  return CFHTTPMessageCreateRequest(method, *parsed, version);
}

CFHTTPMessageRef CFHTTPMessageCreateResponse(int statusCode, std::string_view description,
                                             std::string_view version) {
  if (statusCode < 100 || statusCode > 999 || !isVersion(version) || !isFieldText(description)) {
    return nullptr;
  }
  auto message = std::make_shared<CFHTTPMessage>(CFHTTPMessage::Token{}, false);
  message->state_ = CFHTTPMessage::State::kComplete;
  message->version_ = std::string(version);
  message->statusCode_ = statusCode;
  // An empty description takes the table's phrase; an unlisted code then leaves the line ending in
  // a space, as in HTTP/1.1 599 .
  std::string reason =
      description.empty() ? CFHTTPStatusReasonPhrase(statusCode) : std::string(description);
  message->statusLine_ = message->version_ + " " + std::to_string(statusCode) + " " + reason;
  return message;
}

CFHTTPMessageRef CFHTTPMessageCreateEmpty(bool isRequest) {
  return std::make_shared<CFHTTPMessage>(CFHTTPMessage::Token{}, isRequest);
}

CFHTTPMessage::CFHTTPMessage(Token, bool isRequest) : isRequest_(isRequest) {}

std::optional<NSURL> CFHTTPMessage::copyRequestURL() const {
  // Responses have no request URL.
  if (!isRequest_) return std::nullopt;
  return NSURL::URLWithString(target_);
}

// The first line matching the name in any case takes the new name and value in place, and later
// matches are removed: [Accept: a, X: 1, accept: b] set to ACCEPT: c becomes [ACCEPT: c, X: 1].
bool CFHTTPMessage::setHeaderFieldValue(std::string_view name, std::string_view value) {
  if (!isToken(name) || holdsLineBreakOrNul(value)) return false;
  auto first = std::find_if(lines_.begin(), lines_.end(),
                            [&](const auto& l) { return HTTPHeaderNameEquals(l.first, name); });
  if (first == lines_.end()) {
    lines_.emplace_back(std::string(name), std::string(value));
    return true;
  }
  first->first = std::string(name);
  first->second = std::string(value);
  lines_.erase(std::remove_if(first + 1, lines_.end(),
                              [&](const auto& l) { return HTTPHeaderNameEquals(l.first, name); }),
               lines_.end());
  return true;
}

bool CFHTTPMessage::addHeaderFieldValue(std::string_view name, std::string_view value) {
  if (!isToken(name) || holdsLineBreakOrNul(value)) return false;
  lines_.emplace_back(std::string(name), std::string(value));
  return true;
}

// Failure is final: the buffer is freed, every later appendBytes returns false, and the false
// return lets callers write return fail().
bool CFHTTPMessage::fail() {
  state_ = State::kFailed;
  pending_.clear();
  pending_.shrink_to_fit();
  return false;
}

bool CFHTTPMessage::appendBytes(std::string_view bytes) {
  return appendBytes(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

bool CFHTTPMessage::appendBytes(std::span<const std::uint8_t> bytes) {
  if (state_ == State::kFailed) return false;
  // A complete message takes every further byte as body without looking for lines.
  if (state_ == State::kComplete) {
    body_.insert(body_.end(), bytes.begin(), bytes.end());
    return true;
  }
  pending_.append(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  std::size_t lineStart = 0;
  while (state_ != State::kComplete) {
    // searched_ holds how much of an unfinished line was already scanned, so a line arriving in
    // many small pieces is not searched from its start each time.
    std::size_t newline = pending_.find('\n', std::max(lineStart, searched_));
    if (newline == std::string::npos) {
      std::size_t open = pending_.size() - lineStart;
      // The + 1 leaves room for the CR before LF; headerBytes_ plus the open part must also stay
      // within kMaxHeaderBytes.
      if (open > kMaxLineLength + 1 || headerBytes_ + open > kMaxHeaderBytes) return fail();
      searched_ = pending_.size() - lineStart;
      // Drops the lines already parsed; searched_ was set relative to the new start.
      pending_.erase(0, lineStart);
      return true;
    }
    std::size_t lineEnd = newline;
    // A line may end in CRLF or a bare LF; the CR is not part of the line.
    if (lineEnd > lineStart && pending_[lineEnd - 1] == '\r') --lineEnd;
    // Header bytes count each line with its terminator.
    headerBytes_ += newline + 1 - lineStart;
    if (lineEnd - lineStart > kMaxLineLength || headerBytes_ > kMaxHeaderBytes) return fail();
    if (!parseLine(std::string_view(pending_).substr(lineStart, lineEnd - lineStart))) {
      return fail();
    }
    lineStart = newline + 1;
    searched_ = 0;
  }
  // Bytes after the blank line in the same chunk are the start of the body.
  body_.assign(pending_.begin() + static_cast<std::ptrdiff_t>(lineStart), pending_.end());
  pending_.clear();
  pending_.shrink_to_fit();
  return true;
}

bool CFHTTPMessage::parseLine(std::string_view line) {
  if (state_ == State::kStartLine) {
    // Blank lines before the start line are skipped.
    if (line.empty()) return true;  // stray blank lines before a message are tolerated
    if (!parseStartLine(line)) return false;
    state_ = State::kHeaders;
    return true;
  }
  // The first blank line after the start line ends the header.
  if (line.empty()) {
    state_ = State::kComplete;
    return true;
  }
  return parseHeaderLine(line);
}

bool CFHTTPMessage::parseStartLine(std::string_view line) {
  if (isRequest_) {
    // method SP request-target SP HTTP-version
    std::size_t sp1 = line.find(' ');
    if (sp1 == std::string_view::npos) return false;
    std::size_t sp2 = line.find(' ', sp1 + 1);
    if (sp2 == std::string_view::npos) return false;
    std::string_view method = line.substr(0, sp1);
    std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
    std::string_view version = line.substr(sp2 + 1);
    if (!isToken(method) || target.empty() || !isVersion(version)) return false;
    if (!std::all_of(target.begin(), target.end(), [](char ch) {
          auto c = static_cast<unsigned char>(ch);
          return c > 0x20 && c != 0x7f;
        })) {
      return false;
    }
    method_ = std::string(method);
    target_ = std::string(target);
    version_ = std::string(version);
    return true;
  }
  // HTTP-version SP status-code [SP reason-phrase]
  if (line.size() < 12 || !isVersion(line.substr(0, 8)) || line[8] != ' ') return false;
  std::string_view code = line.substr(9, 3);
  // The code is three digits without a leading zero.
  if (!std::all_of(code.begin(), code.end(), isDigit) || code[0] == '0') return false;
  if (line.size() > 12 && line[12] != ' ') return false;
  if (!isFieldText(line.substr(12))) return false;
  version_ = std::string(line.substr(0, 8));
  // 404 gives 4 * 100 + 0 * 10 + 4.
  statusCode_ = (code[0] - '0') * 100 + (code[1] - '0') * 10 + (code[2] - '0');
  // The whole line is kept so serializedHeader writes it back unchanged.
  statusLine_ = std::string(line);
  return true;
}

bool CFHTTPMessage::parseHeaderLine(std::string_view line) {
  // A line starting with white space would continue the previous one (obsolete folding),
  // which lets a field be smuggled past a reader that does not unfold: refused.
  if (line.front() == ' ' || line.front() == '\t') return false;
  std::size_t colon = line.find(':');
  if (colon == std::string_view::npos) return false;
  std::string_view name = line.substr(0, colon);
  // Spaces around the value are trimmed, but none may sit before the colon: "Name : v" fails
  // isToken.
  std::string_view value = trimWhitespace(line.substr(colon + 1));
  if (!isToken(name) || !isFieldText(value)) return false;
  // kMaxHeaderCount caps the stored lines; one more fails the parse.
  if (lines_.size() >= kMaxHeaderCount) return false;
  lines_.emplace_back(std::string(name), std::string(value));
  return true;
}

bool CFHTTPMessage::isInterimResponse() const {
  // 1xx replies other than 101 count as interim; 101 is treated as final.
  return !isRequest_ && state_ == State::kComplete && statusCode_ >= 100 && statusCode_ < 200 &&
         statusCode_ != 101;
}

HTTPHeaders CFHTTPMessage::copyAllHeaderFields() const {
  HTTPHeaders headers;
  // Repeated names are joined in order with ", ", as far as HTTPHeaders::value finds the earlier
  // entry.
  for (const auto& [name, value] : lines_) {
    if (std::optional<std::string> earlier = headers.value(name)) {
      headers.set(name, *earlier + ", " + value);
    } else {
      headers.set(name, value);
    }
  }
  return headers;
}

// Lines matching name in any case are joined in order: A: 1 and a: 2 give "1, 2"; nullopt when
// none match.
std::optional<std::string> CFHTTPMessage::copyHeaderFieldValue(std::string_view name) const {
  std::optional<std::string> joined;
  for (const auto& [lineName, value] : lines_) {
    if (!HTTPHeaderNameEquals(lineName, name)) continue;
    if (joined) {
      *joined += ", ";
      *joined += value;
    } else {
      joined = value;
    }
  }
  return joined;
}

std::vector<std::string> CFHTTPMessage::headerValues(std::string_view name) const {
  std::vector<std::string> values;
  // Each matching line stays a separate value, without joining.
  for (const auto& [lineName, value] : lines_) {
    if (HTTPHeaderNameEquals(lineName, name)) values.push_back(value);
  }
  return values;
}

std::string CFHTTPMessage::serializedHeader(CFHTTPRequestTarget target) const {
  std::string out;
  if (isRequest_) {
    const std::string* requestTarget = &target_;
    // Only messages built from a URL have originTarget_; a parsed request writes its received
    // target whatever target asks for.
    if (!originTarget_.empty()) {
      requestTarget = target == CFHTTPRequestTarget::kAbsolute ? &absoluteTarget_ : &originTarget_;
    }
    out = method_ + " " + *requestTarget + " " + version_ + "\r\n";
    bool hasHost = std::any_of(lines_.begin(), lines_.end(),
                               [](const auto& l) { return HTTPHeaderNameEquals(l.first, "Host"); });
    // Host is added only when no Host line exists and the message was built from a URL.
    if (!hasHost && !hostHeader_.empty()) out += "Host: " + hostHeader_ + "\r\n";
  } else {
    // A response writes its stored status line, built or received.
    out = statusLine_ + "\r\n";
  }
  for (const auto& [name, value] : lines_) {
    out += name;
    out += ": ";
    out += value;
    out += "\r\n";
  }
  // The empty line ends the header; any body follows it.
  out += "\r\n";
  return out;
}

Data CFHTTPMessage::serializedMessage(CFHTTPRequestTarget target) const {
  Data out = DataFromString(serializedHeader(target));
  // The body goes out after the header exactly as stored.
  out.insert(out.end(), body_.begin(), body_.end());
  return out;
}

}  // namespace lumra
