/*
 * Keeps observer registrations as shared records in one mutex-guarded list, in the order they were
 * added, and delivers each posted notification to the records that match it. A post copies the
 * matching records under the lock and calls them after unlocking, so an observer may add, remove
 * or post from inside its block without deadlocking. Removal sets a flag on each removed record,
 * and the post checks that flag just before each call.
 */
#include "platform/Foundation/NSNotificationCenter.h"

#include <atomic>

#include "platform/Foundation/NSOperationQueue.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

// Held by shared_ptr so that a post's snapshot keeps a record alive after the record was taken out
// of the list.
struct NSNotificationCenter::Registration {
  const void* observer = nullptr;  // the registration itself for addObserverForName
  std::string name;
  const void* object = nullptr;
  NSOperationQueue* queue = nullptr;
  Block block;
  // Atomic because removal sets it under the center's mutex while a post reads it after unlocking.
  std::atomic<bool> removed{false};

  // An empty name matches every name and a null object matches every sender. For example, a record
  // for "X" with no object matches {"X", any sender} but not {"Y", ...}.
  bool matches(const NSNotification& n) const {
    return (name.empty() || name == n.name) && (!object || object == n.object);
  }
};

NSNotificationCenter::NSNotificationCenter() = default;
NSNotificationCenter::~NSNotificationCenter() = default;

NSNotificationCenter& NSNotificationCenter::defaultCenter() {
  static NoDestructor<NSNotificationCenter> center;
  return *center;
}

void NSNotificationCenter::addObserver(const void* observer, Block selector,
                                       const std::string& name, const void* object) {
  auto registration = std::make_shared<Registration>();
  registration->observer = observer;
  registration->name = name;
  registration->object = object;
  registration->block = std::move(selector);
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(registration));
}

const void* NSNotificationCenter::addObserverForName(const std::string& name, const void* object,
                                                     NSOperationQueue* queue, Block block) {
  auto registration = std::make_shared<Registration>();
  // The record's own address serves as the observer, so removeObserver with the returned token
  // removes exactly this registration.
  registration->observer = registration.get();
  registration->name = name;
  registration->object = object;
  registration->queue = queue;
  registration->block = std::move(block);
  const void* token = registration.get();
  std::lock_guard lock(mutex_);
  registrations_.push_back(std::move(registration));
  return token;
}

void NSNotificationCenter::removeObserver(const void* observer) {
  // An empty name and a null object make every registration of the observer match.
  removeObserverNameObject(observer, "", nullptr);
}

void NSNotificationCenter::removeObserverNameObject(const void* observer, const std::string& name,
                                                    const void* object) {
  // Released after unlocking, so that what the blocks own may use the center as it goes.
  std::vector<std::shared_ptr<Registration>> removed;
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Registration>> kept;
  for (auto& r : registrations_) {
    // Uses the same wildcard rules as matches for name and object, but the observer address must
    // always be equal.
    bool match = r->observer == observer && (name.empty() || r->name == name) &&
                 (!object || r->object == object);
    if (match) r->removed.store(true);
    (match ? removed : kept).push_back(std::move(r));
  }
  registrations_.swap(kept);
}

void NSNotificationCenter::postNotification(const NSNotification& notification) {
  std::vector<std::shared_ptr<Registration>> targets;
  {
    std::lock_guard lock(mutex_);
    for (const auto& r : registrations_) {
      if (r->matches(notification)) targets.push_back(r);
    }
  }
  for (const auto& r : targets) {
    // Skips a record removed after the snapshot was taken, possibly by an earlier observer of this
    // same post.
    if (r->removed.load()) continue;
    if (r->queue) {
      // Captures the record and a copy of the notification, so both outlive this call while the
      // operation waits on the queue.
      r->queue->addOperationWithBlock([r, notification] { r->block(notification); });
    } else {
      r->block(notification);
    }
  }
}

void NSNotificationCenter::postNotificationName(const std::string& name, void* object,
                                                Value::Dictionary userInfo) {
  postNotification(NSNotification{name, object, std::move(userInfo)});
}

}  // namespace lumra
