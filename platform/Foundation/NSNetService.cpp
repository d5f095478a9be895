#include "platform/Foundation/NSNetService.h"

#include <unistd.h>

#include <algorithm>

#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

struct NSNetServiceRegistry {
  std::mutex mutex;
  std::vector<const NSNetService*> services;
};

NSNetServiceRegistry& NSNetServiceSharedRegistry() {
  static NoDestructor<NSNetServiceRegistry> registry;
  return *registry;
}

}  // namespace

NSNetService::NSNetService(std::string domain, std::string type, std::string name, int port)
    : domain_(std::move(domain)), type_(std::move(type)), name_(std::move(name)), port_(port) {
  if (name_.empty()) {
    char host[256] = {};
    name_ = gethostname(host, sizeof host - 1) == 0 ? host : "localhost";
  }
}

NSNetService::~NSNetService() { stop(); }

void NSNetService::publish() {
  {
    auto& registry = NSNetServiceSharedRegistry();
    std::lock_guard lock(registry.mutex);
    if (!published_) registry.services.push_back(this);
    published_ = true;
  }
  if (delegate_) delegate_->netServiceDidPublish(*this);
}

void NSNetService::stop() {
  auto& registry = NSNetServiceSharedRegistry();
  std::lock_guard lock(registry.mutex);
  if (!published_) return;
  published_ = false;
  registry.services.erase(std::remove(registry.services.begin(), registry.services.end(), this),
                          registry.services.end());
}

bool NSNetService::setTXTRecordData(const Data& data) {
  auto& registry = NSNetServiceSharedRegistry();
  std::lock_guard lock(registry.mutex);
  txtRecord_ = data;
  return true;
}

std::optional<Data> NSNetService::dataFromTXTRecordDictionary(
    const std::vector<std::pair<std::string, std::string>>& dictionary) {
  Data result;
  for (const auto& [key, value] : dictionary) {
    std::string entry = key + "=" + value;
    if (key.empty() || entry.size() > 255) return std::nullopt;
    result.push_back(static_cast<std::uint8_t>(entry.size()));
    result.insert(result.end(), entry.begin(), entry.end());
  }
  return result;
}

std::vector<NSNetService::Publication> NSNetService::publishedServices() {
  auto& registry = NSNetServiceSharedRegistry();
  std::lock_guard lock(registry.mutex);
  std::vector<Publication> result;
  for (const NSNetService* s : registry.services) {
    result.push_back({s->domain_, s->type_, s->name_, s->port_, s->txtRecord_});
  }
  return result;
}

}  // namespace lumra
