#include "wifi/upnp/CgUpnpControlPoint.h"

#include <algorithm>
#include <chrono>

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

}  // namespace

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
    std::lock_guard lock(expiryMutex_);
    expiryStopping_ = false;
  }
  expiryThread_ = std::thread([this] { expiryLoop(); });
  {
    std::lock_guard lock(listMutex_);
    loadersStopping_ = false;
  }
  for (int i = 0; i < std::max(1, options.loaderThreads); ++i)
    loaders_.emplace_back([this] { loaderLoop(); });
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
    listener->start([this](CgUpnpSSDPPacket& p, CgUpnpSSDPServer&) { handleAlive(p); });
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
    std::lock_guard lock(expiryMutex_);
    expiryStopping_ = true;
  }
  expiryWake_.notify_all();
  if (expiryThread_.joinable()) expiryThread_.join();
  for (auto* group : {&ssdpServers_, &responseServers_}) {
    for (auto& s : *group) s->stop();
    for (auto& s : *group) s->close();
    group->clear();
  }
  for (auto& s : httpServers_) s->stop();
  for (auto& s : httpServers_) s->close();
  httpServers_.clear();
  // No announcement comes in any more: the loads end (a fetch within its time-out).
  {
    std::lock_guard lock(listMutex_);
    loadersStopping_ = true;
  }
  loadWake_.notify_all();
  for (auto& loader : loaders_) loader.join();
  loaders_.clear();
  {
    std::lock_guard lock(listMutex_);
    waitingLoads_.clear();
    loading_.clear();
    loadingHosts_.clear();
    failedLocations_.clear();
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
  return true;
}

bool CgUpnpControlPoint::search(const std::string& st) {
  std::lock_guard lifecycle(lifecycleMutex_);
  if (responseServers_.empty()) return false;
  int mx = searchMX();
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

void CgUpnpControlPoint::clearDeviceList() {
  std::lock_guard lock(listMutex_);
  devices_.clear();
}

void CgUpnpControlPoint::signalExpiry() {
  {
    std::lock_guard lock(expiryMutex_);
    expirySignalled_ = true;
  }
  expiryWake_.notify_all();
}

void CgUpnpControlPoint::handleNotify(CgUpnpSSDPPacket& packet) {
  bool root = packet.header("NT").find("upnp:rootdevice") != std::string::npos ||
              packet.header("ST").find("upnp:rootdevice") != std::string::npos ||
              packet.header("USN").find("upnp:rootdevice") != std::string::npos;
  if (!root) return;
  std::string nts = packet.header("NTS");
  if (nts.find("ssdp:alive") != std::string::npos)
    handleAlive(packet);
  else if (nts.find("ssdp:byebye") != std::string::npos)
    handleByebye(packet.deviceKey(), &packet.datagram.remoteAddress);
}

bool CgUpnpControlPoint::fetch(const CgNetURL& url, std::string& body) const {
  if (url.scheme != "http" || url.host.empty()) return false;
  CgHttpRequest request;
  request.method = "GET";
  request.uri = url.pathWithQuery().empty() ? "/" : url.pathWithQuery();
  request.timeoutSeconds = options.fetchTimeoutSeconds;
  request.totalTimeoutSeconds = options.fetchTimeoutSeconds;
  request.headers.set("Content-Length", "0");
  CgHttpLimits limits;
  limits.maxBodyBytes = options.maxDescriptionBytes;
  CgHttpResponse response =
      postHttpRequest(request, url.host, url.port > 0 ? url.port : 80, limits);
  if (!response.isSuccessful()) return false;
  body = std::move(response.body);
  return true;
}

std::shared_ptr<CgUpnpDevice> CgUpnpControlPoint::loadDevice(const CgUpnpSSDPPacket& packet,
                                                             const std::string& key) {
  // Only the sender's own address is fetched from: a datagram cannot aim this host's requests
  // at a third party.
  CgNetURL location = CgNetURL::parse(packet.location());
  const std::string& source = packet.datagram.remoteAddress;
  if (location.scheme != "http" || location.host != source) return nullptr;
  std::string body;
  if (!fetch(location, body)) return nullptr;
  auto device = CgUpnpDevice::create();
  if (!device->parseDescription(body) || device->udn() != key) return nullptr;
  device->setSSDPPacket(packet);
  std::vector<std::shared_ptr<CgUpnpService>> services;
  controlPointServices(*device, services);
  for (const auto& s : services) {
    CgNetURL url = s->resolvedURL(s->scpdURL());
    if (url.host != source) return nullptr;
    std::string scpd;
    if (!fetch(url, scpd) || !s->parseDescription(scpd)) return nullptr;
  }
  return device;
}

void CgUpnpControlPoint::handleAlive(const CgUpnpSSDPPacket& packet) {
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
  if (wasKnown && (*known)->location() == location) {
    // Only the address that announced a device keeps it alive: another host repeating its
    // Location could otherwise take it over and say byebye for it.
    if ((*known)->ssdpSourceAddress() != source) return;
    (*known)->setSSDPPacket(packet);
    lock.unlock();
    signalExpiry();
    report(key, kUpnpDeviceUpdated);
    return;
  }
  if (location.empty() ||
      (!wasKnown && devices_.size() + loading_.size() >= options.maxDevices)) {
    lock.unlock();
    report(key, kUpnpDeviceInvalid);
    return;
  }
  // A Location that failed is not fetched again until its announcement runs out, an address
  // past its share of the list is not heard on new devices, and an address waits for its own
  // load before it gets another: so one host's slow, failing or countless devices cost the
  // others nothing. Nothing was tried, so nothing is reported.
  if (failedRecently(source, location, nowSeconds())) return;
  if (!wasKnown && hostCost(source) >= options.maxDevicesPerHost) return;
  std::size_t waitingFromSource = static_cast<std::size_t>(
      std::count_if(waitingLoads_.begin(), waitingLoads_.end(),
                    [&](const PendingLoad& l) { return l.host == source; }));
  if (waitingFromSource >= options.maxWaitingLoadsPerHost ||
      waitingLoads_.size() >= options.maxDevices)
    return;
  loading_.insert(loadKey);
  waitingLoads_.push_back({packet, key, source});
  lock.unlock();
  loadWake_.notify_all();
}

std::size_t CgUpnpControlPoint::hostCost(const std::string& host) const {
  std::size_t cost = loadingHosts_.count(host);
  for (const PendingLoad& l : waitingLoads_) cost += l.host == host ? 1 : 0;
  for (const auto& d : devices_) cost += d->ssdpSourceAddress() == host ? 1 : 0;
  return cost;
}

bool CgUpnpControlPoint::failedRecently(const std::string& source, const std::string& location,
                                        std::int64_t now) {
  auto it = failedLocations_.find(source + '\n' + location);
  if (it == failedLocations_.end()) return false;
  if (now < it->second) return true;
  failedLocations_.erase(it);
  return false;
}

void CgUpnpControlPoint::rememberFailure(const CgUpnpSSDPPacket& packet) {
  std::int64_t now = nowSeconds();
  std::erase_if(failedLocations_, [&](const auto& entry) { return entry.second <= now; });
  if (failedLocations_.size() >= options.maxFailedLocations && !failedLocations_.empty())
    failedLocations_.erase(
        std::min_element(failedLocations_.begin(), failedLocations_.end(),
                         [](const auto& a, const auto& b) { return a.second < b.second; }));
  if (options.maxFailedLocations > 0)
    failedLocations_[packet.datagram.remoteAddress + '\n' + packet.location()] =
        packet.timestamp + packet.maxAge();
}

void CgUpnpControlPoint::loaderLoop() {
  std::unique_lock lock(listMutex_);
  while (true) {
    auto next = waitingLoads_.end();
    loadWake_.wait(lock, [&] {
      if (loadersStopping_) return true;
      next = std::find_if(waitingLoads_.begin(), waitingLoads_.end(),
                          [&](const PendingLoad& l) { return !loadingHosts_.count(l.host); });
      return next != waitingLoads_.end();
    });
    if (loadersStopping_) return;
    PendingLoad load = std::move(*next);
    waitingLoads_.erase(next);
    loadingHosts_.insert(load.host);
    lock.unlock();
    std::shared_ptr<CgUpnpDevice> loaded = loadDevice(load.packet, load.key);
    lock.lock();
    loadingHosts_.erase(load.host);
    loading_.erase(load.host + '\n' + load.key);
    int status = finishLoad(load, loaded);
    lock.unlock();
    loadWake_.notify_all();  // the host may have more waiting
    if (status != kUpnpDeviceInvalid) signalExpiry();
    report(load.key, status);
    lock.lock();
  }
}

int CgUpnpControlPoint::finishLoad(const PendingLoad& load, std::shared_ptr<CgUpnpDevice> loaded) {
  auto current = std::find_if(devices_.begin(), devices_.end(),
                              [&](const auto& d) { return d->udn() == load.key; });
  if (loaded) {
    if (current != devices_.end()) {
      *current = std::move(loaded);
      return kUpnpDeviceUpdated;
    }
    if (devices_.size() >= options.maxDevices) return kUpnpDeviceInvalid;
    devices_.push_back(std::move(loaded));
    return kUpnpDeviceAdded;
  }
  rememberFailure(load.packet);
  // A failed load drops the device only when its own address sent the new Location.
  if (current != devices_.end() && (*current)->ssdpSourceAddress() == load.host)
    devices_.erase(current);
  return kUpnpDeviceInvalid;
}

void CgUpnpControlPoint::handleByebye(const std::string& key, const std::string* source) {
  {
    std::lock_guard lock(listMutex_);
    auto device = std::find_if(devices_.begin(), devices_.end(),
                               [&](const auto& d) { return d->udn() == key; });
    if (device == devices_.end()) return;
    // Only the address that announced a device may take it back.
    if (source && (*device)->ssdpSourceAddress() != *source) return;
  }
  report(key, kUpnpDeviceRemoved);
  std::lock_guard lock(listMutex_);
  std::erase_if(devices_, [&](const auto& d) { return d->udn() == key; });
}

void CgUpnpControlPoint::expiryLoop() {
  while (true) {
    std::int64_t now = nowSeconds();
    std::int64_t earliest = 0;
    std::vector<std::string> expired;
    std::vector<std::shared_ptr<CgUpnpService>> renewals;
    {
      std::lock_guard lock(listMutex_);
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
    for (const auto& s : renewals) renewSubscription(s, s->subscriptionTimeout);
    std::unique_lock lock(expiryMutex_);
    auto woken = [this] { return expiryStopping_ || expirySignalled_; };
    if (earliest == 0)
      expiryWake_.wait(lock, woken);
    else
      expiryWake_.wait_for(lock, std::chrono::seconds(std::max<std::int64_t>(1, earliest - now)),
                           woken);
    if (expiryStopping_) return;
    expirySignalled_ = false;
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
