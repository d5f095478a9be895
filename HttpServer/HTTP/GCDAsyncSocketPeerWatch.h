#pragma once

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
};

// Lets any thread ask the kernel how a socket's peer keeps up. The descriptor closes only under
// the lock, so that a look never reaches a descriptor that was reused meanwhile.
class GCDAsyncSocketPeerWatch {
 public:
  // The kernel is asked again only when the last answer is this old: a full server looks at
  // every connection for each newcomer.
  static constexpr double kLookInterval = 0.25;

  // Watches `fd` from now on.
  void watch(int fd);
  // Closes `fd`; a watched one is no longer looked at.
  void close(int fd);
  // The answer as of `now` (uptime); nullopt once the descriptor is closed, or when the kernel
  // cannot tell.
  std::optional<GCDAsyncSocketPeerTaking> look(double now);

 private:
  std::mutex lock_;
  int fd_ = -1;
  double lookedAt_ = -std::numeric_limits<double>::infinity();
  std::optional<GCDAsyncSocketPeerTaking> last_;
};

}  // namespace lumra
