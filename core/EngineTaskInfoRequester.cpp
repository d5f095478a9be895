/*
 * Sends the shell's task request through an engine owned by this object and passes each answer or
 * failure straight back to the shell. The engine holds this object as its delegate from
 * construction until destruction.
 */
#include "core/EngineTaskInfoRequester.h"

#include "core/MainViewController.h"

namespace lumra {

EngineTaskInfoRequester::EngineTaskInfoRequester(MainViewController& shell) : shell_(shell) {
  engine_.delegate = this;
}

EngineTaskInfoRequester::~EngineTaskInfoRequester() { engine_.delegate = nullptr; }

void EngineTaskInfoRequester::requestTaskInfo(const Value::Dictionary& params) {
  LumraEngine::Params texts;
  for (const auto& [key, value] : params) {
    // Only values whose string() is non-null are copied, so {"a": "1", "b": 2} is sent as just
    // a=1.
    if (const std::string* text = value.string()) texts[key] = *text;
  }
  engine_.loadRequestWithApiNameParamsUseCacheHttpMethod(LumraApiTaskIad, texts, false, "GET");
}

void EngineTaskInfoRequester::engineRequestDidSucceedWithResult(LumraEngine&, const Value& result) {
  shell_.engineRequestDidSucceedWithResult(result);
}

void EngineTaskInfoRequester::engineRequestDidFailWithError(LumraEngine&, const Error& error) {
  shell_.engineRequestDidFailWithError(error);
}

}  // namespace lumra
