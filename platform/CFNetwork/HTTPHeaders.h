#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumra {

// True when a and b are equal ignoring ASCII case, as header field names compare.
bool HTTPHeaderNameEquals(std::string_view a, std::string_view b);

// A header dictionary: one value per field name, names compared without regard to ASCII case,
// entries kept in the order their names first appeared. The name keeps the spelling it was first
// given.
class HTTPHeaders {
 public:
  using Entry = std::pair<std::string, std::string>;
  using const_iterator = std::vector<Entry>::const_iterator;

  HTTPHeaders() = default;
  HTTPHeaders(std::initializer_list<Entry> entries);

  // Sets the value of name, replacing an existing one in place or appending a new entry.
  void set(std::string_view name, std::string value);
  // The value of name, whatever its case; nullopt when absent.
  std::optional<std::string> value(std::string_view name) const;
  bool contains(std::string_view name) const;
  // Removes name; false when it was absent.
  bool erase(std::string_view name);

  std::size_t size() const { return entries_.size(); }
  bool empty() const { return entries_.empty(); }
  const_iterator begin() const { return entries_.begin(); }
  const_iterator end() const { return entries_.end(); }

  // Equal when both hold the same names (ignoring case) with the same values in the same order.
  bool operator==(const HTTPHeaders& other) const;

 private:
  std::vector<Entry>::iterator find(std::string_view name);
  std::vector<Entry>::const_iterator find(std::string_view name) const;

  std::vector<Entry> entries_;
};

}  // namespace lumra
