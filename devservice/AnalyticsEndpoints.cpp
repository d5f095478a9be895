/*
 * Registers fake analytics endpoints on a DevService and records what they receive for later
 * inspection. The log endpoint checks each upload against a fixed list of rules and then stores it
 * as a Report or stores the reason it was rejected. The update and config endpoints accept any
 * form whose content is a JSON object and answer with text set through setAnswer. All recorded
 * state sits behind one mutex, and the accessors return copies.
 */
#include "devservice/AnalyticsEndpoints.h"

#include <regex>

#include "devservice/DevRequest.h"
#include "devservice/DevResponse.h"
#include "devservice/DevService.h"
#include "foundation/SBJsonParser.h"

namespace lumra {

namespace {

// 16 × 1024 × 1024 = 16,777,216 bytes of inflated body at most.
constexpr std::size_t kAnalyticsMaxReport = 16 * 1024 * 1024;

// The report of a request, or the rule it breaks in `why`.
std::optional<AnalyticsEndpoints::Report> analyticsReportOf(const DevRequest& request,
                                                            std::string& why) {
  // The rules are checked in a fixed order, and only the first one broken is reported.
  if (request.header("Content-Type") != "application/x-www-form-urlencoded") {
    why = "Content-Type is not application/x-www-form-urlencoded";
    return std::nullopt;
  }
  if (request.header("Content-encoding") != "deflate") {
    why = "Content-encoding is not deflate";
    return std::nullopt;
  }
  // The header must be the fixed SDK prefix, then three space-separated fields, then exactly 32
  // upper-case hex digits.
  static const std::regex sdk(R"(iOS/2\.1\.1\.UDID [^ /]*/[^ /]* [^ /]+/[^ /]+ [0-9A-F]{32})");
  std::string sdkHeader = request.header("X-Uman-Sdk").value_or("");
  if (!std::regex_match(sdkHeader, sdk)) {
    why = "X-Uman-Sdk is malformed: " + sdkHeader;
    return std::nullopt;
  }
  // A zlib stream: its two header bytes first.
  if (request.body.size() < 2 || request.body[0] != 0x78) {
    why = "the body is no zlib stream";
    return std::nullopt;
  }
  // The cap is passed to decodedBody, and an empty result is a rejection.
  std::optional<Data> inflated = request.decodedBody(kAnalyticsMaxReport);
  if (!inflated) {
    why = "the body does not inflate";
    return std::nullopt;
  }
  std::string text(inflated->begin(), inflated->end());
  // rfind with position 0 is a prefix test; substr(8) then drops the 8 characters of "content=".
  if (text.rfind("content=", 0) != 0) {
    why = "the body does not start with content=";
    return std::nullopt;
  }
  std::optional<Value> json = SBJsonParser().objectWithString(DevPercentDecode(text.substr(8)));
  if (!json || !(*json)["header"].isDictionary() || !(*json)["body"].isDictionary()) {
    why = "the content is no report";
    return std::nullopt;
  }
  return AnalyticsEndpoints::Report{sdkHeader, *(*json)["header"].dictionary(),
                                    *(*json)["body"].dictionary()};
}

}  // namespace

void AnalyticsEndpoints::registerHandlers(DevService& service) {
  service.handle("POST", "/app_logs", [this](const DevRequest& request, DevResponse& response) {
    std::string why;
    // Parsing happens before the lock, so concurrent uploads queue up only for the recording step.
    std::optional<Report> report = analyticsReportOf(request, why);
    std::lock_guard lock(mutex_);
    if (!report) {
      rejections_.push_back(why);
      response.setStatus(400);
      response.setBody(why);
      return;
    }
    reports_.push_back(std::move(*report));
    Reply reply;
    // Queued replies are used first-in first-out, one per accepted report; a rejected upload uses
    // none. With the queue empty, a default-constructed Reply answers.
    if (!replies_.empty()) {
      reply = replies_.front();
      replies_.pop_front();
    }
    response.setStatus(reply.status);
    response.setHeader("Content-Type", "text/plain");
    response.setBody(reply.body);
  });
  for (const char* path : {kUpdatePath, kConfigPath}) {
    // These paths skip the deflate and SDK-header rules; they need only the form type and a
    // content= prefix.
    service.handle("POST", path, [this, path](const DevRequest& request, DevResponse& response) {
      const std::string text(request.body.begin(), request.body.end());
      std::optional<Value> json;
      if (request.header("Content-Type") == "application/x-www-form-urlencoded" &&
          text.rfind("content=", 0) == 0) {
        json = SBJsonParser().objectWithString(DevPercentDecode(text.substr(8)));
      }
      std::lock_guard lock(mutex_);
      // Here a rejection is a 400 with no body, unlike the log endpoint.
      if (!json || !json->isDictionary()) {
        rejections_.push_back(std::string(path) + ": no content=<JSON object> form");
        response.setStatus(400);
        return;
      }
      requests_[path].push_back(*json->dictionary());
      response.setHeader("Content-Type", "application/json");
      // The answer is whatever setAnswer last stored for this path.
      response.setBody(answers_[path]);
    });
  }
}

void AnalyticsEndpoints::setAnswer(const std::string& path, std::string text) {
  std::lock_guard lock(mutex_);
  answers_[path] = std::move(text);
}

std::vector<Value::Dictionary> AnalyticsEndpoints::requests(const std::string& path) const {
  std::lock_guard lock(mutex_);
  // A path that never received anything gives an empty list.
  auto found = requests_.find(path);
  return found == requests_.end() ? std::vector<Value::Dictionary>{} : found->second;
}

void AnalyticsEndpoints::queueReply(Reply reply) {
  std::lock_guard lock(mutex_);
  replies_.push_back(std::move(reply));
}

std::vector<AnalyticsEndpoints::Report> AnalyticsEndpoints::reports() const {
  std::lock_guard lock(mutex_);
  return reports_;
}

std::vector<std::string> AnalyticsEndpoints::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

}  // namespace lumra
