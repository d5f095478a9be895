#pragma once

#include <map>
#include <string>

#include "HttpServer/HTTP/Responses/HTTPAsyncFileResponse.h"

namespace lumra {

// Streams a text file, chunked, replacing each key written between two separators with its
// value from the dictionary; an unknown key stays as written.
class HTTPDynamicFileResponse : public HTTPAsyncFileResponse {
 public:
  static std::shared_ptr<HTTPDynamicFileResponse>
  initWithFilePathForConnectionSeparatorReplacementDictionary(
      const std::optional<std::string>& filePath, std::shared_ptr<HTTPConnection> connection,
      std::string separator, std::map<std::string, std::string> replacementDictionary);
  HTTPDynamicFileResponse(std::string resolvedPath, std::uint64_t fileLength,
                          std::shared_ptr<HTTPConnection> connection, std::string separator,
                          std::map<std::string, std::string> replacementDictionary);

  bool isChunked() override { return true; }
  std::uint64_t contentLength() override { return 0; }
  void setOffset(std::uint64_t) override {}
  bool isDone() override;

 protected:
  void processReadBuffer(bool final) override;

 private:
  std::string separator_;
  std::map<std::string, std::string> replacements_;
  std::string pending_;
  bool finished_ = false;
};

}  // namespace lumra
