#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "HttpServer/HTTP/HTTPServerEviction.h"

namespace lumra {
namespace {

// A connection's facts: host, bytes moved lately, seconds quiet, seconds old, waiting for a
// request header.
HTTPEvictionFacts Facts(const char* host, double moved, double quiet, double age, bool awaiting) {
  return {host, moved, quiet, age, awaiting};
}

// A connection waiting for a later request header of which `headerBytes` have come, after
// `moved - headerBytes` bytes of earlier requests.
HTTPEvictionFacts Header(const char* host, double moved, double headerBytes, double quiet,
                         double age) {
  return {host, moved, quiet, age, true, headerBytes};
}

// A first request of which `headerBytes` have come, making `lines` whole lines.
HTTPEvictionFacts FirstRequest(const char* host, double headerBytes, unsigned lines, double quiet,
                               double age) {
  return {host, headerBytes, quiet, age, true, headerBytes, lines, true};
}

// A transfer whose peer last took a byte `peerQuiet` seconds ago.
HTTPEvictionFacts Taking(HTTPEvictionFacts f, double peerQuiet) {
  f.sentLately = f.movedLately;
  f.peerQuietFor = peerQuiet;
  return f;
}

// A transfer whose peer has taken `taken` bytes lately of what was written.
HTTPEvictionFacts Took(HTTPEvictionFacts f, double taken) {
  f.takenLately = taken;
  return f;
}

// A reply begun `replyAge` seconds ago.
HTTPEvictionFacts Reply(HTTPEvictionFacts f, double replyAge) {
  f.replyAge = replyAge;
  return f;
}

// A request body that has brought `moved` bytes, on a socket the server never wrote to (its peer
// counts as quiet since the socket was made).
HTTPEvictionFacts Upload(const char* host, double moved, double quiet, double age) {
  HTTPEvictionFacts f = Facts(host, moved, quiet, age, false);
  f.peerQuietFor = age;
  return f;
}

// A connection whose host the server closed just before it came.
HTTPEvictionFacts Closed(HTTPEvictionFacts f) {
  f.graceForfeited = true;
  return f;
}

// A reply whose peer has taken all of it so far, waiting on the server.
HTTPEvictionFacts Behind(HTTPEvictionFacts f) {
  f.sentLately = f.movedLately;
  f.serverBehind = true;
  return f;
}

// A WebSocket whose peer sent `peerSent` bytes lately, the last `quiet` seconds ago, and on which
// the server sent `sent` bytes that the peer last took from `peerQuiet` seconds ago.
HTTPEvictionFacts WebSocketFacts(const char* host, double peerSent, double quiet, double sent,
                                 double peerQuiet, double age) {
  HTTPEvictionFacts f{host, peerSent + sent, quiet, age, false};
  f.sentLately = sent;
  f.peerQuietFor = peerQuiet;
  f.webSocket = true;
  return f;
}

// `hosts` hosts named after `prefix`, each holding `perHost` connections like `like`, after the
// connections of `before`.
std::vector<HTTPEvictionFacts> Crowd(std::vector<HTTPEvictionFacts> before, const char* prefix,
                                     int hosts, int perHost, HTTPEvictionFacts like) {
  static std::deque<std::string> names;
  for (int h = 0; h < hosts; ++h) {
    names.push_back(prefix + std::to_string(h));
    like.host = names.back();
    before.insert(before.end(), static_cast<std::size_t>(perHost), like);
  }
  return before;
}

// `count` copies of `like` after the connections of `before`.
std::vector<HTTPEvictionFacts> Copies(std::vector<HTTPEvictionFacts> before, int count,
                                      const HTTPEvictionFacts& like) {
  before.insert(before.end(), static_cast<std::size_t>(count), like);
  return before;
}

const HTTPEvictionFacts kDownload = Facts("d", 5e6, 0.1, 30, false);
// A WebSocket whose peer sends a few bytes every second or two.
const HTTPEvictionFacts kChatter = Facts("", 300, 1.5, 30, false);
// A first request of two lines, a second old.
const HTTPEvictionFacts kHalfHeader = FirstRequest("", 35, 2, 0.5, 1);
// A connection that has sent nothing yet, a second old.
const HTTPEvictionFacts kUnsent = FirstRequest("l", 0, 0, 1, 1);

TEST(HTTPServerEvictionTest, ChoosesByPhaseThenProgressWithTheHostShareAsTieBreak) {
  struct Case {
    const char* name;
    std::vector<HTTPEvictionFacts> live;
    const char* newcomer;
    std::size_t limit;
    std::optional<std::size_t> expected;
  };
  std::vector<HTTPEvictionFacts> idleHost;
  for (int i = 0; i < 8; ++i) idleHost.push_back(Facts("a", 0, 8 - i, 8 - i, true));
  const std::vector<Case> cases = {
      {"nothing to close", {}, "n", 1, std::nullopt},
      {"fewest bytes first, though quiet for less",
       {Facts("k", 2000, 30, 60, true), Facts("t", 10, 1, 20, true)},
       "n",
       2,
       1},
      {"as little moved: the one quiet longest, though younger",
       {Facts("t", 2, 1, 30, true), Facts("s", 0, 20, 20, true)},
       "n",
       2,
       1},
      {"a first request stalled in its header goes before a served one",
       {Facts("k", 190, 30, 60, true), FirstRequest("h", 27, 2, 5, 20)},
       "n",
       2,
       1},
      {"a first request that sent nothing goes before one whose header stalled",
       {FirstRequest("h", 27, 2, 25, 25), FirstRequest("s", 0, 0, 20, 20)},
       "n",
       2,
       1},
      {"a WebSocket whose peer only pings goes before a reply being served",
       {Facts("p", 2000, 0.2, 0.3, false), Facts("w", 30, 5, 60, false)},
       "n",
       2,
       1},
      {"a stalled reader goes before a moving download",
       {kDownload, Facts("r", 200000, 40, 60, false)},
       "n",
       2,
       1},
      {"past their first request, the quiet go before the young that moved as little",
       {Facts("y", 0, 0.2, 0.2, true), Facts("o", 0, 10, 10, true)},
       "n",
       2,
       1},
      // A request sent in two parts a retransmission apart has moved less than any of these.
      {"a request arriving in two parts outlasts WebSockets that chatter",
       Crowd({FirstRequest("p", 35, 2, 0.9, 1)}, "w", 11, 1, kChatter), "n", 12, 1},
      {"a request arriving in two parts outlasts tiny kept-alive GETs",
       Crowd({FirstRequest("p", 35, 2, 0.9, 1)}, "g", 11, 1, Facts("", 300, 0.5, 20, true)), "n",
       12, 1},
      {"a request arriving in two parts outlasts slow uploads",
       Crowd({FirstRequest("p", 35, 2, 0.9, 1)}, "u", 11, 1, Facts("", 3000, 0.1, 20, false)), "n",
       12, 1},
      {"past its grace a first request's header has stalled",
       Crowd({FirstRequest("p", 35, 2, 0.9, 4)}, "w", 11, 1, kChatter), "n", 12, 0},
      {"past its grace a request line arriving a byte at a time is no request arriving",
       {FirstRequest("t", 5, 0, 0.5, 4), Facts("k", 300, 2, 20, true)},
       "n",
       2,
       0},
      {"in its grace a request whose first segment ended inside its request line outlasts silent "
       "ones",
       Crowd({FirstRequest("p", 40, 0, 0.9, 1)}, "s", 7, 1, FirstRequest("", 0, 0, 0.5, 0.5)), "n",
       8, 1},
      {"among stalled first requests the one furthest through its header goes last",
       {FirstRequest("s", 27, 2, 25, 25), FirstRequest("t", 9, 0, 3, 20)},
       "n",
       2,
       1},
      {"a browser's kept-alive connections outlast a flood of two per address that is cheaper",
       Crowd(Copies({}, 6, Facts("b", 400, 0.5, 30, true)), "f", 18, 2, kChatter), "n", 42, 6},
      {"a client's connection just served goes after one that moved more, but less often",
       {Facts("w", 600, 1, 60, false), Facts("b", 230, 0.5, 1, true)},
       "n",
       2,
       0},
      {"a browser's next connection takes the place of a flood of one per address",
       Crowd(Copies({}, 5, Facts("b", 400, 0.2, 30, false)), "f", 19, 1, kChatter), "b", 24, 5},
      {"a downloading host's next connection takes the place of a flood of one per address",
       Crowd({kDownload}, "f", 23, 1, kChatter), "d", 24, 1},
      {"a host holding the cap gives a newcomer of its own its oldest idle connection", idleHost,
       "a", 8, 0},
      {"a header arriving line by line is no transfer",
       Crowd({}, "h", 8, 1, FirstRequest("", 30000, 99, 0.5, 20)), "n", 8, 0},
      {"the header of a later request is not progress",
       {Header("k", 40000, 39000, 0.5, 60), Facts("i", 2000, 5, 60, true)},
       "n",
       2,
       0},
      {"only moving transfers: the newcomer is refused",
       {kDownload, Facts("e", 1e6, 0.5, 5, false)},
       "n",
       2,
       std::nullopt},
      {"a host beyond its share gives up a moving transfer to one below it",
       {kDownload, kDownload, kDownload, kDownload},
       "n",
       4,
       0},
      {"a host beyond its share gives up a moving transfer before a stalled one within its share",
       {kDownload, kDownload, kDownload, Facts("e", 300, 9, 9, false)},
       "n",
       4,
       0},
      {"a moving transfer goes last, though a stalled one moved more",
       Copies(Crowd({}, "d", 7, 1, kDownload), 1, Facts("r", 2e7, 9, 60, false)), "n", 8, 7},
      {"the host furthest beyond its share goes first, though quiet for less",
       Copies({Facts("x", 0, 10, 10, true)}, 8, Facts("f", 0, 5, 5, true)), "n", 9, 1},
      {"at its share a newcomer does not take a busy connection's place",
       {Facts("a", 80, 9, 9, false), Facts("a", 80, 8, 9, false)},
       "a",
       2,
       std::nullopt},
      {"beyond its share a newcomer takes the place of its own host's idle connection",
       {Facts("a", 80, 9, 9, false), Facts("a", 200, 8, 9, true), Facts("b", 0, 20, 20, true)},
       "a",
       3,
       1},
      {"at its share a newcomer never takes a bystander's place",
       {Facts("a", 80, 9, 9, false), Facts("b", 0, 20, 20, true)},
       "a",
       2,
       std::nullopt},
      {"in its grace a connection that has sent nothing outlasts an idle kept-alive one",
       {kUnsent, Facts("k", 300, 30, 60, true)},
       "n",
       2,
       1},
      {"in its grace a connection that has sent nothing outlasts a stalled header",
       {kUnsent, FirstRequest("h", 27, 2, 5, 5)},
       "n",
       2,
       1},
      {"past its grace a connection that has sent nothing goes first",
       {FirstRequest("l", 0, 0, 3.5, 3.5), Facts("k", 300, 30, 60, true)},
       "n",
       2,
       0},
      {"a client's burst takes the places of idle kept-alive connections, not each other's",
       Crowd(Copies({}, 5, FirstRequest("b", 0, 0, 0.01, 0.01)), "k", 8, 1,
             Facts("", 300, 30, 60, true)),
       "b", 13, 5},
      {"a download whose peer takes what it is sent moves, though last written to seconds ago",
       Crowd({Taking(Facts("d", 5e6, 4, 30, false), 0.3)}, "h", 5, 1, kHalfHeader), "n", 6, 1},
      {"a download whose peer paused within the write time-out outlasts half headers",
       Crowd({Taking(Facts("d", 5e6, 4, 30, false), 10)}, "h", 5, 1, kHalfHeader), "n", 6, 1},
      {"a download whose peer took nothing for a write time-out is stalled, however much it moved",
       Crowd({Taking(Facts("d", 5e6, 31, 60, false), 31)}, "h", 5, 1, kHalfHeader), "n", 6, 0},
      {"a full-speed download the server has fallen behind on still moves",
       Crowd({Behind(Facts("d", 4.2e6, 2.5, 2.6, false))}, "h", 5, 1, kHalfHeader), "n", 6, 1},
      {"a reply waiting on the server outlasts a connection in its grace",
       {kUnsent, Behind(Facts("a", 300, 2, 2, false))},
       "n",
       2,
       0},
      {"a reply the server is behind on goes before a moving transfer",
       {kDownload, Behind(Facts("a", 300, 2, 2, false))},
       "n",
       2,
       1},
      {"in their grace first requests of more lines do not outlast an older one of two",
       Crowd({FirstRequest("p", 35, 2, 0.9, 1)}, "h", 11, 1, FirstRequest("", 60, 3, 0.5, 2)), "n",
       12, 1},
      {"WebSockets whose peers send much are no moving transfers",
       Crowd({}, "w", 8, 1, WebSocketFacts("", 17000, 0.5, 0, 50, 60)), "n", 8, 0},
      {"a WebSocket its peer chatters on goes before one the server streams on",
       {WebSocketFacts("s", 100, 5, 5e6, 0.2, 60), WebSocketFacts("c", 17000, 0.5, 200, 20, 60)},
       "n",
       2,
       1},
      // Silent connections that reopen the moment they are closed are always in their grace.
      {"in its grace a request arriving in part outlasts younger connections that sent nothing",
       Crowd({FirstRequest("p", 35, 2, 0.5, 2.5)}, "s", 7, 1, FirstRequest("", 0, 0, 0.1, 0.1)),
       "n", 8, 1},
      {"a host that reconnected at once after the server closed it has no grace",
       {FirstRequest("l", 0, 0, 1, 1), Closed(FirstRequest("c", 0, 0, 0.1, 0.1))},
       "n",
       2,
       1},
      {"a host beyond its share has no grace, though its other connection is idle",
       {Facts("f", 300, 30, 60, true), FirstRequest("f", 0, 0, 1, 1), FirstRequest("f", 0, 0, 1, 1),
        Facts("b", 300, 30, 60, true)},
       "n",
       4,
       1},
      {"a paused download is not closed for a silent newcomer",
       Crowd({Taking(Facts("d", 1e7, 3, 5, false), 3)}, "s", 7, 1, kUnsent), "n", 8, 1},
      {"a request body that stopped is no paused transfer",
       Crowd({Upload("u", 1e6, 3, 5)}, "s", 7, 1, kUnsent), "n", 8, 0},
      {"among a host's transfers beyond its share a paused one goes before a moving one",
       {Facts("d", 1e7, 0.1, 5, false), Taking(Facts("d", 1e7, 3, 5, false), 3)},
       "n",
       2,
       1},
      {"a host beyond its share gives up its moving readers before others' new connections",
       Crowd(Copies({}, 5, kDownload), "g", 3, 1, kHalfHeader), "n", 8, 0},
      {"a newcomer beyond its share takes the place of a header abandoned long ago",
       Crowd(Copies({}, 6, kDownload), "h", 2, 1, FirstRequest("", 35, 2, 20, 20)), "d", 8, 6},
      {"a newcomer beyond its share leaves a header a lost segment may explain",
       Crowd(Copies({}, 6, kDownload), "h", 2, 1, FirstRequest("", 35, 2, 5, 6)), "d", 8,
       std::nullopt},
      {"a newcomer beyond its share takes the place of a header trickling for 10 s",
       Crowd(Copies({}, 6, kDownload), "t", 2, 1, FirstRequest("", 4, 0, 1, 12)), "d", 8, 6},
      {"a reader taking a trickle of a deep queue is no moving transfer",
       Crowd({}, "r", 8, 1, Took(Taking(Facts("", 2e6, 0.5, 60, false), 0.5), 1200 / 1.9 * 30)),
       "n", 8, 0},
      {"a download whose first megabytes wait in its queue, written just now, outlasts a new "
       "connection in its grace",
       {Reply(Took(Taking(Facts("d", 4.2e6, 0, 5, false), 0), 8e3), 0.2), kUnsent},
       "n",
       2,
       1},
      {"a reply begun just now that has written nothing yet outlasts a new connection in its grace",
       {Reply(Facts("d", 40, 0, 0.1, false), 0), kUnsent},
       "n",
       2,
       1},
      {"a reply begun within the grace goes after a reply past it that moved as little",
       {Reply(Took(Taking(Facts("d", 4.2e6, 0, 5, false), 0), 8e3), 4),
        Reply(Took(Taking(Facts("e", 4.2e6, 0, 5, false), 0), 8e3), 0.2)},
       "n",
       2,
       0},
      {"slow readers whose replies have just begun make room for a newcomer, the one that took "
       "least first",
       Crowd({Reply(Took(Taking(Facts("m", 4e6, 0, 2, false), 0), 12e3), 2)}, "r", 7, 1,
             Reply(Took(Taking(Facts("", 4e6, 0, 2, false), 0), 8e3), 2)),
       "n", 8, 1},
      {"a reply past its grace counts only what its peer took",
       {Reply(Took(Taking(Facts("d", 4.2e6, 0, 5, false), 0), 8e3), 4), kUnsent},
       "n",
       2,
       0},
      {"a reader taking the least rate keeps its place",
       Crowd({}, "r", 8, 1,
             Took(Taking(Facts("", 2e6, 0.5, 60, false), 0.5), kHTTPEvictionLeastRate * 31)),
       "n", 8, std::nullopt},
      {"a WebSocket's progress is what the server sent, however much its peer sends",
       {Facts("k", 2000, 5, 60, true), WebSocketFacts("w", 17000, 0.5, 0, 50, 60)},
       "n",
       2,
       1},
      {"a full-speed reply the server is behind on is no less a transfer than a paused one",
       {Behind(Facts("d", 4.2e6, 2.5, 2.6, false)), Taking(Facts("e", 5e6, 4, 30, false), 3)},
       "n",
       2,
       std::nullopt},
      {"the host holding most loses first, its oldest",
       {Facts("b", 0, 5, 5, true), Facts("f", 0, 0.5, 0.5, true), Facts("f", 0, 0.6, 0.6, true),
        Facts("f", 0, 0.4, 0.4, true)},
       "f",
       4,
       2},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(HTTPServerChooseEviction(c.live, c.newcomer, c.limit), c.expected) << c.name;
  }
}

// Random crowds of every kind of connection, chosen from one after another as a full server does
// while time passes, connections come, send the first bytes of a request or its next lines, finish
// it or die: wherever the index of first requests answers, it answers as the chooser that looks at
// every connection does.
TEST(HTTPServerEvictionTest, TheFirstRequestIndexChoosesAsTheWholeCrowdDoes) {
  std::mt19937 random(89);
  auto uniform = [&](int low, int high) {
    return std::uniform_int_distribution<int>(low, high)(random);
  };
  const std::vector<std::string> names = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k"};
  int answered = 0;
  int answeredBegun = 0;
  for (int trial = 0; trial < 3000; ++trial) {
    // A connection as time passes: facts are taken from it at each choice.
    struct Live {
      std::string host;
      double created = 0;
      double lastMoved = 0;
      double lastSent = 0;
      bool graceForfeited = false;
      // Received nothing; or a first request begun with its lines; or past it (or a WebSocket).
      enum { kSilent, kBegun, kPast } state = kSilent;
      unsigned lines = 0;
      double bytes = 0;
      unsigned unreadLines = 0;
      HTTPEvictionFacts past;
      bool gone = false;
    };
    double now = 1000;
    // Trials with few that sent nothing are where those begun decide.
    int silentShare = uniform(0, 6);
    int hostsInUse = uniform(1, static_cast<int>(names.size()) - 1);
    std::vector<Live> crowd;
    HTTPEvictionFirstRequestIndex firstRequests;
    auto come = [&](double created) {
      Live c;
      c.host = names[static_cast<std::size_t>(uniform(0, hostsInUse - 1))];
      c.created = c.lastMoved = c.lastSent = created;
      c.graceForfeited = uniform(0, 3) == 0;
      int kind = uniform(0, 9);
      if (kind < silentShare) {
        // Some have been written to since, some hold lines unread.
        if (uniform(0, 3) == 0)
          c.lastSent = created + 0.25 * uniform(0, static_cast<int>(4 * (now - created)));
        if (uniform(0, 4) == 0) c.unreadLines = static_cast<unsigned>(uniform(1, 3));
      } else if (kind < 8) {
        c.state = Live::kBegun;
        c.lines = static_cast<unsigned>(uniform(0, 2));
        c.bytes = uniform(1, 60);
        c.lastMoved = created + 0.25 * uniform(0, static_cast<int>(4 * (now - created)));
      } else {
        // Between requests or moving a reply; or a WebSocket.
        c.state = Live::kPast;
        HTTPEvictionFacts& f = c.past;
        f.movedLately = uniform(0, 1) ? uniform(0, 500) : uniform(16 * 1024, 1 << 20);
        f.sentLately = f.movedLately;
        f.awaitingRequest = uniform(0, 1);
        f.webSocket = !f.awaitingRequest && uniform(0, 3) == 0;
        c.lastMoved = created + 0.25 * uniform(0, static_cast<int>(4 * (now - created)));
      }
      crowd.push_back(std::move(c));
    };
    // Every connection comes having received nothing.
    auto index = [&](std::size_t id) {
      firstRequests.add(id, crowd[id].created, crowd[id].graceForfeited);
    };
    auto factsOf = [&](const Live& c) {
      HTTPEvictionFacts f = c.state == Live::kPast ? c.past : HTTPEvictionFacts{};
      f.host = c.host;
      f.age = now - c.created;
      f.quietFor = now - c.lastMoved;
      f.peerQuietFor = now - c.lastSent;
      f.graceForfeited = c.graceForfeited;
      if (c.state != Live::kPast) {
        f.awaitingRequest = f.firstRequest = true;
        f.headerBytes = f.movedLately = c.bytes;
        f.headerLines = c.lines;
      }
      return f;
    };
    // Made on a grid of quarter seconds, a few ties and whole seconds apart among them.
    for (int i = uniform(1, 40); i > 0; --i) come(now - 0.25 * uniform(0, 28));
    std::sort(crowd.begin(), crowd.end(),
              [](const Live& a, const Live& b) { return a.created < b.created; });
    for (std::size_t id = 0; id < crowd.size(); ++id) index(id);
    std::size_t limit = static_cast<std::size_t>(uniform(2, 60));
    const char* newcomer = names[static_cast<std::size_t>(uniform(0, hostsInUse))].c_str();
    for (int round = 0; round < 10; ++round) {
      std::map<std::string_view, std::size_t> perHost;
      for (const Live& c : crowd) perHost[c.host] += c.gone ? 0 : 1;
      std::size_t mostHeld = 0;
      for (auto& [host, held] : perHost) mostHeld = std::max(mostHeld, held);
      std::erase_if(perHost, [](const auto& h) { return h.second == 0; });
      std::size_t newcomerHeld = ++perHost[newcomer];
      std::vector<HTTPEvictionFacts> live;
      std::vector<std::size_t> ids;
      for (std::size_t id = 0; id < crowd.size(); ++id) {
        if (crowd[id].gone) continue;
        live.push_back(factsOf(crowd[id]));
        live.back().held = perHost[live.back().host];
        ids.push_back(id);
      }
      auto unread = [&](std::size_t id, HTTPEvictionFacts& f) {
        if (crowd[id].unreadLines == 0) return false;
        f.headerBytes = 20.0 * crowd[id].unreadLines;
        f.headerLines = crowd[id].unreadLines;
        return true;
      };
      auto whole = HTTPServerChooseEvictionLooking(
          live, newcomerHeld, perHost.size(), limit,
          [&](std::size_t i, HTTPEvictionFacts& f) { return unread(ids[i], f); });
      auto fast = firstRequests.choose(
          now, mostHeld, newcomerHeld, perHost.size(), limit,
          [&](std::uint64_t id) -> std::optional<HTTPEvictionFacts> {
            const Live& c = crowd[id];
            if (c.gone || c.state == Live::kPast) return std::nullopt;
            HTTPEvictionFacts f = factsOf(c);
            f.held = perHost[f.host];
            return f;
          },
          unread);
      if (fast) {
        ++answered;
        answeredBegun += fast->facts.headerBytes > 0;
        ASSERT_TRUE(whole) << "trial " << trial << " round " << round;
        ASSERT_EQ(fast->id, ids[*whole]) << "trial " << trial << " round " << round;
      }
      if (!whole) break;
      // What was chosen goes (its death heard of or not yet), and time passes: connections come,
      // send bytes, finish their request or die.
      Live& chosen = crowd[ids[*whole]];
      chosen.gone = true;
      if (uniform(0, 1)) firstRequests.remove(ids[*whole], chosen.created, chosen.graceForfeited);
      now += 0.25 * uniform(0, 6);
      for (int i = uniform(0, 2); i > 0; --i) {
        come(now);
        index(crowd.size() - 1);
      }
      for (int changes = uniform(0, 3); changes > 0; --changes) {
        Live& c = crowd[static_cast<std::size_t>(uniform(0, static_cast<int>(crowd.size()) - 1))];
        if (c.gone || c.state == Live::kPast) continue;
        int change = uniform(0, 5);
        if (change == 0) {
          c.gone = true;
          firstRequests.remove(static_cast<std::uint64_t>(&c - crowd.data()), c.created,
                               c.graceForfeited);
        } else if (change == 1 && c.state == Live::kBegun) {
          c.state = Live::kPast;
          c.past.awaitingRequest = false;
          c.lastMoved = now;
        } else {
          // The next line, or the first bytes: those held unread among them.
          c.lines += c.state == Live::kSilent ? c.unreadLines : uniform(0, 1);
          c.bytes += uniform(1, 40);
          c.state = Live::kBegun;
          c.unreadLines = 0;
          c.lastMoved = now;
        }
      }
    }
  }
  // The crowds are such that it answers often, from those begun too.
  EXPECT_GT(answered, 6000);
  EXPECT_GT(answeredBegun, 1000);
}

TEST(HTTPServerEvictionTest, AnIPv6HostIsItsSlash64AndAMappedIPv4AddressItsIPv4One) {
  const std::pair<const char*, const char*> cases[] = {
      {"127.0.0.1", "127.0.0.1"},
      {"2001:db8:1:2:aaaa::1", "2001:db8:1:2::/64"},
      {"2001:db8:1:2:bbbb:cccc:dddd:eeee", "2001:db8:1:2::/64"},
      {"::1", "::/64"},
      {"::ffff:10.0.0.7", "10.0.0.7"},
      {"not an address", "not an address"},
  };
  for (const auto& [address, host] : cases) EXPECT_EQ(HTTPServerHostOf(address), host) << address;
}

}  // namespace
}  // namespace lumra
