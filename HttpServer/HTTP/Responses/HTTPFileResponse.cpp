#include "HttpServer/HTTP/Responses/HTTPFileResponse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "HttpServer/HTTP/HTTPConnection.h"
#include "HttpServer/HTTP/HTTPLogging.h"

namespace lumra {

std::shared_ptr<HTTPFileResponse> HTTPFileResponse::initWithFilePathForConnection(
    const std::optional<std::string>& filePath, std::shared_ptr<HTTPConnection> connection) {
  if (!filePath) {
    HTTPLogWarn("%s: Init failed - Nil filePath", "HTTPFileResponse");
    return nullptr;
  }
  char resolved[PATH_MAX];
  std::string path = ::realpath(filePath->c_str(), resolved) ? std::string(resolved) : *filePath;
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    HTTPLogWarn("%s: Init failed - Unable to get file attributes. filePath: %s", "HTTPFileResponse",
                path.c_str());
    return nullptr;
  }
  return std::make_shared<HTTPFileResponse>(path, static_cast<std::uint64_t>(st.st_size),
                                            std::move(connection));
}

HTTPFileResponse::HTTPFileResponse(std::string resolvedPath, std::uint64_t fileLength,
                                   std::shared_ptr<HTTPConnection> connection)
    : connection_(std::move(connection)),
      filePath_(std::move(resolvedPath)),
      fileLength_(fileLength) {}

HTTPFileResponse::~HTTPFileResponse() {
  if (fileFD_ >= 0) ::close(fileFD_);
}

void HTTPFileResponse::abort() {
  if (connection_) connection_->responseDidAbort(this);
  aborted_ = true;
}

bool HTTPFileResponse::openFile() {
  fileFD_ = ::open(filePath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fileFD_ < 0) {
    HTTPLogError("%s[%p]: Unable to open file. filePath: %s", "HTTPFileResponse",
                 static_cast<void*>(this), filePath_.c_str());
    abort();
    return false;
  }
  return true;
}

bool HTTPFileResponse::openFileIfNeeded() {
  if (aborted_) return false;
  if (fileFD_ >= 0) return true;
  return openFile();
}

void HTTPFileResponse::setOffset(std::uint64_t offset) {
  if (!openFileIfNeeded()) return;
  fileOffset_ = offset;
  if (::lseek(fileFD_, static_cast<off_t>(offset), SEEK_SET) == -1) {
    HTTPLogError("%s[%p]: lseek failed - errno(%i) filePath(%s)", "HTTPFileResponse",
                 static_cast<void*>(this), errno, filePath_.c_str());
    abort();
  }
}

std::shared_ptr<const Data> HTTPFileResponse::readDataOfLength(std::size_t length) {
  if (!openFileIfNeeded()) return nullptr;
  std::uint64_t left = fileLength_ - std::min(fileOffset_, fileLength_);
  std::size_t bytesToRead = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
  // Reported before the read: the share handed out once this read succeeds.
  if (delegate_ && fileLength_ > 0) {
    delegate_->fileResponseProgress(
        *this, static_cast<float>(fileOffset_ + bytesToRead) / static_cast<float>(fileLength_));
  }
  if (buffer_.size() < bytesToRead) buffer_.resize(bytesToRead);
  ssize_t result = ::read(fileFD_, buffer_.data(), bytesToRead);
  if (result < 0) {
    HTTPLogError("%s: Error(%i) reading file(%s)", "HTTPFileResponse", errno, filePath_.c_str());
    abort();
    return nullptr;
  }
  if (result == 0) {
    HTTPLogError("%s: Read EOF on file(%s)", "HTTPFileResponse", filePath_.c_str());
    abort();
    return nullptr;
  }
  fileOffset_ += static_cast<std::uint64_t>(result);
  return std::make_shared<const Data>(buffer_.begin(), buffer_.begin() + result);
}

}  // namespace lumra
