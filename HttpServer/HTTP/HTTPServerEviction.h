#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

namespace lumra {

// What the server knows of one live connection (or WebSocket) when it is full.
struct HTTPEvictionFacts {
  // The peer's address.
  std::string_view host;
  // Bytes moved either way lately, older ones fading (the socket's progressLately), those of a
  // request header still arriving included.
  double movedLately = 0;
  // Seconds since it last moved a byte either way.
  double quietFor = 0;
  // Seconds since it was accepted.
  double age = 0;
  // Waiting for (the rest of) a request header: idle between requests, or one arriving. Not while
  // the peer still takes its last reply (the server fills it in so).
  bool awaitingRequest = false;
  // Bytes of that header that have arrived, and how many whole lines they make.
  double headerBytes = 0;
  unsigned headerLines = 0;
  // Nothing has been asked on it yet: the header awaited is its first.
  bool firstRequest = false;
  // Bytes the server wrote on it lately, fading as movedLately does.
  double sentLately = 0;
  // Of those, what its peer has taken (acknowledged) lately, fading the same way; below zero when
  // the kernel was not asked. What waits in the socket's queue is no progress: a reader that
  // takes a trickle has a deep queue written at once.
  double takenLately = -1;
  // Seconds since the reply being made or sent on it began; none made: never. One younger than a
  // new connection's grace that is no transfer yet goes after those in their grace.
  double replyAge = std::numeric_limits<double>::infinity();
  // Seconds since its peer last made room for more of what was written to it (the socket's
  // queue drained). Unknown: never.
  double peerQuietFor = std::numeric_limits<double>::infinity();
  // A request was read whole and its peer has taken all of the reply written so far: the reply
  // waits on the server (its data late, or its queue busy), not on the peer.
  bool serverBehind = false;
  // A WebSocket: the frames its peer sends cost it nothing and are no progress; what the server
  // sends on it is.
  bool webSocket = false;
  // The server had closed a connection of its host that had not sent a whole request (to make
  // room, or refusing it) just before this one came, and that one had itself come so:
  // reconnecting at once, again and again, earns no grace, whatever each sends first. Once keeps
  // it: a browser whose idle spare connections made room opens a new one the moment it needs it.
  bool graceForfeited = false;
  // The connections and WebSockets its host holds, the newcomer counted when it is the same host
  // (what the server keeps as they come and go; filled in by HTTPServerChooseEviction).
  std::size_t held = 0;
};

// A connection that moved this much lately, at least kHTTPEvictionLeastRate per second of it,
// and moved a byte this recently (or whose peer took a byte this recently), with no request
// header outstanding, is a transfer under way: it makes room only for a host within its share,
// and only after every connection that is no transfer.
inline constexpr double kHTTPEvictionMovingBytes = 16 * 1024;
inline constexpr double kHTTPEvictionMovingQuiet = 2;
// What a transfer must move per second to keep its place at a full server. The server writes
// 64 KiB at a time with 30 s for each write, so a peer slower than about 2.2 KiB/s is cut anyway;
// a phone on the slowest Wi-Fi rate (1 Mbit/s, shared and with retries) still takes tens of KiB/s.
inline constexpr double kHTTPEvictionLeastRate = 4 * 1024;
// A transfer whose peer has taken a byte within a write's time-out is paused, not stalled: it
// ranks above every connection that has not sent a whole request (a phone's Wi-Fi stalls for
// seconds), below those moving.
inline constexpr double kHTTPEvictionPausedWithin = 30;
// A new connection has this long to send its first request before it counts as stalled: a lost
// segment is sent again after 1 s, and once more 2 s later.
inline constexpr double kHTTPEvictionFirstRequestGrace = 3;
// A host comes back within this long after the server closed its connection that had not sent a
// whole request, a second time running, with no grace: a flood that reconnects at once would
// otherwise always be new, while one that waits this long closes a few hundred connections a
// second at most, each of them its own.
inline constexpr double kHTTPEvictionReconnectAtOnce = 0.5;
// A request header begun that moved nothing for this long, or a first one not whole this long
// after its connection came, is past what lost segments explain, and past the time a phone's own
// request waits: it is no client in its turn, and a newcomer beyond its host's share may take its
// place.
inline constexpr double kHTTPEvictionHeaderAbandoned = 10;
// Bytes moved count per second of a connection's age, and at least this many seconds.
inline constexpr double kHTTPEvictionShortestWindow = 1;
// A host's share never falls below what one browser or phone opens at once (as far as half the
// cap allows: at a tiny cap that would let one host push out every other).
inline constexpr std::size_t kHTTPEvictionHostShare = 6;

// The host a peer address counts for: an IPv4 address itself (also when mapped into IPv6), an
// IPv6 address its /64, which one machine holds whole. Anything else stands as it is.
std::string HTTPServerHostOf(std::string_view address);

// Which of `live` to close so that a new connection from `newcomerHost` fits under `limit`, or
// nullopt to refuse the newcomer. A host's share is limit / hosts, and never below
// kHTTPEvictionHostShare; the newcomer counts for its host. A newcomer within its host's share
// may take the place of any connection that is no transfer under way (paused or moving), and of
// any connection of a host beyond its share; one beyond its share only that of a connection
// waiting for a request header from a host beyond its share (so a client that connects once
// keeps its turn), or of a request header abandoned, whatever its host.
//
// A host beyond its share gives up its own connections, transfers included, before any of a host
// within its share goes. Then connections are judged by their phase: a first request that has
// sent nothing past its grace goes first, then one whose header began but is not whole past its
// grace, then those past their first request by what they moved (transfers slower than the least
// rate among them), then a new connection in its grace that has sent nothing, then one in its
// grace whose request is arriving, however little of it came, then a reply begun within that
// grace that is no transfer yet (its peer has had no time to show what it takes), then a reply
// that waits on the server, a paused transfer, and a moving transfer last (a reply the server is
// behind on counts as never quiet). Bytes of a header still arriving are not progress, nor are
// those a WebSocket's peer sends, nor those written that the peer has not taken: a stalled first
// request counts its whole lines instead, a WebSocket what the server sent on it. Within a phase go
// first those that moved fewest bytes lately for their age (per second of it, up to the time
// progress fades over; counted coarsely, by powers of 4); then those of the host furthest beyond
// its share; then the one quiet longest (in whole seconds), then the oldest. A host beyond its
// share gets no grace, nor does a connection whose host reconnected at once, twice running, after
// the server closed one that had not sent a whole request; in their grace, new connections have all
// had the same chance: the oldest goes first.
std::optional<std::size_t> HTTPServerChooseEviction(std::vector<HTTPEvictionFacts> live,
                                                    std::string_view newcomerHost,
                                                    std::size_t limit);

// The same choice among facts whose `held` is filled in, from `hosts` hosts (the newcomer's
// counted), the newcomer's host holding `newcomerHeld` with it: what a server that keeps its
// host counts up to date asks, at the cost of one look at each connection.
std::optional<std::size_t> HTTPServerChooseEvictionAmong(const std::vector<HTTPEvictionFacts>& live,
                                                         std::size_t newcomerHeld,
                                                         std::size_t hosts, std::size_t limit);

// A host's share of `limit` among `hosts` hosts (the newcomer's counted).
std::size_t HTTPEvictionShare(std::size_t limit, std::size_t hosts);

// Fills the facts of the connection at an index of `live` from the bytes its peer sent that no
// read has taken yet, when they hold whole lines of a request: whether they did.
using HTTPEvictionUnread = std::function<bool(std::size_t, HTTPEvictionFacts&)>;

// HTTPServerChooseEvictionAmong, and while the one chosen looks as if it has sent nothing of its
// first request but `unread` finds lines of it waiting in the kernel (the server busy elsewhere),
// the choice again with those counted, a few times at most.
std::optional<std::size_t> HTTPServerChooseEvictionLooking(std::vector<HTTPEvictionFacts>& live,
                                                           std::size_t newcomerHeld,
                                                           std::size_t hosts, std::size_t limit,
                                                           const HTTPEvictionUnread& unread);

// The connections still awaiting their first request: what a full server asks first. While no
// host holds more than its share, a first request past its grace ranks before everything else:
// one that has sent nothing first, then one begun by fewest whole lines; within those, the longest
// quiet, then the oldest. None is quiet for longer than it has lived, so none younger than the
// oldest that has been quiet (in whole seconds) since it came ranks before that one among those
// alike. Those that had received nothing are kept by when they came; those that have received
// bytes by the lines they had when last looked at (a count that only grows), then by when they
// came. A churn of connections that each send nothing, or the same part of a request, is answered
// from the front of the index, whatever the cap.
class HTTPEvictionFirstRequestIndex {
 public:
  // `id` grows in the order connections come; `created` is when the socket was made (uptime).
  void add(std::uint64_t id, double created, bool graceForfeited);
  void remove(std::uint64_t id, double created, bool graceForfeited);
  void clear();

  // The facts of a connection of the index as of now, `held` filled in; nullopt once it has gone,
  // no longer counts or has sent a whole first request: it leaves the index.
  using FactsOf = std::function<std::optional<HTTPEvictionFacts>(std::uint64_t id)>;
  struct Choice {
    std::uint64_t id = 0;
    HTTPEvictionFacts facts;
  };
  // What HTTPServerChooseEvictionLooking would choose among every live connection at `now`, when
  // no host holds more than `mostHeld` (the newcomer's host `newcomerHeld` with it); `unread`
  // takes ids. nullopt when the index cannot tell: the caller asks about every connection.
  std::optional<Choice> choose(
      double now, std::size_t mostHeld, std::size_t newcomerHeld, std::size_t hosts,
      std::size_t limit, const FactsOf& factsOf,
      const std::function<bool(std::uint64_t, HTTPEvictionFacts&)>& unread);

 private:
  // Of those that had received nothing: those in their grace, or past it, and those whose host
  // reconnected at once with none.
  using Key = std::pair<double, std::uint64_t>;
  std::set<Key> graced_;
  std::set<Key> forfeited_;
  // Those past their grace (or with none) that have received bytes, by lines, then as they came;
  // and the lines each is filed under.
  using BegunKey = std::tuple<unsigned, double, std::uint64_t>;
  std::set<BegunKey> begun_;
  std::unordered_map<std::uint64_t, unsigned> begunLines_;
  // Files a connection among those begun; the lines it has.
  void addBegun(std::uint64_t id, double created, unsigned lines);
  // Adds to facts_ what may be chosen among those begun. False when one has fewer lines than it
  // was filed under (then no choice is sure).
  bool gatherBegun(const FactsOf& factsOf);
  // Of one choice, kept for their room.
  std::vector<HTTPEvictionFacts> facts_;
  std::vector<std::uint64_t> ids_;
};

}  // namespace lumra
