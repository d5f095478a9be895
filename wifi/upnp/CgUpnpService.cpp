/*
 * Implements both sides of UPnP services: a control point posts actions and QueryStateVariable
 * calls as SOAP envelopes to the service's resolved control URL, and a device keeps GENA
 * subscribers and sends them NOTIFY property sets. parseDescription turns an SCPD into action and
 * state-variable objects whose raw node pointers point into one shared parsed tree, which each
 * object also holds, so those pointers stay valid after a later re-parse. Actions and variables
 * reach their service only through weak pointers, so their calls fail, or their events are
 * skipped, once the service is gone. The service mutex guards the SCPD objects and the subscriber
 * list, while eventMutex_ orders whole event deliveries.
 */
#include "wifi/upnp/CgUpnpService.h"

#include <algorithm>

#include "wifi/upnp/CgHttp.h"
#include "wifi/upnp/CgSoap.h"
#include "wifi/upnp/CgUpnpDevice.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra::upnp {

namespace {

// The children of `container` named exactly `name`.
std::vector<const CgXmlNode*> serviceEntries(const CgXmlNode* container, std::string_view name) {
  std::vector<const CgXmlNode*> entries;
  // A null container gives an empty list, so callers can pass the result of child() straight in
  // without checking it.
  if (!container) return entries;
  for (const auto& c : container->children)
    if (c->name == name) entries.push_back(c.get());
  return entries;
}

// SIDs compare equal when they differ only by one leading "uuid:" (case-sensitive prefix), so
// "uuid:abc" matches "abc".
bool serviceSameSid(std::string_view a, std::string_view b) {
  auto strip = [](std::string_view s) {
    if (s.substr(0, 5) == "uuid:") s.remove_prefix(5);
    return s;
  };
  return strip(a) == strip(b);
}

// Posts a SOAP envelope to a service's control URL.
CgHttpResponse servicePostControl(const CgUpnpService& service, const std::string& soapAction,
                                  const CgXmlNode& envelope, std::unique_ptr<CgXmlNode>& reply) {
  // The control URL is resolved against the root device's URLBase and Location.
  CgNetURL url = service.resolvedURL(service.controlURL());
  CgHttpRequest request;
  request.method = "POST";
  // An empty path becomes "/" so the request line always has a target.
  request.uri = url.pathWithQuery().empty() ? "/" : url.pathWithQuery();
  request.body = soapSerialize(envelope);
  request.headers.set("Content-Type", kSoapContentType);
  request.headers.set("SOAPACTION", soapAction);
  request.headers.setInt("Content-Length", static_cast<long long>(request.body.size()));
  // A URL without a host yields a made-up 500 response and no network traffic; with no reply,
  // serviceRecordFailure then records that HTTP status.
  if (url.host.empty()) {
    CgHttpResponse failed;
    failed.statusCode = 500;
    return failed;
  }
  // A port of zero or less falls back to 80.
  return soapPost(request, url.host, url.port > 0 ? url.port : 80, reply);
}

// A failed call's status: the fault's UPnP error when the reply carries one, else the HTTP
// status (500 for a transport failure).
void serviceRecordFailure(const CgHttpResponse& response, const std::unique_ptr<CgXmlNode>& reply,
                          CgUpnpStatus& status) {
  int code = 0;
  std::string description;
  // The UPnP fault code wins only when a reply exists and parses as a SOAP fault; otherwise the
  // HTTP status is used.
  if (reply && soapReadFault(*reply, code, description)) {
    status.code = code;
    status.description = description;
  } else {
    status.code = response.statusCode;
    status.description = response.reasonPhrase;
  }
}

}  // namespace

// Maps only the five UPnP error codes; any other code, an HTTP status included, gives an empty
// description.
std::string upnpStatusDescription(int code) {
  switch (code) {
    case kUpnpStatusInvalidAction:
      return "Invalid Action";
    case kUpnpStatusInvalidArgs:
      return "Invalid Args";
    case kUpnpStatusOutOfSync:
      return "Out of Sync";
    case kUpnpStatusInvalidVar:
      return "Invalid Var";
    case kUpnpStatusActionFailed:
      return "Action Failed";
    default:
      return "";
  }
}

// First argument whose name matches exactly (case-sensitive). The pointer points into `arguments`,
// so it is valid only while that vector is not resized.
CgUpnpArgument* CgUpnpAction::argument(std::string_view name) {
  for (CgUpnpArgument& a : arguments)
    if (a.name() == name) return &a;
  return nullptr;
}

bool CgUpnpAction::setArgumentValue(std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex);
  CgUpnpArgument* a = argument(name);
  if (!a) return false;
  a->value = std::string(value);
  return true;
}

// The action's lock is held across the whole network call, so setArgumentValue on another thread
// waits until the reply has been read.
bool CgUpnpAction::post() {
  std::lock_guard lock(mutex);
  std::shared_ptr<CgUpnpService> owner = service.lock();
  // When the service is gone, it fails without touching `status`.
  if (!owner) return false;
  std::string type = owner->serviceType();
  CgXmlNode* body = nullptr;
  auto envelope = soapEnvelope(&body);
  // The call element is "u:" plus the action name, with "u" bound to the service type, e.g.
  // u:Browse in the ContentDirectory namespace.
  CgXmlNode* call = body->addChild("u:" + name());
  call->setAttribute("xmlns:u", type);
  // Only "in" arguments are sent, in SCPD order, carrying their current values.
  for (const CgUpnpArgument& a : arguments)
    if (a.isIn()) call->addChild(a.name(), a.value);
  std::unique_ptr<CgXmlNode> reply;
  CgHttpResponse response =
      servicePostControl(*owner, "\"" + type + "#" + name() + "\"", *envelope, reply);
  // On failure the argument values keep whatever they held before the call.
  if (!response.isSuccessful()) {
    serviceRecordFailure(response, reply, status);
    return false;
  }
  // The status is cleared once HTTP succeeded, even when the reply then lacks a response element
  // and the call returns false.
  status.code = 0;
  status.description.clear();
  CgXmlNode* answer = reply ? soapResponseBodyElement(*reply) : nullptr;
  if (!answer) return false;
  // Each child of the response element is matched to an argument by name alone, not by direction;
  // unknown names are ignored.
  for (const auto& c : answer->children)
    if (CgUpnpArgument* a = argument(c->name)) a->value = c->value;
  return true;
}

// The attribute name is looked up case-insensitively, but the value must be exactly "yes".
bool CgUpnpStateVariable::sendsEvents() const {
  const std::string* send = node ? node->attribute("sendEvents") : nullptr;
  return send && *send == "yes";
}

void CgUpnpStateVariable::setValue(std::string newValue) {
  {
    std::lock_guard lock(mutex);
    value = std::move(newValue);
  }
  if (!sendsEvents()) return;
  // Only this variable is sent; when the service is gone, the value is still stored but no event
  // goes out.
  if (std::shared_ptr<CgUpnpService> owner = service.lock()) owner->notifySubscribers(this);
}

const std::vector<std::string>& CgUpnpStateVariable::allowed() {
  std::lock_guard lock(mutex);
  // The flag is set before reading, so a variable without an allowedValueList is scanned only
  // once.
  if (!allowedValuesRead) {
    allowedValuesRead = true;
    if (const CgXmlNode* list = node ? node->child("allowedValueList") : nullptr)
      for (const auto& c : list->children) allowedValues.push_back(c->value);
  }
  return allowedValues;
}

bool CgUpnpStateVariable::query() {
  std::lock_guard lock(mutex);
  std::shared_ptr<CgUpnpService> owner = service.lock();
  // The value is cleared first, so after any failure it is empty.
  value.clear();
  if (!owner) return false;
  CgXmlNode* body = nullptr;
  auto envelope = soapEnvelope(&body);
  CgXmlNode* call = body->addChild("u:QueryStateVariable");
  call->setAttribute("xmlns:u", kUpnpControlNamespace);
  call->addChild("u:varName", name());
  std::unique_ptr<CgXmlNode> reply;
  CgHttpResponse response = servicePostControl(*owner, kQueryStateVariableAction, *envelope, reply);
  CgXmlNode* answer = reply ? soapResponseBodyElement(*reply) : nullptr;
  if (!response.isSuccessful()) {
    serviceRecordFailure(response, reply, status);
    return false;
  }
  // A 2xx reply without a response element returns false and leaves `status` as it was.
  if (!answer) return false;
  status.code = 0;
  // Only the first child of the response is taken; an empty response returns true with an empty
  // value.
  if (!answer->children.empty()) value = answer->children.front()->value;
  return true;
}

std::string CgUpnpService::serviceType() const {
  // These accessors read children of the service's element in the device description,
  // case-insensitively; a null node gives "".
  return node ? node->childValue("serviceType") : "";
}
std::string CgUpnpService::serviceId() const { return node ? node->childValue("serviceId") : ""; }
std::string CgUpnpService::scpdURL() const { return node ? node->childValue("SCPDURL") : ""; }
std::string CgUpnpService::controlURL() const { return node ? node->childValue("controlURL") : ""; }
std::string CgUpnpService::eventSubURL() const {
  return node ? node->childValue("eventSubURL") : "";
}

CgNetURL CgUpnpService::resolvedURL(std::string_view field) const {
  std::string base, location;
  // Without a live device, base and location stay empty and the field is resolved on its own.
  if (auto owner = device.lock()) {
    auto root = owner->rootDevice();
    base = root->urlBase();
    location = root->location();
  }
  return resolveURL(field, base, location);
}

// "urn:schemas-upnp-org:service:ContentDirectory:1" matches both itself and
// "urn:schemas-upnp-org:service:ContentDirectory"; a type with fewer than four colons matches only
// exactly.
bool CgUpnpService::matchesType(std::string_view type) const {
  std::string own = serviceType();
  if (own == type) return true;
  std::size_t colons = 0;
  for (std::size_t i = 0; i < own.size(); ++i) {
    if (own[i] == ':' && ++colons == 4) return std::string_view(own).substr(0, i) == type;
  }
  return false;
}

bool CgUpnpService::parseDescription(std::string_view text) {
  // Parsing happens before the lock is taken, so a slow parse does not block readers of the old
  // lists.
  std::shared_ptr<CgXmlNode> root(parseXml(text).release());
  std::lock_guard lock(mutex);
  // Action and variable objects already handed out stay alive through their own shared pointers;
  // only the service's lists are replaced.
  actions_.clear();
  stateVariables_.clear();
  scpd_.reset();
  if (!root) return false;
  scpd_ = root;
  // If no shared_ptr owns this service, this is empty and each new action's post() returns false.
  auto self = weak_from_this();
  for (const CgXmlNode* a : serviceEntries(root->child("actionList"), "action")) {
    auto action = std::make_shared<CgUpnpAction>();
    action->service = self;
    action->scpd = root;
    action->node = a;
    for (const CgXmlNode* arg : serviceEntries(a->child("argumentList"), "argument"))
      action->arguments.push_back({arg, {}});
    actions_.push_back(std::move(action));
  }
  for (const CgXmlNode* v : serviceEntries(root->child("serviceStateTable"), "stateVariable")) {
    auto variable = std::make_shared<CgUpnpStateVariable>();
    variable->service = self;
    variable->scpd = root;
    variable->node = v;
    stateVariables_.push_back(std::move(variable));
  }
  return true;
}

std::shared_ptr<const CgXmlNode> CgUpnpService::scpd() const {
  std::lock_guard lock(mutex);
  return scpd_;
}

// Copies of the shared pointers are returned, so callers can iterate without holding the lock.
std::vector<std::shared_ptr<CgUpnpAction>> CgUpnpService::actions() const {
  std::lock_guard lock(mutex);
  return actions_;
}

std::vector<std::shared_ptr<CgUpnpStateVariable>> CgUpnpService::stateVariables() const {
  std::lock_guard lock(mutex);
  return stateVariables_;
}

std::shared_ptr<CgUpnpAction> CgUpnpService::actionByName(std::string_view name) const {
  std::lock_guard lock(mutex);
  for (const auto& a : actions_)
    if (a->name() == name) return a;
  return nullptr;
}

std::shared_ptr<CgUpnpStateVariable> CgUpnpService::stateVariableByName(
    std::string_view name) const {
  std::lock_guard lock(mutex);
  for (const auto& v : stateVariables_)
    if (v->name() == name) return v;
  return nullptr;
}

std::vector<CgUpnpSubscriber> CgUpnpService::subscribers() const {
  std::lock_guard lock(mutex);
  return subscribers_;
}

bool CgUpnpService::addSubscriber(CgUpnpSubscriber subscriber) {
  std::lock_guard lock(mutex);
  // Expired subscribers are dropped first, so they do not count toward kMaxSubscribers: with 8
  // entries of which one has expired, a new one still fits.
  removeExpiredSubscribers(nowSeconds());
  if (subscribers_.size() >= kMaxSubscribers) return false;
  subscribers_.push_back(std::move(subscriber));
  return true;
}

bool CgUpnpService::renewSubscriber(std::string_view sid, int timeoutSeconds, std::int64_t now) {
  std::lock_guard lock(mutex);
  // Only the first matching SID is renewed, with the caller's clock value.
  for (CgUpnpSubscriber& s : subscribers_) {
    if (serviceSameSid(s.sid, sid)) {
      s.timeoutSeconds = timeoutSeconds;
      s.subscriptionTime = now;
      return true;
    }
  }
  return false;
}

bool CgUpnpService::removeSubscriber(std::string_view sid) {
  std::lock_guard lock(mutex);
  auto before = subscribers_.size();
  // Every matching SID is removed; true when at least one was.
  std::erase_if(subscribers_,
                [&](const CgUpnpSubscriber& s) { return serviceSameSid(s.sid, sid); });
  return subscribers_.size() != before;
}

void CgUpnpService::removeExpiredSubscribers(std::int64_t now) {
  std::lock_guard lock(mutex);
  std::erase_if(subscribers_, [&](const CgUpnpSubscriber& s) {
    // A timeout of -1 never expires. Subscribed at 1000 with 300 seconds, the entry goes once now
    // reaches 1301.
    return s.timeoutSeconds != -1 && s.subscriptionTime + s.timeoutSeconds < now;
  });
}

void CgUpnpService::recordDelivery(const std::string& sid, bool delivered) {
  std::lock_guard lock(mutex);
  // The SID must match exactly; only the first match is updated.
  for (auto it = subscribers_.begin(); it != subscribers_.end(); ++it) {
    if (it->sid != sid) continue;
    if (delivered)
      ++it->seq;
    else
      subscribers_.erase(it);
    // Returning right after erase keeps the now-invalid iterator from being advanced.
    return;
  }
}

void CgUpnpService::notifySubscribers(const CgUpnpStateVariable* variable) {
  // With no live device, the default options' event timeout is used.
  int timeout = CgUpnpDeviceOptions().eventTimeoutSeconds;
  if (auto owner = device.lock()) timeout = owner->rootDevice()->options.eventTimeoutSeconds;
  std::vector<std::pair<std::string, std::string>> properties;
  auto add = [&](const CgUpnpStateVariable& v) {
    // Each variable's lock is held only while its name and value are copied.
    std::lock_guard lock(v.mutex);
    properties.emplace_back(v.name(), v.value);
  };
  if (variable)
    add(*variable);
  else
    for (const auto& v : stateVariables())
      if (v->sendsEvents()) add(*v);
  std::string body = upnpPropertySet(properties);
  // eventMutex_ spans the whole delivery, while the service mutex is taken only briefly inside
  // removeExpiredSubscribers, subscribers() and recordDelivery.
  std::lock_guard delivering(eventMutex_);
  removeExpiredSubscribers(nowSeconds());
  // The loop runs over a snapshot; a subscriber removed meanwhile still gets this event, and
  // recordDelivery then finds no entry for it.
  for (const CgUpnpSubscriber& s : subscribers())
    recordDelivery(s.sid, upnpDeliverEvent(s, body, timeout));
}

std::string upnpPropertySet(const std::vector<std::pair<std::string, std::string>>& properties) {
  CgXmlNode set("e:propertyset");
  set.setAttribute("xmlns:e", "urn:schemas-upnp-org:event-1-0");
  // Each property gets its own e:property element; values are escaped when serialized.
  for (const auto& [name, value] : properties) set.addChild("e:property")->addChild(name, value);
  return std::string(kSoapXmlDeclaration) + set.serialize();
}

bool upnpDeliverEvent(const CgUpnpSubscriber& subscriber, const std::string& propertySet,
                      int timeoutSeconds) {
  const CgNetURL& url = subscriber.deliveryURL;
  CgHttpRequest request;
  request.method = "NOTIFY";
  request.uri = url.pathWithQuery().empty() ? "/" : url.pathWithQuery();
  request.timeoutSeconds = timeoutSeconds;
  request.headers.set("Content-Type", kSoapContentType);
  request.headers.set("Connection", "close");
  request.headers.set("HOST", httpHostHeader(url.host, url.port));
  request.headers.set("Server", serverString());
  request.headers.set("NT", "upnp:event");
  request.headers.set("NTS", "upnp:propchange");
  request.headers.set(
      "SID", subscriber.sid.rfind("uuid:", 0) == 0 ? subscriber.sid : "uuid:" + subscriber.sid);
  // The current SEQ goes out and recordDelivery raises it only after success, so a first event
  // carries 0 and a failed one never advances it.
  request.headers.setInt("SEQ", subscriber.seq);
  request.body = propertySet;
  request.headers.setInt("Content-Length", static_cast<long long>(propertySet.size()));
  // Only a 2xx answer counts as delivered.
  return postHttpRequest(request, url.host, url.port > 0 ? url.port : 80).isSuccessful();
}

}  // namespace lumra::upnp
