#include "devservice/ReportEndpoints.h"

#include <algorithm>
#include <utility>

#include "devservice/DevRequest.h"
#include "devservice/DevResponse.h"
#include "devservice/DevService.h"
#include "foundation/Hash.h"
#include "foundation/LumraEncode.h"
#include "foundation/SBJsonWriter.h"
#include "platform/Foundation/Value.h"

namespace lumra {

namespace {

constexpr std::size_t kMaxReportBody = 64 * 1024 * 1024;
// Lower-case header name. It is read from the request and also written into the ssig string to
// sign.
constexpr const char* kDeviceHeader = "x-lumra-device-uuid";

// The boundary parameter of a multipart Content-Type; empty when there is none.
std::string boundaryOf(const DevRequest& request) {
  // Example: 'multipart/form-data; boundary="xy"; a=b' gives xy. The quotes are stripped after the
  // cut at ';'.
  std::string type = request.header("Content-Type").value_or("");
  if (!type.starts_with("multipart/form-data")) return "";
  std::size_t at = type.find("boundary=");
  if (at == std::string::npos) return "";
  // 9 is the length of "boundary=".
  std::string boundary = type.substr(at + 9);
  boundary = boundary.substr(0, boundary.find(';'));
  if (boundary.size() >= 2 && boundary.front() == '"' && boundary.back() == '"') {
    boundary = boundary.substr(1, boundary.size() - 2);
  }
  return boundary;
}

std::optional<std::vector<FormEndpoints::Field>> formOf(const DevRequest& request,
                                                        std::string* why) {
  // A body that cannot be decoded within the 64 MiB limit fails before any multipart parsing.
  std::optional<Data> body = request.decodedBody(kMaxReportBody);
  if (!body) {
    *why = "unreadable body";
    return std::nullopt;
  }
  return FormEndpoints::parseMultipart(*body, boundaryOf(request), why);
}

void reject(DevResponse& response, const std::string& why) {
  Value::Dictionary reply;
  reply.set("err_code", Value(400));
  reply.set("error", Value(why));
  response.setStatus(400);
  response.setHeader("Content-Type", "application/json");
  response.setBody(SBJsonWriter().stringWithObject(Value(std::move(reply))).value_or("{}"));
}

bool isDecimal(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

}  // namespace

ReportEndpoints::ReportEndpoints(std::string appKey, std::string appSecret)
    : appKey_(std::move(appKey)), appSecret_(std::move(appSecret)) {}

void ReportEndpoints::registerHandlers(DevService& service) {
  service.handle("POST", "/1/report/new_batch",
                 [this](const DevRequest& request, DevResponse& response) {
                   std::string why;
                   std::string uuid = request.header(kDeviceHeader).value_or("");
                   std::optional<std::vector<FormEndpoints::Field>> fields = formOf(request, &why);
                   Reply reply;
                   // Set after formOf, so a missing uuid overrides any form error as the reason.
                   // acceptBatch runs only when both the uuid and the form are good.
                   if (uuid.empty()) why = "no device uuid";
                   if (why.empty() && fields) reply = acceptBatch(*fields, uuid, &why);
                   if (!why.empty()) {
                     // Locks only on this path, because acceptBatch takes the mutex itself and the
                     // mutex is not recursive.
                     std::lock_guard lock(mutex_);
                     rejections_.push_back("new_batch: " + why);
                     reject(response, why);
                     return;
                   }
                   response.setStatus(reply.status);
                   response.setHeader("Content-Type", "application/json");
                   response.setBody(reply.body);
                 });

  service.handle("POST", "/2/report/new", [this](const DevRequest& request, DevResponse& response) {
    std::string why;
    std::string uuid = request.header(kDeviceHeader).value_or("");
    std::string expire = request.queryValue("expire").value_or("");
    std::string ssig = request.queryValue("ssig").value_or("");
    // Example: expire "123" and uuid "u1" sign "POST\n\nexpire-line..." as
    // "POST\n\n123\nx-lumra-device-uuid:u1\n/2/report/new". The path carries no query.
    std::string toSign =
        "POST\n\n" + expire + "\n" + kDeviceHeader + ":" + uuid + "\n" + request.path;
    // HMAC-SHA1 yields 20 bytes, which is 28 Base64 characters, so characters 5 to 14 always
    // exist.
    std::string expected = LumraEncode::base64EncodedString(
                               LumraEncode::HMACSHA1EncodedDataWithKey(toSign, appSecret_))
                               .substr(5, 10);
    std::optional<std::vector<FormEndpoints::Field>> fields;
    // Checks run in order. The body is read only after the ssig matches.
    if (uuid.empty()) {
      why = "no device uuid";
    } else if (request.queryValue("app_key") != appKey_) {
      why = "bad app_key";
    } else if (!isDecimal(expire)) {
      why = "bad expire";
    } else if (ssig != expected) {
      why = "bad ssig";
    } else {
      fields = formOf(request, &why);
    }
    LogUpload upload{uuid, expire, {}};
    if (why.empty() && fields) {
      // The first field must be a text field (no file name) whose value is exactly "true".
      if (fields->empty() || fields->front().name != "gzip" ||
          StringFromData(fields->front().data) != "true" || fields->front().fileName) {
        why = "the first field is not gzip=true";
      }
      for (std::size_t i = 1; why.empty() && i < fields->size(); ++i) {
        const FormEndpoints::Field& part = (*fields)[i];
        if (part.name != "logs[]" || !part.fileName) {
          why = "field " + part.name + " is not a logs[] file";
        } else if (part.data.size() < 2 || part.data[0] != 0x1f || part.data[1] != 0x8b) {
          why = "log " + *part.fileName + " is not gzip";
        } else {
          upload.logs.push_back(part);
        }
      }
      // A form holding only the gzip field is rejected.
      if (why.empty() && upload.logs.empty()) why = "no logs";
    }
    // The lock spans recording and the reply queue, so logUploads_ order matches the order in
    // which queued replies are used.
    std::lock_guard lock(mutex_);
    if (!why.empty()) {
      rejections_.push_back("report/new: " + why);
      reject(response, why);
      return;
    }
    logUploads_.push_back(std::move(upload));
    Reply reply;
    if (!logReplies_.empty()) {
      reply = std::move(logReplies_.front());
      logReplies_.pop_front();
    }
    // No Content-Type is set, and the default Reply has an empty body.
    response.setStatus(reply.status);
    response.setBody(reply.body);
  });
}

ReportEndpoints::Reply ReportEndpoints::acceptBatch(const std::vector<FormEndpoints::Field>& fields,
                                                    const std::string& uuid, std::string* why) {
  // A multipart body carries the text values first, in the order set, then the file parts.
  std::vector<std::string> names;
  for (const FormEndpoints::Field& field : fields) names.push_back(field.name);
  // Five names means the uid form. Any other count is compared against the four-name list and
  // fails unless it matches exactly.
  bool withUid = names.size() == 5;
  std::vector<std::string> expectedNames = {"signature", "time", "appkey", "file"};
  if (withUid) expectedNames.insert(expectedNames.begin() + 1, "uid");
  if (names != expectedNames) {
    *why = "fields out of order or missing";
    return {};
  }
  // Example for the uid form: fields are signature, uid, time, appkey, file, so time is index 2
  // and appkey index 3.
  auto text = [&](std::size_t i) { return StringFromData(fields[i].data); };
  const FormEndpoints::Field& file = fields.back();
  Batch batch;
  batch.deviceUUID = uuid;
  batch.fileName = file.fileName.value_or("");
  batch.file = file.data;
  batch.signature = text(0);
  if (withUid) batch.uid = text(1);
  batch.time = text(withUid ? 2 : 1);
  std::string appKey = text(withUid ? 3 : 2);
  // The signed text uses the appkey the client sent. A wrong key is still caught by the appKey_
  // check that follows.
  std::optional<std::string> expected =
      Hash::hmacWithAlgo(kCCHmacAlgSHA256, "appkey=" + appKey + "&time=" + batch.time, appSecret_);
  // Conditions are tested in this order, and the first one that fails names the reason.
  if (!file.fileName) {
    *why = "file is not a file part";
  } else if (appKey != appKey_) {
    *why = "bad appkey";
  } else if (!isDecimal(batch.time)) {
    *why = "bad time";
  } else if (!expected || batch.signature != *expected) {
    *why = "bad signature";
  } else if (withUid && batch.uid->empty()) {
    *why = "empty uid";
  }
  if (!why->empty()) return {};

  // The hook is copied under the lock and called without it. It may call batches() or queue
  // replies without deadlocking, and it does not yet see this batch in batches_.
  std::function<void(const Batch&)> hook;
  {
    std::lock_guard lock(mutex_);
    hook = batchHook_;
  }
  if (hook) hook(batch);
  std::lock_guard lock(mutex_);
  batches_.push_back(std::move(batch));
  // Default reply, used when no reply is queued.
  Reply reply{200, R"({"err_code":0})"};
  if (!batchReplies_.empty()) {
    reply = std::move(batchReplies_.front());
    batchReplies_.pop_front();
  }
  return reply;
}

void ReportEndpoints::queueBatchReply(Reply reply) {
  std::lock_guard lock(mutex_);
  batchReplies_.push_back(std::move(reply));
}

void ReportEndpoints::queueLogReply(Reply reply) {
  std::lock_guard lock(mutex_);
  logReplies_.push_back(std::move(reply));
}

void ReportEndpoints::setBatchHook(std::function<void(const Batch&)> hook) {
  std::lock_guard lock(mutex_);
  batchHook_ = std::move(hook);
}

std::vector<ReportEndpoints::Batch> ReportEndpoints::batches() const {
  std::lock_guard lock(mutex_);
  return batches_;
}

std::vector<ReportEndpoints::LogUpload> ReportEndpoints::logUploads() const {
  std::lock_guard lock(mutex_);
  return logUploads_;
}

std::vector<std::string> ReportEndpoints::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

}  // namespace lumra
