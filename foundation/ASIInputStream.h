#pragma once

#include <memory>
#include <string>

#include "foundation/ASIThrottleClient.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSStream.h"

namespace lumra {

// The stream a request sends its body from: it passes everything to the wrapped input stream,
// counts the bytes read against the process-wide bandwidth limit and, while bandwidth is
// throttled, shortens reads to the upload allowance.
class ASIInputStream final : public NSInputStream {
 public:
  // A wrapper around a new stream over the file, tied to request (not owned: once the request
  // is gone, reads go on without its throttling check).
  static std::shared_ptr<ASIInputStream> inputStreamWithFileAtPath(
      const std::string& path, std::weak_ptr<ASIThrottleClient> request);
  // The same over bytes in memory, shared without a copy.
  static std::shared_ptr<ASIInputStream> inputStreamWithData(
      std::shared_ptr<const Data> data, std::weak_ptr<ASIThrottleClient> request);
  // The same over bytes that request holds (its body), read in place while it lives: a large
  // body is not copied for every send. Once request is gone, a read fails. The bytes must not
  // change while the stream is read.
  static std::shared_ptr<ASIInputStream> inputStreamWithRequestData(
      const Data& data, std::weak_ptr<ASIThrottleClient> request);

  ASIInputStream(std::shared_ptr<NSInputStream> stream, std::weak_ptr<ASIThrottleClient> request);

  // While bandwidth is throttled: takes the upload allowance, lets the request check its
  // stream, and reads at most the allowance (1 byte when it is 0). Bytes read are added to the
  // bandwidth used. The wrapped stream's answer is returned unchanged.
  ssize_t read(std::uint8_t* buffer, std::size_t maxLength) override;

  bool hasBytesAvailable() const override { return stream_->hasBytesAvailable(); }
  void open() override { stream_->open(); }
  void close() override { stream_->close(); }
  NSStreamStatus streamStatus() const override { return stream_->streamStatus(); }
  std::optional<Error> streamError() const override { return stream_->streamError(); }
  Value propertyForKey(std::string_view key) const override { return stream_->propertyForKey(key); }
  bool setPropertyForKey(const Value& property, std::string_view key) override {
    return stream_->setPropertyForKey(property, key);
  }

  const std::shared_ptr<NSInputStream>& stream() const { return stream_; }

 private:
  std::shared_ptr<NSInputStream> stream_;
  std::weak_ptr<ASIThrottleClient> request_;
};

}  // namespace lumra
