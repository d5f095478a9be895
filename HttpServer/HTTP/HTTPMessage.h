#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/CFNetwork/CFHTTPMessage.h"

namespace lumra {

// One HTTP request or response over the platform's message parser and serialiser.
class HTTPMessage {
 public:
  // An empty request to be filled by appendData.
  static HTTPMessage initEmptyRequest();
  static std::optional<HTTPMessage> initRequestWithMethodURLVersion(std::string_view method,
                                                                    const NSURL& url,
                                                                    std::string_view version);
  // An empty description means the standard reason phrase.
  static HTTPMessage initResponseWithStatusCodeDescriptionVersion(int code,
                                                                  std::string_view description,
                                                                  std::string_view version);

  // False when the bytes cannot be parsed.
  bool appendData(std::string_view bytes) { return message_->appendBytes(bytes); }
  bool isHeaderComplete() const { return message_->isHeaderComplete(); }
  std::string version() const { return message_->httpVersion(); }
  std::string method() const { return message_->requestMethod(); }
  // The request target as read ("/path?query").
  std::string url() const { return message_->requestURL(); }
  int statusCode() const { return message_->responseStatusCode(); }
  HTTPHeaders allHeaderFields() const { return message_->copyAllHeaderFields(); }
  std::optional<std::string> headerField(std::string_view name) const {
    return message_->copyHeaderFieldValue(name);
  }
  void setHeaderFieldValue(std::string_view name, std::string_view value) {
    message_->setHeaderFieldValue(name, value);
  }
  Data messageData() const { return message_->serializedMessage(); }
  const Data& body() const { return message_->body(); }
  void setBody(Data body) { message_->setBody(std::move(body)); }

 private:
  explicit HTTPMessage(CFHTTPMessageRef message) : message_(std::move(message)) {}
  CFHTTPMessageRef message_;
};

}  // namespace lumra
