/*
 * Routes a file to a viewer chosen by its reader kind, then shows that viewer in the way the
 * device needs. openFile sends pictures down their own path. For other kinds it builds a reader
 * through readerClassForKind and makeReader, runs prepare, then pushes the reader on the root
 * stack or hands it to the detail pane. The helpers reach the shell's controllers by locking the
 * weak references in ShellServices, so when one of those controllers is gone, the step that needs
 * it is skipped.
 */
#include "browser/OpenFile.h"

#include "browser/BrowserSupport.h"
#include "browser/ReaderMediaViewController.h"
#include "browser/ReaderTextViewController.h"
#include "browser/ReaderWebViewController.h"
#include "core/DetailViewController.h"
#include "core/File.h"
#include "core/ShellServices.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UISplitViewController.h"

namespace lumra {

namespace {

// Does nothing when the detail controller is gone or has no master popover; otherwise the popover
// closes without animation before the new viewer appears.
void dismissMasterPopover(const ShellServices& services) {
  if (std::shared_ptr<DetailViewController> detail = services.detailViewController.lock()) {
    if (detail->masterPopoverController)
      detail->masterPopoverController->dismissPopoverAnimated(false);
  }
}

// When the root stack is gone the viewer is not pushed, but callers still return it.
void pushOnRoot(const ShellServices& services, const std::shared_ptr<UIViewController>& viewer) {
  if (std::shared_ptr<UINavigationController> root = services.navigationController.lock()) {
    root->pushViewController(viewer, true);
  }
}

std::shared_ptr<UIViewController> openPicture(
    const std::shared_ptr<File>& file, const std::vector<std::shared_ptr<File>>& list,
    const std::function<void(UIViewController&)>& prepare) {
  // Keeps the list's order and takes only entries of kind image, so the photo viewer pages through
  // pictures; file itself is passed on separately from these pages.
  std::vector<std::shared_ptr<File>> pictures;
  for (const std::shared_ptr<File>& entry : list) {
    if (entry->reader() == "image") pictures.push_back(entry);
  }
  const ShellServices& services = ShellServices::shared();
  std::shared_ptr<UIViewController> viewer = services.photoViewController(file, pictures);
  // prepare runs before the viewer is pushed or presented, so its settings are in place when the
  // viewer first shows.
  if (prepare) prepare(*viewer);
  if (!BrowserSupport::onTablet()) {
    pushOnRoot(services, viewer);
    return viewer;
  }
  auto stack = std::make_shared<UINavigationController>(viewer);
  std::weak_ptr<UINavigationController> weakStack = stack;
  // The close action holds the stack only weakly, so it does not keep the stack alive; once the
  // stack is released, a tap does nothing.
  viewer->navigationItem()->rightBarButtonItem =
      UIBarButtonItem::itemWithTitle("关闭", UIBarButtonItemStyleBordered, [weakStack](auto&) {
        if (auto shown = weakStack.lock()) shown->dismissModalViewControllerAnimated(true);
      });
  dismissMasterPopover(services);
  // Without a split view controller the stack is never presented, yet the viewer is still
  // returned.
  if (std::shared_ptr<UISplitViewController> split = services.splitViewController.lock()) {
    split->presentModalViewController(stack, true);
  }
  return viewer;
}

}  // namespace

std::shared_ptr<UIViewController> makeReader(const std::shared_ptr<File>& file,
                                             const std::string& readerClass) {
  std::shared_ptr<ReaderViewController> reader;
  // Any class name other than the media and text readers, an empty one included, gets the web
  // reader.
  if (readerClass == "ReaderMediaViewController") {
    reader = std::make_shared<ReaderMediaViewController>();
  } else if (readerClass == "ReaderTextViewController") {
    reader = std::make_shared<ReaderTextViewController>();
  } else {
    reader = std::make_shared<ReaderWebViewController>();
  }
  reader->file = file;
  return reader;
}

// Example: "code" maps to ReaderTextViewController, while "image" or any unlisted kind falls
// through to ReaderWebViewController; openFile never asks for "image".
std::string readerClassForKind(const std::string& reader) {
  if (reader == "sound" || reader == "video") return "ReaderMediaViewController";
  if (reader == "txt" || reader == "code") return "ReaderTextViewController";
  return "ReaderWebViewController";
}

std::shared_ptr<UIViewController> openFile(const std::shared_ptr<File>& file,
                                           const std::vector<std::shared_ptr<File>>& list,
                                           const std::function<void(UIViewController&)>& prepare) {
  // A null file shows nothing and returns nullptr, so callers must allow for a null result.
  if (!file) return nullptr;
  const std::string kind = file->reader();
  if (kind == "image") return openPicture(file, list, prepare);
  std::shared_ptr<UIViewController> reader = makeReader(file, readerClassForKind(kind));
  if (prepare) prepare(*reader);
  const ShellServices& services = ShellServices::shared();
  // On a tablet the reader becomes the detail pane's child instead of being pushed; if the detail
  // controller is gone, the reader is built and prepared but never shown.
  if (BrowserSupport::onTablet()) {
    dismissMasterPopover(services);
    if (std::shared_ptr<DetailViewController> detail = services.detailViewController.lock()) {
      detail->setChildViewController(reader);
    }
  } else {
    pushOnRoot(services, reader);
  }
  return reader;
}

}  // namespace lumra
