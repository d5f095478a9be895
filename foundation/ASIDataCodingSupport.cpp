#include "foundation/ASIDataCodingSupport.h"

#include <fstream>
#include <memory>

#include "foundation/ASIHTTPRequestErrorDomain.h"

namespace lumra::ASIDataCoding {

Error FileError(std::string description, std::optional<Error> underlying) {
  Error e = Error::withDescription(ASIHTTPRequestErrorDomain, ASICompressionError,
                                   std::move(description));
  if (underlying) e.underlying = std::make_shared<const Error>(std::move(*underlying));
  return e;
}

bool CreateEmptyFile(const std::string& path) {
  std::ofstream file(path, std::ios::binary | std::ios::trunc);
  return file.good();
}

bool WriteAll(NSOutputStream& stream, const Data& data) {
  std::size_t written = 0;
  while (written < data.size()) {
    ssize_t n = stream.write(data.data() + written, data.size() - written);
    if (n <= 0) return false;
    written += static_cast<std::size_t>(n);
  }
  return true;
}

}  // namespace lumra::ASIDataCoding
