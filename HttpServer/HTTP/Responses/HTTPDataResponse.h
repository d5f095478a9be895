/*
 * Declares a body kept entirely in memory, read from offset_; contentLength is always the full
 * size, whatever the offset.
 */
#pragma once

#include "HttpServer/HTTP/Responses/HTTPResponse.h"

namespace lumra {

// Serves bytes held in memory.
class HTTPDataResponse : public HTTPResponse {
 public:
  explicit HTTPDataResponse(Data data) : data_(std::move(data)) {}

  std::uint64_t contentLength() override { return data_.size(); }
  std::uint64_t offset() override { return offset_; }
  // Any offset is accepted as is; reads at or past the end return null.
  void setOffset(std::uint64_t offset) override { offset_ = offset; }
  std::shared_ptr<const Data> readDataOfLength(std::size_t length) override;
  bool isDone() override { return offset_ == data_.size(); }

 private:
  Data data_;
  std::uint64_t offset_ = 0;
};

}  // namespace lumra
