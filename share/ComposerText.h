#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "platform/CoreGraphics/CGGeometry.h"

namespace lumra {

class UIBarButtonItem;
class UILabel;
class UITableView;
class UITableViewCell;
class UITextView;
class UITextViewDelegate;

// True when text holds only blanks: spaces, tabs and line ends, with the no-break and
// ideographic spaces (what a user can type without writing anything). Malformed UTF-8 is not
// blank.
bool IsBlankText(std::string_view text);

// Shows in `counter` how many of `maxLength` UTF-16 units `text` leaves, red past the limit, and
// enables `send` (when there is one) only for a text of 1 to maxLength units.
void ShowCharactersLeft(UILabel& counter, const std::shared_ptr<UIBarButtonItem>& send,
                        const std::string& text, long maxLength);

// The composers' text style: dark blue 18-point Arial on a clear background, growing with its
// row, telling `delegate` of each edit and found by `tag`.
void StyleComposerText(UITextView& text, UITextViewDelegate* delegate, long tag);

// The composers' count of characters left: right-aligned on a clear background.
void StyleComposerCounter(UILabel& counter);

// The composers' one row: a plain, unselectable cell of `rowHeight` whose text area (480 wide on
// a tablet, the table's width less 16 on a phone, 30 points short of the row) holds `text` five
// points inside it on every side.
std::shared_ptr<UITableViewCell> ComposerTextCell(UITableView& table, CGFloat rowHeight,
                                                  bool onTablet, UITextView& text);

}  // namespace lumra
