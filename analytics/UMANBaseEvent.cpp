/*
 * Stamps each record at creation and yields the base attributes that subclasses extend.
 */
#include "analytics/UMANBaseEvent.h"

#include "analytics/UMANUtil.h"
#include "platform/Foundation/Clock.h"

namespace lumra {

UMANBaseEvent::UMANBaseEvent(std::string kind) : type(std::move(kind)) {
  // One Date feeds ts, date and time, so all three name the same instant.
  Date now = Date::now();
  ts = now.secondsSince1970;
  date = UMANUtil::dateString(now);
  time = UMANUtil::timeString(now);
}

Value::Dictionary UMANBaseEvent::attributes() const {
  Value::Dictionary attributes{{"date", Value(date)}, {"time", Value(time)}};
  if (session_id) attributes.set("session_id", Value(*session_id));
  return attributes;
}

}  // namespace lumra
