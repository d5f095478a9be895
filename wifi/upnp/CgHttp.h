#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumra::upnp {

class CgSocket;

// Header name/value pairs in insertion order; names compare without regard to case.
struct CgHttpHeaderList {
  std::vector<std::pair<std::string, std::string>> entries;

  // Replaces the first header of that name, or appends one.
  void set(std::string_view name, std::string_view value);
  void setInt(std::string_view name, long long value) { set(name, std::to_string(value)); }
  void add(std::string_view name, std::string_view value);
  const std::string* get(std::string_view name) const;
  std::string value(std::string_view name) const;
  long long intValue(std::string_view name) const;
  bool has(std::string_view name) const { return get(name) != nullptr; }
  void remove(std::string_view name);
  void rename(std::string_view from, std::string_view to);
};

// Bounds on what the stack's HTTP reads accept from a peer.
struct CgHttpLimits {
  std::size_t maxHeaderLines = 64;
  std::size_t maxBodyBytes = 256 * 1024;
  std::size_t maxLineBytes = 512;
};

struct CgHttpResponse {
  std::string version = "HTTP/1.1";
  int statusCode = 400;
  std::string reasonPhrase;
  CgHttpHeaderList headers;
  std::string body;

  // Client side: the server took the connection and closed it before its status line, as a
  // server at its connection cap does. Not a sign that it is gone.
  bool closedUnanswered = false;

  bool isSuccessful() const { return statusCode >= 200 && statusCode < 300; }
  // Status and its RFC 2616 reason, with "Content-Length" 0.
  static CgHttpResponse bare(int statusCode);
  // Status, reason, "Content-Type" and "Content-Length" of the body.
  void setBody(std::string content, std::string_view contentType);
};

struct CgHttpRequest {
  std::string method;
  std::string uri;
  std::string version = "HTTP/1.1";
  CgHttpHeaderList headers;
  std::string body;
  int timeoutSeconds = 30;
  // Client side: when above 0, the whole exchange ends within this many seconds.
  int totalTimeoutSeconds = 0;
  // Client side: when above 0, the exchange ends by this moment (steady clock, milliseconds).
  std::int64_t deadlineMs = 0;
  // Server side: the connection and the local address the client reached.
  CgSocket* socket = nullptr;
  std::string localAddress;
  std::string remoteAddress;
  bool responded = false;

  bool isMethod(std::string_view name) const { return method == name; }
  // Writes the response on the connection (server side), with "Date".
  bool postResponse(CgHttpResponse response);
};

// The RFC 2616 reason phrase; "Unknown" for other codes.
std::string httpReasonPhrase(int statusCode);

// "host" or "host:port" ("[v6]:port"); the port is left out for 80 and below 1.
std::string httpHostHeader(const std::string& host, int port);

enum class CgHttpReadResult { ok, closed, malformed };

// Reads one request from a server connection.
CgHttpReadResult readHttpRequest(CgSocket& socket, CgHttpRequest& request,
                                 const CgHttpLimits& limits);

// Client post to host:port: connects, writes the request with "HOST" and "User-Agent", reads the
// reply. A connection failure answers status 500 with no body.
CgHttpResponse postHttpRequest(CgHttpRequest& request, const std::string& host, int port,
                               const CgHttpLimits& limits = {});

}  // namespace lumra::upnp
