#pragma once

#include <memory>
#include <optional>
#include <string>

#include "foundation/ASIHTTPRequestDelegate.h"
#include "platform/Foundation/Settings.h"

namespace lumra {

class ASIFormDataRequest;

// The shared secret the push service expects in every switch request, next to the signature
// made from it.
inline constexpr SettingKey kPushPinSetting{"push.pin", "Qw7rTb2KxP9mZs4NvC8hLd3FgJ6yRa5E", true};

// The user defaults of the push registration: the platform's device token (lower-case hex) and
// the service's id for this device.
inline constexpr const char* kPushDeviceTokenDefaultsKey = "deviceToken";
inline constexpr const char* kPushGdidDefaultsKey = "gdid";

// Keeps this device known to the disk service's push service: registers the platform's device
// token, and tells the service which microblog users the device belongs to. One per process,
// main thread only; answers arrive on the main thread too.
class PushUtil : public ASIHTTPRequestDelegate, public std::enable_shared_from_this<PushUtil> {
 public:
  // The tags that tell the three kinds of request apart when their answers come back.
  static constexpr int kRegisterTag = 1;
  static constexpr int kSwitchTag = 2;
  static constexpr int kClearTag = 3;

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

  // The attempts of clearUsers since the users were last cleared; the fourth sends nothing and
  // starts the count again.
  int retryTime() const { return retryTime_; }

  // ASIHTTPRequestDelegate.
  bool respondsToSelector(ASISelector selector) const override;
  void requestFinished(ASIHTTPRequest& finished) override;
  // Failures are dropped: the transport already retried time-outs.
  void requestFailed(ASIHTTPRequest&) override {}

 private:
  // Keeps construction to getInstance, which puts the instance in a shared_ptr.
  struct PrivateTag {};

 public:
  explicit PushUtil(PrivateTag) {}

 private:
  // Starts a switch request (kSwitchTag or kClearTag) for these users.
  void startSwitch(int tag, const std::string& uid1, const std::string& uid2,
                   const std::optional<std::string>& accessToken);
  void start(std::shared_ptr<ASIFormDataRequest> next, int tag);

  int retryTime_ = 0;

 public:
  // The users of the latest switch, sent again once a registration it waits for succeeds.
  std::optional<std::string> uid1;
  std::optional<std::string> uid2;
  // The latest request started. Replacing it does not cancel it: a request still running keeps
  // reporting here, told apart by its tag.
  std::shared_ptr<ASIFormDataRequest> request;
};

}  // namespace lumra
