#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/UIKit/UIViewController.h"

namespace lumra {

class File;

// Opens a file of a list in the viewer its kind asks for, as every list does (the browser, the
// favourites, the public shares, pushed files, the Wi-Fi history). Pictures open the photo viewer
// paging through the pictures of `list` (in list order); sounds and videos the media reader;
// text and code the text reader; everything else the web reader. A phone pushes the viewer on
// the root navigation stack. A tablet closes the master popover and shows a reader in the detail
// pane, or presents the photo viewer modally inside a navigation stack with a "关闭" button.
// `prepare`, when given, gets the viewer before it is shown (a list of local files sets the
// viewer to show them without fetching). Returns the viewer shown.
std::shared_ptr<UIViewController> openFile(
    const std::shared_ptr<File>& file, const std::vector<std::shared_ptr<File>>& list,
    const std::function<void(UIViewController&)>& prepare = {});

// The reader class that opens files of viewer kind `reader` ("image" has none: the photo viewer
// shows pictures).
std::string readerClassForKind(const std::string& reader);

// A new reader of class readerClass showing file.
std::shared_ptr<UIViewController> makeReader(const std::shared_ptr<File>& file,
                                             const std::string& readerClass);

}  // namespace lumra
