#pragma once

namespace lumra {

// What the new-folder dialog tells the screen that opened it.
class CreateFolderDelegate {
 public:
  virtual ~CreateFolderDelegate() = default;
  // A folder was created.
  virtual void createFolderSuccess() = 0;
  // The dialog is closing (sent before it goes).
  virtual void closeCreateFolderViewController() {}
};

}  // namespace lumra
