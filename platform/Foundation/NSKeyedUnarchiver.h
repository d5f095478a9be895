#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/BinaryPlistReader.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSPropertyListSerialization.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Error codes in NSCocoaErrorDomain.
enum : long {
  NSCoderReadCorruptError = 4864,
  NSCoderValueNotFoundError = 4865,
};

// Reads keyed archives of property-list kinds (the layout NSKeyedArchiver writes, in the binary
// or XML format). Every reference, class description and count is checked; the limits bound the
// property list itself and the object graph (its nesting and, since objects may be referenced
// many times, the number of values and the bytes of text and data it expands to), measured
// before any value is built. A reference cycle is refused. Binary archives are read in place,
// object by object, as they are decoded.
//
// Known classes: NSArray, NSMutableArray, NSDictionary, NSMutableDictionary (keys must be text),
// NSDate, NSData, NSMutableData, NSString, NSMutableString, NSNull and NSDecimalNumber.
class NSKeyedUnarchiver {
 public:
  // Nothing, with NSCoderReadCorruptError, when data is no keyed archive.
  static std::unique_ptr<NSKeyedUnarchiver> forReadingWithData(
      const Data& data, Error* error = nullptr, const NSPropertyListReadLimits& limits = {});
  // The same, keeping data instead of a copy of it.
  static std::unique_ptr<NSKeyedUnarchiver> forReadingWithData(
      Data&& data, Error* error = nullptr, const NSPropertyListReadLimits& limits = {});

  bool containsValueForKey(const std::string& key) const;
  // The object archived under key. Nothing when the key is absent (NSCoderValueNotFoundError) or
  // its objects are malformed (NSCoderReadCorruptError). An archived nil and NSNull both read as
  // null.
  std::optional<Value> decodeObjectForKey(const std::string& key, Error* error = nullptr) const;

  // The object under "root".
  static std::optional<Value> unarchiveObjectWithData(const Data& data, Error* error = nullptr,
                                                      const NSPropertyListReadLimits& limits = {});

 private:
  NSKeyedUnarchiver(Data bytes, const NSPropertyListReadLimits& limits);
  struct Decoder;

  // Checks the archive's frame; false, with the reason, when it is no keyed archive.
  bool readFrame(std::string* why);
  std::optional<std::uint64_t> topReference(const std::string& key) const;

  Data bytes_;  // binary; the reader points into it
  std::optional<BinaryPlistReader> reader_;
  BinaryPlistReader::Object objects_{};  // "$objects"
  BinaryPlistReader::Object top_{};      // "$top"
  NSPropertyListReadLimits limits_;
};

}  // namespace lumra
