#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace lumra {

// A universally unique identifier (version 4, random).
class NSUUID {
 public:
  // A new random UUID.
  NSUUID();
  // The 8-4-4-4-12 text in upper-case hexadecimal, 36 characters.
  std::string UUIDString() const;

 private:
  std::array<std::uint8_t, 16> bytes_;
};

}  // namespace lumra
