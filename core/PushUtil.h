#pragma once

#include <optional>
#include <string>

namespace lumra {

// Keeps this device known to the disk service's push service: registers the platform's device
// token, and tells the service which microblog users the device belongs to. One per process,
// main thread only.
class PushUtil {
 public:
  // The single instance, made on first use.
  static PushUtil& getInstance();
  // Test hook: drops the instance (and any request in flight) so the next getInstance() makes
  // a fresh one.
  static void resetForTesting();

  // Registers the stored device token; nothing without one.
  void registerPush();
  // Switches the device to the users uid1 and uid2 ("0" when absent), registering first when
  // the device has no service id yet. Nothing while nobody is signed in.
  void switchUserWithUid1(const std::optional<std::string>& uid1,
                          const std::optional<std::string>& uid2);
  // Takes every user off the device; at most three attempts in a row.
  void clearUsers();

 private:
  PushUtil() = default;
};

}  // namespace lumra
