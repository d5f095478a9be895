/*
 * Serves a file from a nonblocking descriptor without blocking the connection: the factory
 * resolves and sizes the path, and the first setOffset or readDataOfLength opens the file and
 * attaches a read dispatch source on the serial readQueue_. readDataOfLength hands out bytes
 * already in buffer_, or records the wanted length and resumes the source. The source's handler
 * then reads once, passes the bytes through the overridable processReadBuffer, suspends itself
 * again and calls responseHasAvailableData. buffer_, readRequestLength_ and the suspend flag are
 * touched only on readQueue_, and every resume is paired with a suspend.
 */
#include "HttpServer/HTTP/Responses/HTTPAsyncFileResponse.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>

#include "HttpServer/HTTP/HTTPConnection.h"
#include "HttpServer/HTTP/HTTPLogging.h"

namespace lumra {

// Shared by the factories here and in subclasses; when realpath fails, the path is kept as given
// and stat alone decides whether it is accepted.
bool HTTPAsyncFileResponse::statPath(const std::optional<std::string>& filePath,
                                     std::string* resolved, std::uint64_t* length) {
  if (!filePath) {
    HTTPLogWarn("%s: Init failed - Nil filePath", "HTTPAsyncFileResponse");
    return false;
  }
  char buffer[PATH_MAX];
  *resolved = ::realpath(filePath->c_str(), buffer) ? std::string(buffer) : *filePath;
  struct stat st {};
  if (::stat(resolved->c_str(), &st) != 0) {
    HTTPLogWarn("%s: Init failed - Unable to get file attributes. filePath: %s",
                "HTTPAsyncFileResponse", resolved->c_str());
    return false;
  }
  *length = static_cast<std::uint64_t>(st.st_size);
  return true;
}

std::shared_ptr<HTTPAsyncFileResponse> HTTPAsyncFileResponse::initWithFilePathForConnection(
    const std::optional<std::string>& filePath, std::shared_ptr<HTTPConnection> connection) {
  std::string resolved;
  std::uint64_t length = 0;
  if (!statPath(filePath, &resolved, &length)) return nullptr;
  return std::make_shared<HTTPAsyncFileResponse>(resolved, length, std::move(connection));
}

HTTPAsyncFileResponse::HTTPAsyncFileResponse(std::string resolvedPath, std::uint64_t fileLength,
                                             std::shared_ptr<HTTPConnection> connection)
    : connection_(std::move(connection)),
      filePath_(std::move(resolvedPath)),
      fileLength_(fileLength),
      readQueue_(dispatch_queue_create("HTTPAsyncFileResponse", nullptr)) {}

// Once the source exists, its cancel handler owns closing the descriptor. A suspended source runs
// that handler only after it is resumed, so it is resumed before being cancelled.
HTTPAsyncFileResponse::~HTTPAsyncFileResponse() {
  if (readSource_) {
    if (readSourceSuspended_) dispatch_resume(readSource_);
    dispatch_source_cancel(readSource_);
  } else if (fileFD_ >= 0) {
    ::close(fileFD_);
  }
}

// The connection is told first; setting aborted_ then makes openFileIfNeeded refuse every later
// read or seek.
void HTTPAsyncFileResponse::abort() {
  if (connection_) connection_->responseDidAbort(this);
  aborted_ = true;
}

bool HTTPAsyncFileResponse::openFileIfNeeded() {
  if (aborted_) return false;
  if (fileFD_ >= 0) return true;
  // O_NONBLOCK makes a read that has nothing ready return EAGAIN instead of stalling readQueue_.
  fileFD_ = ::open(filePath_.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fileFD_ < 0) {
    HTTPLogError("%s[%p]: Unable to open file. filePath: %s", "HTTPAsyncFileResponse",
                 static_cast<void*>(this), filePath_.c_str());
    abort();
    return false;
  }
  // New dispatch sources start suspended, matching readSourceSuspended_'s initial true; nothing is
  // read until readDataOfLength resumes it.
  readSource_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_READ, fileFD_, 0, readQueue_);
  // A weak capture keeps the source from holding the response alive; it relies on the response
  // being owned by a shared_ptr, as the factory ensures.
  std::weak_ptr<HTTPAsyncFileResponse> weak = weak_from_this();
  dispatch_source_set_event_handler(readSource_, [weak] {
    if (auto self = weak.lock()) self->doReadFromSource();
  });
  // The descriptor is copied by value because connectionDidClose sets fileFD_ to -1 before the
  // cancel handler runs.
  int fd = fileFD_;
  dispatch_source_set_cancel_handler(readSource_, [fd] { ::close(fd); });
  return true;
}

void HTTPAsyncFileResponse::resumeReadSource() {
  // The flag keeps resumes and suspends balanced, so a second request while the source is running
  // does not resume it twice.
  if (readSourceSuspended_) {
    readSourceSuspended_ = false;
    dispatch_resume(readSource_);
  }
}

void HTTPAsyncFileResponse::doReadFromSource() {
  // A readable file keeps firing events, so with no request pending the source is suspended rather
  // than left spinning.
  if (aborted_ || readRequestLength_ == 0) {
    if (!readSourceSuspended_) {
      readSourceSuspended_ = true;
      dispatch_suspend(readSource_);
    }
    return;
  }
  bool final = readOffset_ >= fileLength_;
  if (!final) {
    // Never reads past the known length: with 1000 bytes, readOffset_ 900 and a request of 4096,
    // want is 100.
    std::size_t want = static_cast<std::size_t>(
        std::min<std::uint64_t>(readRequestLength_, fileLength_ - readOffset_));
    readBuffer_.resize(want);
    ssize_t result = ::read(fileFD_, readBuffer_.data(), want);
    if (result < 0) {
      // The source stays resumed, so the read is tried again on the next event.
      if (errno == EAGAIN) return;
      HTTPLogError("%s: Error(%i) reading file(%s)", "HTTPAsyncFileResponse", errno,
                   filePath_.c_str());
      readSourceSuspended_ = true;
      dispatch_suspend(readSource_);
      abort();
      return;
    }
    if (result == 0) {
      HTTPLogError("%s: Read EOF on file(%s)", "HTTPAsyncFileResponse", filePath_.c_str());
      readSourceSuspended_ = true;
      dispatch_suspend(readSource_);
      abort();
      return;
    }
    readBuffer_.resize(static_cast<std::size_t>(result));
    readOffset_ += static_cast<std::uint64_t>(result);
    final = readOffset_ >= fileLength_;
  } else {
    readBuffer_.clear();
  }
  bool hadBytes = !buffer_.empty();
  processReadBuffer(final);
  // The request is used up by a single read; the next readDataOfLength arms another one.
  readRequestLength_ = 0;
  readSourceSuspended_ = true;
  dispatch_suspend(readSource_);
  // Nothing new to hand out (an empty template at its end): no wake-up that would loop.
  if (buffer_.empty() && (final || hadBytes)) return;
  if (connection_) connection_->responseHasAvailableData(this);
}

// Passes the bytes through unchanged; final matters only to subclasses.
void HTTPAsyncFileResponse::processReadBuffer(bool) {
  buffer_.insert(buffer_.end(), readBuffer_.begin(), readBuffer_.end());
  readBuffer_.clear();
}

void HTTPAsyncFileResponse::setOffset(std::uint64_t offset) {
  if (!openFileIfNeeded()) return;
  // Runs on readQueue_ so it cannot interleave with a read in progress; bytes buffered for the old
  // position are dropped.
  dispatch_sync(readQueue_, [&] {
    fileOffset_ = offset;
    readOffset_ = offset;
    buffer_.clear();
    if (::lseek(fileFD_, static_cast<off_t>(offset), SEEK_SET) == -1) {
      HTTPLogError("%s[%p]: lseek failed - errno(%i) filePath(%s)", "HTTPAsyncFileResponse",
                   static_cast<void*>(this), errno, filePath_.c_str());
      abort();
    }
  });
}

std::shared_ptr<const Data> HTTPAsyncFileResponse::readDataOfLength(std::size_t length) {
  if (!openFileIfNeeded()) return nullptr;
  std::shared_ptr<const Data> result;
  dispatch_sync(readQueue_, [&] {
    // With 300 bytes buffered and length 100, the first 100 are returned, 200 stay, and
    // fileOffset_ moves by 100.
    if (!buffer_.empty()) {
      std::size_t n = std::min(length, buffer_.size());
      result = std::make_shared<const Data>(buffer_.begin(),
                                            buffer_.begin() + static_cast<std::ptrdiff_t>(n));
      buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(n));
      fileOffset_ += n;
    } else {
      // Leaves result null; the bytes arrive later through responseHasAvailableData.
      readRequestLength_ = length;
      resumeReadSource();
    }
  });
  return result;
}

void HTTPAsyncFileResponse::connectionDidClose() {
  dispatch_sync(readQueue_, [this] {
    // The source is resumed before cancelling so its handler closes the descriptor, and fileFD_ is
    // cleared so nothing else closes it. Resetting readSource_ also leaves the destructor nothing
    // to do.
    if (readSource_) {
      if (readSourceSuspended_) dispatch_resume(readSource_);
      readSourceSuspended_ = false;
      dispatch_source_cancel(readSource_);
      readSource_.reset();
      fileFD_ = -1;
      aborted_ = true;
    }
    // The connection goes on without this response; break the reference cycle.
    connection_.reset();
  });
}

}  // namespace lumra
