#pragma once

#include <string>

#include "analytics/UMANBaseEvent.h"

namespace lumra {

// A counted or timed event.
class UMANEvent : public UMANBaseEvent {
 public:
  UMANEvent() : UMANBaseEvent("event") {}

  std::string event_id;
  std::string label;
  // How many times it happened.
  long acc = 0;
  // Milliseconds.
  long du = 0;
  Value::Dictionary values;

  // du := whole milliseconds since creation.
  void updateDu();
  // The base, "label" (when not empty), "values" (when any), "ts" (when not zero), "tag" (the
  // event id), "acc" and "du" (when positive), and "session_id": the agent's current session.
  Value::Dictionary attributes() const override;
};

// An error record: a crash caught at the last run.
class UMANError : public UMANBaseEvent {
 public:
  UMANError() : UMANBaseEvent("error") {}
  std::string context;
  // The base, "message_type" "error", "context" and "session_id": the agent's current session.
  Value::Dictionary attributes() const override;
};

// The user's feedback.
class UMANFeedback : public UMANBaseEvent {
 public:
  UMANFeedback() : UMANBaseEvent("feedback") {}
  std::string content;
  long gender = 0;
  long age = 0;
  // The base, "content", "gender", "age" and "session_id": the agent's current session.
  Value::Dictionary attributes() const override;
};

}  // namespace lumra
