#pragma once

#include <string>

#include "platform/Foundation/NSOperation.h"

namespace lumra {

// The upload of one report, run on the agent's send queue: the request body is compressed and
// posted to the primary report endpoint, then to the fallback one, until one acknowledges it.
// Whatever the outcome, the report being built is emptied and the agent may send again.
class UMANWorker : public NSOperation {
 public:
  // The request body before compression: "content=" and the percent-encoded JSON report.
  std::string json;

  // postData when there is a body.
  void main() override;
  // The primary endpoint, then the fallback; true at the first that acknowledges. Then the
  // report being built is emptied and no report is in flight any more.
  bool postData();
  // Posts the compressed body to `url`; true, with the acknowledged records taken off the
  // pending lists, when the answer is exactly {"success": "ok"} (the status is not consulted).
  bool postDataToServer(const std::string& url);
};

}  // namespace lumra
