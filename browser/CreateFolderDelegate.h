#pragma once

#include "browser/WeakDelegate.h"

namespace lumra {

// What the new-folder dialog tells the screen that opened it. The dialog sees when its opener
// has gone and then tells nobody.
class CreateFolderDelegate : public WatchedDelegate {
 public:
  virtual ~CreateFolderDelegate() = default;
  // A folder was created.
  virtual void createFolderSuccess() = 0;
  // The dialog is closing (sent before it goes).
  virtual void closeCreateFolderViewController() {}
};

}  // namespace lumra
