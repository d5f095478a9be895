/*
 * Holds one process-wide ShellServices whose slots the subsystems fill, and turns each empty slot
 * into a fallback: a titled PlaceholderViewController, a link share that fails at once, or nullptr
 * for the pushed-file and passcode screens. Most accessors also fall back when a filled factory
 * returns nullptr. pushFileViewController and lockerViewController are the exceptions: they return
 * whatever the slot gives.
 */
#include "core/ShellServices.h"

#include "core/File.h"
#include "core/PlaceholderViewController.h"
#include "platform/UIKit/UINavigationController.h"

namespace lumra {

namespace {

ShellServices& instance() {
  static ShellServices services;
  return services;
}

// The link share while the share subsystem is not there: the service cannot be asked.
class UnavailableLinkShare : public LinkShare {
 public:
  explicit UnavailableLinkShare(ShareDelegate* delegate) : delegate_(delegate) {}
  // Fails synchronously, inside getLinkForFile, with no message; a null delegate hears nothing.
  void getLinkForFile(const std::shared_ptr<File>&) override {
    if (delegate_) delegate_->sharesCreateLinkFailWithMessage(*this, std::nullopt);
  }

 private:
  ShareDelegate* delegate_;
};

std::shared_ptr<UIViewController> placeholderForFile(const std::shared_ptr<File>& file) {
  auto placeholder = std::make_shared<PlaceholderViewController>();
  // A null file gives an untitled placeholder; a folder is titled by dirName and a file by
  // fileName, with an absent name giving the empty string.
  if (file)
    placeholder->setTitle(file->isDir() ? file->dirName.value_or("") : file->fileName.value_or(""));
  return placeholder;
}

}  // namespace

ShellServices& ShellServices::shared() { return instance(); }

// Assigning a default-built object empties every std::function and weak_ptr slot, while references
// already returned by shared() stay valid.
void ShellServices::resetForTesting() { instance() = ShellServices(); }

std::shared_ptr<UIViewController> ShellServices::screen(const ScreenFactory& factory,
                                                        const std::string& title) {
  // A filled slot whose factory returns nullptr still ends in the placeholder.
  if (factory) {
    if (std::shared_ptr<UIViewController> made = factory()) return made;
  }
  auto placeholder = std::make_shared<PlaceholderViewController>();
  placeholder->setTitle(title);
  return placeholder;
}

void ShellServices::wifiTransfer(UINavigationController& navigation) const {
  if (enterWIFITransfer) {
    enterWIFITransfer(navigation);
    return;
  }
  // screen with no factory always yields the placeholder, which is pushed animated.
  navigation.pushViewController(screen(nullptr, "在WiFi中传文件"), true);
}

std::shared_ptr<UIViewController> ShellServices::photoViewController(
    const std::shared_ptr<File>& file, const std::vector<std::shared_ptr<File>>& imageList) const {
  if (makePhotoViewController) {
    if (std::shared_ptr<UIViewController> made = makePhotoViewController(file, imageList)) {
      return made;
    }
  }
  return placeholderForFile(file);
}

std::shared_ptr<UIViewController> ShellServices::thumbsViewController(
    const std::vector<std::shared_ptr<File>>& imageList) const {
  if (makeThumbsViewController) {
    if (std::shared_ptr<UIViewController> made = makeThumbsViewController(imageList)) return made;
  }
  return screen({}, "图片收藏");
}

std::unique_ptr<LinkShare> ShellServices::shares(int way, ShareDelegate* delegate,
                                                 UIViewController* presenter) const {
  if (makeShares) {
    if (std::unique_ptr<LinkShare> made = makeShares(way, delegate, presenter)) return made;
  }
  return std::make_unique<UnavailableLinkShare>(delegate);
}

std::shared_ptr<UIViewController> ShellServices::shareMurmoMsgViewController(
    const std::shared_ptr<File>& file) const {
  if (makeShareMurmoMsgViewController) {
    if (std::shared_ptr<UIViewController> made = makeShareMurmoMsgViewController(file)) {
      return made;
    }
  }
  return placeholderForFile(file);
}

std::shared_ptr<UIViewController> ShellServices::pushFileViewController(
    const std::string& fid, int act, const std::optional<std::string>& sender) const {
  // There is no placeholder here: callers get nullptr and must check it.
  if (!makePushFileViewController) return nullptr;
  return makePushFileViewController(fid, act, sender);
}

std::shared_ptr<UIViewController> ShellServices::lockerViewController(
    bool pad, LockerStyle style, LockerViewDelegate* delegate) const {
  // Binding by reference picks the tablet or phone slot without copying the std::function.
  const LockerFactory& factory = pad ? makeLockerForPadViewController : makeLockerViewController;
  return factory ? factory(style, delegate) : nullptr;
}

}  // namespace lumra
