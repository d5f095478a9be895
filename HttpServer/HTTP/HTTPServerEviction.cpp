#include "HttpServer/HTTP/HTTPServerEviction.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>

#include "HttpServer/HTTP/GCDAsyncSocket.h"

namespace lumra {

namespace {

// The phases of a connection, cheapest to close first.
enum class HTTPEvictionPhase {
  kFirstRequestUnsent,
  kFirstRequestStalled,
  kPastFirstRequest,
  kFirstRequestArriving,
  kMoving,
};

HTTPEvictionPhase HTTPEvictionPhaseOf(const HTTPEvictionFacts& c) {
  if (c.awaitingRequest && c.firstRequest) {
    if (c.headerBytes <= 0) return HTTPEvictionPhase::kFirstRequestUnsent;
    // Nothing has been served on it yet, so its bytes say nothing of what it is worth: a request
    // sent in two parts a retransmission apart has moved less than any flood connection. A
    // request line that has not ended is no request yet (it may be arriving a byte at a time).
    return c.headerLines > 0 && c.age < kHTTPEvictionFirstRequestGrace
               ? HTTPEvictionPhase::kFirstRequestArriving
               : HTTPEvictionPhase::kFirstRequestStalled;
  }
  // A header that never completes is not a transfer, however many lines it sends.
  if (!c.awaitingRequest && c.movedLately >= kHTTPEvictionMovingBytes &&
      c.quietFor < kHTTPEvictionMovingQuiet) {
    return HTTPEvictionPhase::kMoving;
  }
  return HTTPEvictionPhase::kPastFirstRequest;
}

}  // namespace

std::optional<std::size_t> HTTPServerChooseEviction(const std::vector<HTTPEvictionFacts>& live,
                                                    std::string_view newcomerHost,
                                                    std::size_t limit) {
  std::unordered_map<std::string_view, std::size_t> perHost;
  for (const auto& c : live) ++perHost[c.host];
  // What each host would hold with the newcomer in.
  ++perHost[newcomerHost];
  auto held = [&perHost](std::string_view h) { return perHost.find(h)->second; };
  std::size_t leastShare = std::min(kHTTPEvictionHostShare, limit / 2);
  std::size_t share = std::max<std::size_t>({1, leastShare, limit / perHost.size()});
  bool newcomerWithinShare = held(newcomerHost) <= share;

  // The lowest key goes. Quiet time counts in whole seconds, and among equals the oldest goes:
  // replies written a moment apart do not reorder connections that stalled together.
  using Key = std::tuple<HTTPEvictionPhase, int, long, double, double>;
  std::optional<std::size_t> best;
  Key bestKey{};
  for (std::size_t i = 0; i < live.size(); ++i) {
    const auto& c = live[i];
    HTTPEvictionPhase phase = HTTPEvictionPhaseOf(c);
    bool beyondShare = held(c.host) > share;
    if (phase == HTTPEvictionPhase::kMoving
            ? !(newcomerWithinShare && beyondShare)
            : !(newcomerWithinShare || (c.awaitingRequest && beyondShare))) {
      continue;
    }
    double moved = c.movedLately - (c.awaitingRequest ? c.headerBytes : 0);
    // Per second it has had to move them (progress fades over that window): a connection just
    // served has moved less than one that chatters for minutes, but not less often. Judged by
    // bytes alone, a client's newest connection would go first, and its next one after it.
    double rate = std::max(0.0, moved) /
                  std::clamp(c.age, kHTTPEvictionShortestWindow, kGCDAsyncSocketProgressFade);
    // Coarse enough that a reply or two a few seconds apart weigh the same, fine enough that a
    // served request weighs more than half of one.
    int scale = static_cast<int>(std::log2(1 + rate) / 2);
    // A first request has moved nothing yet: the further through its header, the later it goes.
    if (c.awaitingRequest && c.firstRequest) scale = static_cast<int>(c.headerLines);
    // Hosts within their share are alike: a browser's six connections weigh no more than a
    // flood's one or two.
    long beyond = beyondShare ? static_cast<long>(held(c.host)) : 0;
    Key key{phase, scale, -beyond, -std::floor(c.quietFor), -c.age};
    if (!best || key < bestKey) {
      best = i;
      bestKey = key;
    }
  }
  return best;
}

}  // namespace lumra
