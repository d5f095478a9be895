/*
 * Declares the tab item and the system kinds it can be built from. An item carries an optional
 * badge text, which the tab bar shows in parentheses beside the title. It also remembers the
 * system kind when built from one. Items are handed out through shared pointers, and the tab bar
 * and tab bar controller compare them by address.
 */
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/UIKit/UIBarItem.h"

namespace lumra {

// The values must stay 0 to 11 in this order, because they index the title table in the source
// file.
enum UITabBarSystemItem {
  UITabBarSystemItemMore = 0,
  UITabBarSystemItemFavorites = 1,
  UITabBarSystemItemFeatured = 2,
  UITabBarSystemItemTopRated = 3,
  UITabBarSystemItemRecents = 4,
  UITabBarSystemItemContacts = 5,
  UITabBarSystemItemHistory = 6,
  UITabBarSystemItemBookmarks = 7,
  UITabBarSystemItemSearch = 8,
  UITabBarSystemItemDownloads = 9,
  UITabBarSystemItemMostRecent = 10,
  UITabBarSystemItemMostViewed = 11,
};

// The item of one tab: title, image, tag and an optional badge text.
class UITabBarItem : public UIBarItem {
 public:
  const char* className() const override { return "UITabBarItem"; }

  // Unset means no badge; an empty string still shows as "()".
  std::optional<std::string> badgeValue;
  // Set only by itemWithTabBarSystemItemTag.
  std::optional<UITabBarSystemItem> systemItem;

  static std::shared_ptr<UITabBarItem> itemWithTitleImageTag(std::string title,
                                                             std::shared_ptr<UIImage> image,
                                                             long tag);
  // System items carry the platform's English titles ("More", "Favorites", ...).
  static std::shared_ptr<UITabBarItem> itemWithTabBarSystemItemTag(UITabBarSystemItem item,
                                                                   long tag);
};

}  // namespace lumra
