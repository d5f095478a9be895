#pragma once

#include <cstddef>
#include <memory>

#include "platform/Foundation/Data.h"

namespace lumra {

// One queued write. The caller's data is held by reference, never copied.
class GCDAsyncWritePacket {
 public:
  GCDAsyncWritePacket(std::shared_ptr<const Data> data, double time, long writeTag)
      : buffer(std::move(data)), timeout(time), tag(writeTag) {}

  std::shared_ptr<const Data> buffer;
  std::size_t bytesDone = 0;
  double timeout;
  long tag;
};

}  // namespace lumra
