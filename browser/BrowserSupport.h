#pragma once

#include <optional>
#include <string>

#include "platform/Foundation/Value.h"

namespace lumra {

class File;
class UIView;

// Small facts the browser's screens share.
namespace BrowserSupport {

// Whether the device is a tablet (its interface idiom is not the phone's).
bool onTablet();
// The view of the detail pane's navigation stack (the tablet's right-hand side), where panels of
// the screens shown there go; none when the pane has no stack.
UIView* detailPaneView();
// Whether `text` is empty after trimming white space and line breaks.
bool isBlank(const std::optional<std::string>& text);
// A row's date as "y-MM-dd HH:mm:ss" in the local zone; "(null)" without one.
std::string dateText(const std::optional<Date>& date);
// The microblog status that recommends another user's shared file: its name and public link.
std::string recommendationStatus(const File& file);

}  // namespace BrowserSupport

}  // namespace lumra
