/*
 * Shows the alert for an inbox file that could not join the upload list. showFor moves to the main
 * thread and skips a path that already has an alert on screen. The alert is its own delegate and
 * deletes the file only on its cancel button.
 */
#include "upload/HandOffFailedAlert.h"

#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSThread.h"

namespace lumra {

HandOffFailedAlert::HandOffFailedAlert(std::string path)
    : UIAlertView("文件没能加入上传列表",
                  "“" + LastPathComponent(path) +
                      "”没能加入上传列表，手机存储空间可能已满。腾出空间后，下次打开时会再次添加。",
                  nullptr, "放弃", {"稍后再试"}),
      path_(std::move(path)) {
  // The alert is its own delegate: it lives as long as it is shown.
  delegate = this;
}

void HandOffFailedAlert::showFor(const std::string& path) {
  performOnMainThread(
      [path] {
        // An alert of another kind fails the cast and is skipped, so one inbox file never gets two
        // alerts at once.
        for (const auto& shown : UIAlertView::visibleAlertViews()) {
          auto alert = std::dynamic_pointer_cast<HandOffFailedAlert>(shown);
          if (alert && alert->path() == path) return;
        }
        std::make_shared<HandOffFailedAlert>(path)->show();
      },
      false);
}

void HandOffFailedAlert::alertViewClickedButtonAtIndex(UIAlertView&, long index) {
  // Any other button leaves the file where it is.
  if (index == cancelButtonIndex()) NSFileManager::defaultManager().removeItemAtPath(path_);
}

}  // namespace lumra
