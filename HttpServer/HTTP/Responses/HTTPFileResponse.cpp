/*
 * Serves a file synchronously, each piece taken at fileOffset_ on the connection's call. The
 * factory resolves symbolic links and reads the size; the descriptor is opened on the first seek
 * or read, unless one was given to the constructor. Both readDataOfLength and fileRangeOfLength
 * size their piece through beginPieceOfLength, which reports progress to the delegate. Any failure
 * goes through abort, which tells the connection and blocks later reads.
 */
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
  // If realpath fails, the given path is used, and stat decides whether it is accepted.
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
                                   std::shared_ptr<HTTPConnection> connection,
                                   std::shared_ptr<const FileDescriptor> file)
    : connection_(std::move(connection)),
      filePath_(std::move(resolvedPath)),
      fileLength_(fileLength),
      file_(std::move(file)) {}

HTTPFileResponse::~HTTPFileResponse() = default;

void HTTPFileResponse::abort() {
  if (connection_) connection_->responseDidAbort(this);
  aborted_ = true;
}

bool HTTPFileResponse::openFile() {
  int fd = ::open(filePath_.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    HTTPLogError("%s[%p]: Unable to open file. filePath: %s", "HTTPFileResponse",
                 static_cast<void*>(this), filePath_.c_str());
    abort();
    return false;
  }
  // Wrapped in a shared object so that FileRanges handed out hold the same descriptor as this
  // response.
  file_ = std::make_shared<const FileDescriptor>(fd);
  return true;
}

bool HTTPFileResponse::openFileIfNeeded() {
  if (aborted_) return false;
  if (file_) return true;
  return openFile();
}

void HTTPFileResponse::setOffset(std::uint64_t offset) {
  if (!openFileIfNeeded()) return;
  fileOffset_ = offset;
  // A value above off_t's range turns negative in the cast, and the failing seek aborts the reply.
  if (::lseek(file_->get(), static_cast<off_t>(offset), SEEK_SET) == -1) {
    HTTPLogError("%s[%p]: lseek failed - errno(%i) filePath(%s)", "HTTPFileResponse",
                 static_cast<void*>(this), errno, filePath_.c_str());
    abort();
  }
}

std::size_t HTTPFileResponse::beginPieceOfLength(std::size_t length) {
  // The min keeps an offset past the end from wrapping: 0 bytes are left instead.
  std::uint64_t left = fileLength_ - std::min(fileOffset_, fileLength_);
  // With 1000 bytes, offset 900 and length 4096, bytesToRead is 100, and progress is reported as
  // (900 + 100) / 1000 = 1.0.
  std::size_t bytesToRead = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
  // Reported before the read: the share handed out once this read succeeds.
  if (delegate_ && fileLength_ > 0) {
    delegate_->fileResponseProgress(
        *this, static_cast<float>(fileOffset_ + bytesToRead) / static_cast<float>(fileLength_));
  }
  return bytesToRead;
}

std::shared_ptr<const Data> HTTPFileResponse::readDataOfLength(std::size_t length) {
  if (!openFileIfNeeded()) return nullptr;
  std::size_t bytesToRead = beginPieceOfLength(length);
  // Read straight into the piece handed out: a buffer kept per reply would hold its size for as
  // long as the reply lasts.
  auto data = std::make_shared<Data>(bytesToRead);
  ssize_t result;
  do {
    // pread takes its position from fileOffset_ instead of the descriptor, and a read interrupted
    // by a signal is retried.
    result = ::pread(file_->get(), data->data(), bytesToRead, static_cast<off_t>(fileOffset_));
  } while (result < 0 && errno == EINTR);
  if (result < 0) {
    HTTPLogError("%s: Error(%i) reading file(%s)", "HTTPFileResponse", errno, filePath_.c_str());
    abort();
    return nullptr;
  }
  // No bytes where the size said more should be means the file shrank, and the reply aborts.
  if (result == 0) {
    HTTPLogError("%s: Read EOF on file(%s)", "HTTPFileResponse", filePath_.c_str());
    abort();
    return nullptr;
  }
  data->resize(static_cast<std::size_t>(result));
  fileOffset_ += static_cast<std::uint64_t>(result);
  return data;
}

std::optional<HTTPFileResponse::FileRange> HTTPFileResponse::fileRangeOfLength(
    std::size_t length) {
  if (!openFileIfNeeded()) return std::nullopt;
  // The range is built from the offset before it advances; nothing is read here, so offset()
  // counts bytes queued rather than sent.
  FileRange range{file_, fileOffset_, beginPieceOfLength(length)};
  fileOffset_ += range.length;
  return range;
}

}  // namespace lumra
