/*
 * Reads and writes property lists in the binary and XML formats, using the binary header to decide
 * which reader runs. The size bound in the read limits is applied before any parsing, and for
 * files before any reading. The writers serialize to memory first and touch the file only after
 * serialization has succeeded.
 */
#include "platform/Foundation/NSPropertyListSerialization.h"

#include <sys/stat.h>

#include "platform/Foundation/BinaryPlistReader.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/PlistValue.h"

namespace lumra {

std::optional<Data> NSPropertyListSerialization::dataWithPropertyList(const Value& plist,
                                                                      NSPropertyListFormat format,
                                                                      Error* error) {
  // Any format other than binary or XML, including OpenStep, falls through to the invalid-format
  // error.
  if (format == NSPropertyListBinaryFormat_v1_0) return WriteBinaryPlist(plist, error);
  if (format == NSPropertyListXMLFormat_v1_0) return WriteXmlPlist(plist, error);
  SetError(error, PlistInvalidError("unsupported format"));
  return std::nullopt;
}

std::optional<Value> NSPropertyListSerialization::propertyListWithData(
    const Data& data, NSPropertyListFormat* format, Error* error,
    const NSPropertyListReadLimits& limits) {
  // The size bound is checked before anything is parsed, so oversized input costs nothing more.
  if (data.size() > limits.maxBytes) {
    SetError(error, PlistCorruptError("too large"));
    return std::nullopt;
  }
  const bool binary = BinaryPlistReader::hasBinaryHeader(data);
  // Input without the binary header goes to the XML reader, so unknown bytes are reported as XML
  // errors.
  std::optional<Value> value =
      binary
          ? ReadBinaryPlist(data, limits, error)
          : ReadXmlPlist(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()),
                         limits, error);
  // format is written only when parsing succeeded.
  if (value && format)
    *format = binary ? NSPropertyListBinaryFormat_v1_0 : NSPropertyListXMLFormat_v1_0;
  return value;
}

std::optional<Value> NSPropertyListSerialization::propertyListWithContentsOfFile(
    const std::string& path, NSPropertyListFormat* format, Error* error,
    const NSPropertyListReadLimits& limits) {
  struct stat st;
  // A failed stat does not stop the read: DataWithContentsOfFile then reports the error. Because
  // the file can grow between stat and read, propertyListWithData checks the size again.
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limits.maxBytes) {
    SetError(error, PlistCorruptError("too large"));
    return std::nullopt;
  }
  std::optional<Data> data = DataWithContentsOfFile(path, error);
  if (!data) return std::nullopt;
  return propertyListWithData(*data, format, error, limits);
}

bool NSPropertyListSerialization::writePropertyList(const Value& plist, const std::string& path,
                                                    NSPropertyListFormat format, bool atomically,
                                                    Error* error) {
  std::optional<Data> data = dataWithPropertyList(plist, format, error);
  // Short-circuits, so when serialization fails nothing is written and the earlier error is kept.
  return data && DataWriteToFile(*data, path, atomically, error);
}

}  // namespace lumra
