/*
 * Serves the update check: a GET with a non-empty device UUID header records that UUID and gets
 * the current answer, which setAnswer replaces; without one it gets 400 and is not recorded.
 */
#include "devservice/UpdateEndpoints.h"

#include <utility>

#include "devservice/DevRequest.h"
#include "devservice/DevResponse.h"
#include "devservice/DevService.h"

namespace lumra {

void UpdateEndpoints::registerHandlers(DevService& service) {
  service.handle("GET", kPath, [this](const DevRequest& request, DevResponse& response) {
    std::optional<std::string> uuid = request.header("x-lumra-device-uuid");
    if (!uuid || uuid->empty()) {
      response.setStatus(400);
      response.setHeader("Content-Type", "application/json");
      response.setBody(R"({"error":"no device uuid"})");
      return;
    }
    // The UUID is recorded and the answer read under one lock, so checks() and setAnswer never
    // race with a reply.
    std::lock_guard lock(mutex_);
    checks_.push_back(*uuid);
    response.setHeader("Content-Type", "application/json; charset=utf-8");
    response.setBody(answer_);
  });
}

void UpdateEndpoints::setAnswer(std::string body) {
  std::lock_guard lock(mutex_);
  answer_ = std::move(body);
}

std::vector<std::string> UpdateEndpoints::checks() const {
  std::lock_guard lock(mutex_);
  return checks_;
}

}  // namespace lumra
