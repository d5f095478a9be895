#pragma once

#include <cstddef>
#include <functional>
#include <memory>

#include "core/LumraEngineDelegate.h"

namespace lumra {

// A call whose screen went while it waited for its answer (its tab reset, a sign-out). Nobody
// is left to be shown how it ended, but what it changed on the service must still reach the
// lists: the call keeps running on its own, and `ended` (dropping the listings it changed from
// the reply cache, say) runs once it answers, fails or is dropped. An expired sign-in is not
// renewed for it. Main thread only.
class OrphanedCall : public LumraEngineDelegate {
 public:
  // Takes `engine` when its call is still waiting (else `ended` runs at once) and keeps it until
  // the call ends.
  static void keep(std::unique_ptr<LumraEngine> engine, std::function<void()> ended);
  // The calls kept now.
  static std::size_t count();

  OrphanedCall(std::unique_ptr<LumraEngine> engine, std::function<void()> ended);
  ~OrphanedCall() override;

  void engineRequestDidSucceedWithResult(LumraEngine&, const Value&) override { end(); }
  void engineRequestDidFailWithError(LumraEngine&, const Error&) override { end(); }
  void engineDidLogIn(LumraEngine&) override { end(); }
  void engineDidFailToLogInWithError(LumraEngine&, const Error*) override { end(); }
  void engineNotAuthorized(LumraEngine&) override { end(); }

 private:
  // Runs `ended`, then lets the engine go on a later turn (it is still inside its callback).
  void end();

  std::unique_ptr<LumraEngine> engine_;
  std::function<void()> ended_;
  bool over_ = false;
};

}  // namespace lumra
