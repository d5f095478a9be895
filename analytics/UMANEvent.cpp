/*
 * Turns counted or timed events, error records and feedback into report attributes, each adding
 * its own fields on top of the base date, time and session.
 */
#include "analytics/UMANEvent.h"

#include "analytics/MobClick.h"
#include "analytics/UMANUtil.h"
#include "platform/Foundation/Clock.h"

namespace lumra {

void UMANEvent::updateDu() { du = UMANUtil::millisecondsSince(ts); }

Value::Dictionary UMANEvent::attributes() const {
  Value::Dictionary attributes = UMANBaseEvent::attributes();
  if (!label.empty()) attributes.set("label", Value(label));
  if (!values.empty()) attributes.set("values", Value(values));
  // A zero ts leaves the key out; the base constructor sets it to the creation time.
  if (ts != 0) attributes.set("ts", Value(ts));
  attributes.set("tag", Value(event_id));
  if (acc > 0) attributes.set("acc", Value(static_cast<std::int64_t>(acc)));
  if (du > 0) attributes.set("du", Value(static_cast<std::int64_t>(du)));
  // Overwrites any session_id the base wrote, so the record carries the agent's session at the
  // moment attributes is called rather than its own field.
  attributes.set("session_id", Value(MobClick::sessionID()));
  return attributes;
}

Value::Dictionary UMANError::attributes() const {
  Value::Dictionary attributes = UMANBaseEvent::attributes();
  attributes.set("message_type", Value("error"));
  attributes.set("context", Value(context));
  attributes.set("session_id", Value(MobClick::sessionID()));
  return attributes;
}

Value::Dictionary UMANFeedback::attributes() const {
  Value::Dictionary attributes = UMANBaseEvent::attributes();
  attributes.set("content", Value(content));
  // Gender and age are written as integers even when zero.
  attributes.set("gender", Value(static_cast<std::int64_t>(gender)));
  attributes.set("age", Value(static_cast<std::int64_t>(age)));
  attributes.set("session_id", Value(MobClick::sessionID()));
  return attributes;
}

}  // namespace lumra
