#pragma once

#include <functional>
#include <optional>
#include <string>

#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class LumraRequest;

// The per-request report record of one disk API exchange, filled the same way by the engine's
// calls and by the sign-in exchanges: the request fields when it starts, the time to the
// headers (and the HTTP status when it is not 200), then the outcome, after which the record is
// stopped. Once stopped, further fields are ignored until the next start.
//
// Main thread only, like its owners.
class RequestReport {
 public:
  RequestReport() = default;
  RequestReport(const RequestReport&) = delete;
  RequestReport& operator=(const RequestReport&) = delete;

  // Opens a new record (an open one is dropped from this object, not stopped) with
  // "request_url" (when url is present), "request_schema" (its scheme), "request_method" and
  // "content"; the timings count from now.
  void start(const std::optional<std::string>& url, const std::string& httpMethod,
             std::string content);
  // Stores value under key in the open record; nothing when none is open.
  void set(std::string value, const std::string& key);
  // Stops the open record; nothing when none is open.
  void stop();

  // "time_request" in milliseconds since the start; for a status other than 200 also "errno"
  // (the status) and "err_level" "http". The response timing counts from now.
  void headersReceived(int statusCode);
  // "time_response", "uid", "bytes_down", "err_level" "api", "errno" "0"; then stops.
  void succeeded(const LumraRequest& request);
  // "time_response" and "uid"; the error's level, number and text unless the headers already
  // gave a level (an API error: "api" with the answer's "err_code", or "101" and the parse
  // text; a transport error: "connection" with its code and description); "bytes_down"; then
  // stops.
  void failed(const LumraRequest& request, const Error& error);

  bool isOpen() const { return open_; }
  // The id of the open record; empty when none is open.
  const std::string& actionID() const { return actionID_; }

  // Test hook: receives every record as it is stopped (its id and its fields).
  using Sink = std::function<void(const std::string& actionID, const Value::Dictionary&)>;
  static void setSinkForTesting(Sink sink);

 private:
  // Milliseconds since date_ as "%f".
  std::string millisecondsSinceDate() const;
  // "time_response", and "uid" when someone is signed in.
  void setResponseTime();

  std::string actionID_;
  Value::Dictionary fields_;  // of the open record
  bool open_ = false;
  Date date_;
};

}  // namespace lumra
