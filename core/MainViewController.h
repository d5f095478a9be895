#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>

#include "core/ShellServices.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UITabBarController.h"

namespace lumra {

class DetailViewController;
class UINavigationController;

// The root screen: five tabs (my disk, favourites, upload, hot shares, more), each a navigation
// stack made on first use. It fetches the task and banner information (API 38) that drives the
// badges of the More and hot-share tabs and the More tab's banner, hides the tab bar for
// screens that need the whole height, and resets the tabs when the sign-in screen is shown.
class MainViewController : public UITabBarController, public UITabBarControllerDelegate {
 public:
  // The badge of the More and hot-share tabs.
  static constexpr const char* kNewBadge = "New";
  static constexpr TimeInterval kTabBarAnimationDuration = 0.5;

  MainViewController();
  ~MainViewController() override;
  const char* className() const override { return "MainViewController"; }

  // The tablet's detail pane; set by the application delegate, empty on a phone.
  std::weak_ptr<DetailViewController> detailViewController;
  // The version check, made when the view loads.
  std::unique_ptr<UpdateChecker> updateCheck;
  // The More tab's banner: image and link addresses from API 38.
  std::optional<std::string> taskURL;
  std::optional<std::string> linkURL;
  // False while API 38 reports an unfinished task.
  bool taskComplete = true;
  // Set once API 38 reports hot shares newer than the last one seen; the hot-share screen
  // clears it.
  bool hasPushFile = false;

  // The five tab stacks, each made on first use. The fifth also sets the More badge on every
  // call ("New" while the task is not complete).
  std::shared_ptr<UINavigationController> navigationController1();
  std::shared_ptr<UINavigationController> navigationController2();
  std::shared_ptr<UINavigationController> navigationController3();
  std::shared_ptr<UINavigationController> navigationController4();
  std::shared_ptr<UINavigationController> navigationController5();

  // Installs the five stacks as the tabs, in order.
  void setTheControllers();
  // Requests API 38.
  void loadTaskInfo();
  // Reloads the list on top of the first or second tab when one of them is selected.
  void reload();
  // Resets the tabs: tab 0 selected, searches ended, stacks at their roots, modal screens
  // dismissed, and the stacks of tabs 1 and 4 dropped (they are made again when the shell next
  // appears).
  void emptyControllers();
  void makeTabBarHidden(bool hidden);
  // Hides or shows the tab bar, giving its room to the content view.
  void makeTabBarHiddenAnimated(bool hidden, bool animated);

  // Answers of API 38.
  void engineRequestDidSucceedWithResult(const Value& result);
  void engineRequestDidFailWithError(const Error& error);

  void tabBarControllerDidSelectViewController(UITabBarController& tabBarController,
                                               UIViewController& viewController) override;
  void viewDidLoad() override;
  void viewDidAppear(bool animated) override;
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

 private:
  std::shared_ptr<UINavigationController> makeStack(std::shared_ptr<UIViewController> root,
                                                    const std::string& title,
                                                    std::shared_ptr<UITabBarItem> item);

  std::array<std::shared_ptr<UINavigationController>, 5> stacks_;
  std::unique_ptr<TaskInfoRequester> taskInfoRequester_;
};

}  // namespace lumra
