#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace lumra::upnp {

// When discovery asks the network again: the transfer screen's own searches, the retries of a
// failed description load, the checks after a byebye, the window in which answers count as
// answers to a search, and the look-ups of an offer's unknown sender. It reads no clock and
// sends nothing: it is told what was heard and when, and answers what to send and when. Times
// are milliseconds of the platform Clock's uptime, but for look-ups: a sender's request waits
// on them, in real time.
class CgUpnpSchedule {
 public:
  struct Settings {
    // While the screen is open, it searches at most this often, whatever its list holds.
    std::int64_t researchMs = 30000;
    // The screen looks at the phone's own address this often.
    std::int64_t addressCheckMs = 5000;
    // A failed load is tried again after this, doubled per failure up to the maximum.
    std::int64_t retryBackoffMs = 2000;
    std::int64_t maxRetryBackoffMs = 20000;
    // A byebye is checked at each of these times after it came.
    std::vector<int> byebyeCheckDelaysMs = {500, 2000, 5000};
    // Answers count as answers to a search for its MX and this margin.
    std::int64_t searchMarginMs = 2000;
    // An offer from a sender not listed yet waits this long for it.
    std::int64_t lookupMs = 4000;
    // Look-ups at once, in all and from one address. Full, they are shared by address: one
    // address holds its share (the cap over the addresses looking up, at least one), and a
    // newcomer within its share takes the place of a look-up of the address holding most, the
    // oldest of them.
    std::size_t maxLookups = 8;
    std::size_t maxLookupsPerAddress = 2;
  };

  CgUpnpSchedule() = default;
  explicit CgUpnpSchedule(Settings settings) : settings_(std::move(settings)) {}
  const Settings& settings() const { return settings_; }

  // ---- The screen's searches ----
  void screenOpened(std::int64_t nowMs);
  void screenClosed();
  // A search went out, whoever asked for it.
  void searched(std::int64_t nowMs);
  // Whether the open screen searches now.
  bool searchDue(std::int64_t nowMs) const;
  // When the screen next looks: at the next search or address check, whichever comes first;
  // nullopt while closed.
  std::optional<std::int64_t> nextWakeMs(std::int64_t nowMs) const;

  // ---- Retries, checks and the search window ----
  // When a load that failed `failures` times in a row, the last at `failedMs`, is tried again.
  std::int64_t retryAtMs(std::int64_t failedMs, int failures) const;
  // When the check `round` (from 0) of a byebye heard at `byebyeMs` runs; nullopt past the last.
  std::optional<std::int64_t> byebyeCheckAtMs(std::int64_t byebyeMs, std::size_t round) const;
  // Until when answers count as answers to a search sent at `nowMs` with that MX.
  std::int64_t searchWindowEndMs(std::int64_t nowMs, int mx) const;
  // Whether a check that did not answer at `checkedLocation` takes off the entry now listed at
  // `listedLocation`: not when the entry moved meanwhile.
  static bool failedCheckRemoves(const std::string& checkedLocation,
                                 const std::string& listedLocation);

  // ---- Look-ups of unknown senders ----
  // A look-up of the sender named `uuid` from `address`: its id, or nullopt when one runs for it
  // already or the address holds its share. A look-up whose place a newcomer took is no longer
  // running; each begun one must be ended.
  std::optional<std::uint64_t> beginLookup(const std::string& address, const std::string& uuid);
  bool lookupRunning(std::uint64_t id) const;
  std::size_t lookupCount() const { return lookups_.size(); }
  void endLookup(std::uint64_t id);
  std::int64_t lookupEndsAtMs(std::int64_t startedMs) const {
    return startedMs + settings_.lookupMs;
  }

 private:
  Settings settings_;
  bool open_ = false;
  std::int64_t lastSearchMs_ = 0;
  struct Lookup {
    std::string address;
    std::string uuid;
  };
  // By id, which grows with each look-up begun: the first is the oldest.
  std::map<std::uint64_t, Lookup> lookups_;
  std::uint64_t nextLookupId_ = 1;
};

}  // namespace lumra::upnp
