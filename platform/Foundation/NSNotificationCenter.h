#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Foundation/Value.h"

namespace lumra {

class NSOperationQueue;

// A posted notification (NSNotification). `object` is the sender, compared by address; the center
// never owns it.
struct NSNotification {
  std::string name;
  void* object = nullptr;
  Value::Dictionary userInfo;
};

// Delivers notifications to observers (NSNotificationCenter). Posting calls every matching
// observer synchronously on the posting thread, in the order they were added. An observer removed
// before the post reaches it is not called; a call already running on another thread may finish.
// Methods may be called from any thread, also from inside an observer.
class NSNotificationCenter {
 public:
  using Block = std::function<void(const NSNotification& notification)>;

  NSNotificationCenter();
  ~NSNotificationCenter();
  NSNotificationCenter(const NSNotificationCenter&) = delete;
  NSNotificationCenter& operator=(const NSNotificationCenter&) = delete;

  // The process-wide center.
  static NSNotificationCenter& defaultCenter();

  // Registers `selector` for `observer` (an address, never dereferenced): called for notifications
  // named `name` ("" = any name) from `object` (nullptr = any sender).
  void addObserver(const void* observer, Block selector, const std::string& name,
                   const void* object);
  // Registers `block` like addObserver and returns the address that stands for the registration;
  // pass it to removeObserver. With a queue, the block is added to that queue as an operation
  // instead of running on the posting thread, and the post does not wait for it.
  const void* addObserverForName(const std::string& name, const void* object,
                                 NSOperationQueue* queue, Block block);
  // Removes every registration of `observer`.
  void removeObserver(const void* observer);
  // Removes the registrations of `observer` for `name` ("" = any) and `object` (nullptr = any).
  void removeObserverNameObject(const void* observer, const std::string& name, const void* object);

  void postNotification(const NSNotification& notification);
  void postNotificationName(const std::string& name, void* object = nullptr,
                            Value::Dictionary userInfo = {});

 private:
  struct Registration;
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<Registration>> registrations_;
};

}  // namespace lumra
