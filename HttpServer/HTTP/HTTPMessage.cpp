/*
 * Builds HTTPMessage values from the platform's message constructors: an empty request to be
 * parsed, a request from method, URL and version, or a response from code, description and
 * version.
 */
#include "HttpServer/HTTP/HTTPMessage.h"

namespace lumra {

HTTPMessage HTTPMessage::initEmptyRequest() { return HTTPMessage(CFHTTPMessageCreateEmpty(true)); }

std::optional<HTTPMessage> HTTPMessage::initRequestWithMethodURLVersion(std::string_view method,
                                                                        const NSURL& url,
                                                                        std::string_view version) {
  auto message = CFHTTPMessageCreateRequest(method, url, version);
  // A request that cannot be made yields no message, so the caller decides what to do.
  if (!message) return std::nullopt;
  return HTTPMessage(std::move(message));
}

HTTPMessage HTTPMessage::initResponseWithStatusCodeDescriptionVersion(int code,
                                                                      std::string_view description,
                                                                      std::string_view version) {
  auto message = CFHTTPMessageCreateResponse(code, description, version);
  // A response that cannot be made is replaced by a 500 under HTTP/1.1, with an empty description,
  // so the caller still has a reply to send.
  if (!message) message = CFHTTPMessageCreateResponse(500, "", kCFHTTPVersion1_1);
  return HTTPMessage(std::move(message));
}

}  // namespace lumra
