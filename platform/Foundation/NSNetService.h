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

// A service publication (NSNetService). Nothing goes on the network: a publication is recorded
// in-process, where tests read it, and reported to the delegate before publish returns.
class NSNetService {
 public:
  // What a published service announced.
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
  void publish();
  void stop();
  const std::string& domain() const { return domain_; }
  const std::string& type() const { return type_; }
  // The published name; an empty requested name stands for the device name.
  const std::string& name() const { return name_; }
  int port() const { return port_; }
  bool setTXTRecordData(const Data& data);

  // DNS-SD TXT encoding: one length-prefixed "key=value" string per entry; nullopt when an
  // entry does not fit in 255 bytes.
  static std::optional<Data> dataFromTXTRecordDictionary(
      const std::vector<std::pair<std::string, std::string>>& dictionary);
  // Services published right now in this process.
  static std::vector<Publication> publishedServices();

 private:
  std::string domain_;
  std::string type_;
  std::string name_;
  int port_;
  Data txtRecord_;
  bool published_ = false;
  NSNetServiceDelegate* delegate_ = nullptr;
};

}  // namespace lumra
