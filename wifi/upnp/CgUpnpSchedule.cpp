/*
 * Decides discovery timing from times it is given: whether the screen is open and when it last
 * searched, the retry backoff, the byebye check times, the search answer window, and admission of
 * concurrent look-ups shared fairly by address.
 */
#include "wifi/upnp/CgUpnpSchedule.h"

#include <algorithm>

namespace lumra::upnp {

void CgUpnpSchedule::screenOpened(std::int64_t nowMs) {
  // A repeat open leaves the search timer unchanged.
  if (open_) return;
  open_ = true;
  // Opening searches at once (the set-up's search), which counts as this one.
  lastSearchMs_ = nowMs;
}

void CgUpnpSchedule::screenClosed() { open_ = false; }

void CgUpnpSchedule::searched(std::int64_t nowMs) {
  // max keeps a search reported late from moving the last search back.
  lastSearchMs_ = std::max(lastSearchMs_, nowMs);
}

bool CgUpnpSchedule::searchDue(std::int64_t nowMs) const {
  return open_ && nowMs - lastSearchMs_ >= settings_.researchMs;
}

std::optional<std::int64_t> CgUpnpSchedule::nextWakeMs(std::int64_t nowMs) const {
  if (!open_) return std::nullopt;
  std::int64_t search = std::max(nowMs, lastSearchMs_ + settings_.researchMs);
  // With last search 10000, now 20000 and the defaults, this is min(40000, 25000) = 25000; an
  // overdue search gives now. A non-positive check interval still gives now+1.
  return std::min(search, nowMs + std::max<std::int64_t>(1, settings_.addressCheckMs));
}

std::int64_t CgUpnpSchedule::retryAtMs(std::int64_t failedMs, int failures) const {
  std::int64_t backoff = std::max<std::int64_t>(0, settings_.retryBackoffMs);
  // Doubling stops once the maximum is reached: base 2000 gives 2000, 4000, then 8000 at three
  // failures, and five failures are capped at 20000.
  for (int i = 1; i < failures && backoff < settings_.maxRetryBackoffMs; ++i) backoff *= 2;
  return failedMs + std::min(backoff, settings_.maxRetryBackoffMs);
}

std::optional<std::int64_t> CgUpnpSchedule::byebyeCheckAtMs(std::int64_t byebyeMs,
                                                            std::size_t round) const {
  if (round >= settings_.byebyeCheckDelaysMs.size()) return std::nullopt;
  return byebyeMs + settings_.byebyeCheckDelaysMs[round];
}

std::int64_t CgUpnpSchedule::searchWindowEndMs(std::int64_t nowMs, int mx) const {
  return nowMs + std::max(0, mx) * 1000LL + settings_.searchMarginMs;
}

bool CgUpnpSchedule::failedCheckRemoves(const std::string& checkedLocation,
                                        const std::string& listedLocation) {
  return checkedLocation == listedLocation;
}

std::optional<std::uint64_t> CgUpnpSchedule::beginLookup(const std::string& address,
                                                         const std::string& uuid) {
  std::map<std::string, std::size_t> held;
  for (const auto& [id, lookup] : lookups_) {
    if (lookup.uuid == uuid) return std::nullopt;
    ++held[lookup.address];
  }
  // held includes this address, so it is never empty and the division is defined. With cap 8, 2
  // per address and 3 addresses, each address's share is min(8/3, 2) = 2.
  std::size_t mine = ++held[address];
  std::size_t share = std::clamp<std::size_t>(settings_.maxLookups / held.size(), 1,
                                              settings_.maxLookupsPerAddress);
  if (mine > share || settings_.maxLookups == 0) return std::nullopt;
  if (lookups_.size() >= settings_.maxLookups) {
    // The oldest look-up of the address holding most gives way (map order: oldest first).
    auto victim = lookups_.end();
    for (auto it = lookups_.begin(); it != lookups_.end(); ++it) {
      // The strict comparison keeps the earliest id among the top holders.
      if (victim == lookups_.end() || held[it->second.address] > held[victim->second.address])
        victim = it;
    }
    lookups_.erase(victim);
  }
  std::uint64_t id = nextLookupId_++;
  lookups_[id] = Lookup{address, uuid};
  return id;
}

bool CgUpnpSchedule::lookupRunning(std::uint64_t id) const { return lookups_.count(id) != 0; }

void CgUpnpSchedule::endLookup(std::uint64_t id) { lookups_.erase(id); }

}  // namespace lumra::upnp
