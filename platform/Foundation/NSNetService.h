#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class NSNetService;

class NSNetServiceDelegate {
 public:
  virtual ~NSNetServiceDelegate() = default;
  virtual void netServiceDidPublish(NSNetService& sender) {}
  virtual void netServiceDidNotPublish(NSNetService& sender, const Value::Dictionary& errorDict) {}
};

// Keys and codes of the error dictionary handed to netServiceDidNotPublish.
inline constexpr const char* NSNetServicesErrorCode = "NSNetServicesErrorCode";
inline constexpr const char* NSNetServicesErrorDomain = "NSNetServicesErrorDomain";
inline constexpr std::int64_t NSNetServicesUnknownError = -72000;
inline constexpr std::int64_t NSNetServicesCollisionError = -72001;
inline constexpr std::int64_t NSNetServicesBadArgumentError = -72004;

// A DNS-SD service publication (NSNetService), announced through the Avahi daemon over D-Bus
// (the system bus, or DBUS_SYSTEM_BUS_ADDRESS). The delegate hears the outcome on the run loop
// of the thread that called publish, on a later pass: netServiceDidPublish once the daemon has
// established the service, netServiceDidNotPublish when no daemon answers or it refuses the
// service. A name taken on the network is replaced by the daemon's alternative, which name()
// gives from the publish report on.
class NSNetService {
 public:
  // What this process asked to publish.
  struct Publication {
    std::string domain;
    std::string type;
    std::string name;
    int port;
    Data txtRecord;
  };

  NSNetService(std::string domain, std::string type, std::string name, int port);
  ~NSNetService();
  NSNetService(const NSNetService&) = delete;
  NSNetService& operator=(const NSNetService&) = delete;

  // Not owned; cleared by its owner before it goes away.
  void setDelegate(NSNetServiceDelegate* delegate) { delegate_ = delegate; }
  // Asks the daemon to announce the service; returns at once. A service already publishing is
  // left as it is.
  void publish();
  // Withdraws the service; no report reaches the delegate afterwards.
  void stop();
  const std::string& domain() const { return domain_; }
  const std::string& type() const { return type_; }
  // The published name; an empty requested name stands for the device name.
  const std::string& name() const { return name_; }
  int port() const { return port_; }
  // Replaces the TXT record, also of a service being published; false (nothing changed) when
  // the data is not a sequence of length-prefixed strings.
  bool setTXTRecordData(const Data& data);

  // DNS-SD TXT encoding: one length-prefixed "key=value" string per entry; nullopt when an
  // entry does not fit in 255 bytes.
  static std::optional<Data> dataFromTXTRecordDictionary(
      const std::vector<std::pair<std::string, std::string>>& dictionary);
  // Services of this process between publish and stop, whatever the daemon answered.
  static std::vector<Publication> publishedServices();

 private:
  struct Session;

  std::string domain_;
  std::string type_;
  std::string name_;
  int port_;
  Data txtRecord_;
  bool published_ = false;
  NSNetServiceDelegate* delegate_ = nullptr;
  std::shared_ptr<Session> session_;
};

}  // namespace lumra
