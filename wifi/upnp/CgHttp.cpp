/*
 * Implements minimal HTTP/1.1 over CgSocket. The header list keeps order and duplicates, and looks
 * names up without regard to case. readHttpRequest parses incoming requests on the server side.
 * postHttpRequest connects, sends a request and parses the reply. Every read is bounded by
 * CgHttpLimits on line length, header count and body bytes. A body arrives by Content-Length or by
 * chunked encoding, which is rewritten to a Content-Length; for responses only, it may also be
 * read until the peer closes. postResponse writes a reply with a fresh Date header and leaves out
 * the body for HEAD.
 */
#include "wifi/upnp/CgHttp.h"

#include <algorithm>
#include <cstdlib>

#include "wifi/upnp/CgNetURL.h"
#include "wifi/upnp/CgSocket.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra::upnp {

namespace {

// name up to the first blank or ':'; value after the following blanks and ':', without
// trailing blanks, ':' and line ends.
bool httpSplitHeader(std::string_view line, std::string& name, std::string& value) {
  // For "Host: a:80" the separator ':' is at 4 and the value starts at 6, giving name "Host" and
  // value "a:80". A line that starts with a blank or ':' is rejected. A line with no separator
  // gives an empty value.
  std::size_t end = line.find_first_of(" :");
  if (end == 0) return false;
  name = std::string(line.substr(0, end));
  if (end == std::string_view::npos) {
    value.clear();
    return true;
  }
  std::size_t start = line.find_first_not_of(" :\t", end);
  value =
      start == std::string_view::npos ? std::string() : trimRight(line.substr(start), " :\t\r\n");
  return true;
}

// count is checked only after the empty-line test, so the closing empty line is still accepted
// after maxHeaderLines headers. One more header line fails. Lines that cannot be split are dropped
// but still counted.
bool httpReadHeaders(CgSocket& socket, CgHttpHeaderList& headers, const CgHttpLimits& limits) {
  std::string line;
  for (std::size_t count = 0;; ++count) {
    if (!socket.readLine(line, limits.maxLineBytes)) return false;
    if (line.empty()) return true;
    if (count >= limits.maxHeaderLines) return false;
    std::string name, value;
    if (httpSplitHeader(line, name, value)) headers.add(name, value);
  }
}

// An error or a close (n <= 0) before length bytes arrive fails. The bytes read so far stay
// appended to out.
bool httpReadExactly(CgSocket& socket, std::string& out, std::size_t length) {
  char buffer[4096];
  while (length > 0) {
    ssize_t n = socket.receive(buffer, std::min(length, sizeof buffer));
    if (n <= 0) return false;
    out.append(buffer, static_cast<std::size_t>(n));
    length -= static_cast<std::size_t>(n);
  }
  return true;
}

// Reads the body the headers announce. A body over the limit, a Content-Length that does not
// arrive or a chunked body cut short fails.
bool httpReadBody(CgSocket& socket, CgHttpHeaderList& headers, std::string& body,
                  const CgHttpLimits& limits, bool untilCloseAllowed) {
  body.clear();
  // Content-Length is checked first, so it wins over Transfer-Encoding when both are present. A
  // negative length fails.
  if (const std::string* length = headers.get("Content-Length")) {
    long long n = parseDecimal(*length);
    if (n < 0 || static_cast<unsigned long long>(n) > limits.maxBodyBytes) return false;
    return httpReadExactly(socket, body, static_cast<std::size_t>(n));
  }
  if (const std::string* encoding = headers.get("Transfer-Encoding")) {
    // Any other Transfer-Encoding fails, including a list such as "gzip, chunked".
    if (!equalsIgnoreCase(*encoding, "chunked")) return false;
    std::string line;
    while (true) {
      if (!socket.readLine(line, limits.maxLineBytes)) return false;
      std::size_t size = 0;
      bool digits = false;
      // Hex digits are read up to the first non-hex character, so "1a;ext" means 26 bytes. The
      // limit is checked after each digit, so a long run of digits fails before size can overflow.
      for (char c : line) {
        int v = (c >= '0' && c <= '9')   ? c - '0'
                : (c >= 'a' && c <= 'f') ? c - 'a' + 10
                : (c >= 'A' && c <= 'F') ? c - 'A' + 10
                                         : -1;
        if (v < 0) break;
        digits = true;
        size = size * 16 + static_cast<std::size_t>(v);
        if (size > limits.maxBodyBytes) return false;
      }
      if (!digits) return false;
      if (size == 0) break;
      if (body.size() + size > limits.maxBodyBytes) return false;
      if (!httpReadExactly(socket, body, size)) return false;
      // Reads the line end after the chunk data. Its content is not checked.
      if (!socket.readLine(line, limits.maxLineBytes)) return false;
    }
    // Trailer lines up to the empty line.
    for (std::size_t count = 0; count < limits.maxHeaderLines; ++count) {
      // Trailers are discarded. Reading stops at the empty line, at a read failure, or after
      // maxHeaderLines lines.
      if (!socket.readLine(line, limits.maxLineBytes) || line.empty()) break;
    }
    // The body is now de-chunked, so the headers are rewritten to describe it as it stands.
    headers.remove("Transfer-Encoding");
    headers.setInt("Content-Length", static_cast<long long>(body.size()));
    return true;
  }
  // Requests with neither header have an empty body. Responses are read until the peer closes.
  if (!untilCloseAllowed) return true;
  char buffer[1024];
  while (true) {
    ssize_t n = socket.receive(buffer, sizeof buffer);
    if (n < 0) return false;
    // A receive of 0 means the peer closed, which ends the body.
    if (n == 0) break;
    if (body.size() + static_cast<std::size_t>(n) > limits.maxBodyBytes) return false;
    body.append(buffer, static_cast<std::size_t>(n));
  }
  headers.setInt("Content-Length", static_cast<long long>(body.size()));
  return true;
}

}  // namespace

// Replaces only the first name that matches without regard to case. Later duplicates stay, and a
// new entry is appended when none matches.
void CgHttpHeaderList::set(std::string_view name, std::string_view value) {
  for (auto& [n, v] : entries) {
    if (equalsIgnoreCase(n, name)) {
      v = std::string(value);
      return;
    }
  }
  add(name, value);
}

void CgHttpHeaderList::add(std::string_view name, std::string_view value) {
  entries.emplace_back(std::string(name), std::string(value));
}

const std::string* CgHttpHeaderList::get(std::string_view name) const {
  for (const auto& [n, v] : entries)
    if (equalsIgnoreCase(n, name)) return &v;
  return nullptr;
}

std::string CgHttpHeaderList::value(std::string_view name) const {
  const std::string* v = get(name);
  return v ? *v : std::string();
}

long long CgHttpHeaderList::intValue(std::string_view name) const {
  const std::string* v = get(name);
  return v ? parseDecimal(*v) : 0;
}

// Removes every entry with a matching name.
void CgHttpHeaderList::remove(std::string_view name) {
  std::erase_if(entries, [&](const auto& e) { return equalsIgnoreCase(e.first, name); });
}

// Renames every matching entry and keeps its value and position.
void CgHttpHeaderList::rename(std::string_view from, std::string_view to) {
  for (auto& [n, v] : entries)
    if (equalsIgnoreCase(n, from)) n = std::string(to);
}

// Content-Length 0 tells the peer that no body follows.
CgHttpResponse CgHttpResponse::bare(int statusCode) {
  CgHttpResponse response;
  response.statusCode = statusCode;
  response.reasonPhrase = httpReasonPhrase(statusCode);
  response.headers.set("Content-Length", "0");
  return response;
}

// The reason phrase is filled only when empty. Content-Length always follows the size of the new
// content.
void CgHttpResponse::setBody(std::string content, std::string_view contentType) {
  if (reasonPhrase.empty()) reasonPhrase = httpReasonPhrase(statusCode);
  headers.set("Content-Type", contentType);
  headers.setInt("Content-Length", static_cast<long long>(content.size()));
  body = std::move(content);
}

std::string httpReasonPhrase(int statusCode) {
  switch (statusCode) {
    case 100:
      return "Continue";
    case 101:
      return "Switching Protocols";
    case 200:
      return "OK";
    case 201:
      return "Created";
    case 202:
      return "Accepted";
    case 203:
      return "Non-Authoritative Information";
    case 204:
      return "No Content";
    case 205:
      return "Reset Content";
    case 206:
      return "Partial Content";
    case 300:
      return "Multiple Choices";
    case 301:
      return "Moved Permanently";
    case 302:
      return "Found";
    case 303:
      return "See Other";
    case 304:
      return "Not Modified";
    case 305:
      return "Use Proxy";
    case 307:
      return "Temporary Redirect";
    case 400:
      return "Bad Request";
    case 401:
      return "Unauthorized";
    case 402:
      return "Payment Required";
    case 403:
      return "Forbidden";
    case 404:
      return "Not Found";
    case 405:
      return "Method Not Allowed";
    case 406:
      return "Not Acceptable";
    case 407:
      return "Proxy Authentication Required";
    case 408:
      return "Request Time-out";
    case 409:
      return "Conflict";
    case 410:
      return "Gone";
    case 411:
      return "Length Required";
    case 412:
      return "Precondition Failed";
    case 413:
      return "Request Entity Too Large";
    case 414:
      return "Request-URI Too Large";
    case 415:
      return "Unsupported Media Type";
    case 416:
      return "Requested range not satisfiable";
    case 417:
      return "Expectation Failed";
    case 500:
      return "Internal Server Error";
    case 501:
      return "Not Implemented";
    case 502:
      return "Bad Gateway";
    case 503:
      return "Service Unavailable";
    case 504:
      return "Gateway Time-out";
    case 505:
      return "HTTP Version not supported";
    default:
      return "Unknown";
  }
}

// "fe80::1" with port 8080 gives "[fe80::1]:8080". "h" with port 80, 0 or a negative port gives
// "h".
std::string httpHostHeader(const std::string& host, int port) {
  std::string text = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  if (port != 80 && port >= 1) text += ":" + std::to_string(port);
  return text;
}

bool CgHttpRequest::postResponse(CgHttpResponse response) {
  // Without a socket or a version, nothing is sent and responded stays unchanged.
  if (!socket || response.version.empty()) return false;
  if (response.reasonPhrase.empty()) response.reasonPhrase = httpReasonPhrase(response.statusCode);
  // responded turns true before sending, so it stays true even if the send fails.
  responded = true;
  response.headers.set("Date", httpDate(nowSeconds()));
  std::string head = response.version + " " + std::to_string(response.statusCode) + " " +
                     response.reasonPhrase + "\r\n";
  for (const auto& [n, v] : response.headers.entries) head += n + ": " + v + "\r\n";
  head += "\r\n";
  // For HEAD the headers, including Content-Length, are sent, but no body bytes.
  if (!isMethod("HEAD")) head += response.body;
  return socket->sendAll(head);
}

CgHttpReadResult readHttpRequest(CgSocket& socket, CgHttpRequest& request,
                                 const CgHttpLimits& limits) {
  // Every field is reset first, so values from a previous request on the same object never carry
  // over.
  request.method.clear();
  request.uri.clear();
  request.version = "HTTP/1.1";
  request.headers.entries.clear();
  request.body.clear();
  request.responded = false;
  std::string line;
  // Lines shorter than two characters are skipped. Nine such lines are tolerated, and the tenth
  // makes the request malformed.
  for (int skipped = 0;; ++skipped) {
    if (!socket.readLine(line, 2048)) return CgHttpReadResult::closed;
    if (line.size() >= 2) break;
    if (skipped > 8) return CgHttpReadResult::malformed;
  }
  std::vector<std::string> parts = tokenize(line, " \r\n");
  // Fewer than three tokens is malformed. Extra tokens are ignored.
  if (parts.size() < 3) return CgHttpReadResult::malformed;
  request.method = parts[0];
  request.uri = parts[1];
  request.version = parts[2];
  CgNetURL url = CgNetURL::parse(request.uri);
  if (url.isAbsolute()) request.uri = url.pathWithQuery();
  if (!httpReadHeaders(socket, request.headers, limits)) return CgHttpReadResult::malformed;
  // untilCloseAllowed is false, so a request with neither length header has an empty body.
  if (!httpReadBody(socket, request.headers, request.body, limits, false))
    return CgHttpReadResult::malformed;
  return CgHttpReadResult::ok;
}

CgHttpResponse postHttpRequest(CgHttpRequest& request, const std::string& host, int port,
                               const CgHttpLimits& limits) {
  CgHttpResponse response;
  // Every failure returns this response, with status 500 and an empty version.
  response.statusCode = 500;
  CgSocket socket(CgSocket::Type::stream);
  std::int64_t deadline = request.deadlineMs;
  // With deadlineMs 0 and a total of 5 s, the deadline is now plus 5000 ms. An earlier deadlineMs
  // wins over the total.
  if (request.totalTimeoutSeconds > 0) {
    std::int64_t total = steadyMilliseconds() + request.totalTimeoutSeconds * 1000LL;
    deadline = deadline > 0 ? std::min(deadline, total) : total;
  }
  if (deadline > 0) socket.setDeadline(deadline);
  if (!socket.connect(host, port, request.timeoutSeconds)) return response;
  // HOST and User-Agent are always overwritten.
  request.headers.set("HOST", httpHostHeader(host, port));
  request.headers.set("User-Agent", userAgentString());
  std::string text = request.method + " " + request.uri + " " + request.version + "\r\n";
  for (const auto& [n, v] : request.headers.entries) text += n + ": " + v + "\r\n";
  text += "\r\n";
  long long length = request.headers.intValue("Content-Length");
  // Only up to Content-Length bytes of the body are sent. Without that header no body is sent. A
  // length larger than the body sends the whole body.
  if (length > 0) text += request.body.substr(0, static_cast<std::size_t>(length));
  std::string line;
  if (!socket.sendAll(text) || !socket.readLine(line, limits.maxLineBytes)) {
    // closedUnanswered lets the caller tell a peer that closed without replying apart from other
    // failures.
    response.closedUnanswered = socket.closedByPeer();
    return response;
  }
  // "HTTP/1.1 200 OK" gives version "HTTP/1.1", status 200 and reason "OK". With no second space,
  // as in "HTTP/1.1 200", the length wraps and the substring takes the rest of the line, so the
  // status is 200 and the reason is "".
  std::size_t first = line.find(' ');
  if (first == std::string::npos) return response;
  std::size_t second = line.find(' ', first + 1);
  CgHttpResponse reply;
  reply.version = line.substr(0, first);
  reply.statusCode = static_cast<int>(parseDecimal(line.substr(first + 1, second - first - 1)));
  reply.reasonPhrase =
      second == std::string::npos ? std::string() : trimRight(line.substr(second + 1));
  if (!httpReadHeaders(socket, reply.headers, limits)) return response;
  // The body of a reply to HEAD is not read.
  if (!request.isMethod("HEAD") && !httpReadBody(socket, reply.headers, reply.body, limits, true))
    return response;
  return reply;
}

}  // namespace lumra::upnp
