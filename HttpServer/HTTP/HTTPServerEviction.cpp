#include "HttpServer/HTTP/HTTPServerEviction.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <numeric>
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
  kFirstRequestArriving,
  kReplyInGrace,
  kServerBehind,
  kPaused,
  kMoving,
};

// What it moved lately that counts as progress, and how long since it last moved any.
double HTTPEvictionProgress(const HTTPEvictionFacts& c) {
  // Written but still queued is not taken: counted when the kernel was asked.
  double untaken = c.takenLately >= 0 ? std::max(0.0, c.sentLately - c.takenLately) : 0;
  if (c.webSocket) return c.sentLately - untaken;
  return c.movedLately - untaken - (c.awaitingRequest ? c.headerBytes : 0);
}

// Progress per second of the window it fades over (the connection's age, within bounds).
double HTTPEvictionRate(const HTTPEvictionFacts& c) {
  return std::max(0.0, HTTPEvictionProgress(c)) /
         std::clamp(c.age, kHTTPEvictionShortestWindow, kGCDAsyncSocketProgressFade);
}

// A request header that has moved nothing for longer than any client waits in its turn, or a
// first one still arriving that long after its connection came: a byte now and then keeps a
// header quiet for never long, but no client takes that long to send one.
bool HTTPEvictionHeaderAbandoned(const HTTPEvictionFacts& c) {
  if (!c.awaitingRequest) return false;
  if (c.firstRequest) return c.age >= kHTTPEvictionHeaderAbandoned;
  return c.headerBytes > 0 && c.quietFor >= kHTTPEvictionHeaderAbandoned;
}

double HTTPEvictionQuiet(const HTTPEvictionFacts& c) {
  // Behind a deep socket queue the server writes seconds apart while its peer takes bytes all
  // along; a peer that has taken everything waits on the server.
  if (c.serverBehind) return 0;
  return c.webSocket ? c.peerQuietFor : std::min(c.quietFor, c.peerQuietFor);
}

HTTPEvictionPhase HTTPEvictionPhaseOf(const HTTPEvictionFacts& c, bool beyondShare) {
  if (c.awaitingRequest && c.firstRequest) {
    // A host that holds more than its share has had its chance already, and one that reconnects
    // the moment it is closed would otherwise always be in its grace.
    bool inGrace = c.age < kHTTPEvictionFirstRequestGrace && !beyondShare && !c.graceForfeited;
    // Nothing has been served on it yet, so its bytes say nothing of what it is worth: a request
    // whose first segment was lost has sent nothing at all. In its grace, one that has begun is
    // arriving, wherever its last segment ended (a long URL, a client writing in pieces); past
    // it, it has stalled.
    if (c.headerBytes <= 0) {
      return inGrace ? HTTPEvictionPhase::kFirstRequestInGrace
                     : HTTPEvictionPhase::kFirstRequestUnsent;
    }
    return inGrace ? HTTPEvictionPhase::kFirstRequestArriving
                   : HTTPEvictionPhase::kFirstRequestStalled;
  }
  // A header that never completes is not a transfer, however many lines it sends; nor is a
  // trickle that would keep a slot for hours.
  if (!c.awaitingRequest && HTTPEvictionProgress(c) >= kHTTPEvictionMovingBytes &&
      HTTPEvictionRate(c) >= kHTTPEvictionLeastRate) {
    if (HTTPEvictionQuiet(c) < kHTTPEvictionMovingQuiet) return HTTPEvictionPhase::kMoving;
    // Only what the server sends has a peer that takes it: a request body that stops is no
    // paused transfer.
    if (c.sentLately >= kHTTPEvictionMovingBytes && c.peerQuietFor < kHTTPEvictionPausedWithin) {
      return HTTPEvictionPhase::kPaused;
    }
  }
  if (c.serverBehind) return HTTPEvictionPhase::kServerBehind;
  // A download's first megabytes are written at once and leave only as its peer's window opens, a
  // lost segment sent again a second or more later: a reply in the grace a new connection gets
  // has had no more time to show what its peer takes, and goes after those in theirs. It is no
  // transfer either: slow readers whose replies have just begun keep no newcomer out.
  if (c.replyAge < kHTTPEvictionFirstRequestGrace) return HTTPEvictionPhase::kReplyInGrace;
  return HTTPEvictionPhase::kPastFirstRequest;
}

}  // namespace

std::optional<std::size_t> HTTPServerChooseEviction(std::vector<HTTPEvictionFacts> live,
                                                    std::string_view newcomerHost,
                                                    std::size_t limit) {
  std::unordered_map<std::string_view, std::size_t> perHost;
  for (const auto& c : live) ++perHost[c.host];
  // What each host would hold with the newcomer in.
  std::size_t newcomerHeld = ++perHost[newcomerHost];
  for (auto& c : live) c.held = perHost.find(c.host)->second;
  return HTTPServerChooseEvictionAmong(live, newcomerHeld, perHost.size(), limit);
}

std::size_t HTTPEvictionShare(std::size_t limit, std::size_t hosts) {
  std::size_t leastShare = std::min(kHTTPEvictionHostShare, limit / 2);
  return std::max<std::size_t>({1, leastShare, limit / std::max<std::size_t>(1, hosts)});
}

std::optional<std::size_t> HTTPServerChooseEvictionAmong(const std::vector<HTTPEvictionFacts>& live,
                                                         std::size_t newcomerHeld,
                                                         std::size_t hosts, std::size_t limit) {
  std::size_t share = HTTPEvictionShare(limit, hosts);
  bool newcomerWithinShare = newcomerHeld <= share;

  // The lowest key goes. Quiet time counts in whole seconds, and among equals the oldest goes:
  // replies written a moment apart do not reorder connections that stalled together.
  using Key = std::tuple<bool, HTTPEvictionPhase, int, long, double, double>;
  std::optional<std::size_t> best;
  Key bestKey{};
  for (std::size_t i = 0; i < live.size(); ++i) {
    const auto& c = live[i];
    bool beyondShare = c.held > share;
    HTTPEvictionPhase phase = HTTPEvictionPhaseOf(c, beyondShare);
    bool transfer = phase >= HTTPEvictionPhase::kPaused;
    if (newcomerWithinShare
            ? transfer && !beyondShare
            : !((c.awaitingRequest && beyondShare) || HTTPEvictionHeaderAbandoned(c))) {
      continue;
    }
    int scale = 0;
    double quiet = 0;
    // A stalled first request has moved nothing yet: the further through its header, the later it
    // goes. In their grace, lines are no merit (a flood sends as many as it likes) and quiet is
    // none either: every new connection has had the same time, and the oldest has had most.
    if (phase != HTTPEvictionPhase::kFirstRequestInGrace &&
        phase != HTTPEvictionPhase::kFirstRequestArriving) {
      quiet = std::floor(HTTPEvictionQuiet(c));
      // Per second it has had to move them (progress fades over that window): a connection just
      // served has moved less than one that chatters for minutes, but not less often. Judged by
      // bytes alone, a client's newest connection would go first, and its next one after it.
      // Coarse enough that a reply or two a few seconds apart weigh the same, fine enough that a
      // served request weighs more than half of one.
      scale = c.awaitingRequest && c.firstRequest
                  ? static_cast<int>(c.headerLines)
                  : static_cast<int>(std::log2(1 + HTTPEvictionRate(c)) / 2);
    }
    // Hosts within their share are alike: a browser's six connections weigh no more than a
    // flood's one or two.
    long beyond = beyondShare ? static_cast<long>(c.held) : 0;
    // A host beyond its share pays for its excess itself, whatever its connections do.
    Key key{!beyondShare, phase, scale, -beyond, -quiet, -c.age};
    if (!best || key < bestKey) {
      best = i;
      bestKey = key;
    }
  }
  return best;
}

namespace {

// HTTPServerChooseEvictionLooking, with `more` adding to `live` when the one chosen turned out to
// have sent lines: nullopt when it could not (what was chosen is undecided).
template <typename More>
std::optional<std::optional<std::size_t>> HTTPServerChooseLooking(
    std::vector<HTTPEvictionFacts>& live, std::size_t newcomerHeld, std::size_t hosts,
    std::size_t limit, const HTTPEvictionUnread& unread, const More& more) {
  auto chosen = HTTPServerChooseEvictionAmong(live, newcomerHeld, hosts, limit);
  constexpr int kUnreadLooks = 8;
  for (int look = 0; chosen && look < kUnreadLooks; ++look) {
    HTTPEvictionFacts& f = live[*chosen];
    if (!f.awaitingRequest || !f.firstRequest || f.headerBytes > 0) break;
    if (!unread(*chosen, f)) break;
    if (!more()) return std::nullopt;
    chosen = HTTPServerChooseEvictionAmong(live, newcomerHeld, hosts, limit);
  }
  return chosen;
}

}  // namespace

std::optional<std::size_t> HTTPServerChooseEvictionLooking(std::vector<HTTPEvictionFacts>& live,
                                                           std::size_t newcomerHeld,
                                                           std::size_t hosts, std::size_t limit,
                                                           const HTTPEvictionUnread& unread) {
  return *HTTPServerChooseLooking(live, newcomerHeld, hosts, limit, unread, [] { return true; });
}

void HTTPEvictionFirstRequestIndex::add(std::uint64_t id, double created, bool graceForfeited) {
  (graceForfeited ? forfeited_ : graced_).emplace(created, id);
}

void HTTPEvictionFirstRequestIndex::remove(std::uint64_t id, double created, bool graceForfeited) {
  (graceForfeited ? forfeited_ : graced_).erase({created, id});
  auto begun = begunLines_.find(id);
  if (begun == begunLines_.end()) return;
  begun_.erase({begun->second, created, id});
  begunLines_.erase(begun);
}

void HTTPEvictionFirstRequestIndex::clear() {
  graced_.clear();
  forfeited_.clear();
  begun_.clear();
  begunLines_.clear();
}

void HTTPEvictionFirstRequestIndex::addBegun(std::uint64_t id, double created, unsigned lines) {
  begun_.emplace(lines, created, id);
  begunLines_[id] = lines;
}

bool HTTPEvictionFirstRequestIndex::gatherBegun(const FactsOf& factsOf) {
  // The fewest lines rank first. One that has sent more lines since it was filed moves on to them
  // (once per line it sends), so the first lines with a connection that still has them are the
  // fewest of all.
  std::optional<unsigned> fewest;
  for (auto at = begun_.begin(); at != begun_.end();) {
    auto [lines, created, id] = *at;
    if (fewest && lines != *fewest) break;
    auto f = factsOf(id);
    if (!f || !f->awaitingRequest || !f->firstRequest) {
      begunLines_.erase(id);
      at = begun_.erase(at);
      continue;
    }
    if (f->headerLines != lines) {
      BegunKey was = *at;
      begun_.erase(at);
      addBegun(id, created, f->headerLines);
      if (f->headerLines < lines) return false;
      at = begun_.upper_bound(was);
      continue;
    }
    if (HTTPEvictionPhaseOf(*f, false) != HTTPEvictionPhase::kFirstRequestStalled) return false;
    fewest = lines;
    ++at;
    facts_.push_back(*f);
    ids_.push_back(id);
    // Quiet since it came, in whole seconds: none younger with as many lines ranks before it.
    if (std::floor(std::min(f->quietFor, f->peerQuietFor)) >= std::floor(f->age)) break;
  }
  return true;
}

std::optional<HTTPEvictionFirstRequestIndex::Choice> HTTPEvictionFirstRequestIndex::choose(
    double now, std::size_t mostHeld, std::size_t newcomerHeld, std::size_t hosts,
    std::size_t limit, const FactsOf& factsOf,
    const std::function<bool(std::uint64_t, HTTPEvictionFacts&)>& unread) {
  // With a host beyond its share, its connections go first, whatever they sent.
  std::size_t share = HTTPEvictionShare(limit, hosts);
  if (std::max(mostHeld, newcomerHeld) > share) return std::nullopt;
  facts_.clear();
  ids_.clear();
  auto graced = graced_.begin();
  auto forfeited = forfeited_.begin();
  bool begunGathered = false;
  // Adds the index's connections that have sent nothing past their grace (or with none), oldest
  // first, up to the first that has moved nothing since it came: none younger than it can be
  // chosen before it. Those found to have begun their request are filed by their lines. Once all
  // that sent nothing are in, adds those begun that may rank first. True when what was added
  // holds the choice; false when no choice is sure.
  auto more = [&] {
    for (;;) {
      // Those in their grace come after every one past it.
      bool gracedPast =
          graced != graced_.end() && !(now - graced->first < kHTTPEvictionFirstRequestGrace);
      bool fromForfeited = forfeited != forfeited_.end() && (!gracedPast || *forfeited < *graced);
      if (!gracedPast && !fromForfeited) break;
      auto& set = fromForfeited ? forfeited_ : graced_;
      auto& at = fromForfeited ? forfeited : graced;
      auto [created, id] = *at;
      auto f = factsOf(id);
      if (!f || !f->awaitingRequest || !f->firstRequest) {
        at = set.erase(at);
        continue;
      }
      if (f->headerBytes > 0) {
        at = set.erase(at);
        addBegun(id, created, f->headerLines);
        continue;
      }
      ++at;
      facts_.push_back(*f);
      ids_.push_back(id);
      const HTTPEvictionFacts& c = facts_.back();
      if (HTTPEvictionPhaseOf(c, false) == HTTPEvictionPhase::kFirstRequestUnsent &&
          c.headerLines == 0 && c.quietFor >= c.age && c.peerQuietFor >= c.age) {
        return true;
      }
    }
    // Lines found unread since make no difference to what else may rank first.
    if (begunGathered) return true;
    begunGathered = true;
    if (!gatherBegun(factsOf) || facts_.empty()) return false;
    // Among equals the one that came first goes, as among every connection.
    std::vector<std::size_t> order(ids_.size());
    std::iota(order.begin(), order.end(), 0);
    std::sort(order.begin(), order.end(), [&](auto a, auto b) { return ids_[a] < ids_[b]; });
    std::vector<HTTPEvictionFacts> facts;
    std::vector<std::uint64_t> ids;
    for (std::size_t i : order) {
      facts.push_back(facts_[i]);
      ids.push_back(ids_[i]);
    }
    facts_.swap(facts);
    ids_.swap(ids);
    return true;
  };
  if (!more()) return std::nullopt;
  auto chosen = HTTPServerChooseLooking(
      facts_, newcomerHeld, hosts, limit,
      [&](std::size_t i, HTTPEvictionFacts& f) { return unread(ids_[i], f); }, more);
  if (!chosen || !*chosen) return std::nullopt;
  return Choice{ids_[**chosen], facts_[**chosen]};
}

std::string HTTPServerHostOf(std::string_view address) {
  std::string text(address);
  in6_addr v6{};
  if (::inet_pton(AF_INET6, text.c_str(), &v6) != 1) return text;
  static const std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  char buffer[INET6_ADDRSTRLEN] = {};
  if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
    return ::inet_ntop(AF_INET, v6.s6_addr + 12, buffer, sizeof buffer) ? buffer : text;
  }
  std::memset(v6.s6_addr + 8, 0, 8);
  if (!::inet_ntop(AF_INET6, &v6, buffer, sizeof buffer)) return text;
  return std::string(buffer) + "/64";
}

}  // namespace lumra
