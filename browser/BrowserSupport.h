#pragma once

#include <memory>
#include <optional>
#include <string>

#include "platform/CoreGraphics/CGGeometry.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIColor.h"

namespace lumra {

class File;
class UILabel;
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
// A label of `text` in the system font of `size` and `colour`, on a clear background.
std::shared_ptr<UILabel> plainLabel(CGRect frame, const std::string& text, CGFloat size,
                                    UIColor colour);

// How a picker or chooser that replaced a tablet popover's content gives it back.
struct PopoverRestore {
  // The reader popover comes first when it shows; false: only the master popover.
  bool readerPopover = true;
  // The saved content leaves its stack; false: it stays there as well.
  bool takeEntry = true;
};
// Puts back the popover content that a picker or chooser replaced (tablet): the reader popover's
// last saved content when that popover shows (it closes when nothing was saved), else the master
// popover's, sized 320 x 600 (the root navigation stack when nothing was saved).
void restorePopoverContent(PopoverRestore how = {});

}  // namespace BrowserSupport

}  // namespace lumra
