#pragma once

#include "core/LumraEngine.h"
#include "core/LumraEngineDelegate.h"
#include "core/ShellServices.h"

namespace lumra {

class MainViewController;

// The tab shell's task and banner call on an engine of its own: API 38 with "GET", without the
// reply cache. Answers go to the shell; a failure is handed on too (the shell ignores it). The
// shell owns the requester, so it outlives every answer; a new call drops the one in flight.
class EngineTaskInfoRequester : public TaskInfoRequester, public LumraEngineDelegate {
 public:
  explicit EngineTaskInfoRequester(MainViewController& shell);
  ~EngineTaskInfoRequester() override;

  // Sends the text values of `params`; values of other kinds are left out.
  void requestTaskInfo(const Value::Dictionary& params) override;

  void engineRequestDidSucceedWithResult(LumraEngine& engine, const Value& result) override;
  void engineRequestDidFailWithError(LumraEngine& engine, const Error& error) override;

 private:
  MainViewController& shell_;
  LumraEngine engine_;
};

}  // namespace lumra
