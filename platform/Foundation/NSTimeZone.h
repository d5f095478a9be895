#pragma once

#include <string>
#include <string_view>

#include "platform/Foundation/Value.h"

namespace lumra {

// The process's default time zone (NSTimeZone's default zone), by identifier: an Olson name
// ("Asia/Shanghai"), "UTC"/"GMT", or a fixed offset ("GMT+08:00"). It is the system's local zone
// until a zone is set. Safe from any thread.
class NSTimeZone {
 public:
  static std::string defaultTimeZoneName();
  // Makes the zone `identifier` the default; false, and nothing changes, for a name that names
  // no zone.
  static bool setDefaultTimeZone(std::string_view identifier);
  // Back to the system's local zone.
  static void resetDefaultTimeZone();
  static bool isKnownTimeZone(std::string_view identifier);
  // The offset from GMT, in seconds, of the zone `identifier` at `date` (summer time included);
  // 0 for an unknown zone.
  static long secondsFromGMT(std::string_view identifier, Date date);
};

}  // namespace lumra
