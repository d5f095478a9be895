/*
 * Builds shared tab items. One builder takes a caller's title, image and tag. The other takes a
 * system kind and looks its title up by the enum value.
 */
#include "platform/UIKit/UITabBarItem.h"

#include <utility>

namespace lumra {

namespace {

// Indexed by the UITabBarSystemItem value: the twelve titles follow the enum's order, from 0 for
// "More" to 11 for "Most Viewed".
constexpr const char* kSystemTitles[] = {"More",    "Favorites", "Featured",    "Top Rated",
                                         "Recents", "Contacts",  "History",     "Bookmarks",
                                         "Search",  "Downloads", "Most Recent", "Most Viewed"};

}  // namespace

std::shared_ptr<UITabBarItem> UITabBarItem::itemWithTitleImageTag(std::string title,
                                                                  std::shared_ptr<UIImage> image,
                                                                  long tag) {
  auto item = std::make_shared<UITabBarItem>();
  item->title = std::move(title);
  item->image = std::move(image);
  item->tag = tag;
  return item;
}

std::shared_ptr<UITabBarItem> UITabBarItem::itemWithTabBarSystemItemTag(UITabBarSystemItem system,
                                                                        long tag) {
  auto item = std::make_shared<UITabBarItem>();
  item->systemItem = system;
  // Only the kind, title and tag are set; the image stays unset.
  item->title = kSystemTitles[system];
  item->tag = tag;
  return item;
}

}  // namespace lumra
