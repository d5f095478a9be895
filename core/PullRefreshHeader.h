#pragma once

#include <memory>
#include <string>

#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UIScrollView.h"

namespace lumra {

// The header of the pull-to-refresh screens (tables and web pages): an arrow, a status text and
// a spinner above the top of a scroll view's content. Pulled past its height it asks the user to
// let go; let go there, the screen reloads. Main thread only.
namespace PullRefreshHeader {

// The height of the header, which is also how far the content must be pulled.
inline constexpr CGFloat kHeight = 52;

// The header view at (0, -kHeight, 320, kHeight): a backdrop, then the label, the arrow and the
// spinner (hidden while stopped), which are handed back through the references.
std::shared_ptr<UIView> build(std::shared_ptr<UILabel>& label, std::shared_ptr<UIImageView>& arrow,
                              std::shared_ptr<UIActivityIndicatorView>& spinner);
// Turns the arrow to `angle` (2π at rest, π when a release would reload).
void rotateArrow(UIView& arrow, CGFloat angle);
// What a scroll of `scroll` does to the header: while loading, the top inset keeps the header in
// view as far as the content is pulled down; while the user drags above the top, the label and
// the arrow say whether letting go reloads.
void followScroll(UIScrollView& scroll, bool isLoading, bool isDragging, UILabel& label,
                  UIView& arrow, const std::string& textPull, const std::string& textRelease);
// Back at rest after a load: the pull text, the arrow, no spinner.
void showRest(UILabel& label, UIView& arrow, UIActivityIndicatorView& spinner,
              const std::string& textPull);

}  // namespace PullRefreshHeader

}  // namespace lumra
