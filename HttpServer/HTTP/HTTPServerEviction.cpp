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
  kFirstRequestInGrace,
  kServerBehind,
  kMoving,
};

// What it moved lately that counts as progress, and how long since it last moved any.
double HTTPEvictionProgress(const HTTPEvictionFacts& c) {
  if (c.webSocket) return c.sentLately;
  return c.movedLately - (c.awaitingRequest ? c.headerBytes : 0);
}

double HTTPEvictionQuiet(const HTTPEvictionFacts& c) {
  // Behind a deep socket queue the server writes seconds apart while its peer takes bytes all
  // along; a peer that has taken everything waits on the server.
  if (c.serverBehind) return 0;
  return c.webSocket ? c.peerQuietFor : std::min(c.quietFor, c.peerQuietFor);
}

HTTPEvictionPhase HTTPEvictionPhaseOf(const HTTPEvictionFacts& c, bool beyondShare) {
  if (c.awaitingRequest && c.firstRequest) {
    // A host that holds more than its share has had its chance already.
    bool inGrace = c.age < kHTTPEvictionFirstRequestGrace && !beyondShare;
    // Nothing has been served on it yet, so its bytes say nothing of what it is worth: a request
    // whose first segment was lost has sent nothing at all. A request line that has not ended is
    // no request yet (it may be arriving a byte at a time).
    if (c.headerBytes <= 0) {
      return inGrace ? HTTPEvictionPhase::kFirstRequestInGrace
                     : HTTPEvictionPhase::kFirstRequestUnsent;
    }
    return c.headerLines > 0 && inGrace ? HTTPEvictionPhase::kFirstRequestInGrace
                                        : HTTPEvictionPhase::kFirstRequestStalled;
  }
  // A header that never completes is not a transfer, however many lines it sends.
  if (!c.awaitingRequest && HTTPEvictionProgress(c) >= kHTTPEvictionMovingBytes &&
      HTTPEvictionQuiet(c) < kHTTPEvictionMovingQuiet) {
    return HTTPEvictionPhase::kMoving;
  }
  return c.serverBehind ? HTTPEvictionPhase::kServerBehind : HTTPEvictionPhase::kPastFirstRequest;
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
    bool beyondShare = held(c.host) > share;
    HTTPEvictionPhase phase = HTTPEvictionPhaseOf(c, beyondShare);
    if (phase == HTTPEvictionPhase::kMoving
            ? !(newcomerWithinShare && beyondShare)
            : !(newcomerWithinShare || (c.awaitingRequest && beyondShare))) {
      continue;
    }
    // Per second it has had to move them (progress fades over that window): a connection just
    // served has moved less than one that chatters for minutes, but not less often. Judged by
    // bytes alone, a client's newest connection would go first, and its next one after it.
    double rate = std::max(0.0, HTTPEvictionProgress(c)) /
                  std::clamp(c.age, kHTTPEvictionShortestWindow, kGCDAsyncSocketProgressFade);
    // Coarse enough that a reply or two a few seconds apart weigh the same, fine enough that a
    // served request weighs more than half of one.
    int scale = static_cast<int>(std::log2(1 + rate) / 2);
    double quiet = std::floor(HTTPEvictionQuiet(c));
    // A stalled first request has moved nothing yet: the further through its header, the later it
    // goes. In their grace, lines are no merit (a flood sends as many as it likes) and quiet is
    // none either: every new connection has had the same time, and the oldest has had most.
    if (phase == HTTPEvictionPhase::kFirstRequestInGrace) {
      scale = 0;
      quiet = 0;
    } else if (c.awaitingRequest && c.firstRequest) {
      scale = static_cast<int>(c.headerLines);
    }
    // Hosts within their share are alike: a browser's six connections weigh no more than a
    // flood's one or two.
    long beyond = beyondShare ? static_cast<long>(held(c.host)) : 0;
    Key key{phase, scale, -beyond, -quiet, -c.age};
    if (!best || key < bestKey) {
      best = i;
      bestKey = key;
    }
  }
  return best;
}

}  // namespace lumra
