#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "foundation/FileDescriptor.h"
#include "platform/Foundation/Data.h"

namespace lumra {

// One queued write: bytes in memory, held by reference and never copied, or a range of an open
// file, which a plain socket hands to the kernel without reading it into memory.
class GCDAsyncWritePacket {
 public:
  GCDAsyncWritePacket(std::shared_ptr<const Data> data, double time, long writeTag)
      : buffer(std::move(data)), timeout(time), tag(writeTag) {}
  GCDAsyncWritePacket(std::shared_ptr<const FileDescriptor> source, std::uint64_t offset,
                      std::size_t length, double time, long writeTag)
      : file(std::move(source)), fileOffset(offset), fileLength(length), timeout(time),
        tag(writeTag) {}

  std::size_t length() const { return buffer ? buffer->size() : fileLength; }

  // Null for a write from a file (until a TLS socket reads the range into it).
  std::shared_ptr<const Data> buffer;
  std::shared_ptr<const FileDescriptor> file;
  std::uint64_t fileOffset = 0;
  std::size_t fileLength = 0;
  std::size_t bytesDone = 0;
  double timeout;
  long tag;
};

}  // namespace lumra
