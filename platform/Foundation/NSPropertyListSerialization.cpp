#include "platform/Foundation/NSPropertyListSerialization.h"

#include <sys/stat.h>

#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/PlistNode.h"

namespace lumra {

namespace {

// Anything we write must read back under the default limits.
constexpr std::size_t kMaxWriteDepth = NSPropertyListReadLimits{}.maxDepth;

}  // namespace

std::optional<Data> NSPropertyListSerialization::dataWithPropertyList(const Value& plist,
                                                                      NSPropertyListFormat format,
                                                                      Error* error) {
  if (format != NSPropertyListXMLFormat_v1_0 && format != NSPropertyListBinaryFormat_v1_0) {
    SetError(error, PlistNode::invalid("unsupported format"));
    return std::nullopt;
  }
  PlistNode node = PlistNode::fromValue(plist, kMaxWriteDepth, error);
  if (!node) return std::nullopt;
  return node.serialize(format);
}

std::optional<Value> NSPropertyListSerialization::propertyListWithData(
    const Data& data, NSPropertyListFormat* format, Error* error,
    const NSPropertyListReadLimits& limits) {
  PlistNode node = PlistNode::parse(data, limits, format, error);
  if (!node) return std::nullopt;
  return node.toValue(error);
}

std::optional<Value> NSPropertyListSerialization::propertyListWithContentsOfFile(
    const std::string& path, NSPropertyListFormat* format, Error* error,
    const NSPropertyListReadLimits& limits) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0 && static_cast<std::uint64_t>(st.st_size) > limits.maxBytes) {
    SetError(error, PlistNode::corrupt("too large"));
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
  return data && DataWriteToFile(*data, path, atomically, error);
}

}  // namespace lumra
