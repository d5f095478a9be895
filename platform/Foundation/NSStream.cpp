/*
 * Implements the stream factories declared in the header with two families of private classes:
 * file streams that wrap a POSIX descriptor, and memory streams that read from or append to a byte
 * buffer. BasicStream holds the status, the last error and one mutex. Every public method of the
 * concrete classes takes that mutex first and then works on the state through the Locked helpers,
 * which expect it held. A stream starts NotOpen, moves to Open through open(), and leaves Open for
 * AtEnd, Error or Closed. Reads and writes outside Open answer -1, except that an input stream at
 * its end keeps answering 0.
 */
#include "platform/Foundation/NSStream.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <utility>

namespace lumra {

namespace {

// Wraps an errno value with its system message, so streamError() carries both the number and
// readable text.
Error PosixError(int code) {
  return Error::withDescription(NSPOSIXErrorDomain, code, std::strerror(code));
}

// Status and error bookkeeping shared by the concrete streams (Base is NSInputStream or
// NSOutputStream). Every call holds mutex_, so that a close on one thread cannot pull the
// descriptor from under a read on another.
template <typename Base>
class BasicStream : public Base {
 public:
  NSStreamStatus streamStatus() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }

  std::optional<Error> streamError() const override {
    std::lock_guard lock(mutex_);
    return error_;
  }

 protected:
  // Callers must hold mutex_. Only the status and error change here: a file stream's descriptor is
  // not closed, so it stays held until close() or destruction.
  void failLocked(int code) {
    status_ = NSStreamStatusError;
    error_ = PosixError(code);
  }
  // Reading and Writing are never set by these classes, so Open is the only state in which bytes
  // move.
  bool isOpenLocked() const { return status_ == NSStreamStatusOpen; }

  mutable std::mutex mutex_;
  NSStreamStatus status_ = NSStreamStatusNotOpen;
  std::optional<Error> error_;
};

// A stream over a file descriptor, with the file offset property. An offset set before open()
// applies once the file is open.
template <typename Base>
class FileStream : public BasicStream<Base> {
 public:
  // Releases the descriptor when close() was never called.
  ~FileStream() override { closeFd(); }

  void close() override {
    std::lock_guard lock(this->mutex_);
    closeFd();
    this->status_ = NSStreamStatusClosed;
  }

  Value propertyForKey(std::string_view key) const override {
    std::lock_guard lock(this->mutex_);
    // Only the offset key is known; any other key answers a null Value.
    if (key != NSStreamFileCurrentOffsetKey) return Value();
    // Before open() and after close() there is no descriptor, so the answer is the offset stored
    // for the next open(), or null when none was set.
    if (fd_ < 0) {
      return pendingOffset_ ? Value(static_cast<std::uint64_t>(*pendingOffset_)) : Value();
    }
    // Seeking by 0 from the current position reports the position without moving it.
    off_t offset = ::lseek(fd_, 0, SEEK_CUR);
    if (offset < 0) return Value();
    return Value(static_cast<std::uint64_t>(offset));
  }

  bool setPropertyForKey(const Value& property, std::string_view key) override {
    std::lock_guard lock(this->mutex_);
    if (key != NSStreamFileCurrentOffsetKey) return false;
    // Booleans are refused, and so is a signed negative value, which cannot be an offset; an
    // unsigned value is taken as it is.
    if (!property.isNumber() || property.isBool()) return false;
    if (!property.isUnsigned() && property.int64Value() < 0) return false;
    auto offset = static_cast<off_t>(property.uint64Value());
    // Before open() the offset is only remembered; openFile() seeks to it once the file is open.
    if (this->status_ == NSStreamStatusNotOpen) {
      pendingOffset_ = offset;
      return true;
    }
    // After close() fd_ is -1, so setting the offset then fails.
    if (fd_ < 0 || ::lseek(fd_, offset, SEEK_SET) < 0) return false;
    // An input stream moved back from its end has bytes to give again.
    if (this->status_ == NSStreamStatusAtEnd) this->status_ = NSStreamStatusOpen;
    return true;
  }

 protected:
  FileStream(std::string path, int flags) : path_(std::move(path)), flags_(flags) {}

  void openFile() {
    std::lock_guard lock(this->mutex_);
    // A second open(), or one after a close or an error, does nothing.
    if (this->status_ != NSStreamStatusNotOpen) return;
    // O_CLOEXEC keeps the descriptor out of programs started by exec. The mode 0644 matters only
    // when flags include O_CREAT, that is, for output streams.
    fd_ = ::open(path_.c_str(), flags_ | O_CLOEXEC, 0644);
    if (fd_ < 0) return this->failLocked(errno);
    // A pending offset that cannot be applied fails the open, rather than leaving the stream
    // working from the start of the file.
    if (pendingOffset_ && ::lseek(fd_, *pendingOffset_, SEEK_SET) < 0) {
      return this->failLocked(errno);
    }
    this->status_ = NSStreamStatusOpen;
  }

  // Resetting fd_ to -1 makes a second call harmless and tells propertyForKey that no descriptor
  // exists.
  void closeFd() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
  }

  std::string path_;
  int flags_;
  int fd_ = -1;
  std::optional<off_t> pendingOffset_;
};

class FileInputStream final : public FileStream<NSInputStream> {
 public:
  explicit FileInputStream(std::string path) : FileStream(std::move(path), O_RDONLY) {}

  void open() override { openFile(); }

  ssize_t read(std::uint8_t* buffer, std::size_t maxLength) override {
    std::lock_guard lock(mutex_);
    // Checked before the open test so that repeated reads past the end keep answering 0 instead of
    // -1.
    if (status_ == NSStreamStatusAtEnd) return 0;
    if (!isOpenLocked()) return -1;
    // Returns before ::read, whose 0 for an empty request would otherwise be taken as end of file.
    if (maxLength == 0) return 0;
    ssize_t n;
    // A read interrupted by a signal is retried rather than reported as an error.
    do {
      n = ::read(fd_, buffer, maxLength);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      failLocked(errno);
      return -1;
    }
    // Zero bytes for a request above 0 means end of file; every later read answers 0 at once.
    if (n == 0) status_ = NSStreamStatusAtEnd;
    return n;
  }

  bool hasBytesAvailable() const override {
    std::lock_guard lock(mutex_);
    // Does not look at the file's size, so a caller learns of the end only from a read that
    // returns 0.
    return isOpenLocked();
  }
};

class FileOutputStream final : public FileStream<NSOutputStream> {
 public:
  // With append, every write lands at the end of the file; without it, the file is cut to zero
  // length when open() succeeds.
  FileOutputStream(std::string path, bool append)
      : FileStream(std::move(path), O_WRONLY | O_CREAT | (append ? O_APPEND : O_TRUNC)) {}

  void open() override { openFile(); }

  ssize_t write(const std::uint8_t* buffer, std::size_t length) override {
    std::lock_guard lock(mutex_);
    if (!isOpenLocked()) return -1;
    // An empty write returns 0 without touching the descriptor.
    if (length == 0) return 0;
    ssize_t n;
    do {
      n = ::write(fd_, buffer, length);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      failLocked(errno);
      return -1;
    }
    // A short count is passed back as it is, and the caller writes the rest.
    return n;
  }

  bool hasSpaceAvailable() const override {
    std::lock_guard lock(mutex_);
    return isOpenLocked();
  }
};

// A stream over bytes in memory: opening cannot fail and there is no offset property.
template <typename Base>
class MemoryStream : public BasicStream<Base> {
 public:
  void open() override {
    std::lock_guard lock(this->mutex_);
    // Only NotOpen becomes Open; there is nothing to acquire, so opening cannot fail.
    if (this->status_ == NSStreamStatusNotOpen) this->status_ = NSStreamStatusOpen;
  }

  void close() override {
    std::lock_guard lock(this->mutex_);
    // Closes from any state, Error and AtEnd included.
    this->status_ = NSStreamStatusClosed;
  }
};

class DataInputStream final : public MemoryStream<NSInputStream> {
 public:
  // data_ is declared before bytes_, so it already holds the moved pointer when bytes_ takes its
  // address. Swapping the two declarations would read data_ before it is constructed.
  explicit DataInputStream(std::shared_ptr<const Data> data)
      : data_(std::move(data)), bytes_(data_.get()) {}
  // The borrowed form takes no ownership of the bytes, only a weak reference to their owner.
  DataInputStream(const Data& bytes, std::weak_ptr<const void> owner)
      : bytes_(&bytes), owner_(std::move(owner)), borrowed_(true) {}

  Value propertyForKey(std::string_view) const override { return Value(); }
  bool setPropertyForKey(const Value&, std::string_view) override { return false; }

  ssize_t read(std::uint8_t* buffer, std::size_t maxLength) override {
    std::lock_guard lock(mutex_);
    if (status_ == NSStreamStatusAtEnd) return 0;
    if (!isOpenLocked()) return -1;
    // Held for the copy, so that the owner cannot free the bytes under it.
    std::shared_ptr<const void> owner = owner_.lock();
    // An owned stream has an empty owner_, whose lock() is null, and borrowed_ keeps that case
    // from failing. The check comes before the zero-length test, so even an empty read reports a
    // vanished owner.
    if (borrowed_ && !owner) {
      failLocked(ECANCELED);
      return -1;
    }
    if (maxLength == 0) return 0;
    // The inner min keeps the subtraction from wrapping. Example: with 10 bytes, offset_ 8 and
    // maxLength 5, n is min(5, 2) = 2.
    std::size_t n = std::min(maxLength, bytes_->size() - std::min(offset_, bytes_->size()));
    if (n == 0) {
      status_ = NSStreamStatusAtEnd;
      return 0;
    }
    std::memcpy(buffer, bytes_->data() + offset_, n);
    offset_ += n;
    return static_cast<ssize_t>(n);
  }

  bool hasBytesAvailable() const override {
    std::lock_guard lock(mutex_);
    // Unlike a file stream, this one knows its end in advance. It answers false once offset_
    // reaches the size, before any read has returned 0.
    return isOpenLocked() && (!borrowed_ || !owner_.expired()) && offset_ < bytes_->size();
  }

 private:
  std::shared_ptr<const Data> data_;
  const Data* bytes_;
  std::weak_ptr<const void> owner_;
  bool borrowed_ = false;
  std::size_t offset_ = 0;
};

class MemoryOutputStream final : public MemoryStream<NSOutputStream> {
 public:
  Value propertyForKey(std::string_view key) const override {
    std::lock_guard lock(mutex_);
    // Only that key is served. The value holds every byte written since creation, and it stays
    // readable after close().
    if (key != NSStreamDataWrittenToMemoryStreamKey) return Value();
    return Value(data_);
  }

  bool setPropertyForKey(const Value&, std::string_view) override { return false; }

  ssize_t write(const std::uint8_t* buffer, std::size_t length) override {
    std::lock_guard lock(mutex_);
    if (!isOpenLocked()) return -1;
    // Appends the whole buffer, so a write never returns a short count.
    data_.insert(data_.end(), buffer, buffer + length);
    return static_cast<ssize_t>(length);
  }

  bool hasSpaceAvailable() const override {
    std::lock_guard lock(mutex_);
    return isOpenLocked();
  }

 private:
  Data data_;
};

}  // namespace

std::shared_ptr<NSInputStream> NSInputStream::inputStreamWithFileAtPath(const std::string& path) {
  // The file is not touched until open(), so a bad path shows up only then, as the Error state.
  return std::make_shared<FileInputStream>(path);
}

std::shared_ptr<NSInputStream> NSInputStream::inputStreamWithData(Data data) {
  return std::make_shared<DataInputStream>(std::make_shared<const Data>(std::move(data)));
}

std::shared_ptr<NSInputStream> NSInputStream::inputStreamWithData(
    std::shared_ptr<const Data> data) {
  // A null pointer becomes an empty buffer, so the stream opens normally and its first read
  // answers 0.
  if (!data) data = std::make_shared<const Data>();
  return std::make_shared<DataInputStream>(std::move(data));
}

std::shared_ptr<NSInputStream> NSInputStream::inputStreamWithBytesOf(
    const Data& bytes, std::weak_ptr<const void> owner) {
  return std::make_shared<DataInputStream>(bytes, std::move(owner));
}

std::shared_ptr<NSOutputStream> NSOutputStream::outputStreamToFileAtPath(const std::string& path,
                                                                         bool append) {
  return std::make_shared<FileOutputStream>(path, append);
}

std::shared_ptr<NSOutputStream> NSOutputStream::outputStreamToMemory() {
  return std::make_shared<MemoryOutputStream>();
}

}  // namespace lumra
