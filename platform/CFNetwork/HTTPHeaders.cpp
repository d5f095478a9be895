/*
 * Stores headers as a vector of name/value pairs, searched linearly with a case-insensitive name
 * match. Every lookup, update and removal goes through the private find, and entries are only
 * added by set, so each name appears at most once.
 */
#include "platform/CFNetwork/HTTPHeaders.h"

#include <algorithm>

#include "platform/Foundation/NSString.h"

namespace lumra {

bool HTTPHeaderNameEquals(std::string_view a, std::string_view b) {
  return ASCIIEqualsIgnoringCase(a, b);
}

HTTPHeaders::HTTPHeaders(std::initializer_list<Entry> entries) {
  // Goes through set, so a repeated name keeps its first spelling and position and takes the last
  // value: {{"A","1"},{"a","2"}} yields one entry A: 2.
  for (const Entry& e : entries) set(e.first, e.second);
}

std::vector<HTTPHeaders::Entry>::iterator HTTPHeaders::find(std::string_view name) {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const Entry& e) { return HTTPHeaderNameEquals(e.first, name); });
}

std::vector<HTTPHeaders::Entry>::const_iterator HTTPHeaders::find(std::string_view name) const {
  return std::find_if(entries_.begin(), entries_.end(),
                      [&](const Entry& e) { return HTTPHeaderNameEquals(e.first, name); });
}

void HTTPHeaders::set(std::string_view name, std::string value) {
  if (auto it = find(name); it != entries_.end()) {
    it->second = std::move(value);
  } else {
    entries_.emplace_back(std::string(name), std::move(value));
  }
}

std::optional<std::string> HTTPHeaders::value(std::string_view name) const {
  auto it = find(name);
  if (it == entries_.end()) return std::nullopt;
  return it->second;
}

bool HTTPHeaders::contains(std::string_view name) const { return find(name) != entries_.end(); }

bool HTTPHeaders::erase(std::string_view name) {
  auto it = find(name);
  if (it == entries_.end()) return false;
  // Erasing from the vector keeps the remaining entries in their order.
  entries_.erase(it);
  return true;
}

bool HTTPHeaders::operator==(const HTTPHeaders& other) const {
  // The four-iterator form also requires equal sizes, and order matters, so {A,B} and {B,A}
  // differ.
  return std::equal(entries_.begin(), entries_.end(), other.entries_.begin(), other.entries_.end(),
                    [](const Entry& a, const Entry& b) {
                      return HTTPHeaderNameEquals(a.first, b.first) && a.second == b.second;
                    });
}

}  // namespace lumra
