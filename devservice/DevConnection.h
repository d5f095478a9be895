#pragma once

#include <array>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>

#include "devservice/DevRequest.h"
#include "devservice/DevResponse.h"

namespace lumra {

class DevService;

// One accepted connection of the devservice: reads requests (HTTP/1.1, persistent, no
// pipelining), hands each to the service's handlers and plays out the DevResponse script. Every
// step runs on the connection's strand; shutdown and releaseStall may come from any thread.
class DevConnection : public std::enable_shared_from_this<DevConnection> {
 public:
  // tls: the server context for a TLS connection, nullptr for plain HTTP.
  DevConnection(DevService& service, asio::ip::tcp::socket socket, asio::ssl::context* tls,
                std::uint64_t id);

  asio::any_io_executor executor() const { return executor_; }

  // Serves the connection until it ends, then tells the service.
  static asio::awaitable<void> run(std::shared_ptr<DevConnection> self);
  // Closes the socket and ends any wait, so that run() returns soon.
  void shutdown();
  // Lets a stall in progress go on.
  void releaseStall();

 private:
  struct BodyEvents;

  asio::ip::tcp::socket& socket();
  asio::awaitable<void> serve();
  // 0 with a request read in full; -1 when the connection ended first; an HTTP status for a
  // request that cannot be served.
  asio::awaitable<int> readRequest(Data& carry, DevRequest& request);
  asio::awaitable<std::size_t> readSome(std::error_code& ec);
  // Writes unsentHeader_ (if any) followed by buffers; false when the connection is gone.
  asio::awaitable<bool> write(std::span<const asio::const_buffer> buffers);
  asio::awaitable<bool> write(std::string_view text);
  // Sends the reply; true when the connection stays open for another request.
  asio::awaitable<bool> reply(const DevRequest& request, DevResponse& response);
  asio::awaitable<bool> sendBody(DevResponse& response, bool chunked, BodyEvents& events);
  asio::awaitable<bool> fireEvents(std::uint64_t sent, BodyEvents& events);
  asio::awaitable<bool> stall(TimeInterval seconds);
  // Waits that long (or until the connection closes); false when the connection is gone.
  asio::awaitable<bool> pause(TimeInterval seconds);
  void cut(bool reset);
  asio::awaitable<void> finish();
  // Closes the socket if nothing happened within seconds (a handshake or a close that hangs).
  void armDeadline(TimeInterval seconds);

  DevService& service_;
  asio::any_io_executor executor_;
  std::optional<asio::ip::tcp::socket> plain_;
  std::optional<asio::ssl::stream<asio::ip::tcp::socket>> tls_;
  std::uint64_t id_;
  asio::steady_timer stallTimer_;
  asio::steady_timer deadline_;
  // The reply's header, sent with the first body bytes or before a stall or cut.
  std::string unsentHeader_;
  bool stalled_ = false;
  bool closing_ = false;
  std::array<std::uint8_t, 64 * 1024> readBuffer_;
};

}  // namespace lumra
