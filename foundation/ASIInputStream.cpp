#include "foundation/ASIInputStream.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "foundation/ASIBandwidthThrottle.h"

namespace lumra {

namespace {

// Keeps the allowance and throttling steps of concurrent body reads apart; the reads
// themselves run outside it.
std::mutex& ThrottledReadLock() {
  static std::mutex lock;
  return lock;
}

// A stream over bytes that their owner holds, read in place while the owner lives.
class OwnedBytesInputStream final : public NSInputStream {
 public:
  OwnedBytesInputStream(const Data& bytes, std::weak_ptr<const void> owner)
      : bytes_(&bytes), owner_(std::move(owner)) {}

  void open() override {
    std::lock_guard lock(mutex_);
    if (status_ == NSStreamStatusNotOpen) status_ = NSStreamStatusOpen;
  }
  void close() override {
    std::lock_guard lock(mutex_);
    status_ = NSStreamStatusClosed;
  }
  NSStreamStatus streamStatus() const override {
    std::lock_guard lock(mutex_);
    return status_;
  }
  std::optional<Error> streamError() const override {
    std::lock_guard lock(mutex_);
    return error_;
  }
  Value propertyForKey(std::string_view) const override { return Value(); }
  bool setPropertyForKey(const Value&, std::string_view) override { return false; }

  ssize_t read(std::uint8_t* buffer, std::size_t maxLength) override {
    std::lock_guard lock(mutex_);
    if (status_ == NSStreamStatusAtEnd) return 0;
    if (status_ != NSStreamStatusOpen) return -1;
    std::shared_ptr<const void> owner = owner_.lock();
    if (!owner) {
      status_ = NSStreamStatusError;
      error_ = Error::withDescription(NSPOSIXErrorDomain, ECANCELED, std::strerror(ECANCELED));
      return -1;
    }
    if (maxLength == 0) return 0;
    const std::size_t left = offset_ < bytes_->size() ? bytes_->size() - offset_ : 0;
    const std::size_t n = std::min(maxLength, left);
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
    return status_ == NSStreamStatusOpen && !owner_.expired() && offset_ < bytes_->size();
  }

 private:
  mutable std::mutex mutex_;
  NSStreamStatus status_ = NSStreamStatusNotOpen;
  std::optional<Error> error_;
  const Data* bytes_;
  std::weak_ptr<const void> owner_;
  std::size_t offset_ = 0;
};

}  // namespace

std::shared_ptr<ASIInputStream> ASIInputStream::inputStreamWithFileAtPath(
    const std::string& path, std::weak_ptr<ASIThrottleClient> request) {
  return std::make_shared<ASIInputStream>(NSInputStream::inputStreamWithFileAtPath(path),
                                          std::move(request));
}

std::shared_ptr<ASIInputStream> ASIInputStream::inputStreamWithData(
    std::shared_ptr<const Data> data, std::weak_ptr<ASIThrottleClient> request) {
  return std::make_shared<ASIInputStream>(NSInputStream::inputStreamWithData(std::move(data)),
                                          std::move(request));
}

std::shared_ptr<ASIInputStream> ASIInputStream::inputStreamWithRequestData(
    const Data& data, std::weak_ptr<ASIThrottleClient> request) {
  return std::make_shared<ASIInputStream>(std::make_shared<OwnedBytesInputStream>(data, request),
                                          request);
}

ASIInputStream::ASIInputStream(std::shared_ptr<NSInputStream> stream,
                               std::weak_ptr<ASIThrottleClient> request)
    : stream_(std::move(stream)), request_(std::move(request)) {}

ssize_t ASIInputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
  ASIBandwidthThrottle& throttle = ASIBandwidthThrottle::shared();
  std::size_t toRead = maxLength;
  {
    std::lock_guard lock(ThrottledReadLock());
    if (throttle.isBandwidthThrottled()) {
      const std::size_t allowance = throttle.maxUploadReadLength();
      if (std::shared_ptr<ASIThrottleClient> request = request_.lock()) {
        request->performThrottling();
      }
      if (maxLength >= allowance) {
        // Never more than the caller's buffer holds, also for the 1-byte trickle.
        toRead = std::min<std::size_t>(maxLength, allowance > 0 ? allowance : 1);
      }
    }
  }
  ssize_t n = stream_->read(buffer, toRead);
  if (n > 0) throttle.incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(n));
  return n;
}

}  // namespace lumra
