#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/NSURL.h"

namespace lumra {

class UIBarButtonItem;
class UIDocumentInteractionController;

class UIDocumentInteractionControllerDelegate {
 public:
  virtual ~UIDocumentInteractionControllerDelegate() = default;
  virtual void documentInteractionControllerWillBeginSendingToApplication(
      UIDocumentInteractionController&, const std::string& application) {}
  virtual void documentInteractionControllerDidDismissOptionsMenu(
      UIDocumentInteractionController&) {}
};

// Offers a local file to the other applications installed on the device (open in). The device's
// applications and the extensions each takes form a registry, empty by default, that tests and
// the runner fill. Presenting the options menu lists the applications that take the file's
// extension; choosing one hands the file over, which is recorded. Main thread only.
class UIDocumentInteractionController {
 public:
  // An application of the device and the file extensions (lower case, no dot) it opens.
  struct Application {
    std::string name;
    std::vector<std::string> extensions;
  };
  // A file handed to an application.
  struct Handoff {
    std::string application;
    std::string path;
    std::string name;
  };

  static std::shared_ptr<UIDocumentInteractionController> interactionControllerWithURL(
      const NSURL& url);

  NSURL URL;
  // The name shown for the file; the URL's last component when empty.
  std::string name;
  // Not owned.
  UIDocumentInteractionControllerDelegate* delegate = nullptr;

  // Shows the menu of the applications that take the file's extension, from `item`. False, and
  // nothing shown, when no installed application does.
  bool presentOptionsMenuFromBarButtonItem(const std::shared_ptr<UIBarButtonItem>& item,
                                           bool animated);
  bool isMenuVisible() const { return menuVisible_; }
  // The applications the shown menu offers, in the order installed.
  const std::vector<std::string>& menuApplications() const { return menu_; }
  // The user picks `application` in the shown menu: the file is handed over and the menu goes.
  // False when no menu is shown or it does not offer the application.
  bool chooseApplication(const std::string& application);
  void dismissMenuAnimated(bool animated);

  // The device's applications.
  static void installApplication(Application application);
  static std::vector<Application> installedApplications();
  // Every file handed over, oldest first.
  static std::vector<Handoff> handoffs();
  // Test hook: no applications installed, nothing handed over.
  static void resetForTesting();

 private:
  explicit UIDocumentInteractionController(NSURL url) : URL(std::move(url)) {}

  bool menuVisible_ = false;
  std::vector<std::string> menu_;
};

}  // namespace lumra
