#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/DetailPaneViewer.h"
#include "platform/UIKit/UIViewController.h"

namespace lumra {

class File;
class UIBarButtonItem;

// Opens a file of a list in the viewer its kind asks for, as every list does (the browser, the
// favourites, the public shares, pushed files, the Wi-Fi history). Pictures open the photo viewer
// paging through the pictures of `list` (in list order); sounds and videos the media reader;
// text and code the text reader; everything else the web reader. A phone pushes the viewer on
// the root navigation stack. A tablet closes the master popover and shows a reader in the detail
// pane, or presents the photo viewer modally inside a navigation stack with a "关闭" button.
// Returns the viewer shown.
std::shared_ptr<UIViewController> openFile(const std::shared_ptr<File>& file,
                                           const std::vector<std::shared_ptr<File>>& list);

// The reader class that opens files of viewer kind `reader` ("image" has none: the photo viewer
// shows pictures).
std::string readerClassForKind(const std::string& reader);

// A new reader of class readerClass showing file.
std::shared_ptr<UIViewController> makeReader(const std::shared_ptr<File>& file,
                                             const std::string& readerClass);

// Holds a reader's place until the readers are built: titled with the file name, with the three
// items the detail pane shows, and the name of the reader it stands for.
class ReaderPlaceholderViewController : public UIViewController, public DetailPaneViewer {
 public:
  ReaderPlaceholderViewController(std::shared_ptr<File> file, std::string readerClass);
  const char* className() const override { return "ReaderPlaceholderViewController"; }

  const std::shared_ptr<File> file;
  const std::string readerClass;

  std::shared_ptr<UIBarButtonItem> actionItem() override { return actionItem_; }
  std::shared_ptr<UIBarButtonItem> favoritesItem() override { return favoritesItem_; }
  std::shared_ptr<UIBarButtonItem> shareItem() override { return shareItem_; }
  std::optional<std::string> viewerFileName() const override;

 private:
  std::shared_ptr<UIBarButtonItem> actionItem_;
  std::shared_ptr<UIBarButtonItem> favoritesItem_;
  std::shared_ptr<UIBarButtonItem> shareItem_;
};

}  // namespace lumra
