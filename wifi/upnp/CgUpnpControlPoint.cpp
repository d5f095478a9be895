#include "wifi/upnp/CgUpnpControlPoint.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "platform/Foundation/Clock.h"
#include "wifi/upnp/CgUpnpSchedule.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra::upnp {

namespace {

void controlPointServices(const CgUpnpDevice& device,
                          std::vector<std::shared_ptr<CgUpnpService>>& out) {
  for (const auto& s : device.services()) out.push_back(s);
  for (const auto& d : device.embeddedDevices()) controlPointServices(*d, out);
}

std::string controlPointAfterColon(const std::string& text) {
  std::size_t colon = text.find(':');
  return colon == std::string::npos ? text : text.substr(colon + 1);
}

// A GENA request to the service's resolved event URL.
CgHttpRequest controlPointEventRequest(const CgUpnpService& service, const char* method,
                                       CgNetURL& url) {
  url = service.resolvedURL(service.eventSubURL());
  CgHttpRequest request;
  request.method = method;
  request.uri = url.pathWithQuery().empty() ? "/" : url.pathWithQuery();
  request.headers.set("Content-Length", "0");
  return request;
}

int controlPointTimeoutHeader(const std::string& text) {
  std::size_t dash = text.find('-');
  if (dash == std::string::npos) return -1;
  long long seconds = parseDecimal(std::string_view(text).substr(dash + 1));
  return seconds <= 0 ? -1 : static_cast<int>(std::min<long long>(seconds, 86400));
}

// Keeps the SID and time-out of a 2xx answer to SUBSCRIBE; anything else ends the subscription.
bool controlPointStoreSubscription(CgUpnpService& service, const CgHttpResponse& response) {
  if (!response.isSuccessful()) {
    service.subscriptionSid.clear();
    return false;
  }
  service.subscriptionSid = controlPointAfterColon(response.headers.value("SID"));
  service.subscriptionTimeout = controlPointTimeoutHeader(response.headers.value("TIMEOUT"));
  service.subscriptionTime = nowSeconds();
  return true;
}

enum class FetchOutcome {
  answered,
  // The peer's server took the connection and closed it unanswered, as one at its connection
  // cap does: the peer is there, busy.
  busy,
  failed,
};

// GET of a description from a peer, within `timeoutSeconds` and by `deadlineMs` (steady clock).
FetchOutcome controlPointFetch(const CgNetURL& url, int timeoutSeconds, std::int64_t deadlineMs,
                               std::size_t maxBytes, std::string& body) {
  if (url.scheme != "http" || url.host.empty()) return FetchOutcome::failed;
  std::int64_t left = deadlineMs - steadyMilliseconds();
  if (left <= 0) return FetchOutcome::failed;
  CgHttpRequest request;
  request.method = "GET";
  request.uri = url.pathWithQuery().empty() ? "/" : url.pathWithQuery();
  request.timeoutSeconds =
      static_cast<int>(std::min<std::int64_t>(timeoutSeconds, (left + 999) / 1000));
  request.totalTimeoutSeconds = timeoutSeconds;
  request.deadlineMs = deadlineMs;
  request.headers.set("Content-Length", "0");
  CgHttpLimits limits;
  limits.maxBodyBytes = maxBytes;
  CgHttpResponse response =
      postHttpRequest(request, url.host, url.port > 0 ? url.port : 80, limits);
  if (response.closedUnanswered) return FetchOutcome::busy;
  if (!response.isSuccessful()) return FetchOutcome::failed;
  body = std::move(response.body);
  return FetchOutcome::answered;
}

}  // namespace

bool deviceAnswersAtLocation(const CgUpnpDevice& device, int timeoutSeconds,
                             std::size_t maxDescriptionBytes) {
  CgUpnpSSDPPacket packet = device.ssdpPacket();
  CgNetURL location = CgNetURL::parse(packet.location());
  if (location.host != packet.datagram.remoteAddress) return false;
  std::string body;
  FetchOutcome outcome =
      controlPointFetch(location, timeoutSeconds, steadyMilliseconds() + timeoutSeconds * 1000LL,
                        maxDescriptionBytes, body);
  if (outcome != FetchOutcome::answered) return outcome == FetchOutcome::busy;
  auto answered = CgUpnpDevice::create();
  return answered->parseDescription(body) && answered->udn() == device.udn();
}

CgUpnpControlPoint::CgUpnpControlPoint() = default;

CgUpnpControlPoint::~CgUpnpControlPoint() { stop(); }

int CgUpnpControlPoint::searchMX() const {
  std::lock_guard lock(settingsMutex_);
  return searchMX_;
}
void CgUpnpControlPoint::setSearchMX(int mx) {
  std::lock_guard lock(settingsMutex_);
  searchMX_ = mx;
}
int CgUpnpControlPoint::searchResponsePort() const {
  std::lock_guard lock(settingsMutex_);
  return searchResponsePort_;
}
void CgUpnpControlPoint::setSearchResponsePort(int port) {
  std::lock_guard lock(settingsMutex_);
  searchResponsePort_ = port;
}
int CgUpnpControlPoint::eventPort() const {
  std::lock_guard lock(settingsMutex_);
  return eventPort_;
}
void CgUpnpControlPoint::setEventPort(int port) {
  std::lock_guard lock(settingsMutex_);
  eventPort_ = port;
}
std::string CgUpnpControlPoint::eventPath() const {
  std::lock_guard lock(settingsMutex_);
  return eventPath_;
}

void CgUpnpControlPoint::setDeviceListener(DeviceListener listener) {
  std::lock_guard lock(settingsMutex_);
  deviceListener_ = std::move(listener);
}

void CgUpnpControlPoint::addEventListener(EventListener listener) {
  std::lock_guard lock(settingsMutex_);
  eventListeners_.push_back(std::move(listener));
}

void CgUpnpControlPoint::report(const std::string& udn, int status) {
  DeviceListener listener;
  {
    std::lock_guard lock(settingsMutex_);
    listener = deviceListener_;
  }
  if (listener) listener(udn, status);
}

bool CgUpnpControlPoint::isRunning() const {
  std::lock_guard lock(settingsMutex_);
  return !interfaces_.empty();
}

bool CgUpnpControlPoint::start() {
  stop();
  std::lock_guard lifecycle(lifecycleMutex_);
  std::vector<CgNetworkInterface> interfaces = usableInterfaces();
  if (interfaces.empty()) return false;
  int port = eventPort();
  for (int tries = 0; tries < options.portSearchLimit && httpServers_.empty() && port <= 65535;
       ++tries) {
    for (const CgNetworkInterface& i : interfaces) {
      auto server = std::make_unique<CgHttpServer>();
      if (server->open(i.address, port)) httpServers_.push_back(std::move(server));
    }
    if (httpServers_.empty()) ++port;
  }
  if (httpServers_.empty()) return false;
  {
    std::lock_guard lock(expiry_->mutex);
    expiry_->stopping = false;
  }
  clockObserver_ = Clock::addChangeObserver([wake = expiry_] {
    {
      std::lock_guard lock(wake->mutex);
      wake->signalled = true;
    }
    wake->wake.notify_all();
  });
  expiryThread_ = std::thread([this] { expiryLoop(); });
  {
    std::lock_guard lock(listMutex_);
    link_ = std::make_shared<LoaderLink>();
    link_->owner = this;
  }
  for (auto& server : httpServers_) {
    server->setLimits(options.http);
    server->setListener([this](CgHttpRequest& request) { handleEvent(request); });
    server->start();
  }
  for (const CgNetworkInterface& i : interfaces) {
    auto listener = std::make_unique<CgUpnpSSDPServer>(i);
    if (listener->openListener(options.ssdpPort)) ssdpServers_.push_back(std::move(listener));
  }
  for (auto& listener : ssdpServers_)
    listener->start([this](CgUpnpSSDPPacket& p, CgUpnpSSDPServer&) { handleNotify(p); });
  int responsePort = searchResponsePort();
  for (int p = responsePort; p <= responsePort + options.searchResponsePortRange && p <= 65535;
       ++p) {
    for (const CgNetworkInterface& i : interfaces) {
      auto listener = std::make_unique<CgUpnpSSDPServer>(i);
      if (listener->openResponseSocket(p)) responseServers_.push_back(std::move(listener));
    }
    if (!responseServers_.empty()) {
      responsePort = p;
      break;
    }
  }
  for (auto& listener : responseServers_)
    listener->start(
        [this](CgUpnpSSDPPacket& p, CgUpnpSSDPServer&) { handleAlive(p, answersSearch(p)); });
  {
    std::lock_guard lock(settingsMutex_);
    eventPort_ = port;
    if (!responseServers_.empty()) searchResponsePort_ = responsePort;
    interfaces_ = interfaces;
  }
  return true;
}

bool CgUpnpControlPoint::stop() {
  std::lock_guard lifecycle(lifecycleMutex_);
  {
    std::lock_guard lock(expiry_->mutex);
    expiry_->stopping = true;
  }
  expiry_->wake.notify_all();
  if (expiryThread_.joinable()) expiryThread_.join();
  if (clockObserver_ != 0) Clock::removeChangeObserver(std::exchange(clockObserver_, 0));
  for (auto* group : {&ssdpServers_, &responseServers_}) {
    for (auto& s : *group) s->stop();
    for (auto& s : *group) s->close();
    group->clear();
  }
  for (auto& s : httpServers_) s->stop();
  for (auto& s : httpServers_) s->close();
  httpServers_.clear();
  // No announcement comes in any more. The loads in flight are not waited for: they are cut
  // off from this control point and end on their own within their deadline.
  std::shared_ptr<LoaderLink> link;
  {
    std::lock_guard lock(listMutex_);
    link = std::move(link_);
    waitingLoads_.clear();
    loading_.clear();
    loadingHosts_.clear();
    loadsInFlight_ = 0;
    failedLocations_.clear();
    scheduledChecks_.clear();
    byebyeAfterCheck_.clear();
    movedDevices_.clear();
    movedAway_.clear();
    movingClaims_.clear();
  }
  if (link) {
    {
      std::lock_guard lock(link->mutex);
      link->owner = nullptr;
    }
    link->stopped.notify_all();
  }
  {
    std::lock_guard lock(settingsMutex_);
    interfaces_.clear();
  }
  // Every device is reported removed while it is still listed, then all are dropped.
  std::vector<std::string> keys;
  {
    std::lock_guard lock(listMutex_);
    for (const auto& d : devices_) keys.push_back(d->udn());
  }
  for (const std::string& key : keys)
    if (!key.empty()) report(key, kUpnpDeviceRemoved);
  std::lock_guard lock(listMutex_);
  devices_.clear();
  answeredSearch_.clear();
  return true;
}

bool CgUpnpControlPoint::search(const std::string& st) {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (responseServers_.empty()) return false;
  int mx = searchMX();
  {
    // Asked for anew: every device that failed to load gets a fresh try, now; a search for one
    // device, only that one.
    std::lock_guard lock(listMutex_);
    std::int64_t now = clockMilliseconds();
    bool oneDevice = st.rfind("uuid:", 0) == 0;
    for (auto& [key, failed] : failedLocations_) {
      if (oneDevice && failed.load.key != st) continue;
      failed.failures = 0;
      failed.retryAtMs = now;
    }
    // Devices answer within MX seconds; a margin covers their three sends and the network.
    if (now > searchWindowEndMs_) searchTargets_.clear();
    searchTargets_.insert(st);
    searchWindowEndMs_ = std::max(searchWindowEndMs_, schedule().searchWindowEndMs(now, mx));
    if (!oneDevice) {
      heardSinceSearch_.clear();
      searchSweepDue_ = true;
    }
  }
  signalExpiry();
  bool anyPassComplete = false;
  for (int pass = 0; pass < kSSDPRepeatCount; ++pass) {
    bool passComplete = true;
    for (auto& server : responseServers_) {
      const std::string& address = server->interface().address;
      std::string message = ssdpSearchMessage(st, mx, address);
      if (message.size() > kSSDPMaxMessageBytes ||
          server->socket().sendDatagram(ssdpAddressFor(address), options.ssdpPort, message) !=
              static_cast<ssize_t>(message.size()))
        passComplete = false;
    }
    anyPassComplete = anyPassComplete || passComplete;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return anyPassComplete;
}

bool CgUpnpControlPoint::answersSearch(const CgUpnpSSDPPacket& packet) const {
  std::lock_guard lock(listMutex_);
  if (clockMilliseconds() > searchWindowEndMs_) return false;
  std::string st = packet.header("ST");
  return searchTargets_.count(st) || searchTargets_.count("ssdp:all");
}

bool CgUpnpControlPoint::hasFailedLoads() const {
  std::lock_guard lock(listMutex_);
  return !failedLocations_.empty();
}

bool CgUpnpControlPoint::movingLoadLocked(const std::string& key, const std::string& host) const {
  const std::string suffix = '\n' + key;
  return std::any_of(loading_.begin(), loading_.end(), [&](const std::string& each) {
    return each.size() > suffix.size() && each[0] != '?' &&
           each.compare(each.size() - suffix.size(), suffix.size(), suffix) == 0 &&
           each.compare(0, each.size() - suffix.size(), host) != 0;
  });
}

bool CgUpnpControlPoint::checkDevice(const std::string& udn) {
  std::lock_guard lock(listMutex_);
  auto device = std::find_if(devices_.begin(), devices_.end(),
                             [&](const auto& d) { return d->udn() == udn; });
  if (device == devices_.end()) return false;
  queueCheckLocked(**device, false);
  startLoadsLocked();
  return true;
}

CgUpnpSchedule CgUpnpControlPoint::schedule() const {
  CgUpnpSchedule::Settings settings;
  settings.retryBackoffMs = options.retryBackoffSeconds * 1000LL;
  settings.maxRetryBackoffMs = options.maxRetryBackoffSeconds * 1000LL;
  settings.byebyeCheckDelaysMs = options.byebyeCheckDelaysMs;
  return CgUpnpSchedule(std::move(settings));
}

std::vector<std::shared_ptr<CgUpnpDevice>> CgUpnpControlPoint::devices() const {
  std::lock_guard lock(listMutex_);
  return devices_;
}

std::shared_ptr<CgUpnpDevice> CgUpnpControlPoint::deviceByUDN(const std::string& udn) const {
  auto list = devices();
  for (const auto& d : list)
    if (d->udn() == udn) return d;
  for (const auto& d : list)
    if (auto found = d->deviceByUDN(udn)) return found;
  return nullptr;
}

std::shared_ptr<CgUpnpDevice> CgUpnpControlPoint::deviceLoadedFrom(
    const std::string& udn, const std::string& address) const {
  std::lock_guard lock(listMutex_);
  for (const auto& d : devices_)
    if (d->udn() == udn && d->ssdpSourceAddress() == address) return d;
  auto moved = movedDevices_.find(udn);
  if (moved != movedDevices_.end() && moved->second->ssdpSourceAddress() == address)
    return moved->second;
  return nullptr;
}

void CgUpnpControlPoint::clearDeviceList() {
  std::lock_guard lock(listMutex_);
  devices_.clear();
  answeredSearch_.clear();
  movedDevices_.clear();
  movedAway_.clear();
  movingClaims_.clear();
}

void CgUpnpControlPoint::signalExpiry() {
  {
    std::lock_guard lock(expiry_->mutex);
    expiry_->signalled = true;
  }
  expiry_->wake.notify_all();
}

void CgUpnpControlPoint::handleNotify(CgUpnpSSDPPacket& packet) {
  bool root = packet.header("NT").find("upnp:rootdevice") != std::string::npos ||
              packet.header("ST").find("upnp:rootdevice") != std::string::npos ||
              packet.header("USN").find("upnp:rootdevice") != std::string::npos;
  if (!root) return;
  std::string nts = packet.header("NTS");
  if (nts.find("ssdp:alive") != std::string::npos)
    handleAlive(packet, false);
  else if (nts.find("ssdp:byebye") != std::string::npos)
    handleByebye(packet.deviceKey(), &packet.datagram.remoteAddress);
}

CgUpnpControlPoint::LoadResult CgUpnpControlPoint::runLoad(
    const PendingLoad& load, const CgUpnpControlPointOptions& options) {
  LoadResult result;
  const std::int64_t deadline = steadyMilliseconds() + options.loadDeadlineSeconds * 1000LL;
  // Only the sender's own address is fetched from: a datagram cannot aim this host's requests
  // at a third party.
  CgNetURL location = CgNetURL::parse(load.packet.location());
  const std::string& source = load.packet.datagram.remoteAddress;
  if (location.scheme != "http" || location.host != source) return result;
  std::string body;
  FetchOutcome outcome = controlPointFetch(location, options.fetchTimeoutSeconds, deadline,
                                           options.maxDescriptionBytes, body);
  if (outcome == FetchOutcome::busy && load.kind == PendingLoad::Kind::check) {
    // A full server is no sign of a device gone: it stays listed.
    result.answered = true;
    return result;
  }
  if (outcome != FetchOutcome::answered) return result;
  auto device = CgUpnpDevice::create();
  if (!device->parseDescription(body) || device->udn() != load.key) return result;
  result.answered = true;
  if (load.kind == PendingLoad::Kind::check) return result;
  device->setSSDPPacket(load.packet);
  std::vector<std::shared_ptr<CgUpnpService>> services;
  controlPointServices(*device, services);
  if (services.size() > options.maxServices) return result;
  for (const auto& s : services) {
    CgNetURL url = s->resolvedURL(s->scpdURL());
    if (url.host != source) return result;
    std::string scpd;
    if (controlPointFetch(url, options.fetchTimeoutSeconds, deadline, options.maxDescriptionBytes,
                          scpd) != FetchOutcome::answered ||
        !s->parseDescription(scpd))
      return result;
  }
  result.device = std::move(device);
  return result;
}

void CgUpnpControlPoint::handleAlive(const CgUpnpSSDPPacket& packet, bool searched, bool retrying) {
  std::string key = packet.deviceKey();
  if (key.empty()) return;
  const std::string& source = packet.datagram.remoteAddress;
  std::string location = packet.location();
  // Loads are told apart by their sender too: another host naming this device cannot hold
  // back the device's own announcements with a load of its own.
  std::string loadKey = source + '\n' + key;
  std::unique_lock lock(listMutex_);
  if (loading_.count(loadKey)) return;  // the same device is being loaded from another message
  auto known = std::find_if(devices_.begin(), devices_.end(),
                            [&](const auto& d) { return d->udn() == key; });
  bool wasKnown = known != devices_.end();
  if (retrying && wasKnown && (*known)->ssdpSourceAddress() == source) {
    // Listed meanwhile from another message: nothing is left to retry.
    failedLocations_.erase(failureKey(source, location, key));
    return;
  }
  if (wasKnown && (*known)->location() == location) {
    // Only the address that announced a device keeps it alive: another host repeating its
    // Location could otherwise take it over and say byebye for it.
    if ((*known)->ssdpSourceAddress() != source) return;
    (*known)->setSSDPPacket(packet);
    if (searched) answeredSearch_.insert(key);
    heardSinceSearch_.insert(key);
    lock.unlock();
    signalExpiry();
    report(key, kUpnpDeviceUpdated);
    return;
  }
  if (wasKnown && (*known)->ssdpSourceAddress() != source && !location.empty()) {
    // A listed device's USN from another address (a phone whose address changed, or another
    // host claiming it): the new Location is loaded and the listed one checked. The listed one
    // stays while it answers; once it does not, the entry moves to the new Location if that
    // answered with the same UDN.
    queueCheckLocked(**known, false);
    movingClaims_.insert(key);
    PendingLoad load{packet, key, source,
                     searched ? PendingLoad::Kind::searched : PendingLoad::Kind::announced};
    if ((retrying || !failedRecently(load, clockMilliseconds())) &&
        waitingLoadsFrom(source) < options.maxWaitingLoadsPerHost) {
      // Its end reports the device invalid here, loaded or not.
      loading_.insert(loadKey);
      waitingLoads_.push_back(std::move(load));
      startLoadsLocked();
      return;
    }
    startLoadsLocked();
    lock.unlock();
    report(key, kUpnpDeviceInvalid);
    return;
  }
  // A Location that a listed device holds is not taken over by another USN while that device
  // still answers there: it is checked instead, and the next announcement decides.
  auto holder = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) {
    return d->udn() != key && !location.empty() && d->location() == location;
  });
  if (holder != devices_.end()) {
    queueCheckLocked(**holder, false);
    startLoadsLocked();
    return;
  }
  // A full list still takes a device that answered this control point's search, in place of
  // one only announced (see finishLoad).
  bool full = devices_.size() + loading_.size() >= options.maxDevices;
  if (location.empty() || (!wasKnown && !searched && full)) {
    lock.unlock();
    report(key, kUpnpDeviceInvalid);
    return;
  }
  PendingLoad load{packet, key, source,
                   searched ? PendingLoad::Kind::searched : PendingLoad::Kind::announced};
  // A Location that failed waits for its back-off, an address past its share of the list is
  // not heard on new devices, and an address waits for its own load before it gets another:
  // so one host's slow, failing or countless devices cost the others nothing. Nothing was
  // tried, so nothing is reported.
  if (!retrying && failedRecently(load, clockMilliseconds())) return;
  if (!wasKnown && hostCost(source) >= options.maxDevicesPerHost) return;
  std::size_t queueCap = searched ? 2 * options.maxDevices : options.maxDevices;
  if (waitingLoadsFrom(source) >= options.maxWaitingLoadsPerHost ||
      waitingLoads_.size() >= queueCap)
    return;
  loading_.insert(loadKey);
  waitingLoads_.push_back(std::move(load));
  startLoadsLocked();
}

std::size_t CgUpnpControlPoint::waitingLoadsFrom(const std::string& host) const {
  return static_cast<std::size_t>(
      std::count_if(waitingLoads_.begin(), waitingLoads_.end(),
                    [&](const PendingLoad& l) { return l.host == host; }));
}

std::size_t CgUpnpControlPoint::hostCost(const std::string& host) const {
  std::size_t cost = loadingHosts_.count(host);
  for (const PendingLoad& l : waitingLoads_)
    cost += l.host == host && l.kind != PendingLoad::Kind::check ? 1 : 0;
  for (const auto& d : devices_) cost += d->ssdpSourceAddress() == host ? 1 : 0;
  return cost;
}

std::string CgUpnpControlPoint::failureKey(const std::string& host, const std::string& location,
                                           const std::string& key) {
  return host + '\n' + location + '\n' + key;
}

std::string CgUpnpControlPoint::failureKey(const PendingLoad& load) {
  return failureKey(load.host, load.packet.location(), load.key);
}

bool CgUpnpControlPoint::failedRecently(const PendingLoad& load, std::int64_t nowMs) {
  auto it = failedLocations_.find(failureKey(load));
  if (it == failedLocations_.end()) return false;
  if (nowMs >= it->second.forgetAtMs) {
    failedLocations_.erase(it);
    return false;
  }
  return nowMs < it->second.retryAtMs;
}

void CgUpnpControlPoint::rememberFailure(const PendingLoad& load) {
  if (options.maxFailedLocations == 0) return;
  std::int64_t now = clockMilliseconds();
  std::erase_if(failedLocations_,
                [&](const auto& entry) { return entry.second.forgetAtMs <= now; });
  std::string failed = failureKey(load);
  if (!failedLocations_.count(failed) && failedLocations_.size() >= options.maxFailedLocations)
    failedLocations_.erase(std::min_element(
        failedLocations_.begin(), failedLocations_.end(),
        [](const auto& a, const auto& b) { return a.second.forgetAtMs < b.second.forgetAtMs; }));
  FailedLoad& entry = failedLocations_[failed];
  ++entry.failures;
  entry.load = load;
  entry.load.kind = load.kind == PendingLoad::Kind::searched ? PendingLoad::Kind::searched
                                                             : PendingLoad::Kind::announced;
  entry.retryAtMs = schedule().retryAtMs(now, entry.failures);
  // The failure, and its retries, last as long as the announcement would.
  std::int64_t leaseLeft = load.packet.timestamp + load.packet.maxAge() - nowSeconds();
  entry.forgetAtMs = std::max(entry.retryAtMs, now + leaseLeft * 1000);
}

void CgUpnpControlPoint::queueCheckLocked(const CgUpnpDevice& device, bool byebye) {
  PendingLoad check{device.ssdpPacket(), device.udn(), device.ssdpSourceAddress(),
                    PendingLoad::Kind::check};
  std::string checkKey = "?" + check.host + '\n' + check.key;
  if (!loading_.insert(checkKey).second) {
    // Not queued twice; a byebye still gets its checks once the one under way ends.
    if (byebye) byebyeAfterCheck_.insert(checkKey);
    return;
  }
  check.startedMs = clockMilliseconds();
  std::int64_t due = check.startedMs;
  if (byebye) {
    if (auto first = schedule().byebyeCheckAtMs(check.startedMs, 0)) {
      check.round = 1;
      due = *first;
    }
  }
  scheduleCheckLocked(std::move(check), due);
}

void CgUpnpControlPoint::scheduleCheckLocked(PendingLoad check, std::int64_t dueMs) {
  if (dueMs <= clockMilliseconds()) {
    waitingLoads_.push_back(std::move(check));
    return;
  }
  // Waiting for its time holds no loader thread and no turn of its address.
  scheduledChecks_.push_back({dueMs, std::move(check)});
  signalExpiry();
}

std::int64_t CgUpnpControlPoint::takeDueTimersLocked(std::int64_t nowMs,
                                                     std::vector<PendingLoad>& retries) {
  std::int64_t next = 0;
  auto keep = [&next](std::int64_t at) { next = next == 0 ? at : std::min(next, at); };
  for (auto it = scheduledChecks_.begin(); it != scheduledChecks_.end();) {
    if (it->dueMs <= nowMs) {
      waitingLoads_.push_back(std::move(it->check));
      it = scheduledChecks_.erase(it);
    } else {
      keep(it->dueMs);
      ++it;
    }
  }
  for (auto it = failedLocations_.begin(); it != failedLocations_.end();) {
    FailedLoad& failed = it->second;
    if (nowMs >= failed.forgetAtMs) {
      it = failedLocations_.erase(it);
      continue;
    }
    if (failed.retryAtMs <= nowMs) {
      retries.push_back(failed.load);
      // Pushed on until the load ends, which sets the next try or forgets the failure.
      failed.retryAtMs = nowMs + static_cast<std::int64_t>(options.maxRetryBackoffSeconds) * 1000;
    }
    keep(std::min(failed.retryAtMs, failed.forgetAtMs));
    ++it;
  }
  if (searchSweepDue_) {
    if (nowMs > searchWindowEndMs_)
      sweepUnheardLocked();
    else
      keep(searchWindowEndMs_ + 1);
  }
  startLoadsLocked();
  return next;
}

void CgUpnpControlPoint::sweepUnheardLocked() {
  searchSweepDue_ = false;
  for (const auto& d : devices_)
    if (!heardSinceSearch_.count(d->udn())) queueCheckLocked(*d, false);
  heardSinceSearch_.clear();
}

std::optional<CgUpnpControlPoint::PendingLoad> CgUpnpControlPoint::takeLoadLocked(int inFlight) {
  auto rank = [](PendingLoad::Kind kind) {
    return kind == PendingLoad::Kind::check ? 0 : kind == PendingLoad::Kind::searched ? 1 : 2;
  };
  // Addresses take turns: the one served longest ago goes first, so that no address's checks
  // or loads, however many, hold another's back; within a turn, checks and answers to the
  // search go before devices only announced.
  auto lastTurn = [this](const std::string& host) {
    auto it = hostTurns_.find(host);
    return it == hostTurns_.end() ? std::uint64_t{0} : it->second;
  };
  auto best = waitingLoads_.end();
  for (auto it = waitingLoads_.begin(); it != waitingLoads_.end(); ++it) {
    if (loadingHosts_.count(it->host)) continue;
    int limit = std::max(1, options.loaderThreads) +
                (it->kind == PendingLoad::Kind::searched ? std::max(0, options.priorityLoads) : 0);
    if (inFlight >= limit) continue;
    if (best == waitingLoads_.end() || lastTurn(it->host) < lastTurn(best->host) ||
        (lastTurn(it->host) == lastTurn(best->host) && rank(it->kind) < rank(best->kind)))
      best = it;
  }
  if (best == waitingLoads_.end()) return std::nullopt;
  PendingLoad load = std::move(*best);
  waitingLoads_.erase(best);
  loadingHosts_.insert(load.host);
  // Forgetting every turn now and then costs a round of fairness, not memory.
  if (hostTurns_.size() >= 4 * options.maxFailedLocations) hostTurns_.clear();
  hostTurns_[load.host] = ++turns_;
  return load;
}

void CgUpnpControlPoint::startLoadsLocked() {
  if (!link_) return;
  while (auto load = takeLoadLocked(loadsInFlight_)) {
    ++loadsInFlight_;
    std::thread(loadThread, link_, options, std::move(*load)).detach();
  }
}

void CgUpnpControlPoint::loadThread(std::shared_ptr<LoaderLink> link,
                                    CgUpnpControlPointOptions options, PendingLoad load) {
  while (true) {
    LoadResult result = runLoad(load, options);
    std::lock_guard lock(link->mutex);
    if (!link->owner) return;  // stopped meanwhile: the result is dropped
    std::optional<PendingLoad> next = link->owner->finishJob(load, std::move(result));
    if (!next) return;
    load = std::move(*next);
  }
}

std::optional<CgUpnpControlPoint::PendingLoad> CgUpnpControlPoint::finishJob(
    const PendingLoad& load, LoadResult result) {
  std::vector<std::pair<std::string, int>> reports;
  std::optional<PendingLoad> next;
  {
    std::lock_guard lock(listMutex_);
    loadingHosts_.erase(load.host);
    if (load.kind == PendingLoad::Kind::check) {
      auto listed = std::find_if(devices_.begin(), devices_.end(), [&](const auto& d) {
        return d->udn() == load.key && d->ssdpSourceAddress() == load.host;
      });
      const std::string checkKey = "?" + load.host + '\n' + load.key;
      // A byebye that came while another check ran starts its own checks now.
      bool byebyeOwed = byebyeAfterCheck_.erase(checkKey) > 0 && load.round == 0;
      std::int64_t started = byebyeOwed ? clockMilliseconds() : load.startedMs;
      std::size_t round = byebyeOwed ? 0 : load.round;
      std::optional<std::int64_t> nextCheck;
      if (result.answered && listed != devices_.end() && (byebyeOwed || load.round > 0))
        nextCheck = schedule().byebyeCheckAtMs(started, round);
      if (nextCheck) {
        // A byebye's device answered; it is asked again at the next check time.
        PendingLoad again = load;
        again.packet = (*listed)->ssdpPacket();
        again.startedMs = started;
        again.round = round + 1;
        scheduleCheckLocked(std::move(again), *nextCheck);
      } else {
        loading_.erase(checkKey);
        // Answered: another address's claim was no move. Not answered: the claim is settled
        // here or by its load (movedAway_).
        movingClaims_.erase(load.key);
        auto moved = movedDevices_.find(load.key);
        if (!result.answered && listed != devices_.end()) {
          if (moved != movedDevices_.end() && moved->second->ssdpSourceAddress() != load.host) {
            // Gone from its old address, it answers at its new one: the entry follows it.
            *listed = moved->second;
            answeredSearch_.erase(load.key);
            reports.emplace_back(load.key, kUpnpDeviceUpdated);
          } else if (movingLoadLocked(load.key, load.host)) {
            // Its new address is being loaded: that load moves the entry or drops it.
            movedAway_.insert(load.key);
          } else if (CgUpnpSchedule::failedCheckRemoves(load.packet.location(),
                                                        (*listed)->location())) {
            // Not when the entry moved to a new Location meanwhile: that one answered its load.
            reports.emplace_back(load.key, kUpnpDeviceRemoved);
          }
        }
        if (moved != movedDevices_.end()) movedDevices_.erase(moved);
      }
    } else {
      loading_.erase(load.host + '\n' + load.key);
      reports = finishLoad(load, std::move(result.device));
    }
    // This thread goes on with the next load, others start for what it freed.
    next = takeLoadLocked(loadsInFlight_ - 1);
    if (!next) --loadsInFlight_;
    startLoadsLocked();
  }
  bool timersChanged = false;
  for (const auto& [udn, status] : reports) {
    if (status == kUpnpDeviceRemoved)
      removeDevice(udn, nullptr);
    else
      report(udn, status);
    // A new device expires, a failed load is tried again: both on the expiry thread's timers.
    timersChanged = timersChanged || status != kUpnpDeviceRemoved;
  }
  if (timersChanged) signalExpiry();
  return next;
}

std::vector<std::pair<std::string, int>> CgUpnpControlPoint::finishLoad(
    const PendingLoad& load, std::shared_ptr<CgUpnpDevice> loaded) {
  auto current = std::find_if(devices_.begin(), devices_.end(),
                              [&](const auto& d) { return d->udn() == load.key; });
  bool searched = load.kind == PendingLoad::Kind::searched;
  if (loaded) {
    failedLocations_.erase(failureKey(load));
    heardSinceSearch_.insert(load.key);
    if (current != devices_.end() && (*current)->ssdpSourceAddress() != load.host) {
      if (movedAway_.erase(load.key)) {
        // Its old address no longer answers: the entry moves here (a phone whose address
        // changed).
        *current = std::move(loaded);
        answeredSearch_.erase(load.key);
        return {{load.key, kUpnpDeviceUpdated}};
      }
      // Listed from another address: that one is checked and stays while it answers; once it
      // does not, the entry moves here, unless it answered after this address claimed it.
      if (movingClaims_.count(load.key)) {
        movedDevices_[load.key] = std::move(loaded);
        queueCheckLocked(**current, false);
      }
      return {{load.key, kUpnpDeviceInvalid}};
    }
    if (searched) answeredSearch_.insert(load.key);
    if (current != devices_.end()) {
      *current = std::move(loaded);
      return {{load.key, kUpnpDeviceUpdated}};
    }
    std::vector<std::pair<std::string, int>> reports;
    if (devices_.size() >= options.maxDevices) {
      // A device that answered the search takes the place of one of the address holding most
      // (the last one only announced, else its last), while its own address holds at least
      // two fewer: no address, however it answers, keeps more than its share of a full list.
      std::map<std::string, std::size_t> listed;
      for (const auto& d : devices_) ++listed[d->ssdpSourceAddress()];
      auto victim = devices_.end();
      auto better = [&](const auto& d) {
        if (victim == devices_.end()) return true;
        std::size_t mine = listed[d->ssdpSourceAddress()];
        std::size_t theirs = listed[(*victim)->ssdpSourceAddress()];
        if (mine != theirs) return mine > theirs;
        return answeredSearch_.count((*victim)->udn()) >= answeredSearch_.count(d->udn());
      };
      for (auto it = devices_.begin(); it != devices_.end(); ++it)
        if (better(*it)) victim = it;
      if (!searched || victim == devices_.end() ||
          listed[load.host] + 1 >= listed[(*victim)->ssdpSourceAddress()])
        return {{load.key, kUpnpDeviceInvalid}};
      reports.emplace_back((*victim)->udn(), kUpnpDeviceRemoved);
    }
    devices_.push_back(std::move(loaded));
    reports.emplace_back(load.key, kUpnpDeviceAdded);
    return reports;
  }
  rememberFailure(load);
  std::vector<std::pair<std::string, int>> reports;
  // A failed load drops the device only when its own address sent the new Location, or when
  // its old address was found gone while this load was to move it.
  bool movedAway = movedAway_.erase(load.key) > 0;
  if (current != devices_.end() && ((*current)->ssdpSourceAddress() == load.host || movedAway))
    reports.emplace_back(load.key, kUpnpDeviceRemoved);
  reports.emplace_back(load.key, kUpnpDeviceInvalid);
  return reports;
}

void CgUpnpControlPoint::removeDevice(const std::string& key, const std::string* source) {
  {
    std::lock_guard lock(listMutex_);
    auto device = std::find_if(devices_.begin(), devices_.end(),
                               [&](const auto& d) { return d->udn() == key; });
    if (device == devices_.end()) return;
    if (source && (*device)->ssdpSourceAddress() != *source) return;
  }
  // Reported while still listed, then dropped.
  report(key, kUpnpDeviceRemoved);
  std::lock_guard lock(listMutex_);
  std::erase_if(devices_, [&](const auto& d) { return d->udn() == key; });
  answeredSearch_.erase(key);
}

void CgUpnpControlPoint::handleByebye(const std::string& key, const std::string* source) {
  if (!source) {
    removeDevice(key, nullptr);
    return;
  }
  // Only the address that announced a device may take it back, and a byebye carries no proof
  // of its sender: the device is dropped once it no longer answers at its Location.
  std::lock_guard lock(listMutex_);
  // A sender that leaves is not tried again; it loads at once when it comes back.
  std::erase_if(failedLocations_, [&](const auto& f) {
    return f.second.load.host == *source && f.second.load.key == key;
  });
  auto device = std::find_if(devices_.begin(), devices_.end(),
                             [&](const auto& d) { return d->udn() == key; });
  if (device == devices_.end() || (*device)->ssdpSourceAddress() != *source) return;
  // It left rather than moved: another address claiming it is listed by its own next
  // announcement, not handed this entry.
  movedDevices_.erase(key);
  movedAway_.erase(key);
  movingClaims_.erase(key);
  // The checks give a leaving device the time to close its servers.
  queueCheckLocked(**device, true);
  startLoadsLocked();
}

void CgUpnpControlPoint::expiryLoop() {
  while (true) {
    std::int64_t now = nowSeconds();
    std::int64_t earliest = 0;
    std::vector<std::string> expired;
    std::vector<std::shared_ptr<CgUpnpService>> renewals;
    std::vector<PendingLoad> retries;
    std::int64_t nowMs = clockMilliseconds();
    std::int64_t nextTimerMs = 0;
    {
      std::lock_guard lock(listMutex_);
      nextTimerMs = takeDueTimersLocked(nowMs, retries);
      for (const auto& d : devices_) {
        // Every announcement runs out: a missing or unreadable max-age gives the default lease.
        CgUpnpSSDPPacket packet = d->ssdpPacket();
        std::int64_t expires = packet.timestamp + packet.maxAge();
        if (expires > 0 && expires <= now) {
          expired.push_back(d->udn());
          continue;
        }
        if (earliest == 0 || expires < earliest) earliest = expires;
        std::vector<std::shared_ptr<CgUpnpService>> services;
        controlPointServices(*d, services);
        for (const auto& s : services) {
          std::lock_guard serviceLock(s->mutex);
          if (s->subscriptionSid.empty() || s->subscriptionTimeout < 0) continue;
          std::int64_t due = s->subscriptionTime + s->subscriptionTimeout - 30;
          if (due <= now)
            renewals.push_back(s);
          else if (earliest == 0 || due < earliest)
            earliest = due;
        }
      }
    }
    for (const std::string& key : expired) handleByebye(key);
    for (const PendingLoad& load : retries)
      handleAlive(load.packet, load.kind == PendingLoad::Kind::searched, true);
    for (const auto& s : renewals) renewSubscription(s, s->subscriptionTimeout);
    ExpiryWake& expiry = *expiry_;
    std::unique_lock lock(expiry.mutex);
    auto woken = [&expiry] { return expiry.stopping || expiry.signalled; };
    std::int64_t waitMs = -1;
    if (earliest != 0) waitMs = std::max<std::int64_t>(1, earliest - now) * 1000;
    // A virtual clock's timers come due only when it moves, which signals this loop.
    if (nextTimerMs != 0 && !Clock::shared().isVirtual()) {
      std::int64_t timerWait = std::max<std::int64_t>(1, nextTimerMs - nowMs);
      waitMs = waitMs < 0 ? timerWait : std::min(waitMs, timerWait);
    }
    if (waitMs < 0)
      expiry.wake.wait(lock, woken);
    else
      expiry.wake.wait_for(lock, std::chrono::milliseconds(waitMs), woken);
    if (expiry.stopping) return;
    expiry.signalled = false;
  }
}

bool CgUpnpControlPoint::subscribe(const std::shared_ptr<CgUpnpService>& service,
                                   int timeoutSeconds) {
  if (!service) return false;
  {
    std::lock_guard lock(service->mutex);
    if (!service->subscriptionSid.empty()) return renewSubscription(service, timeoutSeconds);
  }
  auto device = service->device.lock();
  if (!device) return false;
  std::string localAddress = device->rootDevice()->ssdpPacket().datagram.localAddress;
  CgNetURL url;
  CgHttpRequest request = controlPointEventRequest(*service, "SUBSCRIBE", url);
  request.headers.set("CALLBACK",
                      absoluteHttpURL(localAddress, eventPort(), eventPath(), "<", ">"));
  request.headers.set("NT", "upnp:event");
  request.headers.set("TIMEOUT", "Second-" + std::to_string(timeoutSeconds));
  std::lock_guard lock(service->mutex);
  service->eventSeq = 0;
  if (!controlPointStoreSubscription(
          *service, postHttpRequest(request, url.host, url.port > 0 ? url.port : 80)))
    return false;
  signalExpiry();
  return true;
}

bool CgUpnpControlPoint::renewSubscription(const std::shared_ptr<CgUpnpService>& service,
                                           int timeoutSeconds) {
  if (!service) return false;
  std::lock_guard lock(service->mutex);
  CgNetURL url;
  CgHttpRequest request = controlPointEventRequest(*service, "SUBSCRIBE", url);
  request.headers.set("SID", "uuid:" + service->subscriptionSid);
  request.headers.set("TIMEOUT", "Second-" + std::to_string(timeoutSeconds));
  return controlPointStoreSubscription(
      *service, postHttpRequest(request, url.host, url.port > 0 ? url.port : 80));
}

bool CgUpnpControlPoint::unsubscribe(const std::shared_ptr<CgUpnpService>& service) {
  if (!service) return false;
  std::lock_guard lock(service->mutex);
  CgNetURL url;
  CgHttpRequest request = controlPointEventRequest(*service, "UNSUBSCRIBE", url);
  request.headers.set("SID", "uuid:" + service->subscriptionSid);
  CgHttpResponse response = postHttpRequest(request, url.host, url.port > 0 ? url.port : 80);
  service->subscriptionSid.clear();
  service->subscriptionTimeout = -1;
  service->subscriptionTime = 0;
  return response.isSuccessful();
}

void CgUpnpControlPoint::handleEvent(CgHttpRequest& request) {
  if (!request.isMethod("NOTIFY")) {
    request.postResponse(CgHttpResponse::bare(400));
    return;
  }
  std::string sid = controlPointAfterColon(request.headers.value("SID"));
  auto seq = static_cast<std::uint32_t>(request.headers.intValue("SEQ"));
  std::shared_ptr<CgUpnpService> target;
  for (const auto& d : devices()) {
    std::vector<std::shared_ptr<CgUpnpService>> services;
    controlPointServices(*d, services);
    for (const auto& s : services) {
      std::lock_guard lock(s->mutex);
      if (!sid.empty() && s->subscriptionSid == sid) target = s;
    }
    if (target) break;
  }
  std::vector<CgUpnpProperty> properties;
  bool resubscribe = false;
  if (target) {
    std::lock_guard lock(target->mutex);
    if (seq == 0 || seq == target->eventSeq + 1) {
      target->eventSeq = seq == 2147483647u ? 0 : seq;
      if (auto set = parseXml(request.body)) {
        for (const auto& property : set->children) {
          if (property->children.empty()) continue;
          const CgXmlNode& value = *property->children.front();
          CgUpnpProperty p{controlPointAfterColon(value.name), value.value, sid, seq};
          if (auto variable = target->stateVariableByName(p.name)) {
            std::lock_guard variableLock(variable->mutex);
            variable->value = p.value;
          }
          properties.push_back(std::move(p));
        }
      }
    } else {
      resubscribe = true;
    }
  }
  request.postResponse(CgHttpResponse::bare(200));
  if (resubscribe) {
    int timeout = target->subscriptionTimeout;
    unsubscribe(target);
    subscribe(target, timeout);
  }
  std::vector<EventListener> listeners;
  {
    std::lock_guard lock(settingsMutex_);
    listeners = eventListeners_;
  }
  for (const auto& p : properties)
    for (const auto& l : listeners) l(p);
}

}  // namespace lumra::upnp
