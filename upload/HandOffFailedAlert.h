#pragma once

#include <memory>
#include <string>

#include "platform/UIKit/UIAlertView.h"

namespace lumra {

// Tells the user that a file another app handed over could not be added to the upload list
// (most often because the disk is full). The file stays in the inbox, where the app takes it
// again at its next activation, unless the user gives it up here ("放弃" removes it).
class HandOffFailedAlert : public UIAlertView, public UIAlertViewDelegate {
 public:
  explicit HandOffFailedAlert(std::string path);

  // Shows an alert for the inbox file at path on the main thread, unless one for it is shown.
  static void showFor(const std::string& path);

  const std::string& path() const { return path_; }

  void alertViewClickedButtonAtIndex(UIAlertView& alert, long index) override;

 private:
  std::string path_;
};

}  // namespace lumra
