#pragma once

#include <sys/socket.h>
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace lumra::upnp {

// A received datagram with its addresses.
struct CgDatagramPacket {
  std::string data;
  std::string localAddress;
  int localPort = -1;
  std::string remoteAddress;
  int remotePort = -1;
};

// A blocking BSD socket. shutdown() may be called from another thread to wake a call blocked in
// accept or receive; the descriptor is closed only by close() or the destructor, after the
// threads that use it have been joined.
class CgSocket {
 public:
  enum class Type { stream, datagram };

  explicit CgSocket(Type type) : type_(type) {}
  ~CgSocket();
  CgSocket(const CgSocket&) = delete;
  CgSocket& operator=(const CgSocket&) = delete;

  Type type() const { return type_; }
  bool isOpen() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  const std::string& localAddress() const { return localAddress_; }
  // The peer of an accepted connection.
  const std::string& remoteAddress() const { return remoteAddress_; }
  int localPort() const { return localPort_; }
  void setLocalAddress(std::string address) { localAddress_ = std::move(address); }

  // Binds to address:port (the wildcard of the address's family unless bindToAddress), with
  // address and port reuse when asked; broadcast is always allowed. Port 0 picks a free port.
  bool bind(int port, const std::string& address, bool bindToAddress, bool reuse);
  bool listen();
  std::unique_ptr<CgSocket> accept();
  // Connects within timeoutSeconds; the same time-out then bounds every send and receive.
  bool connect(const std::string& host, int port, int timeoutSeconds);
  // Receive, then send time-out.
  void setTimeout(int seconds);
  // From now on every receive ends by this moment (milliseconds of a steady clock; 0: none).
  void setDeadline(std::int64_t steadyMs) { deadlineMs_ = steadyMs; }

  // Writes everything; a send that makes no progress is retried after 20 ms, ten times; an
  // error or a send time-out (no byte taken for that long) ends it, and the stream with it.
  bool sendAll(std::string_view data);
  // Since when (steady clock, milliseconds) a send waits for a peer that takes nothing; 0 while
  // none does. Safe from another thread.
  std::int64_t sendStalledSinceMs() const { return sendStalledSinceMs_; }
  // Whether a send failed: what was written since is cut, so the stream is of no more use.
  bool sendFailed() const { return sendFailed_; }
  // Makes close() reset the connection rather than leave unsent data queued for a peer that
  // does not read.
  void resetOnClose();
  // One receive (buffered data first); 0 at end of stream, -1 on error.
  ssize_t receive(char* buffer, std::size_t size);
  // Reads a line up to LF into `line` (without the line end); the part beyond maxLength is
  // read and dropped, up to discardLimit bytes. False when the peer closed or the line is
  // far too long.
  bool readLine(std::string& line, std::size_t maxLength, std::size_t discardLimit = 16384);
  // Whether a send or receive found the connection closed or reset by the peer (not timed out).
  bool closedByPeer() const { return closedByPeer_; }

  // Sends one datagram to host:port. Returns the bytes sent, or -1.
  ssize_t sendDatagram(const std::string& host, int port, std::string_view data);
  // Receives one datagram of at most maxBytes (the rest is cut); an empty datagram is read as
  // empty data. False when the socket failed or was shut down.
  bool receiveDatagram(CgDatagramPacket& packet, std::size_t maxBytes);

  // Wakes blocked calls; safe from another thread.
  void shutdown();
  void close();

 private:
  Type type_;
  std::atomic<int> fd_{-1};
  // Set by shutdown(): a datagram receive that then returns nothing was woken, not sent to.
  std::atomic<bool> shutDown_{false};
  std::string localAddress_;
  std::string remoteAddress_;
  int localPort_ = -1;
  std::string readBuffer_;
  std::size_t readOffset_ = 0;
  std::int64_t deadlineMs_ = 0;
  bool closedByPeer_ = false;
  bool sendFailed_ = false;
  std::int64_t sendTimeoutMs_ = 0;
  std::atomic<std::int64_t> sendStalledSinceMs_{0};

  ssize_t receiveRaw(int fd, char* buffer, std::size_t size);
};

// Numeric address text of a socket address.
std::string socketAddressText(const struct sockaddr* address, int* port = nullptr);

}  // namespace lumra::upnp
