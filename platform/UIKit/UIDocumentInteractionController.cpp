/*
 * Implements the open-in controller over a process-wide registry of installed applications and
 * recorded handoffs, guarded by one mutex. Presenting the menu fills it with the applications
 * whose extension list contains the file's lower-cased extension. Choosing one tells the delegate,
 * records a handoff with the display name, then dismisses the menu, which tells the delegate
 * again. Tests install applications and read the handoffs through the static functions.
 */
#include "platform/UIKit/UIDocumentInteractionController.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {
namespace {

struct DocumentRegistry {
  std::mutex mutex;
  std::vector<UIDocumentInteractionController::Application> applications;
  std::vector<UIDocumentInteractionController::Handoff> handoffs;
};

DocumentRegistry& documentRegistry() {
  static NoDestructor<DocumentRegistry> registry;
  return *registry;
}

// The text after the last dot, lower-cased. It is empty when there is no dot or when the last dot
// is in a directory name: "/a.b/c" gives "" and "/x/Report.PDF" gives "pdf".
std::string documentExtension(const std::string& path) {
  const std::size_t slash = path.rfind('/');
  const std::size_t dot = path.rfind('.');
  if (dot == std::string::npos || (slash != std::string::npos && dot < slash)) return "";
  std::string extension = path.substr(dot + 1);
  extension = ASCIILowercase(extension);
  return extension;
}

}  // namespace

std::shared_ptr<UIDocumentInteractionController>
UIDocumentInteractionController::interactionControllerWithURL(const NSURL& url) {
  return std::shared_ptr<UIDocumentInteractionController>(new UIDocumentInteractionController(url));
}

bool UIDocumentInteractionController::presentOptionsMenuFromBarButtonItem(
    const std::shared_ptr<UIBarButtonItem>&, bool) {
  // A URL without a path gives an empty extension, which matches only an application that lists an
  // empty extension.
  const std::string extension = documentExtension(URL.path().value_or(""));
  // Cleared on each call, so presenting again replaces the list rather than appending to it.
  menu_.clear();
  for (const Application& application : installedApplications()) {
    if (std::find(application.extensions.begin(), application.extensions.end(), extension) !=
        application.extensions.end()) {
      menu_.push_back(application.name);
    }
  }
  // The menu counts as shown only when it has at least one entry.
  menuVisible_ = !menu_.empty();
  return menuVisible_;
}

bool UIDocumentInteractionController::chooseApplication(const std::string& application) {
  // Only an application in the currently shown menu can be chosen.
  if (!menuVisible_ || std::find(menu_.begin(), menu_.end(), application) == menu_.end()) {
    return false;
  }
  if (delegate) {
    delegate->documentInteractionControllerWillBeginSendingToApplication(*this, application);
  }
  {
    DocumentRegistry& registry = documentRegistry();
    std::lock_guard lock(registry.mutex);
    const std::string path = URL.path().value_or("");
    // With no name, the last path component is used. For a path without '/', rfind gives npos, and
    // npos + 1 wraps to 0, so the whole path is taken.
    registry.handoffs.push_back(
        {application, path, name.empty() ? path.substr(path.rfind('/') + 1) : name});
  }
  // The order is the delegate's will-begin call, then the recorded handoff, then the dismissal
  // callback.
  dismissMenuAnimated(true);
  return true;
}

void UIDocumentInteractionController::dismissMenuAnimated(bool) {
  // Returns early when no menu is shown, so the delegate hears of each dismissal once.
  if (!menuVisible_) return;
  menuVisible_ = false;
  if (delegate) delegate->documentInteractionControllerDidDismissOptionsMenu(*this);
}

void UIDocumentInteractionController::installApplication(Application application) {
  DocumentRegistry& registry = documentRegistry();
  std::lock_guard lock(registry.mutex);
  registry.applications.push_back(std::move(application));
}

std::vector<UIDocumentInteractionController::Application>
UIDocumentInteractionController::installedApplications() {
  DocumentRegistry& registry = documentRegistry();
  std::lock_guard lock(registry.mutex);
  // Returns a copy taken under the lock, so callers iterate without holding the mutex.
  return registry.applications;
}

std::vector<UIDocumentInteractionController::Handoff> UIDocumentInteractionController::handoffs() {
  DocumentRegistry& registry = documentRegistry();
  std::lock_guard lock(registry.mutex);
  return registry.handoffs;
}

void UIDocumentInteractionController::resetForTesting() {
  DocumentRegistry& registry = documentRegistry();
  std::lock_guard lock(registry.mutex);
  registry.applications.clear();
  registry.handoffs.clear();
}

}  // namespace lumra
