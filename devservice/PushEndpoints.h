#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devservice/DevServiceModule.h"

namespace lumra {

struct DevRequest;
class DevResponse;
class DiskService;

// The disk service's push registration. Devices register their push token and get a service id
// ("gdid"); a switch tells which microblog users a device belongs to. Answers carry
// "error_code", not the disk API's "err_code".
//
//   POST /2/push/register  url-encoded form: app_id=17, device_serial and device_key (the same
//                          lower-case hex token), client_ua ("<model>__lumra__<version>__...").
//                          -> {"error_code":0,"data":{"gdid":<text>}}; a token registered
//                          before keeps its gdid.
//   GET  /2/push/switch    query (in any order): app_id=17, gdid, uid1, uid2, client_ua,
//                          c=lumra, pin, s, from=9680645402, wm (empty), token. "s" is the
//                          characters 1, 5, 2, 10, 17, 9, 25, 27 of the hex MD5 of the microblog
//                          user id of the token's account followed by the pin. Without a token
//                          only a clear (uid1 = uid2 = "0") is taken, signed with "(null)" in
//                          place of the user id. -> {"error_code":0}, and the device now has
//                          uid1 and uid2; {"error_code":100} for a gdid the service does not
//                          know.
//
// A request that breaks a rule gets 400 with {"error_code":400,"error":<why>} and is kept among
// the rejections.
class PushEndpoints : public DevServiceModule {
 public:
  struct Device {
    std::string gdid;
    std::string deviceToken;
    std::string clientUA;
    std::string uid1 = "0";
    std::string uid2 = "0";
  };
  // One switch request that passed the checks: its parameters and the "error_code" answered.
  struct Switch {
    std::map<std::string, std::string> params;
    std::int64_t errorCode = 0;
  };
  struct Reply {
    int status = 200;
    std::string body;
  };

  // Tokens are resolved through disk, whose accounts hold the microblog user ids.
  explicit PushEndpoints(std::shared_ptr<const DiskService> disk,
                         std::string pin = "Qw7rTb2KxP9mZs4NvC8hLd3FgJ6yRa5E");

  void registerHandlers(DevService& service) override;

  // The next request of an endpoint that passes the checks gets this reply instead (its effect
  // on the devices still happens).
  void queueRegisterReply(Reply reply);
  void queueSwitchReply(Reply reply);
  // While on, every reply is held until the service's releaseStalls (or a minute passes).
  void setHoldReplies(bool hold);
  // Forgets every device, as a service that lost its registrations.
  void forgetDevices();

  std::vector<Device> devices() const;
  std::optional<Device> device(const std::string& gdid) const;
  // The forms of the accepted registrations, in order.
  std::vector<std::map<std::string, std::string>> registrations() const;
  std::vector<Switch> switches() const;
  std::vector<std::string> rejections() const;

 private:
  void registerDevice(const DevRequest& request, DevResponse& response);
  void switchUsers(const DevRequest& request, DevResponse& response);
  // Sends the queued reply when there is one, else the JSON answer; held when asked to.
  void answerLocked(DevResponse& response, std::deque<Reply>& queue, const std::string& json);
  void rejectLocked(DevResponse& response, const std::string& why);
  std::string signature(const std::string& murmoUid) const;

  const std::shared_ptr<const DiskService> disk_;
  const std::string pin_;
  mutable std::mutex mutex_;
  std::map<std::string, Device> devices_;  // by gdid
  std::uint64_t nextGdid_ = 7310000001;
  std::deque<Reply> registerReplies_;
  std::deque<Reply> switchReplies_;
  bool holdReplies_ = false;
  std::vector<std::map<std::string, std::string>> registrations_;
  std::vector<Switch> switches_;
  std::vector<std::string> rejections_;
};

}  // namespace lumra
