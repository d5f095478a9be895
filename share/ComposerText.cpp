/*
 * Shared pieces of the composer screens: a blank-text test, the styling of the text view and its
 * counter, the live characters-left update, and the one-row cell layout. Each function works only
 * on views the caller passes in and keeps no state of its own.
 */
#include "share/ComposerText.h"

#include <optional>

#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UITableViewCell.h"
#include "platform/UIKit/UITextView.h"

namespace lumra {

// Walks the UTF-8 text one code point at a time. An empty text counts as blank because the loop
// never runs, and a sequence that does not decode ends the walk with false.
bool IsBlankText(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size()) {
    std::optional<char32_t> c = DecodeUTF8(text, index);
    if (!c) return false;
    // Tab through carriage return are the ASCII tab and line controls; U+2000 to U+200A are the
    // typographic spaces from en quad to hair space.
    const bool blank = *c == U' ' || (*c >= U'\t' && *c <= U'\r') || *c == U'\u00a0' ||
                       (*c >= U'\u2000' && *c <= U'\u200a') || *c == U'\u3000';
    if (!blank) return false;
  }
  return true;
}

void StyleComposerText(UITextView& text, UITextViewDelegate* delegate, long tag) {
  text.textColor = UIColor::colorWithRedGreenBlueAlpha(16 / 255.0, 60 / 255.0, 92 / 255.0, 1);
  text.font = UIFont::fontWithNameSize("Arial", 18);
  text.setBackgroundColor(UIColor::clearColor());
  text.delegate = delegate;
  text.tag = tag;
  text.autoresizingMask = UIViewAutoresizingFlexibleHeight;
}

void StyleComposerCounter(UILabel& counter) {
  counter.textAlignment = UITextAlignmentRight;
  counter.setBackgroundColor(UIColor::clearColor());
}

void ShowCharactersLeft(UILabel& counter, const std::shared_ptr<UIBarButtonItem>& send,
                        const std::string& text, long maxLength) {
  // Counted in UTF-16 units, so a character outside the basic plane counts as two. With maxLength
  // 120, a text of 125 units shows -5 in red and disables send.
  const long length = static_cast<long>(UTF16Length(text));
  if (length > maxLength) {
    counter.textColor = UIColor::redColor();
    if (send) send->enabled = false;
  } else if (length > 0) {
    counter.textColor = UIColor::blackColor();
    if (send) send->enabled = true;
  } else if (send) {
    send->enabled = false;
  }
  counter.text = std::to_string(maxLength - length);
}

std::shared_ptr<UITableViewCell> ComposerTextCell(UITableView& table, CGFloat rowHeight,
                                                  bool onTablet, UITextView& text) {
  std::shared_ptr<UITableViewCell> cell = table.dequeueReusableCellWithIdentifier("Cell");
  if (!cell) cell = std::make_shared<UITableViewCell>(UITableViewCellStyleDefault, "Cell");
  cell->selectionStyle = UITableViewCellSelectionStyleNone;
  const CGFloat width = table.bounds().size.width;
  cell->setFrame(CGRectMake(0, 0, width, rowHeight));
  // On a phone with a 320-wide table and a 150 row, the area is 304 by 120, so the text view gets
  // the frame 5, 5, 294, 110.
  const CGRect area = onTablet ? CGRectMake(0, 0, 480, rowHeight - 30)
                               : CGRectMake(0, 0, width - 16, rowHeight - 30);
  text.setFrame(CGRectMake(area.origin.x + 5, area.origin.y + 5, area.size.width - 10,
                           area.size.height - 10));
  return cell;
}

}  // namespace lumra
