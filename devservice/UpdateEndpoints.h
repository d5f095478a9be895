#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "devservice/DevServiceModule.h"

namespace lumra {

// The maker's update-check service.
//
//   GET /ios_client_update/   header "x-lumra-device-uuid" (required) -> 200 with the answer:
//                             {"version","url","message"}, by default the app's own version
//                             (the shell checks at every launch, and an offer would cover the
//                             screens) with a store link. A request without the header gets 400
//                             and is not counted among the checks.
//
// Tests script other answers with setAnswer, and transport faults with the service's
// scriptNextReply.
class UpdateEndpoints : public DevServiceModule {
 public:
  static constexpr const char* kPath = "/ios_client_update/";
  static constexpr const char* kDefaultAnswer =
      "{\"version\":\"2.3.0\",\"url\":\"itms-apps://itunes.apple.com/app/id480000000\","
      "\"message\":\"Lumra 2.3.0\"}";

  void registerHandlers(DevService& service) override;

  // The body of every later answer (any text: the client judges it).
  void setAnswer(std::string body);
  // The device UUIDs of the checks answered, in order.
  std::vector<std::string> checks() const;

 private:
  mutable std::mutex mutex_;
  std::string answer_ = kDefaultAnswer;  // guarded by mutex_
  std::vector<std::string> checks_;      // guarded by mutex_
};

}  // namespace lumra
