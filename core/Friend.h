#pragma once

#include <compare>
#include <cstdint>
#include <optional>
#include <string>

namespace lumra {

// One microblog user, as the friend and user-suggestion answers describe it.
class Friend {
 public:
  std::optional<std::string> uid;  // always text: a numeric id is turned into its digits
  std::optional<std::string> screenName;
  std::optional<std::string> name;
  std::optional<std::string> profileImageUrl;
  std::optional<std::string> avatarLarge;
  std::optional<std::string> gender;
  bool allowAllActMsg = false;
  bool verified = false;
  std::int32_t onlineStatus = 0;

  // Orders by screenName with the plain case-sensitive comparison of the texts, so capitals
  // sort before small letters; an absent name sorts first.
  std::strong_ordering compare(const Friend& other) const;
};

}  // namespace lumra
