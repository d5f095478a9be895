#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <mutex>
#include <optional>

namespace lumra {

// How far the peer of a connected TCP socket has kept up with what was written to it.
struct GCDAsyncSocketPeerTaking {
  // When it last made room for more (uptime): the kernel last sent it new bytes.
  double lastTook = 0;
  // It has taken everything written so far: nothing waits to be sent or acknowledged.
  bool caughtUp = false;
  // The bytes it has acknowledged lately, each counting less the longer ago it was seen taken
  // (by the fade given to look); below zero on kernels that do not count them.
  double takenLately = -1;
};

// Lets any thread ask the kernel how a socket's peer keeps up. The descriptor closes only under
// the lock, so that a look never reaches a descriptor that was reused meanwhile. A follower of a
// reply may hold the descriptor past the socket's close: one descriptor serves both, and it
// closes once both have let go.
class GCDAsyncSocketPeerWatch {
 public:
  // The kernel is asked again only when the last answer is this old: a full server looks at
  // every connection for each newcomer.
  static constexpr double kLookInterval = 0.25;

  // Watches `fd` from now on.
  void watch(int fd);
  // The socket is done with `fd`: a watched one is no longer looked at, and closes unless a
  // follower holds it.
  void close(int fd);
  // The answer as of `now` (uptime), what was taken fading over `fade` seconds; nullopt once the
  // descriptor is closed, or when the kernel cannot tell. Bytes taken between two looks count
  // as taken at the later one.
  std::optional<GCDAsyncSocketPeerTaking> look(double now, double fade);
  // Copies up to `size` of the bytes the peer sent that nothing has read yet, leaving them
  // there: how many (0 once the descriptor is closed).
  std::size_t peekUnread(std::uint8_t* buffer, std::size_t size);

  // What the peer of the TCP socket `fd` has acknowledged, asked of the kernel now (any
  // descriptor of the socket, a duplicate kept past the connection's close included); nullopt
  // when the kernel cannot tell.
  struct Acknowledged {
    // Bytes written to the socket so far (a FIN counts one) and those the peer acknowledged.
    std::uint64_t written = 0;
    std::uint64_t acked = 0;
    // The connection is over (reset, timed out or closed both ways): no more will be taken.
    bool closed = false;
  };
  static std::optional<Acknowledged> acknowledged(int fd);

  // A follower's hold on the watched descriptor, which then stays open past the socket's close
  // until release(); false when there is none (never watched, or closed).
  bool hold();
  void release();
  // What the peer has acknowledged, asked of the descriptor now; once the socket was aborted,
  // what it had acknowledged then, closed. nullopt when the descriptor is closed or the kernel
  // cannot tell.
  std::optional<Acknowledged> acknowledgedNow();
  // Sends the FIN after what is queued.
  void finishWriting();
  // Gives the connection up, whatever else holds the socket: what is queued and not yet taken
  // is dropped and the peer is reset, so it never gets the rest of what was written.
  void abort();
  // The socket's owner closes it to make room: a followed reply goes with it (aborted), as
  // nothing is left to wait for.
  void giveUp();

 private:
  void abortLocked();

  std::mutex lock_;
  int fd_ = -1;
  // The socket still uses fd_ (looks and peeks answer only then), and how many followers hold it.
  bool socketHolds_ = false;
  int holds_ = 0;
  // Set when the socket was aborted: what the peer had acknowledged by then.
  std::optional<Acknowledged> aborted_;
  double lookedAt_ = -std::numeric_limits<double>::infinity();
  std::optional<GCDAsyncSocketPeerTaking> last_;
  // The kernel's count of bytes acknowledged at the last look, and what was taken lately then.
  std::uint64_t acked_ = 0;
  double taken_ = 0;
  double takenAt_ = 0;
};

}  // namespace lumra
