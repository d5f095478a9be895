#include "wifi/upnp/CgUpnpSchedule.h"

#include <algorithm>

namespace lumra::upnp {

void CgUpnpSchedule::screenOpened(std::int64_t nowMs) {
  if (open_) return;
  open_ = true;
  // Opening searches at once (the set-up's search), which counts as this one.
  lastSearchMs_ = nowMs;
}

void CgUpnpSchedule::screenClosed() { open_ = false; }

void CgUpnpSchedule::searched(std::int64_t nowMs) {
  lastSearchMs_ = std::max(lastSearchMs_, nowMs);
}

bool CgUpnpSchedule::searchDue(std::int64_t nowMs) const {
  return open_ && nowMs - lastSearchMs_ >= settings_.researchMs;
}

std::optional<std::int64_t> CgUpnpSchedule::nextWakeMs(std::int64_t nowMs) const {
  if (!open_) return std::nullopt;
  std::int64_t search = std::max(nowMs, lastSearchMs_ + settings_.researchMs);
  return std::min(search, nowMs + std::max<std::int64_t>(1, settings_.addressCheckMs));
}

std::int64_t CgUpnpSchedule::retryAtMs(std::int64_t failedMs, int failures) const {
  std::int64_t backoff = std::max<std::int64_t>(0, settings_.retryBackoffMs);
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

bool CgUpnpSchedule::beginLookup(const std::string& address, const std::string& uuid) {
  if (lookups_.count(uuid) || lookups_.size() >= settings_.maxLookups ||
      lookupsByAddress_[address] >= settings_.maxLookupsPerAddress)
    return false;
  lookups_[uuid] = address;
  ++lookupsByAddress_[address];
  return true;
}

void CgUpnpSchedule::endLookup(const std::string& address, const std::string& uuid) {
  auto it = lookups_.find(uuid);
  if (it == lookups_.end() || it->second != address) return;
  lookups_.erase(it);
  if (--lookupsByAddress_[address] == 0) lookupsByAddress_.erase(address);
}

}  // namespace lumra::upnp
