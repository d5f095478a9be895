#pragma once

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"

namespace lumra::test {

// A screen that records, in order, what its engine tells it. It hands an expired sign-in back
// to the engine unless handlesExpiry is set, and then signs in again when signsInOnExpiry is
// set, as the real screens do.
struct RecordingScreen : LumraEngineDelegate {
  void engineDidStartLogIn(LumraEngine&) override { events.push_back("startLogIn"); }
  void engineDidLogIn(LumraEngine& engine) override {
    events.push_back("didLogIn");
    if (onLogIn) onLogIn(engine);
  }
  void engineDidFailToLogInWithError(LumraEngine&, const Error* e) override {
    events.push_back(e ? "failLogIn:" + std::to_string(e->code) : "failLogIn:none");
    if (e) error = *e;
  }
  void engineDidLogOut(LumraEngine&) override { events.push_back("logOut"); }
  void engineNotAuthorized(LumraEngine&) override { events.push_back("notAuthorized"); }
  bool engineAuthorizeExpired(LumraEngine& engine) override {
    if (!handlesExpiry) return false;
    events.push_back("expired");
    if (signsInOnExpiry) engine.logIn();
    return true;
  }
  void engineDidStartRequest(LumraEngine& engine) override {
    events.push_back("started:" + std::to_string(engine.apiName));
  }
  void engineRequestDidFailWithError(LumraEngine&, const Error& e) override {
    events.push_back("failed");
    error = e;
  }
  void engineRequestDidSucceedWithResult(LumraEngine&, const Value& r) override {
    events.push_back("succeeded");
    result = r;
  }

  bool saw(const std::string& event) const {
    return std::find(events.begin(), events.end(), event) != events.end();
  }

  bool handlesExpiry = false;
  bool signsInOnExpiry = false;
  std::vector<std::string> events;
  std::optional<Error> error;
  std::optional<Value> result;
  std::function<void(LumraEngine&)> onLogIn;
};

}  // namespace lumra::test
