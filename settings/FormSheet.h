#pragma once

#include <memory>

namespace lumra {

class UINavigationController;

// Presents `sheet` from the tablet's split view as a form sheet with the cover transition, closes
// the master popover, and gives the sheet the phone's 320 x 480, centred in the split view (the
// headless sheet is its own container). Nothing happens without a split view.
void presentFormSheetOnSplitView(const std::shared_ptr<UINavigationController>& sheet);

}  // namespace lumra
