#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tests/support/LoopbackServer.h"

namespace lumra::test {

// A loopback HTTP/1.1 server that answers as a broken or hostile peer would: bodies cut or
// malformed inside sound HTTP framing, compression bombs, error answers to resumed downloads,
// connections dropped in the middle of a body. Each path's answer is scripted before the request
// is made; a path without a script gets a 404.
class HostileServer {
 public:
  struct Reply {
    int status = 200;
    // Sent as given, after the status line; Content-Length is added from announcedLength.
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body;
    // The Content-Length announced; nullopt announces body.size(). A larger value with
    // closeAfter drops the connection in the middle of the body.
    std::optional<std::uint64_t> announcedLength;
    bool closeAfter = true;
    // Ends the connection with a TCP reset after the body, as a crashed server would.
    bool resetAfter = false;
  };
  // Answers one request, given its header (request line and fields, up to the blank line).
  using Script = std::function<Reply(const std::string& requestHeader)>;

  HostileServer();

  void script(const std::string& path, Script script);
  void script(const std::string& path, Reply reply);
  std::string url(std::string_view path) const;
  // The headers of the requests received so far, in order.
  std::vector<std::string> requests() const;

  // The value of a request header field (name compared without case), or nullopt.
  static std::optional<std::string> headerField(const std::string& requestHeader,
                                                std::string_view name);
  // plain as one gzip member.
  static std::string gzip(std::string_view plain);
  // One gzip member that inflates to size zero bytes (a whole number of MiB), made in a moment
  // without deflating all of them: the deflate blocks of one MiB, made to stand alone, are
  // repeated.
  static std::string gzipOfZeros(std::uint64_t size);

 private:
  void serve(ServerConnection& connection);

  mutable std::mutex mutex_;
  std::map<std::string, Script> scripts_;
  std::vector<std::string> requests_;
  // Last: its threads call serve() until it is destroyed.
  LoopbackServer server_;
};

}  // namespace lumra::test
