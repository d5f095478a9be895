#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

namespace lumra {

// A FIFO byte store for bytes read past the end of the current read. Readable bytes lie between
// the read and the write position; the store is made on first use (`capacity` bytes, or more for
// a larger write), grows by exactly the missing bytes, goes back to its start whenever it runs
// empty, and gives a large store back then: an idle connection holds no buffer.
class GCDAsyncSocketPreBuffer {
 public:
  explicit GCDAsyncSocketPreBuffer(std::size_t capacity) : initialCapacity_(capacity) {}

  std::size_t availableBytes() const { return writePointer_ - readPointer_; }
  const std::uint8_t* readBuffer() const { return storage_.data() + readPointer_; }
  std::size_t availableSpace() const { return storage_.size() - writePointer_; }
  std::uint8_t* writeBuffer() { return storage_.data() + writePointer_; }
  std::size_t capacity() const { return storage_.size(); }

  // Makes room for n more bytes after the write position.
  void ensureCapacityForWrite(std::size_t n) {
    if (availableSpace() >= n) return;
    if (storage_.empty()) {
      storage_.resize(n > initialCapacity_ ? n : initialCapacity_);
    } else {
      storage_.resize(storage_.size() + (n - availableSpace()));
    }
  }
  void didWrite(std::size_t n) { writePointer_ += n; }
  void didRead(std::size_t n) {
    readPointer_ += n;
    if (readPointer_ != writePointer_) return;
    reset();
    if (storage_.size() > kKeptCapacity) release();
  }
  void reset() { readPointer_ = writePointer_ = 0; }
  // Empties the store and gives its memory back.
  void release() {
    reset();
    std::vector<std::uint8_t>().swap(storage_);
  }

 private:
  // An empty store larger than this (one TLS record and some) is given back.
  static constexpr std::size_t kKeptCapacity = 32 * 1024;

  std::size_t initialCapacity_;
  std::vector<std::uint8_t> storage_;
  std::size_t readPointer_ = 0;
  std::size_t writePointer_ = 0;
};

}  // namespace lumra
