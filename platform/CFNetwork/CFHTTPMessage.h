#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/CFNetwork/HTTPHeaders.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {

class CFHTTPMessage;
using CFHTTPMessageRef = std::shared_ptr<CFHTTPMessage>;

inline constexpr const char* kCFHTTPVersion1_0 = "HTTP/1.0";
inline constexpr const char* kCFHTTPVersion1_1 = "HTTP/1.1";

// The form of the request target in a serialised request: the path and query that an origin
// server expects, or the whole URL that an HTTP proxy expects.
enum class CFHTTPRequestTarget { kOrigin, kAbsolute };

// A request for an absolute URL ("scheme://host[:port]/path?query"). nullptr when the method is
// not an HTTP token, the version is not "HTTP/d.d", or the URL has no scheme or host. The text
// form also answers nullptr for text that NSURL refuses (a space, control or non-ASCII
// character, which would corrupt the request line, or a bad port).
CFHTTPMessageRef CFHTTPMessageCreateRequest(std::string_view method, const NSURL& url,
                                            std::string_view version);
CFHTTPMessageRef CFHTTPMessageCreateRequest(std::string_view method, std::string_view url,
                                            std::string_view version);
// A response; an empty description stands for the standard reason phrase of the status.
// nullptr when the status is not a three-digit code, the version is not "HTTP/d.d" or the
// description holds CR, LF or another control character.
CFHTTPMessageRef CFHTTPMessageCreateResponse(int statusCode, std::string_view description,
                                             std::string_view version);
// An empty request or response to be filled by appendBytes.
CFHTTPMessageRef CFHTTPMessageCreateEmpty(bool isRequest);

// The standard reason phrase of a status code ("Not Found"); empty for codes without one.
std::string CFHTTPStatusReasonPhrase(int statusCode);

// One HTTP/1.x message (CFHTTPMessage): built by the client and serialised, or parsed
// incrementally from bytes read off a connection. It knows nothing of sockets, so the HTTP client,
// the embedded HTTP server and the devservice all use it. Not thread-safe: one owner at a time.
class CFHTTPMessage {
  struct Token {};

 public:
  // Parser bounds: a longer line, more header lines or a longer header make appendBytes fail.
  static constexpr std::size_t kMaxLineLength = 16 * 1024;
  static constexpr std::size_t kMaxHeaderCount = 128;
  static constexpr std::size_t kMaxHeaderBytes = 64 * 1024;

  CFHTTPMessage(Token, bool isRequest);

  bool isRequest() const { return isRequest_; }

  // Sets a header field, replacing every line of the same name (in any case). False, and no
  // change, when the name is not an HTTP token or the name or value holds CR, LF or NUL.
  bool setHeaderFieldValue(std::string_view name, std::string_view value);
  // Adds one more line of a field (for example a second Set-Cookie), with the same checks.
  bool addHeaderFieldValue(std::string_view name, std::string_view value);

  // Feeds bytes read from a connection into an empty message: the start line (request line or
  // status line), then header lines up to the blank line. Bytes after the blank line go to the
  // body. Lines may end in CRLF or LF; blank lines before the start line are skipped. False
  // (now and for every later call) when the bytes are not a well-formed message or pass the
  // bounds above. On a message that was created, or whose header is complete, the bytes are
  // appended to the body.
  bool appendBytes(std::span<const std::uint8_t> bytes);
  bool appendBytes(std::string_view bytes);
  // True once the blank line that ends the header was read, and always for created messages.
  bool isHeaderComplete() const { return state_ == State::kComplete; }
  // A complete 1xx response other than 101 (Switching Protocols): an interim answer such as
  // 100 Continue that a client skips. The bytes after it (body()) start the next response.
  bool isInterimResponse() const;

  // Request line: the method and the URL (for a created request) or the request target as read.
  std::string requestMethod() const { return method_; }
  std::string requestURL() const { return target_; }
  // The same as a URL: absolute for a created request, usually a relative reference ("/p?q") for
  // a parsed one; nullopt for a response or a target NSURL refuses.
  std::optional<NSURL> copyRequestURL() const;
  // Response: the status code (0 for a request) and the whole status line "HTTP/1.1 200 OK".
  int responseStatusCode() const { return statusCode_; }
  std::string responseStatusLine() const { return statusLine_; }
  // "HTTP/1.1", "HTTP/1.0", as created or read.
  std::string httpVersion() const { return version_; }

  // All header fields; repeated lines of a name joined with ", " in the order read.
  HTTPHeaders copyAllHeaderFields() const;
  // One field, looked up ignoring case, repeated lines joined with ", "; nullopt when absent.
  std::optional<std::string> copyHeaderFieldValue(std::string_view name) const;
  // Every line of one field in order (Set-Cookie must be parsed one line at a time).
  std::vector<std::string> headerValues(std::string_view name) const;

  const Data& body() const { return body_; }
  void setBody(Data body) { body_ = std::move(body); }

  // The header as sent on the wire: the start line, the header lines, a blank line. A created
  // request gets "Host" (with ":port" unless the port is the scheme's default) unless one was
  // set. Content-Length is the caller's to set.
  std::string serializedHeader(CFHTTPRequestTarget target = CFHTTPRequestTarget::kOrigin) const;
  // serializedHeader followed by the body.
  Data serializedMessage(CFHTTPRequestTarget target = CFHTTPRequestTarget::kOrigin) const;

 private:
  friend CFHTTPMessageRef CFHTTPMessageCreateRequest(std::string_view, const NSURL&,
                                                     std::string_view);
  friend CFHTTPMessageRef CFHTTPMessageCreateResponse(int, std::string_view, std::string_view);
  friend CFHTTPMessageRef CFHTTPMessageCreateEmpty(bool);

  enum class State { kStartLine, kHeaders, kComplete, kFailed };

  bool fail();
  bool parseLine(std::string_view line);
  bool parseStartLine(std::string_view line);
  bool parseHeaderLine(std::string_view line);

  bool isRequest_;
  State state_ = State::kStartLine;
  std::string method_;
  std::string target_;
  // For a created request: both target forms and the Host value, derived from the URL.
  std::string originTarget_;
  std::string absoluteTarget_;
  std::string hostHeader_;
  std::string version_;
  int statusCode_ = 0;
  std::string statusLine_;
  std::vector<std::pair<std::string, std::string>> lines_;
  Data body_;

  // Parser state: bytes of the line still open, and how much of it was already searched.
  std::string pending_;
  std::size_t searched_ = 0;
  std::size_t headerBytes_ = 0;
};

}  // namespace lumra
