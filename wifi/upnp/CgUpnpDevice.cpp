/*
 * Runs one UPnP device tree, either parsed from a description or built for the app's own device,
 * and serves it on the network. The tree holds the parsed XML, with services, icons and embedded
 * devices that point into it, and every device in the tree shares one recursive description lock.
 * start() binds the HTTP servers and the SSDP listeners, then announces the device, and a
 * background thread re-announces it until stop(). Searches are turned into timed answers on a
 * queue. HTTP requests go through handleRequest to the description and SCPD documents, SOAP
 * control, or eventing subscriptions. Each initial event runs on its own short-lived thread, and
 * stop() joins those threads.
 */
#include "wifi/upnp/CgUpnpDevice.h"

#include <algorithm>

#include "wifi/upnp/CgSoap.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra::upnp {

namespace {

// Prepended to both the device description and each SCPD before they are served.
constexpr const char* kDeviceDescriptionDeclaration = "<?xml version=\"1.0\"?>\n";
// UPnP caps the answer delay at 5 s; a larger MX would only hold the listener thread.
constexpr int kDeviceMaxMX = 5;
// How long after a subscription's answer its initial event waits.
constexpr int kInitialEventDelayMs = 1000;

// Collects only direct children with an exact name match; a null container yields an empty list,
// so a description with no serviceList, iconList or deviceList builds no entries.
std::vector<const CgXmlNode*> deviceEntries(const CgXmlNode* container, std::string_view name) {
  std::vector<const CgXmlNode*> entries;
  if (!container) return entries;
  for (const auto& c : container->children)
    if (c->name == name) entries.push_back(c.get());
  return entries;
}

// An empty MX header counts as invalid here, so such a search is dropped.
bool deviceAllDigits(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// "Second-N": N (its absolute value); no '-', 0 or a missing header mean infinite; the result
// is at most 300 s.
int deviceSubscriptionTimeout(const CgHttpHeaderList& headers) {
  // Examples: "Second-60" gives 60, "Second-1800" is capped to 300, "Second-0" becomes -1 and then
  // 300, and a missing header stays -1 and gives 300.
  const std::string* text = headers.get("TIMEOUT");
  long long seconds = -1;
  if (text) {
    std::size_t dash = text->find('-');
    if (dash != std::string::npos) {
      seconds = parseDecimal(std::string_view(*text).substr(dash + 1));
      if (seconds < 0) seconds = -seconds;
      if (seconds == 0) seconds = -1;
    }
  }
  if (seconds == -1 || seconds > 300) seconds = 300;
  return static_cast<int>(seconds);
}

}  // namespace

// The key type is private, so this is the only way to build a device, and every device is owned by
// a shared_ptr, which weak_from_this in buildFrom needs.
std::shared_ptr<CgUpnpDevice> CgUpnpDevice::create() {
  return std::make_shared<CgUpnpDevice>(ConstructionKey{});
}

// Stopping here joins every thread whose lambda captures this, so none of them outlives the
// object.
CgUpnpDevice::~CgUpnpDevice() { stop(); }

void CgUpnpDevice::clearDescription() {
  std::lock_guard lock(*descriptionMutex_);
  document_.reset();
  node_ = nullptr;
  devices_.clear();
  services_.clear();
  icons_.clear();
}

// The unique_ptr from parseXml moves into a shared_ptr because the device, its services, its icons
// and its embedded devices all keep the document alive.
bool CgUpnpDevice::parseDescription(std::string_view text) {
  std::shared_ptr<CgXmlNode> root(parseXml(text).release());
  CgXmlNode* deviceNode = root ? root->child("device") : nullptr;
  if (!deviceNode) {
    clearDescription();
    return false;
  }
  // The tree is not yet shared with anyone, so the UDN can be filled in before the lock is taken.
  if (deviceNode->childValue("UDN").empty())
    deviceNode->setChildValue("UDN", "uuid:" + newLowerCaseUuid());
  std::lock_guard lock(*descriptionMutex_);
  buildFrom(root, deviceNode);
  return true;
}

// The caller must hold the description lock. Embedded devices get the same mutex before their own
// buildFrom runs, so they are built under that one lock.
void CgUpnpDevice::buildFrom(std::shared_ptr<CgXmlNode> document, CgXmlNode* deviceNode) {
  document_ = std::move(document);
  node_ = deviceNode;
  devices_.clear();
  services_.clear();
  icons_.clear();
  // Services and embedded devices keep only a weak link back to this device, so the tree has no
  // ownership cycle.
  auto self = weak_from_this();
  for (const CgXmlNode* s : deviceEntries(node_->child("serviceList"), "service")) {
    auto service = std::make_shared<CgUpnpService>();
    service->device = self;
    service->description = document_;
    service->node = s;
    services_.push_back(std::move(service));
  }
  for (const CgXmlNode* i : deviceEntries(node_->child("iconList"), "icon")) {
    auto icon = std::make_shared<CgUpnpIcon>();
    icon->description = document_;
    icon->node = i;
    icons_.push_back(std::move(icon));
  }
  // Each embedded device copies lease, port and description path at build time. Later setters on
  // the root do not reach it.
  for (const CgXmlNode* d : deviceEntries(node_->child("deviceList"), "device")) {
    auto embedded = create();
    embedded->parent = self;
    // Sharing the recursive mutex lets urlBase() climb through the parents, and the look-ups
    // recurse, while the same lock is already held.
    embedded->descriptionMutex_ = descriptionMutex_;
    embedded->lease_ = lease_;
    embedded->httpPort_ = httpPort_;
    embedded->descriptionPath_ = descriptionPath_;
    embedded->buildFrom(document_, const_cast<CgXmlNode*>(d));
    devices_.push_back(std::move(embedded));
  }
}

bool CgUpnpDevice::hasDescription() const {
  std::lock_guard lock(*descriptionMutex_);
  return node_ != nullptr;
}

// Climbs the weak parent links until one has expired. That device counts as the root, as
// isRootDevice() also decides.
std::shared_ptr<CgUpnpDevice> CgUpnpDevice::rootDevice() {
  std::shared_ptr<CgUpnpDevice> device = shared_from_this();
  while (auto up = device->parent.lock()) device = up;
  return device;
}

std::string CgUpnpDevice::field(std::string_view name) const {
  std::lock_guard lock(*descriptionMutex_);
  return node_ ? node_->childValue(name) : std::string();
}

bool CgUpnpDevice::hasField(std::string_view name) const {
  std::lock_guard lock(*descriptionMutex_);
  return node_ && node_->child(name);
}

void CgUpnpDevice::setField(std::string_view name, std::string_view value) {
  std::lock_guard lock(*descriptionMutex_);
  if (node_) node_->setChildValue(name, value);
}

std::string CgUpnpDevice::urlBase() const {
  std::lock_guard lock(*descriptionMutex_);
  // An embedded device takes URLBase from the top of its chain; only the root reads its document.
  if (auto up = parent.lock()) return up->urlBase();
  return document_ ? document_->childValue("URLBase") : std::string();
}

std::vector<std::shared_ptr<CgUpnpDevice>> CgUpnpDevice::embeddedDevices() const {
  std::lock_guard lock(*descriptionMutex_);
  return devices_;
}

std::vector<std::shared_ptr<CgUpnpService>> CgUpnpDevice::services() const {
  std::lock_guard lock(*descriptionMutex_);
  return services_;
}

std::vector<std::shared_ptr<CgUpnpIcon>> CgUpnpDevice::icons() const {
  std::lock_guard lock(*descriptionMutex_);
  return icons_;
}

namespace {

// Checks this device's own services first, then walks the embedded devices depth-first, and
// returns the first match or null. Each level copies its lists under the lock and then iterates
// without it.
template <typename Match>
std::shared_ptr<CgUpnpService> deviceFindService(const CgUpnpDevice& device, const Match& match) {
  for (const auto& s : device.services())
    if (match(*s)) return s;
  for (const auto& d : device.embeddedDevices())
    if (auto s = deviceFindService(*d, match)) return s;
  return nullptr;
}

}  // namespace

std::shared_ptr<CgUpnpService> CgUpnpDevice::serviceById(std::string_view id) const {
  return deviceFindService(*this, [&](const CgUpnpService& s) { return s.serviceId() == id; });
}

std::shared_ptr<CgUpnpService> CgUpnpDevice::serviceByType(std::string_view type) const {
  return deviceFindService(*this, [&](const CgUpnpService& s) { return s.matchesType(type); });
}

// Compares the path of the raw scpdURL as written in the description, not a resolved URL.
std::shared_ptr<CgUpnpService> CgUpnpDevice::serviceBySCPDPath(std::string_view path) const {
  return deviceFindService(
      *this, [&](const CgUpnpService& s) { return CgNetURL::parse(s.scpdURL()).path == path; });
}

// Matches when the decoded request path appears anywhere in the resolved control path and query.
// An empty path matches nothing.
std::shared_ptr<CgUpnpService> CgUpnpDevice::serviceByControlPath(std::string_view path) const {
  return deviceFindService(*this, [&](const CgUpnpService& s) {
    return !path.empty() &&
           s.resolvedURL(s.controlURL()).pathWithQuery().find(path) != std::string::npos;
  });
}

// Needs an exact match on the resolved path. Services without an eventSubURL are skipped.
std::shared_ptr<CgUpnpService> CgUpnpDevice::serviceByEventPath(std::string_view path) const {
  return deviceFindService(*this, [&](const CgUpnpService& s) {
    return !s.eventSubURL().empty() && s.resolvedURL(s.eventSubURL()).path == path;
  });
}

// Checks this device before its embedded devices, so the outermost device with the UDN wins.
std::shared_ptr<CgUpnpDevice> CgUpnpDevice::deviceByUDN(std::string_view udnText) {
  if (udn() == udnText) return shared_from_this();
  for (const auto& d : embeddedDevices())
    if (auto found = d->deviceByUDN(udnText)) return found;
  return nullptr;
}

void CgUpnpDevice::setSSDPPacket(const CgUpnpSSDPPacket& packet) {
  std::lock_guard lock(stateMutex_);
  packet_ = packet;
  // The stored timestamp is the local time of receipt and replaces any time the packet carried.
  packet_.timestamp = nowSeconds();
}

CgUpnpSSDPPacket CgUpnpDevice::ssdpPacket() const {
  std::lock_guard lock(stateMutex_);
  return packet_;
}

std::string CgUpnpDevice::location() const {
  std::lock_guard lock(stateMutex_);
  return packet_.location();
}

std::string CgUpnpDevice::ssdpSourceAddress() const {
  std::lock_guard lock(stateMutex_);
  return packet_.datagram.remoteAddress;
}

int CgUpnpDevice::httpPort() const {
  std::lock_guard lock(stateMutex_);
  return httpPort_;
}

void CgUpnpDevice::setHttpPort(int port) {
  std::lock_guard lock(stateMutex_);
  httpPort_ = port;
}

int CgUpnpDevice::lease() const {
  std::lock_guard lock(stateMutex_);
  return lease_;
}

void CgUpnpDevice::setLease(int seconds) {
  std::lock_guard lock(stateMutex_);
  lease_ = seconds;
}

std::string CgUpnpDevice::descriptionPath() const {
  std::lock_guard lock(stateMutex_);
  return descriptionPath_;
}

void CgUpnpDevice::setDescriptionPath(std::string path) {
  std::lock_guard lock(stateMutex_);
  descriptionPath_ = std::move(path);
}

bool CgUpnpDevice::isRunning() const {
  std::lock_guard lock(stateMutex_);
  return running_;
}

// Returns true when the whole wait ran out, and false once stopping_ is set. Callers take false as
// "stop now".
bool CgUpnpDevice::waitStopping(int ms) {
  std::unique_lock lock(stateMutex_);
  return !stateWake_.wait_for(lock, std::chrono::milliseconds(ms), [this] { return stopping_; });
}

// stop() takes lifecycleMutex_ itself, and that mutex is not recursive, so it must run before the
// lock is taken here.
bool CgUpnpDevice::start() {
  stop();
  std::lock_guard lifecycle(lifecycleMutex_);
  if (!hasDescription()) return false;
  std::vector<CgNetworkInterface> interfaces = usableInterfaces();
  if (interfaces.empty()) return false;
  int port = httpPort();
  std::vector<std::unique_ptr<CgHttpServer>> servers;
  // Tries consecutive ports from the configured one. Example: 38400 fails on every interface and
  // 38401 works on one, so port ends as 38401.
  for (int tries = 0; tries < options.portSearchLimit && servers.empty(); ++tries, ++port) {
    if (port > 65535) break;
    for (const CgNetworkInterface& i : interfaces) {
      auto server = std::make_unique<CgHttpServer>();
      // An interface that cannot bind this port is simply left out. The search stops at the first
      // port where any interface succeeds.
      if (server->open(i.address, port)) servers.push_back(std::move(server));
    }
    // Breaking here, before the loop's ++port, keeps port equal to the port that was bound.
    if (!servers.empty()) break;
  }
  if (servers.empty()) return false;
  {
    std::lock_guard lock(stateMutex_);
    // Stores the port that was actually bound, so announcements and description URLs use it.
    httpPort_ = port;
    interfaces_ = interfaces;
    stopping_ = false;
    running_ = true;
  }
  for (auto& server : servers) {
    server->setLimits(options.http);
    server->setListener([this](CgHttpRequest& request) { handleRequest(request); });
    server->start();
  }
  httpServers_ = std::move(servers);
  for (const CgNetworkInterface& i : interfaces) {
    auto listener = std::make_unique<CgUpnpSSDPServer>(i);
    // A listener that fails to open is skipped. start() still succeeds with no SSDP listener at
    // all.
    if (!listener->openListener(options.ssdpPort)) continue;
    listener->setDuplicateWindow(options.duplicateWindowMs);
    listener->setSearchRate(options.searchBurst, options.searchIntervalMs);
    ssdpServers_.push_back(std::move(listener));
  }
  // The queue starts before the listeners, because their callbacks add answers to it.
  answerQueue_.start();
  for (auto& listener : ssdpServers_)
    listener->start([this](CgUpnpSSDPPacket& p, CgUpnpSSDPServer& s) { answerSearch(p, s); },
                    ssdpIsSearch);
  // Announces once right away, before the thread that handles the periodic re-announcements
  // starts.
  announce();
  advertiser_ = std::thread([this] { advertiserLoop(); });
  return true;
}

// Can be called on a device that is not running, as start() and the destructor both do. It only
// tears down what exists.
bool CgUpnpDevice::stop() {
  std::lock_guard lifecycle(lifecycleMutex_);
  bool wasRunning = isRunning();
  // The description goes before the byebye: a control point checks a byebye against it.
  for (auto& server : httpServers_) server->stop();
  for (auto& server : httpServers_) server->close();
  httpServers_.clear();
  // Runs while stopping_ is still false, so byebye's own wait runs out normally instead of
  // aborting, and its messages go out.
  if (wasRunning) byebye();
  {
    std::lock_guard lock(stateMutex_);
    stopping_ = true;
    running_ = false;
  }
  stateWake_.notify_all();
  // Setting stopping_ and notifying first cuts the advertiser's wait short, so the join does not
  // wait out a full lease interval.
  if (advertiser_.joinable()) advertiser_.join();
  for (auto& listener : ssdpServers_) listener->stop();
  for (auto& listener : ssdpServers_) listener->close();
  ssdpServers_.clear();
  answerQueue_.stop();
  // Joins every event thread, finished or not. stopping_ is already set, so their one-second waits
  // end at once.
  reapEventThreads(true);
  return true;
}

// Example: with a lease of 1800 s, each wait is 450 s plus a random share scaled from a further
// 450 s. It is at least one second, and a stop ends the loop.
void CgUpnpDevice::advertiserLoop() {
  while (true) {
    int leaseSeconds = lease();
    int waitSeconds = leaseSeconds / 4 + static_cast<int>(leaseSeconds * randomUnit() * 0.25);
    if (!waitStopping(std::max(1, waitSeconds) * 1000)) return;
    announce();
  }
}

// Example: a root device with one service gives four targets (rootdevice, its type, its UDN, the
// service type). Each embedded device adds its type, its UDN and its services, but no rootdevice
// entry.
std::vector<CgUpnpSSDPNotify> CgUpnpDevice::notifyTargets() const {
  std::vector<CgUpnpSSDPNotify> targets;
  std::string id = udn();
  std::string type = deviceType();
  if (isRootDevice()) targets.push_back({"upnp:rootdevice", id + "::upnp:rootdevice"});
  targets.push_back({type, id + "::" + type});
  targets.push_back({id, id});
  for (const auto& s : services())
    targets.push_back({s->serviceType(), id + "::" + s->serviceType()});
  for (const auto& d : embeddedDevices()) {
    auto more = d->notifyTargets();
    targets.insert(targets.end(), more.begin(), more.end());
  }
  return targets;
}

// Sends after a random delay from randomMilliseconds(500). A stop during that delay skips the
// sending but still returns true.
bool CgUpnpDevice::announce() {
  if (!hasDescription()) return false;
  std::vector<CgNetworkInterface> interfaces;
  {
    std::lock_guard lock(stateMutex_);
    interfaces = interfaces_;
  }
  if (!waitStopping(randomMilliseconds(500))) return true;
  auto targets = notifyTargets();
  int port = httpPort(), leaseSeconds = lease();
  std::string path = descriptionPath();
  // Each interface advertises a LOCATION built from its own address, so every subnet gets a URL it
  // can reach.
  for (const CgNetworkInterface& i : interfaces) {
    std::string location = absoluteHttpURL(i.address, port, path);
    std::vector<std::string> messages;
    for (const auto& t : targets)
      messages.push_back(ssdpAliveMessage(t, location, leaseSeconds, i.address));
    // The callback lets a stop cut short the waits between repeated sends.
    ssdpSendFrom(i.address, ssdpAddressFor(i.address), options.ssdpPort, messages, kSSDPRepeatCount,
                 20, [this](int ms) { return waitStopping(ms); });
  }
  return true;
}

// Returns false when there is no description, or when a stop was signalled during the random
// pre-send delay.
bool CgUpnpDevice::byebye() {
  std::vector<CgNetworkInterface> interfaces;
  {
    std::lock_guard lock(stateMutex_);
    interfaces = interfaces_;
  }
  if (!hasDescription()) return false;
  if (!waitStopping(randomMilliseconds(500))) return false;
  auto targets = notifyTargets();
  for (const CgNetworkInterface& i : interfaces) {
    std::vector<std::string> messages;
    for (const auto& t : targets) messages.push_back(ssdpByebyeMessage(t, i.address));
    ssdpSendFrom(i.address, ssdpAddressFor(i.address), options.ssdpPort, messages, kSSDPRepeatCount,
                 0);
  }
  return true;
}

// Silently drops any search that fails a check: request line, HOST, MAN, an MX made only of
// digits, a non-empty ST, a local sender, the duplicate window and the per-sender rate.
void CgUpnpDevice::answerSearch(CgUpnpSSDPPacket& packet, CgUpnpSSDPServer& server) {
  const std::string& line = packet.firstLine;
  if (line.find("M-SEARCH") == std::string::npos || line.find('*') == std::string::npos ||
      line.find("HTTP/1.1") == std::string::npos)
    return;
  std::string host = packet.header("HOST");
  if (host != "255.255.255.255:37493" && host.find(':', 1) == std::string::npos) return;
  if (packet.header("MAN").rfind("\"ssdp:discover\"", 0) != 0) return;
  std::string mx = packet.header("MX");
  if (!deviceAllDigits(mx)) return;
  std::string st = packet.header("ST");
  if (st.empty()) return;
  std::vector<CgNetworkInterface> interfaces;
  {
    std::lock_guard lock(stateMutex_);
    interfaces = interfaces_;
  }
  // Answers go only to senders on a local subnet: a spoofed source elsewhere gets nothing.
  auto local = interfaceForRemote(packet.datagram.remoteAddress, interfaces);
  if (!local) return;
  // The duplicate filter keys on sender address, port and ST. The rate limiter keys on the address
  // alone.
  if (!server.duplicates().admit(packet.datagram.remoteAddress, packet.datagram.remotePort, st,
                                 steadyMilliseconds()) ||
      !server.searchRate().admit(packet.datagram.remoteAddress, steadyMilliseconds()))
    return;
  // Example: MX "3" gives 3 and MX "10" is capped to 5. Any MX longer than two digits goes
  // straight to 5, so std::stoi never meets a long number.
  int mxSeconds = mx.size() > 2 ? kDeviceMaxMX : std::min(kDeviceMaxMX, std::stoi(mx));

  // LOCATION uses the address of the interface that shares the sender's subnet.
  std::string location = absoluteHttpURL(local->address, httpPort(), descriptionPath());
  int leaseSeconds = lease();
  std::vector<std::pair<std::string, std::string>> answers;  // ST, USN
  // An ST that contains "ssdp:all" anywhere counts as a search for everything. The other branches
  // also test by substring, except the uuid and urn cases, which need an exact match.
  bool all = st.find("ssdp:all") != std::string::npos;
  // A std::function is used so the lambda can call itself for the embedded devices.
  std::function<void(const CgUpnpDevice&)> collect = [&](const CgUpnpDevice& d) {
    std::string id = d.udn(), type = d.deviceType();
    if (all) {
      if (d.isRootDevice()) answers.emplace_back("upnp:rootdevice", id + "::upnp:rootdevice");
      answers.emplace_back(type, id + "::" + type);
      answers.emplace_back(id, id);
    } else if (st.find("upnp:rootdevice") != std::string::npos) {
      if (d.isRootDevice()) answers.emplace_back("upnp:rootdevice", id + "::upnp:rootdevice");
    } else if (st.find("uuid") != std::string::npos) {
      if (st == id) answers.emplace_back(id, id);
    } else if (st.find("urn") != std::string::npos) {
      if (st == type) answers.emplace_back(type, id + "::" + type);
    }
    for (const auto& s : d.services()) {
      std::string serviceType = s->serviceType();
      if (all || (st.find("urn") != std::string::npos && st == serviceType))
        answers.emplace_back(serviceType, id + "::" + serviceType);
    }
    for (const auto& e : d.embeddedDevices()) collect(*e);
  };
  collect(*this);
  // The answers' random waits become send times: the listener goes back to listening at once.
  std::vector<CgUpnpSSDPAnswerQueue::Send> sends;
  // Example: MX 3 gives a base of now plus randomMilliseconds(750). Each answer and each repeat
  // then adds a further randomMilliseconds(20) to the running time.
  std::int64_t at = steadyMilliseconds() + randomMilliseconds(mxSeconds * 1000 / 4);
  for (const auto& [answerSt, usn] : answers) {
    std::string text = ssdpSearchResponse(answerSt, usn, location, leaseSeconds);
    for (int repeat = 0; repeat < kSSDPRepeatCount; ++repeat) {
      at += randomMilliseconds(20);
      sends.push_back(
          {at, local->address, packet.datagram.remoteAddress, packet.datagram.remotePort, text});
    }
  }
  // Answers are queued per sender address and sent from the local interface address at their set
  // times.
  answerQueue_.add(packet.datagram.remoteAddress, std::move(sends));
}

// Reads the port before taking the description lock, so stateMutex_ and the description lock are
// not held together here.
std::string CgUpnpDevice::descriptionFor(const std::string& localAddress) {
  int port = httpPort();
  std::lock_guard lock(*descriptionMutex_);
  if (!document_) return {};
  // Rewrites URLBase in the shared document for each request, so a client sees the base of the
  // interface it reached. The lock keeps requests on different interfaces from mixing.
  document_->setChildValue("URLBase", absoluteHttpURL(localAddress, port, ""));
  return kDeviceDescriptionDeclaration + document_->serialize();
}

// The URI is percent-decoded once here, and every path comparison below uses the decoded form.
void CgUpnpDevice::handleRequest(CgHttpRequest& request) {
  std::string uri = percentDecode(request.uri);
  if ((request.isMethod("GET") || request.isMethod("HEAD")) && !uri.empty()) {
    std::string body;
    // The description path is checked before SCPD paths, so it wins if a service's SCPD path is
    // the same.
    if (uri == descriptionPath()) {
      body = descriptionFor(request.localAddress);
    } else if (auto service = serviceBySCPDPath(uri)) {
      if (auto scpd = service->scpd()) body = kDeviceDescriptionDeclaration + scpd->serialize();
    }
    // A missing document, an unknown path or a service without an SCPD all end as 404.
    if (body.empty()) {
      request.postResponse(CgHttpResponse::bare(404));
      return;
    }
    CgHttpResponse response;
    response.statusCode = 200;
    response.setBody(std::move(body), kSoapContentType);
    request.postResponse(std::move(response));
    return;
  }
  // Plain POST counts as SOAP only with a SOAPACTION header. M-POST is accepted without one.
  if ((request.isMethod("POST") && request.headers.has("SOAPACTION")) ||
      request.isMethod("M-POST")) {
    handleSoap(request);
    return;
  }
  if (request.isMethod("SUBSCRIBE") || request.isMethod("UNSUBSCRIBE")) {
    handleSubscription(request);
    return;
  }
  request.postResponse(CgHttpResponse::bare(400));
}

void CgUpnpDevice::handleSoap(CgHttpRequest& request) {
  // The envelope is parsed before the service look-up. A body that does not parse gives a null
  // envelope and then an Invalid Action fault.
  std::unique_ptr<CgXmlNode> envelope = parseXml(request.body);
  auto service = serviceByControlPath(percentDecode(request.uri));
  if (!service) {
    request.postResponse(CgHttpResponse::bare(400));
    return;
  }
  std::string soapAction = request.headers.value("SOAPACTION");
  // Falls back to the "01-SOAPACTION" header when SOAPACTION is absent or empty.
  if (soapAction.empty()) soapAction = request.headers.value("01-SOAPACTION");
  if (soapAction.find(kQueryStateVariableAction) != std::string::npos) {
    // No query listener is installed, so every variable answers "Invalid Var".
    request.postResponse(
        soapFault(kUpnpStatusInvalidVar, upnpStatusDescription(kUpnpStatusInvalidVar)));
    return;
  }
  CgXmlNode* body = envelope ? soapRequestBody(*envelope) : nullptr;
  // The first child of the SOAP Body is the call. Its name is stripped of its prefix, for example
  // "u:SetVolume" becomes "SetVolume".
  CgXmlNode* call = body && !body->children.empty() ? body->children.front().get() : nullptr;
  std::string name = call ? call->name : std::string();
  std::size_t colon = name.find(':');
  if (colon != std::string::npos) name = name.substr(colon + 1);
  auto action = name.empty() ? nullptr : service->actionByName(name);
  if (!action) {
    request.postResponse(
        soapFault(kUpnpStatusInvalidAction, upnpStatusDescription(kUpnpStatusInvalidAction)));
    return;
  }
  // Holding the action's mutex through the listener and the reply serializes concurrent calls to
  // the same action, so their argument values do not mix.
  std::lock_guard lock(action->mutex);
  // A call carries only its own values: nothing is left over from an earlier caller.
  for (CgUpnpArgument& a : action->arguments) a.value.clear();
  action->remoteAddress = request.remoteAddress;
  // call is non-null here, because an empty name yields no action. Child names match arguments
  // case-insensitively. The first match takes the value, and unknown children are ignored.
  for (const auto& c : call->children) {
    for (CgUpnpArgument& a : action->arguments) {
      if (equalsIgnoreCase(a.name(), c->name)) {
        a.value = c->value;
        break;
      }
    }
  }
  if (!action->listener) {
    request.postResponse(
        soapFault(kUpnpStatusInvalidAction, upnpStatusDescription(kUpnpStatusInvalidAction)));
    return;
  }
  // Presetting the status means a listener that fails without setting its own status answers with
  // Invalid Action.
  action->status.set(kUpnpStatusInvalidAction);
  if (!action->listener(*action)) {
    request.postResponse(soapFault(action->status.code, action->status.description));
    return;
  }
  CgXmlNode* responseBody = nullptr;
  auto reply = soapEnvelope(&responseBody);
  // The response element is "<ActionName>Response" in the service-type namespace. It lists the out
  // arguments in their declared order.
  CgXmlNode* answer = responseBody->addChild("u:" + action->name() + "Response");
  answer->setAttribute("xmlns:u", service->serviceType());
  for (const CgUpnpArgument& a : action->arguments)
    if (a.isOut()) answer->addChild(a.name(), a.value);
  request.postResponse(soapResponse(*reply));
}

// Answers 412 for a request that breaks the eventing rules, and 400 for one that mixes SID with
// CALLBACK or NT. Each answer is posted once, and the method then returns.
void CgUpnpDevice::handleSubscription(CgHttpRequest& request) {
  auto service = serviceByEventPath(percentDecode(request.uri));
  const CgHttpHeaderList& h = request.headers;
  // Matching uses the decoded URI against each service's resolved event path.
  if (!service) return (void)request.postResponse(CgHttpResponse::bare(412));
  const std::string* callback = h.get("CALLBACK");
  const std::string* sid = h.get("SID");
  if ((!callback && !sid) || (callback && callback->empty()))
    return (void)request.postResponse(CgHttpResponse::bare(412));
  if (sid && (callback || h.has("NT")))
    return (void)request.postResponse(CgHttpResponse::bare(400));
  if (h.has("NT") && h.value("NT") != "upnp:event")
    return (void)request.postResponse(CgHttpResponse::bare(412));

  auto ok = [&](const std::string* subscriberSid, int timeout) {
    CgHttpResponse response = CgHttpResponse::bare(200);
    response.headers.set("Server", serverString());
    if (subscriberSid) {
      response.headers.set("SID", *subscriberSid);
      response.headers.set("TIMEOUT", "Second-" + std::to_string(timeout));
    }
    request.postResponse(std::move(response));
  };
  // UNSUBSCRIBE passes removeSubscriber only the part after the first colon, for example
  // "uuid:abc" becomes "abc". Renewal below passes the full SID.
  if (request.isMethod("UNSUBSCRIBE")) {
    std::string id = sid ? *sid : std::string();
    std::size_t colon = id.find(':');
    if (colon != std::string::npos) id = id.substr(colon + 1);
    if (!sid || !service->removeSubscriber(id))
      return (void)request.postResponse(CgHttpResponse::bare(412));
    return ok(nullptr, 0);
  }
  // Both a renewal and a new subscription get the same capped timeout, and it is echoed back in
  // the TIMEOUT header.
  int timeout = deviceSubscriptionTimeout(h);
  if (sid) {
    if (!service->renewSubscriber(*sid, timeout, nowSeconds()))
      return (void)request.postResponse(CgHttpResponse::bare(412));
    return ok(sid, timeout);
  }
  // The first URL of CALLBACK, which must point back at the subscriber itself: anything else
  // would let any host on the LAN aim this device's NOTIFYs at a third party.
  std::string url = *callback;
  std::size_t start = url.find_first_not_of('<');
  url = start == std::string::npos ? std::string() : url.substr(start);
  std::size_t end = url.find('>');
  if (end != std::string::npos) url.resize(end);
  CgUpnpSubscriber subscriber;
  subscriber.deliveryURL = CgNetURL::parse(url);
  // The host must equal the request's remote address as a literal string, so a host name in
  // CALLBACK is refused.
  if (subscriber.deliveryURL.scheme != "http" ||
      subscriber.deliveryURL.host != request.remoteAddress)
    return (void)request.postResponse(CgHttpResponse::bare(412));
  // A fresh SID is generated for each subscription. It is copied out before the move because the
  // response needs it.
  subscriber.sid = "uuid:" + newLowerCaseUuid();
  subscriber.timeoutSeconds = timeout;
  subscriber.subscriptionTime = nowSeconds();
  std::string newSid = subscriber.sid;
  if (!service->addSubscriber(std::move(subscriber)))
    return (void)request.postResponse(CgHttpResponse::bare(412));
  // The answer is posted before the initial event is scheduled.
  ok(&newSid, timeout);
  sendInitialEvent(service);
}

// Each initial event gets its own thread, kept in a list so that stop() can join it.
void CgUpnpDevice::sendInitialEvent(std::shared_ptr<CgUpnpService> service) {
  // Joins already-finished threads first, so the list does not grow with every subscription.
  reapEventThreads(false);
  // The slot is created and its thread started under eventMutex_. The thread's own final lock
  // therefore waits until the slot is fully set up.
  std::lock_guard lock(eventMutex_);
  eventThreads_.emplace_back();
  // std::list nodes never move, so this pointer stays valid for the thread even as other slots are
  // added or removed.
  EventThread* slot = &eventThreads_.back();
  slot->thread = std::thread([this, slot, service] {
    // A second after the answer, so that the subscriber has taken in its SID before the event
    // that carries it comes (one that has not turns the event away); a stop cuts the wait.
    if (waitStopping(kInitialEventDelayMs)) service->notifySubscribers();
    // Marking done under the lock lets a later reap find this slot and join the thread.
    std::lock_guard doneLock(eventMutex_);
    slot->done = true;
  });
}

// With all=false, only threads marked done are reaped. With all=true, every thread is joined,
// which blocks until each one ends.
void CgUpnpDevice::reapEventThreads(bool all) {
  std::list<EventThread> finished;
  {
    std::lock_guard lock(eventMutex_);
    for (auto it = eventThreads_.begin(); it != eventThreads_.end();) {
      auto next = std::next(it);
      // Splicing moves the list nodes out under the lock, so the joins below run without it. A
      // thread that is still running can then take eventMutex_ to mark itself done without
      // deadlocking.
      if (all || it->done) finished.splice(finished.end(), eventThreads_, it);
      it = next;
    }
  }
  // Threads are joined after the lock is released, and their slots are destroyed when finished
  // goes out of scope.
  for (EventThread& e : finished)
    if (e.thread.joinable()) e.thread.join();
}

}  // namespace lumra::upnp
