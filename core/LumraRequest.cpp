/*
 * Builds one disk API exchange on the HTTP client and turns its reply into a parsed result or an
 * error for the delegate. The factories fill the public fields. connect serializes them into a
 * form request, registers this object as its delegate through a weak pointer and starts it. The
 * client's callbacks fill responseData_; each one is ignored unless it comes from the request now
 * held in request_. requestFinished hands the body to handleResponseData, which parses it and
 * reports a result or an error, while requestFailed reports the transport error. disconnect, or a
 * later connect, cancels the held request, so its late callbacks reach nothing.
 */
#include "core/LumraRequest.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <utility>

#include "core/CLog.h"
#include "core/LumraUtil.h"
#include "core/Static.h"
#include "foundation/ASIDataCodingSupport.h"
#include "foundation/ASIFormDataRequest.h"
#include "foundation/LumraEncode.h"
#include "foundation/SBJsonParser.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {
namespace {

// The most room a reply's announced length reserves up front: the length is the sender's word.
constexpr std::uint64_t kMaxReservedReply = 16 << 20;

}  // namespace

// make_shared puts the request under shared ownership from the start, which weak_from_this in
// connect and shared_from_this in the callbacks need.
std::shared_ptr<LumraRequest> LumraRequest::requestWithURL(std::optional<std::string> url,
                                                           std::string httpMethod, Params params,
                                                           HeaderFields httpHeaderFields,
                                                           LumraRequestDelegate* delegate) {
  auto request = std::make_shared<LumraRequest>(PrivateTag{});
  request->url = std::move(url);
  request->httpMethod = std::move(httpMethod);
  request->params = std::move(params);
  request->httpHeaderFields = std::move(httpHeaderFields);
  request->delegate = delegate;
  return request;
}

std::shared_ptr<LumraRequest> LumraRequest::requestWithAccessToken(
    const std::string& accessToken, std::optional<std::string> url, std::string httpMethod,
    Params params, HeaderFields httpHeaderFields, LumraRequestDelegate* delegate) {
  // operator[] overwrites a "token" already in params, so the access token passed here is always
  // the one sent.
  params["token"] = accessToken;
  return requestWithURL(std::move(url), std::move(httpMethod), std::move(params),
                        std::move(httpHeaderFields), delegate);
}

std::string LumraRequest::serializeURL(const std::string& url, const Params& params,
                                       const std::string& httpMethod) {
  // Only GET carries the parameters in the URL; connect sends them as form values for POST, and
  // any other method sends them nowhere.
  if (httpMethod != "GET") return url;
  std::optional<NSURL> parsed = NSURL::URLWithString(url);
  bool hasQuery = parsed ? parsed->query().has_value() : url.find('?') != std::string::npos;
  return url + (hasQuery ? "&" : "?") + stringFromDictionary(params);
}

std::string LumraRequest::stringFromDictionary(const Params& params) {
  std::string text;
  // std::map iterates in key order, so {{"b","2"},{"a","1"}} always gives "a=1&b=2".
  for (const auto& [key, value] : params) {
    if (!text.empty()) text += '&';
    text += key;
    text += '=';
    text += LumraEncode::URLEncodedString(value);
  }
  return text;
}

bool LumraRequest::isReplyTooLarge(const Error& error) {
  // The reply bound shows up as the client's compression error, and the ASIBodyLimitKey entry
  // tells it apart from other errors with that code.
  return error.domain == ASIHTTPRequestErrorDomain && error.code == ASICompressionError &&
         error.userInfo.find(ASIBodyLimitKey) != nullptr;
}

void LumraRequest::appendUTF8Body(Data& body, const std::string& dataString) {
  // The bytes are copied as they are, with no conversion and no terminator added.
  body.insert(body.end(), dataString.begin(), dataString.end());
}

void LumraRequest::applyDiskAPIOptions(ASIHTTPRequest& request) {
  request.useCookiePersistence = false;
  request.useSessionPersistence = false;
  request.shouldRedirect = false;
  request.allowCompressedResponse = true;
  request.shouldWaitToInflateCompressedResponses = false;
  request.shouldAttemptPersistentConnection = true;
  request.numberOfTimesToRetryOnTimeout = 3;
  request.addRequestHeader(kLumraDeviceUUIDHeader, Static::generateUuid());
}

LumraRequest::~LumraRequest() {
  delegate = nullptr;
  if (request_) request_->clearDelegatesAndCancel();
}

void LumraRequest::connect() {
  // The earlier request is cancelled before the counters are cleared, so none of its late data is
  // counted in the new exchange.
  if (request_) request_->clearDelegatesAndCancel();
  responseData_.reset();
  responseDataLength_ = 0;
  responseStatusCode_ = 0;

  std::optional<NSURL> target =
      url ? NSURL::URLWithString(serializeURL(*url, params, httpMethod)) : std::nullopt;
  std::shared_ptr<ASIFormDataRequest> request =
      ASIFormDataRequest::requestWithURL(std::move(target));
  // The client gets only a weak pointer, so it does not keep this request alive.
  request->setDelegate(weak_from_this());
  request->setRequestMethod(httpMethod);
  applyDiskAPIOptions(*request);
  // The answer is gathered in memory here, then parsed: no more of it than an answer can be.
  if (const long long limit = Settings::intValue(kMaxApiReplyBytes); limit > 0) {
    request->maxResponseBodyBytes = static_cast<std::uint64_t>(limit);
  }
  if (httpMethod == "POST") {
    for (const auto& [key, value] : params) request->setPostValue(Value(value), key);
  }
  // Header fields are applied after the fixed options and the method.
  for (const auto& [name, value] : httpHeaderFields) request->requestHeaders.set(name, value);
  request_ = std::move(request);
  // request_ is stored before the start, so callbacks that arrive at once already pass the
  // identity check.
  request_->startAsynchronous();
}

void LumraRequest::disconnect() {
  responseData_.reset();
  if (request_) {
    request_->clearDelegatesAndCancel();
    request_.reset();
  }
  // A later connect sends no parameters unless the caller fills them again.
  params.clear();
}

bool LumraRequest::respondsToSelector(ASISelector selector) const {
  switch (selector) {
    case ASISelector::requestStarted:
    case ASISelector::requestDidReceiveResponseHeaders:
    case ASISelector::requestDidReceiveData:
    case ASISelector::requestFinished:
    case ASISelector::requestFailed:
      return true;
    default:
      return false;
  }
}

void LumraRequest::requestDidReceiveResponseHeaders(ASIHTTPRequest& request,
                                                    const HTTPHeaders& responseHeaders) {
  // Callbacks from a request that was cancelled or replaced are dropped by comparing it with
  // request_.
  if (&request != request_.get()) return;
  if (std::optional<std::string> ip = responseHeaders.value(kLumraClientIPHeader)) {
    CLog::setSharedClientIp(std::move(ip));
  }
  responseData_ = Data();
  // A listing's reply runs to megabytes: room for all of it at once rather than growing it
  // (and copying it again) piece by piece; one byte more for the parser's terminating NUL.
  responseData_->reserve(std::min(request.contentLength(), kMaxReservedReply) + 1);
  responseDataLength_ = 0;
  responseStatusCode_ = request.responseStatusCode();
  // self keeps this object alive while the delegate runs, even if the owner drops its pointer
  // inside the callback.
  auto self = shared_from_this();
  if (delegate) delegate->requestDidReceiveResponseHeaders(*this, responseHeaders);
}

void LumraRequest::requestDidReceiveData(ASIHTTPRequest& request, const Data& data) {
  if (&request != request_.get()) return;
  // Data that arrives before any headers still gets a buffer.
  if (!responseData_) responseData_ = Data();
  // Room grows no further than the bound and the parser's terminating NUL: a buffer that
  // doubled past it would hold up to twice the largest answer.
  const std::uint64_t bound =
      request.maxResponseBodyBytes.value_or(std::numeric_limits<std::uint64_t>::max() - 1);
  ASIDataCoding::AppendWithin(*responseData_, data, bound + 1);
  responseDataLength_ += data.size();
}

void LumraRequest::requestFinished(ASIHTTPRequest& request) {
  if (&request != request_.get()) return;
  auto self = shared_from_this();
  Data body = std::move(responseData_).value_or(Data());
  // The buffer and request_ are cleared before the body is handed on, so a delegate that calls
  // connect from within starts from a clean state.
  responseData_.reset();
  request_.reset();
  handleResponseData(std::move(body));
}

void LumraRequest::requestFailed(ASIHTTPRequest& request) {
  if (&request != request_.get()) return;
  auto self = shared_from_this();
  std::shared_ptr<const Error> error = request.error();
  responseData_.reset();
  request_.reset();
  // A failure that carries no error object is reported as a connection failure.
  failedWithError(error ? *error : Error(ASIHTTPRequestErrorDomain, ASIConnectionFailureErrorType));
}

void LumraRequest::handleResponseData(Data data) {
  if (delegate) delegate->requestDidReceiveRawData(*this, data);
  std::optional<Error> error;
  auto body = std::make_shared<Data>(std::move(data));
  // An object with a non-zero "err_code" gives both a value and an error; the delegate is then
  // told only of the error.
  std::optional<Value> result = parseJSONData(*body, error);
  if (error) {
    failedWithError(*error);
  } else if (delegate) {
    // These pointers are set only while the callback runs and are cleared straight after it.
    sharedResult_ = std::make_shared<const Value>(std::move(*result));
    sharedBody_ = std::move(body);
    delegate->requestDidFinishLoadingWithResult(*this, *sharedResult_);
    sharedResult_.reset();
    sharedBody_.reset();
  }
}

std::optional<Value> LumraRequest::parseJSONData(Data& data, std::optional<Error>& error) {
  SBJsonParser parser;
  // Terminated in place: a listing's reply runs to megabytes, and a copy as text cost a pass.
  const std::size_t length = data.size();
  // The NUL is pushed so the parser reads terminated text, and the length passed leaves it out.
  // The reserve of one extra byte when the headers came in usually spares a reallocation here.
  data.push_back(0);
  std::optional<Value> value =
      parser.objectWithTerminatedText(reinterpret_cast<const char*>(data.data()), length);
  // Popping the NUL restores the body, so the caller's data comes back unchanged.
  data.pop_back();
  if (!value) {
    error = errorWithCode(LumraSDKErrorClient, {{LumraSDKErrorCodeKey, LumraClientErrorParse}});
    return std::nullopt;
  }
  if (const Value::Dictionary* answer = value->dictionary()) {
    const Value* code = answer->find("err_code");
    // A missing "err_code", or a value of 0, counts as success; an array result skips this check.
    if (code && code->int64Value() != 0) error = errorWithCode(LumraSDKErrorServer, *answer);
  }
  return value;
}

Error LumraRequest::errorWithCode(long code, Value::Dictionary userInfo) {
  return Error(LumraSDKErrorDomain, code, std::move(userInfo));
}

void LumraRequest::failedWithError(const Error& error) {
  // Without a delegate the error is dropped.
  if (delegate) delegate->requestDidFailWithError(*this, error);
}

}  // namespace lumra
