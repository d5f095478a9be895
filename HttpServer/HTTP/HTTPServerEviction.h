#pragma once

#include <cstddef>
#include <optional>
#include <string_view>
#include <vector>

namespace lumra {

// What the server knows of one live connection (or WebSocket) when it is full.
struct HTTPEvictionFacts {
  // The peer's address.
  std::string_view host;
  // Bytes moved either way lately, older ones fading (the socket's progressLately).
  double movedLately = 0;
  // Seconds since it last moved a byte either way.
  double quietFor = 0;
  // Seconds since it was accepted.
  double age = 0;
  // Waiting for (the rest of) a request header: idle between requests, or one arriving.
  bool awaitingRequest = false;
};

// A connection that moved this much lately and moved a byte this recently is a transfer under
// way: it makes room only after every stalled one, and only for a host below its share.
inline constexpr double kHTTPEvictionMovingBytes = 16 * 1024;
inline constexpr double kHTTPEvictionMovingQuiet = 2;
// A connection younger than this has had no time to move anything: it goes after the stalled.
inline constexpr double kHTTPEvictionGrace = 1;

// Which of `live` to close so that a new connection from `newcomerHost` fits under `limit`, or
// nullopt to refuse the newcomer. A newcomer below its host's share (limit / hosts, at least 1)
// may take the place of any connection that is not moving, whatever its address; one at or
// beyond its share only that of a connection waiting for a request header from a host beyond its
// share (so a client that connects once keeps its turn). First go those that moved fewest bytes
// lately (counted coarsely, by powers of 4); among them those whose host holds most; then the
// older before the young (which have had no time to move anything); then the one quiet longest
// (in whole seconds), then the oldest. A moving transfer never goes before a stalled one, and
// only from a host beyond its share for a newcomer below it.
std::optional<std::size_t> HTTPServerChooseEviction(const std::vector<HTTPEvictionFacts>& live,
                                                    std::string_view newcomerHost,
                                                    std::size_t limit);

}  // namespace lumra
