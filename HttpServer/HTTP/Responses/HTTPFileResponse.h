#pragma once

#include <memory>
#include <optional>
#include <string>

#include "HttpServer/HTTP/GCDAsyncWritePacket.h"
#include "HttpServer/HTTP/Responses/HTTPResponse.h"

namespace lumra {

class HTTPConnection;
class HTTPFileResponse;

// Told how far a file has been handed out, before each read, on the connection's queue.
class HTTPFileResponseDelegate {
 public:
  virtual ~HTTPFileResponseDelegate() = default;
  virtual void fileResponseProgress(HTTPFileResponse& response, float progress) = 0;
};

// Serves a file through a descriptor, as fast as the connection drains it. Symbolic links are
// resolved first; a file that cannot be opened, sought or read, or that ends early, aborts the
// reply (the client sees a body shorter than its Content-Length).
class HTTPFileResponse : public HTTPResponse {
 public:
  // nullptr (with a warning) for a null path or a file whose attributes cannot be read.
  static std::shared_ptr<HTTPFileResponse> initWithFilePathForConnection(
      const std::optional<std::string>& filePath, std::shared_ptr<HTTPConnection> connection);
  // file: the file at resolvedPath when the caller has it open already.
  HTTPFileResponse(std::string resolvedPath, std::uint64_t fileLength,
                   std::shared_ptr<HTTPConnection> connection,
                   std::shared_ptr<const FileDescriptor> file = nullptr);
  ~HTTPFileResponse() override;

  void setDelegate(std::shared_ptr<HTTPFileResponseDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::string& filePath() const { return filePath_; }

  std::uint64_t contentLength() override { return fileLength_; }
  std::uint64_t offset() override { return fileOffset_; }
  void setOffset(std::uint64_t offset) override;
  std::shared_ptr<const Data> readDataOfLength(std::size_t length) override;
  bool isDone() override { return fileOffset_ == fileLength_; }

  // A piece of the file that a socket sends without reading it into memory.
  struct FileRange {
    std::shared_ptr<const FileDescriptor> file;
    std::uint64_t offset = 0;
    std::size_t length = 0;
  };
  // Up to length bytes from offset as a range of the open file, advancing the offset and
  // reporting progress as readDataOfLength does; nothing when the file cannot be opened or the
  // reply was aborted. A file that turns out shorter fails the socket's write instead.
  std::optional<FileRange> fileRangeOfLength(std::size_t length);

  // Tells the connection to close after what is queued, and refuses every later read.
  void abort();

 protected:
  bool openFileIfNeeded();
  bool openFile();
  // The length of the next piece of at most `length` bytes, reported to the delegate.
  std::size_t beginPieceOfLength(std::size_t length);

  std::shared_ptr<HTTPConnection> connection_;
  std::string filePath_;
  std::uint64_t fileLength_;
  std::uint64_t fileOffset_ = 0;
  bool aborted_ = false;
  std::shared_ptr<const FileDescriptor> file_;
  std::shared_ptr<HTTPFileResponseDelegate> delegate_;
};

}  // namespace lumra
