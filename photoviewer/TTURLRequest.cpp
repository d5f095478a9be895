/*
 * Builds picture requests and derives their cache keys. Sending and cancelling go to the
 * process-wide TTURLRequestQueue with the request's own shared pointer, so a request must already
 * be owned by a std::shared_ptr (as requestWithURL makes it) before send, cancel or
 * sendSynchronously.
 */
#include "photoviewer/TTURLRequest.h"

#include <cstdio>

#include "photoviewer/NSStringAdditions.h"
#include "photoviewer/TTURLRequestQueue.h"

namespace lumra {

std::shared_ptr<TTURLRequest> TTURLRequest::requestWithURL(std::string url,
                                                           TTURLRequestDelegate* delegate) {
  return std::make_shared<TTURLRequest>(std::move(url), delegate);
}

TTURLRequest::TTURLRequest(std::string url, TTURLRequestDelegate* delegate)
    : urlPath(std::move(url)) {
  if (delegate) delegates.push_back(delegate);
}

const std::string& TTURLRequest::cacheKey() {
  // The key is generated once, on first use. An empty key counts as unset, so setCacheKey("")
  // makes the next call generate again.
  if (cacheKey_.empty()) cacheKey_ = generateCacheKey();
  return cacheKey_;
}

std::string TTURLRequest::generateCacheKey() const {
  if (httpMethod == "POST" || httpMethod == "PUT") {
    std::string text = urlPath;
    // Parameters are appended in the dictionary's iteration order. A value that is not a string
    // adds only its "key=", so requests differing only in such values share a key.
    for (const auto& [key, value] : parameters) {
      text += key + "=";
      if (const std::string* s = value.string()) text += *s;
    }
    return Additions::md5Hash(text);
  }
  return Additions::md5Hash(urlPath);
}

bool TTURLRequest::send() { return TTURLRequestQueue::mainQueue().sendRequest(shared_from_this()); }

void TTURLRequest::cancel() { TTURLRequestQueue::mainQueue().cancelRequest(shared_from_this()); }

bool TTURLRequest::sendSynchronously() {
  return TTURLRequestQueue::mainQueue().sendSynchronousRequest(shared_from_this());
}

std::string TTURLRequest::description() const {
  char address[32];
  std::snprintf(address, sizeof address, "%p", static_cast<const void*>(this));
  return "<<TTURLRequest: " + std::string(address) + "> " + urlPath + ">";
}

}  // namespace lumra
