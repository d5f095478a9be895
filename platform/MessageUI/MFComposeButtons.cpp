#include "platform/MessageUI/MFComposeButtons.h"

#include <memory>
#include <string>
#include <utility>

#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIView.h"

namespace lumra {

void AddComposeButtons(UIView& root, std::function<void()> cancel, std::function<void()> send) {
  const CGFloat y = root.bounds().size.height - 44;
  auto add = [&](const std::string& title, CGFloat x, std::function<void()> action) {
    auto button = std::make_shared<UIButton>(CGRectMake(x, y, 160, 44));
    // At the bottom of whatever the composer is given: the screen, or a tablet's form sheet.
    button->autoresizingMask = UIViewAutoresizingFlexibleTopMargin;
    button->setTitle(title, UIControlStateNormal);
    button->addTarget(
        nullptr, [action = std::move(action)](UIControl&) { action(); },
        UIControlEventTouchUpInside);
    root.addSubview(button);
  };
  add("取消", 0, std::move(cancel));
  add("发送", 160, std::move(send));
}

}  // namespace lumra
