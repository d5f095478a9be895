#include "browser/FileCacheCopy.h"

#include <charconv>
#include <filesystem>
#include <system_error>

#include "core/File.h"
#include "platform/CFNetwork/HTTPHeaders.h"

namespace lumra {
namespace {

std::optional<std::uint64_t> regularFileSize(const std::string& path) {
  std::error_code error;
  if (!std::filesystem::is_regular_file(path, error)) return std::nullopt;
  const std::uintmax_t size = std::filesystem::file_size(path, error);
  if (error) return std::nullopt;
  return static_cast<std::uint64_t>(size);
}

void removeIfThere(const std::string& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

}  // namespace

std::uint64_t fetchContentLength(const HTTPHeaders& headers) {
  std::optional<std::string> text = headers.value("Content-Length");
  if (!text) return 0;
  std::uint64_t value = 0;
  std::from_chars(text->data(), text->data() + text->size(), value);
  return value;
}

std::optional<FileCacheCopy> FileCacheCopy::of(File& file) {
  std::optional<std::string> path = file.fileCachePath();
  if (!path || path->empty()) return std::nullopt;
  return FileCacheCopy(std::move(*path), file.fileLength);
}

FileCacheCopy::FileCacheCopy(std::string path, std::uint64_t length)
    : path_(std::move(path)), length_(length) {}

std::optional<std::uint64_t> FileCacheCopy::copySize() const { return regularFileSize(path_); }

std::optional<std::uint64_t> FileCacheCopy::partialSize() const {
  return regularFileSize(partialPath());
}

bool FileCacheCopy::isComplete() const { return copySize() == length_; }

void FileCacheCopy::removeCopyAndPartial() const {
  removePartial();
  removeCopy();
}

void FileCacheCopy::removeCopy() const { removeIfThere(path_); }

void FileCacheCopy::removePartial() const { removeIfThere(partialPath()); }

}  // namespace lumra
