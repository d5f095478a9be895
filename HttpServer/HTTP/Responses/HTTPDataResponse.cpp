/*
 * Hands out copies of the held bytes from offset_ on, advancing it: with 10 bytes, offset 8 and
 * length 5, it returns 2 bytes, then null.
 */
#include "HttpServer/HTTP/Responses/HTTPDataResponse.h"

#include <algorithm>

namespace lumra {

std::shared_ptr<const Data> HTTPDataResponse::readDataOfLength(std::size_t length) {
  if (offset_ >= data_.size()) return nullptr;
  std::size_t n = std::min<std::uint64_t>(length, data_.size() - offset_);
  auto begin = data_.begin() + static_cast<std::ptrdiff_t>(offset_);
  offset_ += n;
  return std::make_shared<const Data>(begin, begin + static_cast<std::ptrdiff_t>(n));
}

}  // namespace lumra
