#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/Value.h"

namespace lumra {

// A recorded occurrence of the analytics agent. Each record is turned into its attributes (a
// dictionary) when it is recorded; the pending lists and the reports hold only those.
class UMANBaseEvent {
 public:
  // Stamps the record with the time now: ts, and its date and time in the default time zone.
  explicit UMANBaseEvent(std::string type);
  virtual ~UMANBaseEvent() = default;

  // Seconds since 1970 at creation.
  double ts = 0;
  // "launch", "terminate", "error", "feedback" or "event"; never written into the attributes.
  std::string type;
  // "yyyy-MM-dd" and "HH:mm:ss" of the creation time in the default time zone.
  std::string date;
  std::string time;
  std::optional<std::string> session_id;

  // "date", "time" and "session_id" (when set).
  virtual Value::Dictionary attributes() const;
};

// An activation of the application.
class UMANLaunch : public UMANBaseEvent {
 public:
  UMANLaunch() : UMANBaseEvent("launch") {}
};

}  // namespace lumra
