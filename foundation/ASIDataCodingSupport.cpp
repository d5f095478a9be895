/*
 * Small helpers shared by the gzip compressor and decompressor: an error builder, a bounded
 * append, and the setup of a file-to-file run whose two streams and error texts travel together in
 * FileRun.
 */
#include "foundation/ASIDataCodingSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>

#include "foundation/ASIHTTPRequestErrorDomain.h"

namespace lumra::ASIDataCoding {

Error FileError(std::string description, std::optional<Error> underlying) {
  Error e = Error::withDescription(ASIHTTPRequestErrorDomain, ASICompressionError,
                                   std::move(description));
  // The cause is kept behind a shared pointer to const, so copies of the error share it.
  if (underlying) e.underlying = std::make_shared<const Error>(std::move(*underlying));
  return e;
}

bool AppendWithin(Data& out, std::span<const std::uint8_t> piece, std::uint64_t bound) {
  // Room left is bound minus the size, taken as 0 when out is already past bound. Example: bound
  // 100, 60 held, piece 50 → room 40 → false.
  if (piece.size() > bound - std::min<std::uint64_t>(bound, out.size())) return false;
  const std::size_t needed = out.size() + piece.size();
  if (needed > out.capacity()) {
    const std::uint64_t doubled =
        std::max<std::uint64_t>(needed, std::uint64_t{2} * out.capacity());
    // Example: 70 needed, capacity 64 → doubled to 128, cut to the bound of 100.
    out.reserve(static_cast<std::size_t>(std::min(doubled, bound)));
  }
  out.insert(out.end(), piece.begin(), piece.end());
  return true;
}

bool CreateEmptyFile(const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  return file.good();
}

bool WriteAll(NSOutputStream& stream, std::span<const std::uint8_t> data) {
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = stream.write(data.data() + written, data.size() - written);
    // A write of 0 counts as failure too, so the loop cannot spin without progress.
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

Error FileRun::readError() const {
  return FileError(operation + " of " + sourcePath +
                       " failed because we were unable to read from the source data file",
                   input->streamError());
}

Error FileRun::writeError() const {
  return FileError(operation + " of " + sourcePath +
                       " failed because we were unable to write to the destination data file at " +
                       destinationPath,
                   output->streamError());
}

void FileRun::close() {
  input->close();
  output->close();
}

std::optional<FileRun> OpenFileRun(std::string_view operation, const std::string& sourcePath,
                                   const std::string& destinationPath, Error* error) {
  FileRun run{std::string(operation), sourcePath, destinationPath, nullptr, nullptr};
  // The destination is created before the source is checked, so a missing source still leaves an
  // empty destination file.
  if (!CreateEmptyFile(destinationPath)) {
    SetError(error, FileError(run.operation + " of " + sourcePath +
                              " failed because we were to create a file at " + destinationPath));
    return std::nullopt;
  }
  std::error_code ec;
  if (!std::filesystem::exists(sourcePath, ec)) {
    SetError(error,
             FileError(run.operation + " of " + sourcePath + " failed the file does not exist"));
    return std::nullopt;
  }
  run.input = NSInputStream::inputStreamWithFileAtPath(sourcePath);
  // Whether the streams opened is not checked here.
  run.input->open();
  run.output = NSOutputStream::outputStreamToFileAtPath(destinationPath, false);
  run.output->open();
  return run;
}

}  // namespace lumra::ASIDataCoding
