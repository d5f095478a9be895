/*
 * Builds one report record per network exchange. Each field goes both to LumraReport under the
 * action id and into a local dictionary, and open_ gates every write, so fields set after stop or
 * before any start are dropped. date_ is reset when the headers arrive, so time_request runs from
 * start to the headers and time_response from the headers to the outcome.
 */
#include "core/RequestReport.h"

#include <cstdio>
#include <mutex>

#include "core/AppDelegate.h"
#include "core/LumraReport.h"
#include "core/LumraRequest.h"
#include "core/LumraUtil.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {
namespace {

// Every RequestReport shares the one test sink, so reading and replacing it both go through this
// mutex.
std::mutex& sinkMutex() {
  static std::mutex mutex;
  return mutex;
}
RequestReport::Sink& sink() {
  static RequestReport::Sink sink;  // guarded by sinkMutex()
  return sink;
}

}  // namespace

void RequestReport::start(const std::optional<std::string>& url, const std::string& httpMethod,
                          std::string content) {
  actionID_ = LumraReport::startAction();
  fields_.clear();
  open_ = true;
  // Parsing is only tried when url is present; a url that NSURL cannot parse still gets
  // request_url but no request_schema.
  std::optional<NSURL> parsed = url ? NSURL::URLWithString(*url) : std::nullopt;
  if (url) set(*url, "request_url");
  if (parsed && parsed->scheme()) set(*parsed->scheme(), "request_schema");
  set(httpMethod, "request_method");
  set(std::move(content), "content");
  date_ = Date::now();
}

void RequestReport::set(std::string value, const std::string& key) {
  if (!open_) return;
  LumraReport::setAction(actionID_, value, key);
  fields_.set(key, Value(std::move(value)));
}

void RequestReport::stop() {
  if (!open_) return;
  open_ = false;
  // Moving the dictionary out and then clearing it makes sure fields_ is empty, since a moved-from
  // dictionary's contents are not guaranteed.
  Value::Dictionary fields = std::move(fields_);
  fields_.clear();
  std::string actionID = std::move(actionID_);
  actionID_.clear();
  LumraReport::stopAction(actionID);
  // The sink is copied under the lock and called after the lock is released, so a receiver that
  // calls setSinkForTesting does not deadlock.
  Sink receiver;
  {
    std::lock_guard lock(sinkMutex());
    receiver = sink();
  }
  if (receiver) receiver(actionID, fields);
}

void RequestReport::headersReceived(int statusCode) {
  set(millisecondsSinceDate(), "time_request");
  date_ = Date::now();
  if (statusCode != 200) {
    set(std::to_string(statusCode), "errno");
    set("http", "err_level");
  }
}

void RequestReport::succeeded(const LumraRequest& request) {
  setResponseTime();
  set(std::to_string(request.responseDataLength()), "bytes_down");
  set("api", "err_level");
  set("0", "errno");
  stop();
}

void RequestReport::failed(const LumraRequest& request, const Error& error) {
  setResponseTime();
  // A non-200 status has already set err_level "http" and its errno in headersReceived; those are
  // kept, and only the timing, uid and bytes_down are added.
  if (open_ && !fields_.contains("err_level")) {
    if (error.code >= LumraSDKErrorServer) {
      set("api", "err_level");
      if (error.code == LumraSDKErrorClient) {
        set("JSON解析失败", "error");
        set("101", "errno");
      } else if (error.code == LumraSDKErrorServer) {
        set(error.userInfo["err_code"].stringValue(), "errno");
      }
    } else {
      set("connection", "err_level");
      set(std::to_string(error.code), "errno");
      set(error.localizedDescription(), "error");
    }
  }
  set(std::to_string(request.responseDataLength()), "bytes_down");
  stop();
}

void RequestReport::setSinkForTesting(Sink receiver) {
  std::lock_guard lock(sinkMutex());
  sink() = std::move(receiver);
}

std::string RequestReport::millisecondsSinceDate() const {
  char text[64];
  // For example, 0.25 s elapsed prints as "250.000000".
  std::snprintf(text, sizeof text, "%f",
                (Date::now().secondsSince1970 - date_.secondsSince1970) * 1000.0);
  return text;
}

void RequestReport::setResponseTime() {
  set(millisecondsSinceDate(), "time_response");
  if (std::optional<std::string> uid = AppDelegate::sharedAppDelegate().userID()) {
    set(*uid, "uid");
  }
}

}  // namespace lumra
