#pragma once

#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class LumraEngine;

// What an engine tells the screen that owns it, always on the main thread. Every method is
// optional; receivers tell answers apart by the engine's apiName.
class LumraEngineDelegate {
 public:
  virtual ~LumraEngineDelegate() = default;

  // A sign-in exchange started, succeeded (the account is stored) or failed (error may be
  // null), or the stored account was deleted.
  virtual void engineDidStartLogIn(LumraEngine& engine) {}
  virtual void engineDidLogIn(LumraEngine& engine) {}
  virtual void engineDidFailToLogInWithError(LumraEngine& engine, const Error* error) {}
  virtual void engineDidLogOut(LumraEngine& engine) {}
  // A call that needs the access token was asked while nobody is signed in.
  virtual void engineNotAuthorized(LumraEngine& engine) {}
  // The current call failed because the sign-in expired. Return true when handled (the screen
  // signs in again); the default false lets the failure reach engineRequestDidFailWithError.
  virtual bool engineAuthorizeExpired(LumraEngine& engine) { return false; }
  // A network request of a call started.
  virtual void engineDidStartRequest(LumraEngine& engine) {}
  // The current call failed with the request's error, unchanged.
  virtual void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) {}
  // The current call's parsed answer, or a stored answer served from the reply cache.
  virtual void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) {}
};

}  // namespace lumra
