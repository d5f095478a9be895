#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "browser/WeakDelegate.h"

namespace lumra {

class File;
class FolderSelectionViewController;

// The folder chosen in the folder chooser: its id, its title ("我的Lumra" at the root) and the
// folder as its parent level listed it (nullptr at the root).
struct FolderSelectionInfo {
  std::uint64_t dirID = 0;
  std::string dirName;
  std::shared_ptr<File> file;
};

// What the folder chooser tells the screen that opened it. The chooser sees when its opener has
// gone and then tells nobody.
class FolderSelectionDelegate : public WatchedDelegate {
 public:
  virtual ~FolderSelectionDelegate() = default;
  virtual void folderSelectionViewControllerDidFinishSelectWithInfo(
      FolderSelectionViewController& chooser, const FolderSelectionInfo& info) = 0;
  // Whether the opener is one of the upload pickers, whose folder changes are usage events.
  virtual bool isUploadPicker() const { return false; }
};

}  // namespace lumra
