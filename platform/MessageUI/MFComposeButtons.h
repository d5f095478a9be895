#pragma once

#include <functional>

namespace lumra {

class UIView;

// Puts the composers' two buttons along the bottom of `root`: "取消" calls `cancel`, "发送"
// calls `send`. The actions run while `root` is shown, so they may refer to its owner.
void AddComposeButtons(UIView& root, std::function<void()> cancel, std::function<void()> send);

}  // namespace lumra
