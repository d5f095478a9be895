/*
 * Wraps a request's body stream so that every read is counted against the process-wide bandwidth
 * limit and, while that limit is active, shortened to the current upload allowance. The factory
 * functions build the wrapped stream from a file, shared bytes or the request's own body, and tie
 * it weakly to the request. read is the only method with logic; every other stream call goes
 * straight to the wrapped stream.
 */
#include "foundation/ASIInputStream.h"

#include <algorithm>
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
  return std::make_shared<ASIInputStream>(NSInputStream::inputStreamWithBytesOf(data, request),
                                          request);
}

ASIInputStream::ASIInputStream(std::shared_ptr<NSInputStream> stream,
                               std::weak_ptr<ASIThrottleClient> request)
    : stream_(std::move(stream)), request_(std::move(request)) {}

ssize_t ASIInputStream::read(std::uint8_t* buffer, std::size_t maxLength) {
  ASIBandwidthThrottle& throttle = ASIBandwidthThrottle::shared();
  std::size_t toRead = maxLength;
  {
    // The lock is held only while the allowance is taken and the request's throttling check runs,
    // so two streams cannot interleave those steps.
    std::lock_guard lock(ThrottledReadLock());
    if (throttle.isBandwidthThrottled()) {
      const std::size_t allowance = throttle.maxUploadReadLength();
      if (std::shared_ptr<ASIThrottleClient> request = request_.lock()) {
        request->performThrottling();
      }
      // Shortens only when the caller asks for at least the allowance: maxLength 4096 with
      // allowance 1024 reads 1024, allowance 0 reads 1, while maxLength 512 with allowance 1024
      // reads all 512.
      if (maxLength >= allowance) {
        // Never more than the caller's buffer holds, also for the 1-byte trickle.
        toRead = std::min<std::size_t>(maxLength, allowance > 0 ? allowance : 1);
      }
    }
  }
  // The read runs outside the lock, so a slow or blocking stream does not hold up the other
  // bodies' throttling.
  ssize_t n = stream_->read(buffer, toRead);
  // End of stream (0) and errors (negative) add nothing to the bandwidth used.
  if (n > 0) throttle.incrementBandwidthUsedInLastSecond(static_cast<unsigned long>(n));
  return n;
}

}  // namespace lumra
