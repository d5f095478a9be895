#include "share/ComposerText.h"

#include <optional>

#include "platform/Foundation/NSString.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UILabel.h"

namespace lumra {

bool IsBlankText(std::string_view text) {
  std::size_t index = 0;
  while (index < text.size()) {
    std::optional<char32_t> c = DecodeUTF8(text, index);
    if (!c) return false;
    const bool blank = *c == U' ' || (*c >= U'\t' && *c <= U'\r') || *c == U'\u00a0' ||
                       (*c >= U'\u2000' && *c <= U'\u200a') || *c == U'\u3000';
    if (!blank) return false;
  }
  return true;
}

void ShowCharactersLeft(UILabel& counter, const std::shared_ptr<UIBarButtonItem>& send,
                        const std::string& text, long maxLength) {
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

}  // namespace lumra
