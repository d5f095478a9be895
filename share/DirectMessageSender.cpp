/*
 * Runs one pass of direct messages through its own engine, one request at a time. send asks for
 * the first waiting uid; each answer moves that uid from uids into successUids or failUids and
 * sends the next. The empty list ends the pass with one report to the delegate. isSending_ marks a
 * pass that has started, and a sign-in leaves it set, so a later send resumes the pass instead of
 * restarting it.
 */
#include "share/DirectMessageSender.h"

#include <algorithm>

namespace lumra {

DirectMessageSender::DirectMessageSender() : engine_(std::make_unique<LumraEngine>()) {
  engine_->delegate = this;
}

// The engine is destroyed after this body runs, so it is cut off first and reports nothing to an
// object being torn down.
DirectMessageSender::~DirectMessageSender() { engine_->delegate = nullptr; }

void DirectMessageSender::send() {
  if (!isSending_) {
    successUids.clear();
    failUids.clear();
  } else {
    // A pass cut by a sign-in: the owner hands all receivers again; the answered ones stay done.
    auto answered = [this](const std::string& uid) {
      return std::find(successUids.begin(), successUids.end(), uid) != successUids.end() ||
             std::find(failUids.begin(), failUids.end(), uid) != failUids.end();
    };
    uids.erase(std::remove_if(uids.begin(), uids.end(), answered), uids.end());
  }
  // An empty list ends a resumed pass with its report. On a fresh pass it returns with no callback
  // at all.
  if (uids.empty()) {
    if (isSending_) {
      isSending_ = false;
      if (delegate) delegate->directMessageDidEndSuccessUidsFailUids(*this, successUids, failUids);
    }
    return;
  }
  LumraEngine::Params params{{"uid", uids.front()}, {"text", message}};
  if (isFeedback) params["action"] = "feedback";
  engine_->loadRequestWithApiNameParamsUseCache(LumraApiMurmoDirectMessagesNew, params, false);
}

void DirectMessageSender::engineDidStartRequest(LumraEngine&) {
  if (isSending_) return;
  isSending_ = true;
  if (delegate) delegate->directMessageDidStart(*this);
}

void DirectMessageSender::finishedUid(bool succeeded) {
  std::string uid;
  // The uid is read back from the engine's current request, so it names the receiver this answer
  // belongs to. Without one, it is recorded as an empty string.
  if (const auto& request = engine_->request()) {
    auto found = request->params.find("uid");
    if (found != request->params.end()) uid = found->second;
  }
  (succeeded ? successUids : failUids).push_back(uid);
  auto pending = std::find(uids.begin(), uids.end(), uid);
  // Only the first matching entry leaves uids. remove_if in send, by contrast, drops every copy of
  // an answered uid.
  if (pending != uids.end()) uids.erase(pending);
  if (!uids.empty()) {
    send();
    return;
  }
  isSending_ = false;
  if (delegate) delegate->directMessageDidEndSuccessUidsFailUids(*this, successUids, failUids);
}

void DirectMessageSender::engineRequestDidSucceedWithResult(LumraEngine&, const Value&) {
  finishedUid(true);
}

void DirectMessageSender::engineRequestDidFailWithError(LumraEngine&, const Error&) {
  finishedUid(false);
}

bool DirectMessageSender::engineAuthorizeExpired(LumraEngine& engine) {
  engine.logIn();
  return true;
}

void DirectMessageSender::engineDidStartLogIn(LumraEngine&) {
  if (delegate) delegate->engineDidStartLogIn(*this);
}

void DirectMessageSender::engineDidLogIn(LumraEngine&) {
  if (delegate) delegate->engineDidLogIn(*this);
}

void DirectMessageSender::engineDidFailToLogInWithError(LumraEngine&, const Error* error) {
  // Nobody is signed in to go on with: the pass ends here, and the next send starts a new one
  // instead of adding to these counts.
  isSending_ = false;
  if (delegate) delegate->engineDidFailToLogInWithError(*this, error);
}

}  // namespace lumra
