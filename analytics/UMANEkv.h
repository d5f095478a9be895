#pragma once

#include <string>

#include "platform/Foundation/Value.h"

namespace lumra {

// A key-value event: an event id with up to ten attributes of its own.
class UMANEkv {
 public:
  // Values cut longer than this many characters, and at most this many attribute pairs.
  static constexpr std::size_t kMaxValueLength = 255;
  static constexpr std::size_t kMaxValues = 10;

  // Stamps ts with the time now.
  UMANEkv(std::string id, std::string key, Value::Dictionary values);

  // Seconds since 1970 at creation.
  double ts = 0;
  // Milliseconds.
  long du = 0;
  std::string id;
  // The primary key of a timed key-value event; never reported.
  std::string key;
  Value::Dictionary values;

  // du := whole milliseconds since creation.
  void updateDu();
  // "id" and "ts", then the first ten value pairs, each key and text value cut to 255
  // characters (a pair named "id" or "ts" replaces the record's own), then "du" when positive.
  Value::Dictionary attributes() const;
};

}  // namespace lumra
