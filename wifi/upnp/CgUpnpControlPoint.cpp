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
    handleByebye(packet.deviceKey());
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
  std::unique_lock lock(listMutex_);
  if (loading_.count(key)) return;  // the same device is being loaded from another message
  auto find = [&]() {
    return std::find_if(devices_.begin(), devices_.end(),
                        [&](const auto& d) { return d->udn() == key; });
  };
  auto known = find();
  if (known != devices_.end() && (*known)->location() == packet.location()) {
    (*known)->setSSDPPacket(packet);
    lock.unlock();
    signalExpiry();
    report(key, kUpnpDeviceUpdated);
    return;
  }
  bool wasKnown = known != devices_.end();
  if (packet.location().empty() || (!wasKnown && devices_.size() >= options.maxDevices)) {
    lock.unlock();
    report(key, kUpnpDeviceInvalid);
    return;
  }
  loading_.insert(key);
  lock.unlock();
  std::shared_ptr<CgUpnpDevice> loaded = loadDevice(packet, key);
  lock.lock();
  loading_.erase(key);
  auto current = find();
  int status;
  if (loaded) {
    status = current == devices_.end() ? kUpnpDeviceAdded : kUpnpDeviceUpdated;
    if (current == devices_.end())
      devices_.push_back(loaded);
    else
      *current = loaded;
  } else {
    status = kUpnpDeviceInvalid;
    if (current != devices_.end()) devices_.erase(current);
  }
  lock.unlock();
  if (loaded) signalExpiry();
  report(key, status);
}

void CgUpnpControlPoint::handleByebye(const std::string& key) {
  {
    std::lock_guard lock(listMutex_);
    if (std::none_of(devices_.begin(), devices_.end(),
                     [&](const auto& d) { return d->udn() == key; }))
      return;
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
        CgUpnpSSDPPacket packet = d->ssdpPacket();
        int maxAge = packet.maxAge();
        if (maxAge > 0) {
          std::int64_t expires = packet.timestamp + maxAge;
          if (expires > 0 && expires <= now) {
            expired.push_back(d->udn());
            continue;
          }
          if (earliest == 0 || expires < earliest) earliest = expires;
        }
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
