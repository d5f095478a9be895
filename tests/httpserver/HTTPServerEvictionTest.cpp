#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "HttpServer/HTTP/HTTPServerEviction.h"

namespace lumra {
namespace {

// A connection's facts: host, bytes moved lately, seconds quiet, seconds old, waiting for a
// request header.
HTTPEvictionFacts Facts(const char* host, double moved, double quiet, double age, bool awaiting) {
  return {host, moved, quiet, age, awaiting};
}

const HTTPEvictionFacts kDownload = Facts("d", 5e6, 0.1, 30, false);

TEST(HTTPServerEvictionTest, ChoosesByProgressWithTheHostShareAsTieBreak) {
  struct Case {
    const char* name;
    std::vector<HTTPEvictionFacts> live;
    const char* newcomer;
    std::size_t limit;
    std::optional<std::size_t> expected;
  };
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
      {"a served request weighs more than half a header",
       {Facts("k", 190, 30, 60, true), Facts("h", 27, 5, 20, true)},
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
      {"the young go after the stalled that moved as little",
       {Facts("y", 0, 0.2, 0.2, true), Facts("o", 0, 10, 10, true)},
       "n",
       2,
       1},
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
      {"even beyond its share, a moving transfer goes after a stalled one",
       {kDownload, kDownload, kDownload, Facts("e", 300, 9, 9, false)},
       "n",
       4,
       3},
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

}  // namespace
}  // namespace lumra
