#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/FavoriteStore.h"
#include "core/LockerScreen.h"
#include "core/ShareDelegate.h"
#include "platform/Foundation/Value.h"

namespace lumra {

class DetailViewController;
class File;
class LockerViewDelegate;
class MainViewController;
class UINavigationController;
class UISplitViewController;
class UIViewController;

// Sends the task and banner call (API 38) for one tab shell and answers its
// engineRequestDidSucceedWithResult / engineRequestDidFailWithError. The shell owns it; a
// requester going away cancels its call.
class TaskInfoRequester {
 public:
  virtual ~TaskInfoRequester() = default;
  virtual void requestTaskInfo(const Value::Dictionary& params) = 0;
};

// The version check of the account tools, made when the tab shell's view loads.
class UpdateChecker {
 public:
  virtual ~UpdateChecker() = default;
  // Runs the check in the background.
  virtual void check() = 0;
};

// What the shell and the shared helpers reach in the subsystems built above them (screens,
// stores, the disk API engine, usage events) and in the application delegate. Each subsystem
// fills its slots at start-up; an empty slot does nothing, or gives a placeholder screen with the
// right title so that the shell runs without the subsystem. Main thread only.
class ShellServices {
 public:
  using ScreenFactory = std::function<std::shared_ptr<UIViewController>()>;

  static ShellServices& shared();
  // Test hook: empties every slot.
  static void resetForTesting();

  // File browser, readers and favourites: the root of the first tab (a new one per call), the
  // download manager's favourites screen (the same one each call), the favourites store.
  ScreenFactory makeLumraViewController;
  ScreenFactory favoritesListViewController;
  std::function<std::unique_ptr<FavoriteStore>()> makeFavoriteDB;
  // Uploads: the upload manager's list screen; starting (reset and queue the stored tasks) and
  // stopping (cancel every running upload) the manager; the home-button press forwarded to an
  // open camera; an upload of a local file handed over by another app into folder `dirId`;
  // forgetting the chosen upload folder.
  ScreenFactory uploadTaskListViewController;
  std::function<void()> startUploads;
  std::function<void()> stopUploads;
  std::function<void()> pressHomeButton;
  std::function<void(const std::string& fileURL, std::uint64_t dirId, const std::string& task)>
      uploadFromExternalAppWithURL;
  std::function<void()> clearFolderSelectionViewControllers;
  // Uploads: a file received over Wi-Fi (a local path, copied) into folder `dirId`.
  std::function<void(const std::string& filePath, std::uint64_t dirId, const std::string& task)>
      uploadFromWIFITransferWithFilePath;
  // Photo viewer: empties its image cache, with the disk folder when `disk`; a new viewer of
  // `file` paging through `imageList` (the image files around it, `file` among them).
  std::function<void(bool disk)> removeAllImageCache;
  using PhotoViewerFactory = std::function<std::shared_ptr<UIViewController>(
      const std::shared_ptr<File>& file, const std::vector<std::shared_ptr<File>>& imageList)>;
  PhotoViewerFactory makePhotoViewController;
  // Photo viewer: a new grid of the picture favourites `imageList`, in list order.
  std::function<std::shared_ptr<UIViewController>(
      const std::vector<std::shared_ptr<File>>& imageList)>
      makeThumbsViewController;
  // Shares: a new hot-share screen (which may mix in ShareListScreen); a new pushed-file screen
  // for file `fid`, recommended as `act` by `sender` (it mixes in PushFileScreen).
  ScreenFactory makeShareListViewController;
  std::function<std::shared_ptr<UIViewController>(const std::string& fid, int act,
                                                  const std::optional<std::string>& sender)>
      makePushFileViewController;
  // A new link share of `way` (LinkShare::kWay...) reporting to `delegate`, its composer shown
  // from `presenter`; a new screen that sends the link of `file` to microblog friends by direct
  // message.
  std::function<std::unique_ptr<LinkShare>(int way, ShareDelegate* delegate,
                                           UIViewController* presenter)>
      makeShares;
  std::function<std::shared_ptr<UIViewController>(const std::shared_ptr<File>& file)>
      makeShareMurmoMsgViewController;
  // Account tools: a new More screen, a new help guide, a new version check; a new passcode
  // screen of `style` reporting to `delegate`, in its phone and its tablet form (both mix in
  // LockerScreen). Without a passcode screen no lock is raised.
  ScreenFactory makeMoreViewController;
  ScreenFactory makeHelpGuideController;
  std::function<std::unique_ptr<UpdateChecker>()> makeUpdateCheck;
  using LockerFactory = std::function<std::shared_ptr<UIViewController>(
      LockerStyle style, LockerViewDelegate* delegate)>;
  LockerFactory makeLockerViewController;
  LockerFactory makeLockerForPadViewController;
  // Wi-Fi transfer: pushes the transfer screen on `navigation` and enters it (finds and serves
  // peers).
  std::function<void(UINavigationController& navigation)> enterWIFITransfer;
  // Usage events: records the event `name`.
  std::function<void(const std::string& name)> recordUsageEvent;
  // Usage analytics: starts the agent with the application key.
  std::function<void(const std::string& appKey)> startWithAppkey;
  // Disk API engine: a requester of API 38 that answers `shell`. Launch fills it with the
  // engine's own (EngineTaskInfoRequester) unless it was given another.
  std::function<std::unique_ptr<TaskInfoRequester>(MainViewController& shell)>
      makeTaskInfoRequester;

  // Application delegate: whether the shared engine is signed in, marking the passcode lock as
  // set, the root navigation stack and, on a tablet, the split view and its detail pane.
  std::function<bool()> isLoggedIn;
  std::function<void()> setHasPasscode;
  std::weak_ptr<UINavigationController> navigationController;
  std::weak_ptr<UISplitViewController> splitViewController;
  std::weak_ptr<DetailViewController> detailViewController;

  // The screen `factory` makes, or a placeholder titled `title` when the slot is empty.
  static std::shared_ptr<UIViewController> screen(const ScreenFactory& factory,
                                                  const std::string& title);
  // The photo viewer the slot makes, or a placeholder titled with the file name.
  std::shared_ptr<UIViewController> photoViewController(
      const std::shared_ptr<File>& file, const std::vector<std::shared_ptr<File>>& imageList) const;
  // The picture grid the slot makes, or a placeholder titled "图片收藏".
  std::shared_ptr<UIViewController> thumbsViewController(
      const std::vector<std::shared_ptr<File>>& imageList) const;
  // The link share the slot makes, or one whose every request fails without a message.
  std::unique_ptr<LinkShare> shares(int way, ShareDelegate* delegate,
                                    UIViewController* presenter) const;
  // The direct-message screen the slot makes, or a placeholder titled with the file name.
  std::shared_ptr<UIViewController> shareMurmoMsgViewController(
      const std::shared_ptr<File>& file) const;
  // Enters the Wi-Fi transfer on `navigation` through the slot, or pushes a placeholder titled
  // "在WiFi中传文件" when the slot is empty.
  void wifiTransfer(UINavigationController& navigation) const;
  // The pushed-file screen the slot makes; nullptr when the slot is empty.
  std::shared_ptr<UIViewController> pushFileViewController(
      const std::string& fid, int act, const std::optional<std::string>& sender) const;
  // The passcode screen of the tablet (`pad`) or the phone; nullptr when the slot is empty.
  std::shared_ptr<UIViewController> lockerViewController(bool pad, LockerStyle style,
                                                         LockerViewDelegate* delegate) const;
  // Whether the slot of the tablet's (`pad`) or the phone's passcode screen is filled.
  bool hasLockerViewController(bool pad) const {
    return static_cast<bool>(pad ? makeLockerForPadViewController : makeLockerViewController);
  }
  bool loggedIn() const { return isLoggedIn && isLoggedIn(); }
  void usageEvent(const std::string& name) const {
    if (recordUsageEvent) recordUsageEvent(name);
  }
};

}  // namespace lumra
