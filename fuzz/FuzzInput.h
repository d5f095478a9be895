#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace lumra::fuzz {

// Takes leading bytes of a fuzz input as choices (a mode, a split point) before the rest is
// parsed, so one target reaches every way its parser is called.
class FuzzInput {
 public:
  FuzzInput(const std::uint8_t* data, std::size_t size) : data_(data), size_(size) {}

  // The next byte, or 0 once the input is used up.
  std::uint8_t takeByte() {
    if (size_ == 0) return 0;
    --size_;
    return *data_++;
  }
  // Up to n bytes.
  std::string_view takeText(std::size_t n) {
    if (n > size_) n = size_;
    std::string_view text(reinterpret_cast<const char*>(data_), n);
    data_ += n;
    size_ -= n;
    return text;
  }
  // The text up to the next newline (which is dropped), or the rest.
  std::string_view takeLine() {
    std::string_view rest = remainingText();
    std::size_t end = rest.find('\n');
    std::string_view line = takeText(end == std::string_view::npos ? size_ : end);
    if (size_ > 0) takeByte();
    return line;
  }
  std::string_view remainingText() const { return {reinterpret_cast<const char*>(data_), size_}; }
  const std::uint8_t* data() const { return data_; }
  std::size_t size() const { return size_; }

 private:
  const std::uint8_t* data_;
  std::size_t size_;
};

}  // namespace lumra::fuzz
