#pragma once

#include <string>
#include <vector>

#include "platform/Foundation/Error.h"

namespace lumra {

class DirectMessageSender;

// What a DirectMessageSender tells its owner, on the main thread.
class DirectMessageDelegate {
 public:
  virtual ~DirectMessageDelegate() = default;
  // The first request of a sending pass started.
  virtual void directMessageDidStart(DirectMessageSender&) {}
  // Every receiver of the pass was answered: the uids that got their message and those that
  // did not, each in the order they were sent.
  virtual void directMessageDidEndSuccessUidsFailUids(DirectMessageSender&,
                                                      const std::vector<std::string>& successUids,
                                                      const std::vector<std::string>& failUids) {}
  // The sender's sign-in after an expired token: every owner must show it and, once signed in,
  // send again (the pass then goes on with the receivers still waiting).
  virtual void engineDidStartLogIn(DirectMessageSender&) = 0;
  virtual void engineDidLogIn(DirectMessageSender&) = 0;
  virtual void engineDidFailToLogInWithError(DirectMessageSender&, const Error* error) = 0;
};

}  // namespace lumra
