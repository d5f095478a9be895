#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "devservice/DevServiceModule.h"
#include "devservice/FormEndpoints.h"
#include "platform/Foundation/Data.h"

namespace lumra {

// The two report endpoints of the disk service.
//
//   POST /1/report/new_batch   one per-request report file. Multipart fields, in this order:
//                              "signature", "uid" (optional), "time", "appkey", then the file
//                              part "file"; header "x-lumra-device-uuid". "signature" is the
//                              lower-case hex HMAC-SHA256 of "appkey=<appkey>&time=<time>" under
//                              the app secret. Default reply: 200 {"err_code":0}.
//   POST /2/report/new         compressed logs. Query "app_key", "expire", "ssig"; header
//                              "x-lumra-device-uuid"; multipart "gzip" = "true" as the first
//                              field, then the "logs[]" gzip file parts. "ssig" is the 10
//                              characters from index 5 of the Base64 HMAC-SHA1, under the app
//                              secret, of "POST\n\n<expire>\nx-lumra-device-uuid:<uuid>\n<path>".
//                              Default reply: 200 with an empty body.
//
// A request that breaks any rule gets 400 with {"err_code":400,"error":<why>} and is kept
// among the rejections; one that passes is recorded and answered with the next queued reply.
class ReportEndpoints : public DevServiceModule {
 public:
  struct Batch {
    std::string deviceUUID;
    std::string fileName;
    Data file;
    std::optional<std::string> uid;
    std::string time;
    std::string signature;
  };
  struct LogUpload {
    std::string deviceUUID;
    std::string expire;
    std::vector<FormEndpoints::Field> logs;
  };
  struct Reply {
    int status = 200;
    std::string body;
  };

  explicit ReportEndpoints(std::string appKey = "482057",
                           std::string appSecret = "3b9e07c4a1f25d86e0c7b4a92f61d385");

  void registerHandlers(DevService& service) override;

  // Replies for the next accepted requests of each endpoint, in order.
  void queueBatchReply(Reply reply);
  void queueLogReply(Reply reply);
  // Runs inside the handler for each accepted batch, before the reply goes out.
  void setBatchHook(std::function<void(const Batch&)> hook);

  std::vector<Batch> batches() const;
  std::vector<LogUpload> logUploads() const;
  std::vector<std::string> rejections() const;

 private:
  Reply acceptBatch(const std::vector<FormEndpoints::Field>& fields, const std::string& uuid,
                    std::string* why);

  const std::string appKey_;
  const std::string appSecret_;
  mutable std::mutex mutex_;
  std::deque<Reply> batchReplies_;
  std::deque<Reply> logReplies_;
  std::function<void(const Batch&)> batchHook_;
  std::vector<Batch> batches_;
  std::vector<LogUpload> logUploads_;
  std::vector<std::string> rejections_;
};

}  // namespace lumra
