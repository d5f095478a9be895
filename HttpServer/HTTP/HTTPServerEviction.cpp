#include "HttpServer/HTTP/HTTPServerEviction.h"

#include <algorithm>
#include <cmath>
#include <tuple>
#include <unordered_map>

namespace lumra {

std::optional<std::size_t> HTTPServerChooseEviction(const std::vector<HTTPEvictionFacts>& live,
                                                    std::string_view newcomerHost,
                                                    std::size_t limit) {
  std::unordered_map<std::string_view, std::size_t> perHost;
  for (const auto& c : live) ++perHost[c.host];
  auto held = [&perHost](std::string_view h) {
    auto it = perHost.find(h);
    return it == perHost.end() ? std::size_t{0} : it->second;
  };
  std::size_t hosts = perHost.size() + (held(newcomerHost) == 0 ? 1 : 0);
  std::size_t share = std::max<std::size_t>(1, limit / hosts);
  bool newcomerBelowShare = held(newcomerHost) < share;

  // The lowest key goes. Quiet time counts in whole seconds, and among equals the oldest goes:
  // replies written a moment apart do not reorder connections that stalled together.
  using Key = std::tuple<bool, int, long, bool, double, double>;
  std::optional<std::size_t> best;
  Key bestKey{};
  for (std::size_t i = 0; i < live.size(); ++i) {
    const auto& c = live[i];
    bool moving =
        c.movedLately >= kHTTPEvictionMovingBytes && c.quietFor < kHTTPEvictionMovingQuiet;
    bool beyondShare = held(c.host) > share;
    if (moving ? !(newcomerBelowShare && beyondShare)
               : !(newcomerBelowShare || (c.awaitingRequest && beyondShare))) {
      continue;
    }
    // Coarse enough that a reply or two a few seconds apart weigh the same, fine enough that a
    // served request weighs more than half of one.
    int scale = static_cast<int>(std::log2(1 + std::max(0.0, c.movedLately)) / 2);
    Key key{moving,
            scale,
            -static_cast<long>(held(c.host)),
            c.age < kHTTPEvictionGrace,
            -std::floor(c.quietFor),
            -c.age};
    if (!best || key < bestKey) {
      best = i;
      bestKey = key;
    }
  }
  return best;
}

}  // namespace lumra
