#pragma once

namespace lumra {

class DevService;

// A group of endpoints of the devservice (the scripted test endpoints, the disk service, the
// upload hosts, ...). A module registers its handlers once when it is added and may keep the
// state its endpoints share; the service keeps it alive until the service goes. Handlers run on
// the service's threads, several at once, so shared state needs a lock.
class DevServiceModule {
 public:
  virtual ~DevServiceModule() = default;
  virtual void registerHandlers(DevService& service) = 0;
};

}  // namespace lumra
