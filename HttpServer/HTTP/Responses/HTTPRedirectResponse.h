/*
 * Sends status 302 with a single Location header holding the path exactly as given and no body:
 * zero length, nothing to read, and done from the start.
 */
#pragma once

#include <string>

#include "HttpServer/HTTP/Responses/HTTPResponse.h"

namespace lumra {

// A 302 to another path, with an empty body.
class HTTPRedirectResponse : public HTTPResponse {
 public:
  explicit HTTPRedirectResponse(std::string path) : redirectPath_(std::move(path)) {}

  std::uint64_t contentLength() override { return 0; }
  std::uint64_t offset() override { return 0; }
  void setOffset(std::uint64_t) override {}
  std::shared_ptr<const Data> readDataOfLength(std::size_t) override { return nullptr; }
  bool isDone() override { return true; }
  int status() override { return 302; }
  std::vector<std::pair<std::string, std::string>> httpHeaders() override {
    return {{"Location", redirectPath_}};
  }

 private:
  std::string redirectPath_;
};

}  // namespace lumra
