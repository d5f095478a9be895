#pragma once

#include <deque>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "devservice/DevServiceModule.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// The analytics service's report endpoint.
//
//   POST /app_logs   headers "Content-Type: application/x-www-form-urlencoded",
//                    "Content-encoding: deflate" and "X-Uman-Sdk: iOS/<sdk version> <display
//                    name>/<app version> <machine>/<os version> <MD5 of the app key, 32
//                    upper-case hex digits>"; the body a zlib stream of "content=" and the
//                    percent-encoded JSON report {"header": {...}, "body": {...}}.
//
// A report that passes is kept and answered with the next queued reply, else exactly
// {"success": "ok"}; one that breaks a rule gets 400 and is kept among the rejections.
//
//   POST /api/check_app_update, POST /check_config_update   the update check and the online
//                    configuration: "Content-Type: application/x-www-form-urlencoded", the body
//                    "content=" and the percent-encoded JSON request, uncompressed. Each request
//                    is kept and answered with the text set for its path (by default no update,
//                    and no new configuration); a malformed one gets 400.
class AnalyticsEndpoints : public DevServiceModule {
 public:
  static constexpr const char* kSuccessText = "{\"success\": \"ok\"}";

  struct Report {
    std::string sdkHeader;
    Value::Dictionary header;
    Value::Dictionary body;
  };
  struct Reply {
    int status = 200;
    std::string body = kSuccessText;
  };

  void registerHandlers(DevService& service) override;

  // Replies for the next accepted reports, in order.
  void queueReply(Reply reply);
  std::vector<Report> reports() const;
  std::vector<std::string> rejections() const;

  static constexpr const char* kUpdatePath = "/api/check_app_update";
  static constexpr const char* kConfigPath = "/check_config_update";
  // The answer of kUpdatePath or kConfigPath from now on.
  void setAnswer(const std::string& path, std::string text);
  // The JSON requests a path received, in order.
  std::vector<Value::Dictionary> requests(const std::string& path) const;

 private:
  mutable std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<Report> reports_;
  std::vector<std::string> rejections_;
  std::map<std::string, std::string> answers_{{kUpdatePath, R"({"update":"NO"})"},
                                              {kConfigPath, R"({"config_update":"No"})"}};
  std::map<std::string, std::vector<Value::Dictionary>> requests_;
};

}  // namespace lumra
