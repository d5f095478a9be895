#pragma once

#include <memory>
#include <string>
#include <vector>

#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "share/DirectMessageDelegate.h"

namespace lumra {

// Sends one microblog direct message (API 31) to each uid in turn and sorts the receivers into
// those served and those that failed. Main thread only.
class DirectMessageSender : public LumraEngineDelegate {
 public:
  DirectMessageSender();
  ~DirectMessageSender() override;
  DirectMessageSender(const DirectMessageSender&) = delete;
  DirectMessageSender& operator=(const DirectMessageSender&) = delete;

  // The receivers still to send to, consumed while sending.
  std::vector<std::string> uids;
  std::string message;
  std::vector<std::string> successUids;
  std::vector<std::string> failUids;
  // Not owned; cleared by its owner before it goes.
  DirectMessageDelegate* delegate = nullptr;
  // Marks the message as feedback to the service's account.
  bool isFeedback = false;

  // Sends to the first of uids; the rest follow from the answers. A new pass empties the
  // results. Sent again while a pass is interrupted by a sign-in, it goes on with the
  // receivers that were not answered yet, so nobody gets the message twice. A sign-in that
  // fails ends the pass.
  void send();

  bool isSending() const { return isSending_; }
  LumraEngine& engine() { return *engine_; }

  // LumraEngineDelegate.
  void engineDidStartRequest(LumraEngine& engine) override;
  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;
  bool engineAuthorizeExpired(LumraEngine& engine) override;
  void engineDidStartLogIn(LumraEngine& engine) override;
  void engineDidLogIn(LumraEngine& engine) override;
  void engineDidFailToLogInWithError(LumraEngine& engine, const Error* error) override;

 private:
  void finishedUid(bool succeeded);

  bool isSending_ = false;
  std::unique_ptr<LumraEngine> engine_;
};

}  // namespace lumra
