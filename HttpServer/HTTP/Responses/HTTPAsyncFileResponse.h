#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>

#include "HttpServer/HTTP/Responses/HTTPResponse.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

class HTTPConnection;

// Serves a file without blocking the connection: a read source on the serial queue
// "HTTPAsyncFileResponse" fills a buffer as the connection asks, then tells the connection that
// data is available. Failures and an early end of file abort the reply.
class HTTPAsyncFileResponse : public HTTPResponse,
                              public std::enable_shared_from_this<HTTPAsyncFileResponse> {
 public:
  // nullptr (with a warning) for a null path or a file whose attributes cannot be read.
  static std::shared_ptr<HTTPAsyncFileResponse> initWithFilePathForConnection(
      const std::optional<std::string>& filePath, std::shared_ptr<HTTPConnection> connection);
  HTTPAsyncFileResponse(std::string resolvedPath, std::uint64_t fileLength,
                        std::shared_ptr<HTTPConnection> connection);
  ~HTTPAsyncFileResponse() override;

  const std::string& filePath() const { return filePath_; }
  bool isAsynchronous() const { return true; }

  std::uint64_t contentLength() override { return fileLength_; }
  std::uint64_t offset() override { return fileOffset_; }
  void setOffset(std::uint64_t offset) override;
  std::shared_ptr<const Data> readDataOfLength(std::size_t length) override;
  bool isDone() override { return fileOffset_ == fileLength_; }
  void connectionDidClose() override;

  void abort();

 protected:
  // Resolves the path and reads the size; false when the attributes cannot be read.
  static bool statPath(const std::optional<std::string>& filePath, std::string* resolved,
                       std::uint64_t* length);
  // On the read queue: turns the bytes just read (readBuffer_) into bytes to hand out (buffer_).
  // final is true once the whole file was read.
  virtual void processReadBuffer(bool final);

  std::shared_ptr<HTTPConnection> connection_;
  std::string filePath_;
  std::uint64_t fileLength_;
  std::uint64_t fileOffset_ = 0;  // handed out
  std::uint64_t readOffset_ = 0;  // read from the file
  std::atomic<bool> aborted_{false};
  Data readBuffer_;
  Data buffer_;
  dispatch_queue_t readQueue_;

 private:
  bool openFileIfNeeded();
  void resumeReadSource();
  void doReadFromSource();

  int fileFD_ = -1;
  dispatch_source_t readSource_;
  bool readSourceSuspended_ = true;
  std::size_t readRequestLength_ = 0;
};

}  // namespace lumra
