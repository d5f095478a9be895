#pragma once

namespace lumra {

// The side of an HTTP request that a throttled body stream talks to: before a throttled read
// the stream lets the request check whether its read stream should sleep or wake.
class ASIThrottleClient {
 public:
  virtual ~ASIThrottleClient() = default;
  // Runs the request's throttling check (ASIBandwidthThrottle::performThrottling) and applies
  // its answer to the request's read stream.
  virtual void performThrottling() = 0;
};

}  // namespace lumra
