#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

namespace lumra {

// Keyed archives of property-list kinds in the platform's layout, as a binary property list:
//   {"$archiver": "NSKeyedArchiver", "$version": 100000, "$top": {key: UID, ...},
//    "$objects": ["$null", ...]}
// Strings, numbers and data are stored in "$objects" directly (equal strings once); arrays,
// dictionaries, dates, decimal numbers and null are objects of the classes NSArray,
// NSDictionary, NSDate, NSDecimalNumber and NSNull, described once each in "$objects" by
// "$classname" and "$classes".
class NSKeyedArchiver {
 public:
  NSKeyedArchiver();
  ~NSKeyedArchiver();
  NSKeyedArchiver(const NSKeyedArchiver&) = delete;
  NSKeyedArchiver& operator=(const NSKeyedArchiver&) = delete;

  // Archives value under key at the archive's top level; a later value for the same key takes
  // its place. A value that cannot be archived (text that is not UTF-8 or holds NUL, nesting
  // deeper than 512) makes finishEncoding fail.
  void encodeObject(const Value& value, const std::string& key);
  // Completes the archive; false, with the reason, when some value could not be archived.
  bool finishEncoding(Error* error = nullptr);
  // The archive after a successful finishEncoding; empty before.
  const Data& encodedData() const;

  // The archive of root under the key "root".
  static std::optional<Data> archivedDataWithRootObject(const Value& root, Error* error = nullptr);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace lumra
