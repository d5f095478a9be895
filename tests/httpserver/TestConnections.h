#pragma once

#include <unistd.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "HttpServer/HTTP/HTTPConnection.h"
#include "HttpServer/HTTP/Responses/HTTPDataResponse.h"
#include "HttpServer/HTTP/Responses/HTTPFileResponse.h"

namespace lumra::test {

// A reply body sent chunked.
class ChunkedDataResponse : public HTTPDataResponse {
 public:
  using HTTPDataResponse::HTTPDataResponse;
  bool isChunked() override { return true; }
};

// Progress reports of file responses, shared by every connection of a test.
struct ProgressLog {
  std::mutex mutex;
  std::vector<float> values;
};
inline ProgressLog& SharedProgressLog() {
  static ProgressLog log;
  return log;
}

// A connection that also takes POST (echoing its body), serves "/chunked/<n>" as a chunked reply
// of n pattern bytes, "/shrink/<name>" from a file cut to half its size after the response was
// made, and reports file progress to SharedProgressLog.
class EchoConnection : public HTTPConnection, public HTTPFileResponseDelegate {
 public:
  using HTTPConnection::HTTPConnection;

  bool supportsMethodAtPath(const std::string& method, const std::string& path) override {
    return method == "POST" || HTTPConnection::supportsMethodAtPath(method, path);
  }
  void prepareForBodyWithSize(std::uint64_t) override { body_.clear(); }
  void processBodyData(const Data& data) override {
    body_.insert(body_.end(), data.begin(), data.end());
  }
  std::shared_ptr<HTTPResponse> httpResponseForMethodURI(const std::string& method,
                                                         const std::string& path) override {
    if (method == "POST") return std::make_shared<HTTPDataResponse>(body_);
    if (path.rfind("/chunked/", 0) == 0) {
      std::size_t n = std::stoul(path.substr(9));
      Data data(n);
      for (std::size_t i = 0; i < n; ++i) data[i] = static_cast<std::uint8_t>('a' + i % 26);
      return std::make_shared<ChunkedDataResponse>(std::move(data));
    }
    if (path.rfind("/shrink/", 0) == 0) {
      auto file = filePathForURI("/" + path.substr(8));
      auto response = HTTPFileResponse::initWithFilePathForConnection(file, shared_from_this());
      if (response) {
        if (::truncate(file->c_str(), static_cast<off_t>(response->contentLength() / 2)) != 0) {
          return nullptr;
        }
      }
      return response;
    }
    auto response = HTTPConnection::httpResponseForMethodURI(method, path);
    if (auto file = std::dynamic_pointer_cast<HTTPFileResponse>(response)) {
      file->setDelegate(std::shared_ptr<HTTPFileResponseDelegate>(
          std::static_pointer_cast<HTTPConnection>(shared_from_this()),
          static_cast<HTTPFileResponseDelegate*>(this)));
    }
    return response;
  }
  void fileResponseProgress(HTTPFileResponse&, float progress) override {
    auto& log = SharedProgressLog();
    std::lock_guard lock(log.mutex);
    log.values.push_back(progress);
  }

 private:
  Data body_;
};

}  // namespace lumra::test
