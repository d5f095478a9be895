#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <string>

#include "core/LumraRequestDelegate.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/ASIHTTPRequestDelegate.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// The most bytes a disk API answer may come to, inflated. Its largest is a folder listing, and
// the service sets no limit on the entries of a folder: an entry comes to about 270 bytes of
// JSON (up to some 700 with a long name), so 128 MiB lists about 490,000 typical entries, and
// over 180,000 of the longest. Zero or less leaves the HTTP client's own bound.
inline constexpr SettingKey kMaxApiReplyBytes{"disk.max_reply_bytes", "134217728", false};

// What a screen tells the user of an answer past kMaxApiReplyBytes: the folder holds more than
// can be listed.
inline constexpr const char* kApiReplyTooLargeText = "目录中文件过多，无法加载";

// One HTTP exchange with the disk API. The parameters travel in the query for GET and in an
// url-encoded form body for POST (other methods send none); every request carries the
// per-install device UUID in the "x-lumra-device-uuid" header. The reply body, whatever its
// HTTP status, is parsed as JSON: an object whose "err_code" has a non-zero integer value
// becomes error 100 (user info: the whole answer), a body that is not JSON error 101
// ("LumraSDKErrorCodeKey": "200"). Transport errors pass through unchanged. The address the
// service reports for this client ("x-lumra-cip") goes to the log records (CLog).
//
// The exchange runs on the HTTP client with a fixed set of options: no cookies, no session
// credentials, certificates validated, redirects not followed (a 3xx body is parsed like any
// other), gzip replies accepted, a persistent connection and three retries on time-out. An
// answer past kMaxApiReplyBytes fails with the HTTP client's code 11 (isReplyTooLarge).
//
// Main thread only. Lives in a shared_ptr; the owner clears delegate before it goes away.
class LumraRequest : public ASIHTTPRequestDelegate,
                     public std::enable_shared_from_this<LumraRequest> {
 public:
  // Parameters and header fields. Keys are kept sorted, so equal parameter sets always give the
  // same text (stored answers are found again through it, also after a restart).
  using Params = std::map<std::string, std::string>;
  using HeaderFields = std::map<std::string, std::string>;

  // A request with these fields; nothing is sent yet. An absent or malformed url makes a request
  // that fails when connected (the HTTP client's code 5).
  static std::shared_ptr<LumraRequest> requestWithURL(std::optional<std::string> url,
                                                      std::string httpMethod, Params params,
                                                      HeaderFields httpHeaderFields,
                                                      LumraRequestDelegate* delegate);
  // The same with "token" = accessToken added to (or replacing it in) the parameters.
  static std::shared_ptr<LumraRequest> requestWithAccessToken(const std::string& accessToken,
                                                              std::optional<std::string> url,
                                                              std::string httpMethod, Params params,
                                                              HeaderFields httpHeaderFields,
                                                              LumraRequestDelegate* delegate);

  // The URL text to send: for "GET" the url, then "&" when it already has a query and "?" when
  // not, then the parameter text (an empty set leaves the separator); otherwise url unchanged.
  static std::string serializeURL(const std::string& url, const Params& params,
                                  const std::string& httpMethod);
  // "key=value" pairs joined by "&" in key order; values URL-encoded (only A-Z a-z 0-9 - _ . ~
  // kept), keys as they are (they are the caller's constants).
  static std::string stringFromDictionary(const Params& params);
  // True for the failure of an answer past its bound (kMaxApiReplyBytes), which is neither the
  // network's nor the service's.
  static bool isReplyTooLarge(const Error& error);
  // Appends the string's UTF-8 bytes to body.
  static void appendUTF8Body(Data& body, const std::string& dataString);
  // Gives a request of the HTTP client the fixed options above and a device UUID header, for the
  // calls of the disk API that do not go through this class. After setRequestMethod, which
  // turns the persistent connection off for a POST.
  static void applyDiskAPIOptions(ASIHTTPRequest& request);

  ~LumraRequest() override;
  LumraRequest(const LumraRequest&) = delete;
  LumraRequest& operator=(const LumraRequest&) = delete;

  // Starts the exchange (a request held from an earlier connect is dropped silently first).
  void connect();
  // Stops the exchange; nothing more reaches the delegate.
  void disconnect();

  // Body bytes received by the current exchange; kept after the body was handed on, so the
  // owner can still read the size of the answer it was given.
  std::size_t responseDataLength() const { return responseDataLength_; }
  // The HTTP status of the reply once its headers are in; 0 before.
  int responseStatusCode() const { return responseStatusCode_; }
  // While requestDidFinishLoadingWithResult runs: the result it was given, shareable so that a
  // store of it needs no copy. Null at any other time.
  const std::shared_ptr<const Value>& sharedResult() const { return sharedResult_; }
  // Meanwhile too: the body that result was parsed from, for a store that tells an unchanged
  // answer by its text.
  const std::shared_ptr<const Data>& sharedBody() const { return sharedBody_; }

  std::optional<std::string> url;
  std::string httpMethod;
  Params params;
  HeaderFields httpHeaderFields;
  LumraRequestDelegate* delegate = nullptr;

  // ASIHTTPRequestDelegate.
  bool respondsToSelector(ASISelector selector) const override;
  void requestStarted(ASIHTTPRequest& request) override {}
  void requestDidReceiveResponseHeaders(ASIHTTPRequest& request,
                                        const HTTPHeaders& responseHeaders) override;
  void requestDidReceiveData(ASIHTTPRequest& request, const Data& data) override;
  void requestFinished(ASIHTTPRequest& request) override;
  void requestFailed(ASIHTTPRequest& request) override;

 private:
  // Keeps construction to the factories, which put every request in a shared_ptr.
  struct PrivateTag {};

 public:
  explicit LumraRequest(PrivateTag) {}

 private:
  void handleResponseData(Data data);
  // The parsed body, or nullopt with error set; an object with a non-zero "err_code" gives both.
  // The body is left as it was given.
  static std::optional<Value> parseJSONData(Data& data, std::optional<Error>& error);
  static Error errorWithCode(long code, Value::Dictionary userInfo);
  void failedWithError(const Error& error);

  std::shared_ptr<ASIFormDataRequest> request_;
  std::optional<Data> responseData_;
  std::size_t responseDataLength_ = 0;
  int responseStatusCode_ = 0;
  std::shared_ptr<const Value> sharedResult_;
  std::shared_ptr<const Data> sharedBody_;
};

}  // namespace lumra
