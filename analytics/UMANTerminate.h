#pragma once

#include <cstdint>

#include "analytics/UMANBaseEvent.h"

namespace lumra {

// The end of a session: its length, the page views of the session and the last location.
class UMANTerminate : public UMANBaseEvent {
 public:
  explicit UMANTerminate(double duration = 0) : UMANBaseEvent("terminate"), duration(duration) {}

  // Seconds.
  double duration = 0;
  // [page name, seconds] pairs.
  Value::Array pageViews;
  double latitude = 0;
  double longitude = 0;
  // Milliseconds since 1970.
  std::int64_t gps_time = 0;

  // The base, "duration", "activities" (when there are page views), "lat" and "lng" (when both
  // are non-zero) and "gps_time" (when positive).
  Value::Dictionary attributes() const override;
};

}  // namespace lumra
