/*
 * Keeps engines whose callers are gone in a process-wide list until their call ends. Each kept
 * call becomes its engine's delegate, and the first callback of any kind runs end(). end() calls
 * ended once and removes the entry on a later main-thread turn.
 */
#include "core/OrphanedCall.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "core/LumraEngine.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

// NoDestructor means the list is never destroyed at exit.
std::vector<std::unique_ptr<OrphanedCall>>& KeptCalls() {
  static NoDestructor<std::vector<std::unique_ptr<OrphanedCall>>> kept;
  return *kept;
}

}  // namespace

void OrphanedCall::keep(std::unique_ptr<LumraEngine> engine, std::function<void()> ended) {
  // A null or idle engine is not kept; ended runs at once.
  if (!engine || !engine->isRequesting()) {
    if (ended) ended();
    return;
  }
  KeptCalls().push_back(std::make_unique<OrphanedCall>(std::move(engine), std::move(ended)));
}

std::size_t OrphanedCall::count() { return KeptCalls().size(); }

OrphanedCall::OrphanedCall(std::unique_ptr<LumraEngine> engine, std::function<void()> ended)
    : engine_(std::move(engine)), ended_(std::move(ended)) {
  engine_->delegate = this;
}

OrphanedCall::~OrphanedCall() {
  if (engine_) engine_->delegate = nullptr;
}

void OrphanedCall::end() {
  // over_ makes any later callback a no-op, so ended runs only once.
  if (over_) return;
  over_ = true;
  engine_->delegate = nullptr;
  if (ended_) ended_();
  // Removal is deferred because the engine is still inside its callback; erasing now would destroy
  // it mid-call.
  performOnMainThread(
      [self = this] {
        std::vector<std::unique_ptr<OrphanedCall>>& kept = KeptCalls();
        std::erase_if(kept, [self](const auto& call) { return call.get() == self; });
      },
      false);
}

}  // namespace lumra
