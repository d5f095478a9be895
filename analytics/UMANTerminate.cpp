/*
 * Adds session length, page views and the last location to a terminate record's base attributes.
 */
#include "analytics/UMANTerminate.h"

namespace lumra {

Value::Dictionary UMANTerminate::attributes() const {
  Value::Dictionary attributes = UMANBaseEvent::attributes();
  attributes.set("duration", Value(duration));
  if (!pageViews.empty()) attributes.set("activities", Value(pageViews));
  // Both must be non-zero: lat 0 with lng 12 writes neither.
  if (latitude != 0 && longitude != 0) {
    attributes.set("lat", Value(latitude));
    attributes.set("lng", Value(longitude));
  }
  if (gps_time > 0) attributes.set("gps_time", Value(gps_time));
  return attributes;
}

}  // namespace lumra
