#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "wifi/upnp/CgNetURL.h"
#include "wifi/upnp/CgXmlNode.h"

namespace lumra::upnp {

struct CgUpnpDevice;
struct CgUpnpService;

// UPnP error codes of actions and queries.
inline constexpr int kUpnpStatusInvalidAction = 401;
inline constexpr int kUpnpStatusInvalidArgs = 402;
inline constexpr int kUpnpStatusOutOfSync = 403;
inline constexpr int kUpnpStatusInvalidVar = 404;
inline constexpr int kUpnpStatusActionFailed = 501;
std::string upnpStatusDescription(int code);

struct CgUpnpStatus {
  int code = 0;
  std::string description;
  void set(int c) {
    code = c;
    description = upnpStatusDescription(c);
  }
};

// An argument of an action: its SCPD element and its current value.
struct CgUpnpArgument {
  const CgXmlNode* node = nullptr;
  std::string value;
  std::string name() const { return node ? node->childValue("name") : std::string(); }
  std::string direction() const { return node ? node->childValue("direction") : std::string(); }
  bool isIn() const { return direction() == "in"; }
  bool isOut() const { return direction() == "out"; }
};

// An action of a service. Its values are read and written under `mutex`, which a received call
// holds while its listener runs.
struct CgUpnpAction : std::enable_shared_from_this<CgUpnpAction> {
  using Listener = std::function<bool(CgUpnpAction&)>;

  std::weak_ptr<CgUpnpService> service;
  std::shared_ptr<const CgXmlNode> scpd;  // keeps `node` alive
  const CgXmlNode* node = nullptr;
  std::vector<CgUpnpArgument> arguments;
  Listener listener;
  CgUpnpStatus status;
  // Device side: the address the last received SOAP request came from.
  std::string remoteAddress;
  void* userData = nullptr;
  mutable std::recursive_mutex mutex;

  std::string name() const { return node ? node->childValue("name") : std::string(); }
  CgUpnpArgument* argument(std::string_view name);
  bool setArgumentValue(std::string_view name, std::string_view value);

  // The synchronous SOAP call to the service's control URL. False on a transport failure, a
  // status outside 200-299 (the fault's code lands in `status`) or a reply without a
  // response element.
  bool post();
};

// A state variable of a service.
struct CgUpnpStateVariable {
  std::weak_ptr<CgUpnpService> service;
  std::shared_ptr<const CgXmlNode> scpd;
  const CgXmlNode* node = nullptr;
  std::string value;
  CgUpnpStatus status;
  std::vector<std::string> allowedValues;
  bool allowedValuesRead = false;
  void* userData = nullptr;
  mutable std::recursive_mutex mutex;

  std::string name() const { return node ? node->childValue("name") : std::string(); }
  bool sendsEvents() const;
  // Stores the value; an evented variable of a service then notifies the service's
  // subscribers (on this thread, each delivery within the device's event time-out).
  void setValue(std::string newValue);
  const std::vector<std::string>& allowed();
  // QueryStateVariable to the peer's service; on success `value` holds the answer.
  bool query();
};

// A GENA subscriber of a service (device side).
struct CgUpnpSubscriber {
  std::string sid;  // "uuid:..."
  CgNetURL deliveryURL;
  int timeoutSeconds = 300;
  std::uint32_t seq = 0;
  std::int64_t subscriptionTime = 0;
};

// A service of a device: its element of the device description, its SCPD, actions and state
// variables, and its subscribers.
struct CgUpnpService : std::enable_shared_from_this<CgUpnpService> {
  std::weak_ptr<CgUpnpDevice> device;
  std::shared_ptr<const CgXmlNode> description;  // keeps `node` alive
  const CgXmlNode* node = nullptr;
  void* userData = nullptr;

  static constexpr std::size_t kMaxSubscribers = 8;

  std::string serviceType() const;
  std::string serviceId() const;
  std::string scpdURL() const;
  std::string controlURL() const;
  std::string eventSubURL() const;
  // A field URL resolved against the root description's URLBase and the root's Location.
  CgNetURL resolvedURL(std::string_view field) const;

  // Parses an SCPD, replacing the actions and state variables (listeners on the old actions
  // are gone). Without a root element everything is cleared and it fails.
  bool parseDescription(std::string_view text);
  std::shared_ptr<const CgXmlNode> scpd() const;
  std::vector<std::shared_ptr<CgUpnpAction>> actions() const;
  std::vector<std::shared_ptr<CgUpnpStateVariable>> stateVariables() const;
  std::shared_ptr<CgUpnpAction> actionByName(std::string_view name) const;
  std::shared_ptr<CgUpnpStateVariable> stateVariableByName(std::string_view name) const;
  // The type without its version: the text before its fourth ':'.
  bool matchesType(std::string_view type) const;

  // Subscribers (device side).
  std::vector<CgUpnpSubscriber> subscribers() const;
  bool addSubscriber(CgUpnpSubscriber subscriber);
  bool renewSubscriber(std::string_view sid, int timeoutSeconds, std::int64_t now);
  bool removeSubscriber(std::string_view sid);
  void removeExpiredSubscribers(std::int64_t now);
  // Raises the SEQ of a delivered event; drops the subscriber of a failed one.
  void recordDelivery(const std::string& sid, bool delivered);
  // Drops the expired subscribers, then sends the event of `variable` (of every evented
  // variable when null) to each remaining one; a failed delivery drops its subscriber.
  void notifySubscribers(const CgUpnpStateVariable* variable = nullptr);

  // Control-point subscription state.
  std::string subscriptionSid;
  int subscriptionTimeout = -1;
  std::uint32_t eventSeq = 0;
  std::int64_t subscriptionTime = 0;

  mutable std::recursive_mutex mutex;

 private:
  // Held while an event is delivered, so that one subscriber's SEQs go out in order; the
  // subscriber list itself stays free for SUBSCRIBE meanwhile.
  std::mutex eventMutex_;
  std::shared_ptr<const CgXmlNode> scpd_;
  std::vector<std::shared_ptr<CgUpnpAction>> actions_;
  std::vector<std::shared_ptr<CgUpnpStateVariable>> stateVariables_;
  std::vector<CgUpnpSubscriber> subscribers_;
};

// An icon of a device.
struct CgUpnpIcon {
  std::shared_ptr<const CgXmlNode> description;
  const CgXmlNode* node = nullptr;
  std::string field(std::string_view name) const {
    return node ? node->childValue(name) : std::string();
  }
};

// The NOTIFY property set of the given variables.
std::string upnpPropertySet(const std::vector<std::pair<std::string, std::string>>& properties);
// Delivers one event to a subscriber within `timeoutSeconds`; true on a 2xx answer.
bool upnpDeliverEvent(const CgUpnpSubscriber& subscriber, const std::string& propertySet,
                      int timeoutSeconds);

}  // namespace lumra::upnp
