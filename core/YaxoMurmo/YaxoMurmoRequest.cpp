/*
 * Builds and runs one HTTP exchange and routes its JSON reply. The factory functions make shared
 * requests. connect() serializes the URL, builds the request, adds postBody for a POST, and hands
 * itself to a connection as its delegate. The connection callbacks collect responseData; on
 * completion handleResponseData parses it and reports a result or an error, and finish() drops the
 * connection and tells the tracking client. A URL that does not parse fails through the same
 * failWithError path, but on a later loop pass.
 */
#include "core/YaxoMurmo/YaxoMurmoRequest.h"

#include <utility>

#include "core/YaxoMurmo/JSONDecoder.h"
#include "core/YaxoMurmo/YaxoMurmo.h"
#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {

namespace {

// Reserved characters escaped in query values besides those never legal in a URL.
constexpr std::string_view kQueryValueCharactersToEscape = "!*'();:@&=+$,/?%#[]";

// The server codes that mean the access token is no good (any more).
bool IsInvalidTokenCode(std::int64_t code) {
  return (code >= 21314 && code <= 21317) || code == 21327 || code == 21332;
}

// Appends the raw bytes of text, with no terminator.
void Append(Data& data, std::string_view text) {
  data.insert(data.end(), text.begin(), text.end());
}

}  // namespace

std::string YaxoMurmoOAuthURL(std::string_view path) {
  // Joined as is, so path must start with "/".
  return Settings::value(kYaxoMurmoOAuthURL) + std::string(path);
}

std::shared_ptr<YaxoMurmoRequest> YaxoMurmoRequest::requestWithURL(
    std::string url, std::string httpMethod, Value::Dictionary params,
    YaxoMurmoRequestDelegate* delegate) {
  return std::make_shared<YaxoMurmoRequest>(std::move(url), std::move(httpMethod),
                                            std::move(params), delegate);
}

std::shared_ptr<YaxoMurmoRequest> YaxoMurmoRequest::requestWithAccessToken(
    const std::string& accessToken, std::string url, std::string httpMethod,
    Value::Dictionary params, YaxoMurmoRequestDelegate* delegate) {
  // The token is an ordinary parameter, so it goes into the query and, for a POST, into the body
  // as well.
  params.set("access_token", accessToken);
  return requestWithURL(std::move(url), std::move(httpMethod), std::move(params), delegate);
}

std::string YaxoMurmoRequest::serializeURL(const std::string& baseURL,
                                           const Value::Dictionary& params,
                                           const std::string& /*httpMethod*/) {
  bool hasQuery = false;
  // A URL that NSURL cannot parse falls back to looking for '?' before any '#'. "x#a?b" counts as
  // having no query and gets "?".
  if (auto parsed = NSURL::URLWithString(baseURL)) {
    hasQuery = parsed->query().has_value();
  } else {
    hasQuery = baseURL.substr(0, baseURL.find('#')).find('?') != std::string::npos;
  }
  std::string pairs;
  for (const auto& [key, value] : params) {
    // Data values are left to postBody.
    if (value.isData()) continue;
    std::string escaped =
        CFURLCreateStringByAddingPercentEscapes(
            value.stringValue(), "", kQueryValueCharactersToEscape, kCFStringEncodingUTF8)
            .value_or("");
    if (!pairs.empty()) pairs += '&';
    pairs += key + "=" + escaped;
  }
  return baseURL + (hasQuery ? "&" : "?") + pairs;
}

std::optional<std::string> YaxoMurmoRequest::getParamValueFromUrl(const std::string& url,
                                                                  std::string paramName) {
  // The '=' stops "code" from matching a parameter such as "codes". A name that already ends in
  // '=' is used as given.
  if (paramName.empty() || paramName.back() != '=') paramName += '=';
  std::size_t start = url.find(paramName);
  if (start == std::string::npos) return std::nullopt;
  if (start > 0) {
    char before = url[start - 1];
    // Rejects a hit inside a longer name, for example "code=" inside "error_code=", whose
    // preceding character is '_'.
    if (before != '#' && before != '&' && before != '?') return std::nullopt;
  }
  std::size_t valueStart = start + paramName.size();
  std::size_t end = url.find('&', valueStart);
  // "R#x=1&code=ab%20c&y=2" gives the raw value "ab%20c", which decodes to "ab c".
  std::string value =
      url.substr(valueStart, end == std::string::npos ? std::string::npos : end - valueStart);
  return StringByReplacingPercentEscapesUsingEncoding(value, NSUTF8StringEncoding);
}

YaxoMurmoRequest::YaxoMurmoRequest(std::string url, std::string httpMethod,
                                   Value::Dictionary params, YaxoMurmoRequestDelegate* delegate)
    : url(std::move(url)),
      httpMethod(std::move(httpMethod)),
      params(std::move(params)),
      delegate(delegate) {}

YaxoMurmoRequest::~YaxoMurmoRequest() {
  yaxomurmo = nullptr;
  // An exchange still running when the last owner goes is cancelled.
  if (connection) connection->cancel();
}

// Text parts come first, in order, each followed by a boundary line. The binary parts follow, each
// with filename "file". For {a:"1", f:data} the body is boundary, part a, boundary, part f,
// closing boundary. Without binary parts it ends on an open boundary line.
Data YaxoMurmoRequest::postBody(bool* hasBinaryParts) const {
  const std::string boundaryLine = std::string("--") + kRequestStringBoundary + "\r\n";
  Data body;
  Append(body, boundaryLine);
  std::vector<const Value::Dictionary::Entry*> binaryParts;
  for (const auto& entry : params) {
    if (entry.value.isData()) {
      binaryParts.push_back(&entry);
      continue;
    }
    Append(body, "Content-Disposition: form-data; name=\"" + entry.key + "\"\r\n\r\n" +
                     entry.value.stringValue() + "\r\n");
    Append(body, boundaryLine);
  }
  for (std::size_t i = 0; i < binaryParts.size(); ++i) {
    // The first binary part follows the boundary line already written, so only the later ones need
    // a separator.
    if (i > 0) Append(body, std::string("\r\n--") + kRequestStringBoundary + "\r\n");
    Append(body, "Content-Disposition: form-data; name=\"" + binaryParts[i]->key +
                     "\"; filename=\"file\"\r\n");
    Append(body, "Content-Type: content/unknown\r\nContent-Transfer-Encoding: binary\r\n\r\n");
    const Data& bytes = *binaryParts[i]->value.data();
    body.insert(body.end(), bytes.begin(), bytes.end());
  }
  if (!binaryParts.empty()) Append(body, std::string("\r\n--") + kRequestStringBoundary + "--\r\n");
  if (hasBinaryParts) *hasBinaryParts = !binaryParts.empty();
  return body;
}

void YaxoMurmoRequest::connect() {
  std::string urlString = serializeURL(url, params, httpMethod);
  std::optional<NSURL> requestURL = NSURL::URLWithString(urlString);
  if (!requestURL) {
    // Reported on a later loop pass, as a connection reports its failures.
    std::weak_ptr<YaxoMurmoRequest> weak = weak_from_this();
    NSRunLoop::currentRunLoop()->performInModes({NSDefaultRunLoopMode}, [weak] {
      if (auto self = weak.lock()) {
        self->failWithError(Error::withDescription(NSURLErrorDomain, NSURLErrorBadURL, "bad URL"));
      }
    });
    return;
  }
  // Bypasses the local cache and times out after 180 seconds.
  NSURLRequest request(*requestURL, NSURLRequestReloadIgnoringLocalCacheData,
                       kRequestTimeOutInterval);
  request.HTTPMethod = httpMethod;
  if (httpMethod == "POST") {
    bool hasBinaryParts = false;
    request.HTTPBody = postBody(&hasBinaryParts);
    // A text-only POST gets no explicit Content-Type.
    if (hasBinaryParts) {
      request.setValueForHTTPHeaderField(
          std::string("multipart/form-data; boundary=") + kRequestStringBoundary, "Content-Type");
    }
  }
  connection = NSURLConnection::initWithRequest(request, this, true);
}

// Unlike finish(), this neither tells the tracking client nor calls the delegate.
void YaxoMurmoRequest::disconnect() {
  responseData.clear();
  if (connection) {
    connection->cancel();
    connection.reset();
  }
}

void YaxoMurmoRequest::connectionDidReceiveResponse(NSURLConnection&,
                                                    const NSHTTPURLResponse& response) {
  // Clears the buffer on every response, so bytes from an earlier response are never prepended to
  // the final body.
  responseData.clear();
  if (delegate) delegate->requestDidReceiveResponse(this, response);
}

void YaxoMurmoRequest::connectionDidReceiveData(NSURLConnection&, const Data& data) {
  responseData.insert(responseData.end(), data.begin(), data.end());
}

void YaxoMurmoRequest::connectionDidFinishLoading(NSURLConnection&) {
  // The delegate may release the last owner during the callbacks below.
  auto keepAlive = shared_from_this();
  Data data = std::move(responseData);
  // A moved-from vector's contents are unspecified, so it is cleared before reuse.
  responseData.clear();
  handleResponseData(data);
  finish();
}

void YaxoMurmoRequest::connectionDidFailWithError(NSURLConnection&, const Error& error) {
  auto keepAlive = shared_from_this();
  failWithError(error);
}

void YaxoMurmoRequest::failWithError(const Error& error) {
  if (delegate) delegate->requestDidFailWithError(this, error);
  finish();
}

void YaxoMurmoRequest::handleResponseData(const Data& data) {
  // The raw bytes go out before parsing, even when parsing then fails.
  if (delegate) delegate->requestDidReceiveRawData(this, data);

  Error parseError;
  std::optional<Value> result = JSONDecoder::decoder().objectWithData(data, &parseError);
  if (!result) {
    Error error(
        kYaxoMurmoSDKErrorDomain, kYaxoMurmoErrorCodeParseError,
        {{NSLocalizedDescriptionKey, "Data parse error"}, {"error", Value(parseError.userInfo)}});
    // The parser's own error stays reachable as the underlying error and inside userInfo under
    // "error".
    error.underlying = std::make_shared<const Error>(parseError);
    if (delegate) delegate->requestDidFailWithError(this, error);
    return;
  }

  // Only an object can carry an error code; any other document is a plain result.
  std::int64_t code = (*result)["error_code"].int64Value();
  if (code == 0) {
    if (delegate) delegate->requestDidFinishLoadingWithResult(this, *result);
    return;
  }
  Error error(kYaxoMurmoSDKErrorDomain, static_cast<long>(code),
              {{"error", *result}, {NSLocalizedDescriptionKey, (*result)["error"].stringValue()}});
  // A tracked request hands token errors only to its client; its delegate hears nothing of them.
  if (IsInvalidTokenCode(code) && yaxomurmo) {
    yaxomurmo->requestDidFailWithInvalidToken(error);
  } else if (delegate) {
    delegate->requestDidFailWithError(this, error);
  }
}

void YaxoMurmoRequest::finish() {
  responseData.clear();
  if (connection) {
    connection->cancel();
    connection.reset();
  }
  // Reached once per ending, after either a finished load or a failure, and the client is told
  // last.
  if (yaxomurmo) yaxomurmo->requestDidFinish(*this);
}

}  // namespace lumra
