#pragma once

#include <deque>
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

 private:
  mutable std::mutex mutex_;
  std::deque<Reply> replies_;
  std::vector<Report> reports_;
  std::vector<std::string> rejections_;
};

}  // namespace lumra
