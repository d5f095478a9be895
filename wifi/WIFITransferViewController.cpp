/*
 * Runs the file-transfer screen and the process-wide network stack that lets this phone be found
 * and serve files. The stack (own device, control point, HTTP server) sits behind mutexes and is
 * changed only by work that runWifiStackWork runs one at a time, in call order, on detached
 * threads. The screen lives on the main thread; results from workers and offer-table handlers are
 * posted back through weak pointers, so a screen that is gone ignores them. refresh reads the
 * network and queues a set-up that restarts the stack when the address or network name changed,
 * then searches and arms a listing timer. back and enterBackground answer any transfer under way
 * and queue a stop, and reset returns every transfer field and alert to idle.
 */
#include "wifi/WIFITransferViewController.h"

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <utility>

#include "HttpServer/WifiHTTPConnection.h"
#include "browser/BrowserSupport.h"
#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/Foundation/NSThread.h"
#include "platform/Foundation/NoDestructor.h"
#include "platform/SystemConfiguration/CaptiveNetwork.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "wifi/WIFIFile.h"
#include "wifi/WIFIHistoryViewController.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFITransferViewController+Internal.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra {

// One stack per process, built on the first call; every caller gets the same object.
WifiTransferStack& wifiTransferStack() {
  static NoDestructor<WifiTransferStack> stack;
  return *stack;
}

// Each call takes the next ticket under turnMutex, and its thread waits until serving equals that
// ticket. So calls holding tickets 0, 1 and 2 run in that order even if thread 2 starts first.
void runWifiStackWork(std::function<void()> work) {
  WifiTransferStack& stack = wifiTransferStack();
  // Counted before the thread exists, so isStackIdle reads false from the moment work is queued,
  // not only once it runs.
  ++stack.busyWorkers;
  std::uint64_t ticket;
  {
    std::lock_guard turn(stack.turnMutex);
    ticket = stack.nextTicket++;
  }
  NSThread::detachNewThread([work = std::move(work), &stack, ticket] {
    {
      std::unique_lock turn(stack.turnMutex);
      // The predicate keeps a thread waiting through spurious wakes and through wakes meant for
      // other tickets.
      stack.turnChanged.wait(turn, [&] { return stack.serving == ticket; });
    }
    work();
    {
      std::lock_guard turn(stack.turnMutex);
      // serving moves on only after work returns, so the next ticket never overlaps this one.
      ++stack.serving;
    }
    // Every waiter wakes and rechecks; only the one holding the next ticket goes on.
    stack.turnChanged.notify_all();
    // Lowered only after the turn is passed on. isStackIdle turns true only when no work is queued
    // or running.
    --stack.busyWorkers;
  });
}

std::string ownWifiUdn() { return "uuid:" + Static::generateUuid(); }

// Copied under pointMutex alone, so the main thread can read it while a worker holds stack.mutex.
// The result is null after a stop until the next set-up.
std::shared_ptr<CGUpnpControlPoint> wifiPointForMain() {
  WifiTransferStack& stack = wifiTransferStack();
  std::lock_guard pointLock(stack.pointMutex);
  return stack.pointForMain;
}

void dismissWifiAlertIfVisible(UIAlertView& alert) {
  // Only a visible alert is dismissed, so this is harmless on one never shown or already closed.
  if (alert.isVisible()) alert.dismissWithClickedButtonIndex(1000, true);
}

// snprintf cuts the text at the buffer's end rather than overrunning it. wifiProgressTitle(2, 5)
// gives "正在传输（2/5）".
std::string wifiProgressTitle(int current, int total) {
  char title[64];
  std::snprintf(title, sizeof title, "正在传输（%d/%d）", current, total);
  return title;
}

namespace {

// Gives an empty string when the resource is absent or unreadable.
std::string readWifiBundleFile(const std::string& name, const std::string& extension) {
  auto path = NSBundle::mainBundle()->pathForResource(name, extension);
  if (!path) return {};
  std::optional<Data> bytes = DataWithContentsOfFile(*path);
  return bytes ? StringFromData(*bytes) : std::string();
}

// Only the first match is replaced. If the placeholder is absent, the text stays as the bundle has
// it.
void replaceWifiPlaceholder(std::string& text, const std::string& from, const std::string& to) {
  auto at = text.find(from);
  if (at != std::string::npos) text.replace(at, from.size(), to);
}

// The own device from the bundle's descriptions: this install's UDN, the app version with ":"
// for ".", the model and the owner's device name.
std::shared_ptr<CGUpnpDevice> makeOwnWifiDevice() {
  std::string description = readWifiBundleFile("description", "xml");
  std::string version;
  const Value& bundleVersion =
      NSBundle::mainBundle()->objectForInfoDictionaryKey("CFBundleVersion");
  // version stays empty when CFBundleVersion is not a string. "1.2.3" becomes "1:2:3" in the loop
  // below.
  if (const std::string* text = bundleVersion.string()) version = *text;
  for (char& c : version) {
    if (c == '.') c = ':';
  }
  bool phone = UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiomPhone;
  // A fresh UUID on each call. Set-up calls this only while stack.device is null, so one UDN holds
  // for as long as that device lives.
  replaceWifiPlaceholder(description, "<UDN></UDN>",
                         "<UDN>uuid:" + Static::generateUuid() + "</UDN>");
  replaceWifiPlaceholder(description, "<modelNumber></modelNumber>",
                         "<modelNumber>" + version + "</modelNumber>");
  replaceWifiPlaceholder(description, "<modelName></modelName>",
                         std::string("<modelName>") + (phone ? "iPhone" : "iPad") + "</modelName>");
  // Null when the description does not parse. stack.device then stays null and the next set-up
  // tries again.
  auto device = CGUpnpDevice::initWithXMLDescription(description);
  if (!device) return nullptr;
  device->setFriendlyName(UIDevice::currentDevice().name());
  std::string service = readWifiBundleFile("service_description", "xml");
  // Every service parses the same service description.
  for (const auto& each : device->services()) each->parseXMLDescription(service);
  return device;
}

// Stops at the first interface that has network info. If that interface's SSID is not a string, it
// gives nullopt without trying later interfaces.
std::optional<std::string> fetchWifiSSID() {
  for (const std::string& name : CNCopySupportedInterfaces()) {
    auto info = CNCopyCurrentNetworkInfo(name);
    if (!info || info->empty()) continue;
    const Value& ssid = (*info)[kCNNetworkInfoKeySSID];
    if (const std::string* text = ssid.string()) return *text;
    return std::nullopt;
  }
  return std::nullopt;
}

// Stops announcing this phone and serving files. Caller holds the stack's mutex.
void stopWifiDeviceAndServerLocked(WifiTransferStack& stack) {
  // The device is stopped but kept, so a later set-up restarts it under the same UDN. The server
  // is dropped and rebuilt on the current address.
  if (stack.device && stack.device->isRunning()) stack.device->stop();
  if (stack.server) {
    stack.server->stop();
    stack.server.reset();
  }
}

// Stops what announces, finds and serves this phone. Caller holds the stack's mutex.
void stopWifiStackLocked(WifiTransferStack& stack) {
  stopWifiDeviceAndServerLocked(stack);
  // A stopped control point is not started again: the next set-up makes a fresh one.
  if (stack.controlPoint) {
    // The delegate is cleared first, so a callback that arrives while the point stops finds no
    // screen.
    stack.controlPoint->setDelegate({});
    stack.controlPoint->stop();
    // pointMutex is taken inside stack.mutex. wifiPointForMain takes pointMutex alone, so the lock
    // order is always stack.mutex then pointMutex.
    std::lock_guard pointLock(stack.pointMutex);
    stack.pointForMain.reset();
  }
  stack.controlPoint.reset();
}

}  // namespace

// The screen is owned by a shared_ptr from the start, which weakSelf's shared_from_this requires.
const std::shared_ptr<WIFITransferViewController>& WIFITransferViewController::sharedInstance() {
  static NoDestructor<std::shared_ptr<WIFITransferViewController>> shared(
      std::make_shared<WIFITransferViewController>());
  return *shared;
}

// A lock-free read of the atomic counter. True means no stack work is queued or running at that
// moment.
bool WIFITransferViewController::isStackIdle() {
  return wifiTransferStack().busyWorkers.load() == 0;
}

// The lookup table is read under lookupMutex, since workers change it off the main thread.
std::size_t WIFITransferViewController::lookupsUnderWay() {
  WifiTransferStack& stack = wifiTransferStack();
  std::lock_guard lock(stack.lookupMutex);
  return stack.lookups.lookupCount();
}

bool WIFITransferViewController::isOwnDeviceRunning() {
  WifiTransferStack& stack = wifiTransferStack();
  std::lock_guard lock(stack.mutex);
  return stack.device && stack.device->isRunning();
}

// The observers capture a raw this; the destructor removes them before the object goes.
WIFITransferViewController::WIFITransferViewController() {
  setTitle("文件传输");
  NSNotificationCenter::defaultCenter().addObserver(
      this, [this](const NSNotification&) { enterBackground(); },
      UIApplicationDidEnterBackgroundNotification, nullptr);
  NSNotificationCenter::defaultCenter().addObserver(
      this, [this](const NSNotification&) { becomeActive(); },
      UIApplicationDidBecomeActiveNotification, nullptr);
}

// Alerts, the sheet, the table, timers, the receiver and the picker may outlive the screen. Each
// delegate or back-pointer is cleared and each timer invalidated so none calls into a destroyed
// object.
WIFITransferViewController::~WIFITransferViewController() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
  for (const auto& alert : {progressAlertView, waitingAlertView, acceptOrDenyAlertView}) {
    if (alert) alert->delegate = nullptr;
  }
  // Holds every notice alert that was still visible when the last one was shown, plus that last
  // one.
  for (const auto& alert : noticeAlerts_) alert->delegate = nullptr;
  if (selectionSheet) selectionSheet->delegate = nullptr;
  if (tableView) {
    tableView->dataSource = nullptr;
    tableView->setDelegate(nullptr);
  }
  if (searchTimer_) searchTimer_->invalidate();
  if (researchTimer_) researchTimer_->invalidate();
  if (requestTimer_) requestTimer_->invalidate();
  if (peerCheckTimer_) peerCheckTimer_->invalidate();
  if (resumeTimer_) resumeTimer_->invalidate();
  if (receive) receive->clearDelegatesAndCancel();
  if (auto picker = picker_.lock()) picker->delegate = nullptr;
}

// Works only while a shared_ptr owns the screen. shared_from_this throws otherwise.
std::weak_ptr<WIFITransferViewController> WIFITransferViewController::weakSelf() {
  return std::static_pointer_cast<WIFITransferViewController>(shared_from_this());
}

std::shared_ptr<WIFISend> WIFITransferViewController::newSend() {
  auto made = std::make_shared<WIFISend>();
  // The delegate comes from a locked weak self; if the screen is already gone it is null.
  made->delegate = std::static_pointer_cast<WIFISendDelegate>(weakSelf().lock());
  return made;
}

std::shared_ptr<WIFIReceive> WIFITransferViewController::newReceive() {
  auto made = std::make_shared<WIFIReceive>();
  made->delegate = std::static_pointer_cast<WIFIReceiveDelegate>(weakSelf().lock());
  return made;
}

// ---- Views ----

void WIFITransferViewController::viewDidLoad() {
  // The first send and receive objects; reset replaces both on every reset.
  send = newSend();
  receive = newReceive();
  auto self = weakSelf();
  // The offer table may report from any thread. Each report is posted to the main thread and
  // dropped if the screen no longer exists.
  WIFIOfferTable::sharedTable()->setProgressHandler(
      [self](const std::string&, const std::string& fileName, float progress) {
        performOnMainThread(
            [self, fileName, progress] {
              if (auto screen = self.lock()) screen->sentProgress(fileName, progress);
            },
            false);
      });
  WIFIOfferTable::sharedTable()->setSentHandler([self](int sentCount, int acceptedCount) {
    performOnMainThread(
        [self, sentCount, acceptedCount] {
          if (auto screen = self.lock()) screen->WIFISendSuccess(sentCount, acceptedCount);
        },
        false);
  });

  WIFIOfferTable::sharedTable()->setCutHandler([self] {
    performOnMainThread(
        [self] {
          if (auto screen = self.lock()) screen->replyCut();
        },
        false);
  });

  navigationItem()->leftBarButtonItem = UIBarButtonItem::itemWithTitle(
      "返回", UIBarButtonItemStyleBordered, [this](UIBarButtonItem&) { back(); });
  refreshItem = UIBarButtonItem::itemWithTitle("刷新", UIBarButtonItemStyleBordered,
                                               [this](UIBarButtonItem&) { refresh(); });
  navigationItem()->rightBarButtonItem = refreshItem;

  std::shared_ptr<UIView> root = view();
  const auto background =
      UIColor::colorWithRedGreenBlueAlpha(233.0 / 255, 240.0 / 255, 250.0 / 255, 1);
  root->setBackgroundColor(background);
  auto strip = std::make_shared<UIImageView>(CGRectMake(0, 0, 320, 24));
  strip->image = UIImage::imageNamed("wifi_status_bar.png");
  root->addSubview(strip);
  ssidIconView = std::make_shared<UIImageView>(CGRectMake(8, 4, 16, 16));
  root->addSubview(ssidIconView);
  hintLabel = std::make_shared<UILabel>(CGRectMake(30, 2, 280, 20));
  root->addSubview(hintLabel);
  auto searchIcon = std::make_shared<UIImageView>(CGRectMake(8, 30, 20, 20));
  searchIcon->image = UIImage::imageNamed("wifi.png");
  root->addSubview(searchIcon);
  wifiLabel = std::make_shared<UILabel>(CGRectMake(30, 30, 240, 20));
  root->addSubview(wifiLabel);
  indicator = std::make_shared<UIActivityIndicatorView>(UIActivityIndicatorViewStyleGray);
  indicator->setFrame(CGRectMake(280, 30, 20, 20));
  root->addSubview(indicator);

  // Starts hidden; refresh hides it again each time a search begins.
  tableView = std::make_shared<UITableView>(CGRectMake(0, 56, 320, 280), UITableViewStylePlain);
  tableView->separatorStyle = 0;
  tableView->setBackgroundColor(background);
  tableView->dataSource = this;
  tableView->setDelegate(this);
  tableView->hidden = true;
  root->addSubview(tableView);

  bool phone = UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiomPhone;
  auto bottom = std::make_shared<UIImageView>(CGRectMake(0, 336, 320, 80));
  bottom->image = UIImage::imageNamed("wifi_bottom.png");
  root->addSubview(bottom);
  auto deviceImage = std::make_shared<UIImageView>(CGRectMake(10, 346, 40, 60));
  deviceImage->image = UIImage::imageNamed(phone ? "device_iphone.png" : "device_ipad.png");
  root->addSubview(deviceImage);
  nameLabel = std::make_shared<UILabel>(CGRectMake(60, 350, 150, 20));
  root->addSubview(nameLabel);
  ipLabel = std::make_shared<UILabel>(CGRectMake(60, 375, 150, 20));
  root->addSubview(ipLabel);
  auto listButton = UIButton::buttonWithType(UIButtonTypeCustom);
  listButton->setFrame(CGRectMake(220, 356, 90, 40));
  listButton->setTitle("收到的文件", UIControlStateNormal);
  // The pictures are the button's face, drawn under the title, and the font leaves the title
  // room to show whole in the button's width.
  listButton->titleLabel().font = UIFont::boldSystemFontOfSize(15);
  listButton->setBackgroundImage(UIImage::imageNamed("wifi_file_list.png"), UIControlStateNormal);
  listButton->setBackgroundImage(UIImage::imageNamed("wifi_file_list_pressed.png"),
                                 UIControlStateHighlighted);
  listButton->addTarget(
      this, [this](UIControl&) { showList(); }, UIControlEventTouchUpInside);
  root->addSubview(listButton);

  // The blank-line message gives the alert room under its title for the file-name and percentage
  // labels added at y 45 and 70.
  progressAlertView = std::make_shared<UIAlertView>("", "\n\n\n", this, "取消");
  progressAlertView->tag = kProgressAlertTag;
  progressFileNameLabel = std::make_shared<UILabel>(CGRectMake(20, 45, 240, 20));
  progressLabel = std::make_shared<UILabel>(CGRectMake(20, 70, 240, 20));
  progressAlertView->addSubview(progressFileNameLabel);
  progressAlertView->addSubview(progressLabel);
  waitingAlertView = std::make_shared<UIAlertView>("", "", this, "取消");
  waitingAlertView->tag = kWaitingAlertTag;
  // "拒绝" is button 0 and "接收" is button 1; alertViewClickedButtonAtIndex accepts only on index 1.
  acceptOrDenyAlertView =
      std::make_shared<UIAlertView>("", "", this, "拒绝", std::vector<std::string>{"接收"});
  acceptOrDenyAlertView->tag = kQuestionAlertTag;
}

void WIFITransferViewController::viewWillAppear(bool animated) {
  UIViewController::viewWillAppear(animated);
  if (auto shell = AppDelegate::sharedAppDelegate().mainViewController) {
    shell->makeTabBarHidden(true);
  }
  // Not while a transfer is under way: a second offer would replace the question asked.
  if (transferState == kIdle) isBusy = false;
  if (UINavigationController* stack = navigationController()) stack->setToolbarHidden(true, false);
  if (BrowserSupport::onTablet()) {
    auto detail = ShellServices::shared().detailViewController.lock();
    if (detail && detail->masterPopoverController) {
      // On tablets, taps on the detail view reach it past the master popover while this screen
      // shows. viewWillDisappear clears the list.
      detail->masterPopoverController->passthroughViews = {detail->view()};
    }
  }
  // Keeps the device awake while the screen shows; viewWillDisappear turns it back off.
  UIApplication::sharedApplication().idleTimerDisabled = true;
}

void WIFITransferViewController::viewWillDisappear(bool animated) {
  UIViewController::viewWillDisappear(animated);
  if (UINavigationController* stack = navigationController()) stack->setToolbarHidden(true, false);
  if (BrowserSupport::onTablet()) {
    auto detail = ShellServices::shared().detailViewController.lock();
    if (detail && detail->masterPopoverController) {
      detail->masterPopoverController->passthroughViews.clear();
    }
  }
  UIApplication::sharedApplication().idleTimerDisabled = false;
}

bool WIFITransferViewController::shouldAutorotateToInterfaceOrientation(
    UIInterfaceOrientation orientation) {
  // Phones stay in portrait; tablets take any orientation.
  return BrowserSupport::onTablet() || orientation == UIInterfaceOrientationPortrait;
}

// ---- Entering, leaving, set-up ----

void WIFITransferViewController::enter() {
  // Forces the view to load, so the labels, the table and refreshItem exist before refresh touches
  // them.
  view();
  if (auto shell = AppDelegate::sharedAppDelegate().mainViewController) {
    shell->makeTabBarHidden(true);
  }
  if (UINavigationController* stack = navigationController()) stack->setToolbarHidden(true, false);
  entered_ = true;
  schedule_.screenOpened(upnp::clockMilliseconds());
  refresh();
}

void WIFITransferViewController::back() {
  // Leaving answers what is under way, as going to the background does: a peer is not left
  // waiting on a question nobody will see.
  leaveTransfer();
  // Runs after leaveTransfer, which still needs controlDevice and the transfer state to answer or
  // cancel.
  entered_ = false;
  schedule_.screenClosed();
  searching_ = false;
  controlDevice = nullptr;
  setPeers({});
  if (searchTimer_) searchTimer_->invalidate();
  searchTimer_ = nullptr;
  if (researchTimer_) researchTimer_->invalidate();
  researchTimer_ = nullptr;
  if (auto shell = AppDelegate::sharedAppDelegate().mainViewController) {
    shell->makeTabBarHidden(false);
  }
  // Nobody is asked any more once the screen is gone: the peers must stop seeing this phone.
  runWifiStackWork([] {
    WifiTransferStack& stack = wifiTransferStack();
    std::lock_guard lock(stack.mutex);
    // The device delegate is cleared before the stop, so a request arriving meanwhile does not
    // reach a screen the user has left.
    if (stack.device) stack.device->setDelegate({});
    stopWifiStackLocked(stack);
  });
  if (UINavigationController* stack = navigationController()) {
    stack->setToolbarHidden(true, false);
    // Leaves the navigation stack at its root.
    stack->popToRootViewControllerAnimated(true);
  }
}

void WIFITransferViewController::refresh() {
  view();
  refreshItem->enabled = false;
  tableView->hidden = true;
  std::optional<std::string> ssid = fetchWifiSSID();
  std::optional<std::string> address = Static::getDeviceIPAddress();
  // Keeps the address exactly as shown on screen, including nullopt when there is none.
  shownAddress_ = address;
  ipLabel->text = address && !address->empty() ? *address : "没有连接WiFi";
  nameLabel->text = UIDevice::currentDevice().name();
  // Without a network name nothing is queued. The refresh button is enabled again so the user can
  // retry once connected.
  if (!ssid || ssid->empty()) {
    refreshItem->enabled = true;
    hintLabel->text = "无网络";
    ssidIconView->image = UIImage::imageNamed("wifi_icon_cut.png");
    wifiLabel->text = "您的设备还没有连接WiFi网络";
    indicator->stopAnimating();
    return;
  }
  hintLabel->text = *ssid;
  ssidIconView->image = UIImage::imageNamed("wifi_icon.png");
  searching_ = true;
  wifiLabel->text = kWifiSearchingText;
  indicator->startAnimating();

  auto self = weakSelf();
  std::weak_ptr<CGUpnpDeviceDelegate> deviceDelegate =
      std::static_pointer_cast<CGUpnpDeviceDelegate>(self.lock());
  std::weak_ptr<CGUpnpControlPointDelegate> pointDelegate =
      std::static_pointer_cast<CGUpnpControlPointDelegate>(self.lock());
  // A set-up that waits for its turn does the work; one asked for while a set-up runs follows
  // it, so a stop in between cannot be its last word.
  if (wifiTransferStack().setUpPending.exchange(true)) return;
  // The set-up compares with the network just read here rather than asking the system again.
  runWifiStackWork([self, deviceDelegate, pointDelegate, ssid = *ssid] {
    WifiTransferStack& stack = wifiTransferStack();
    std::unique_lock lock(stack.mutex);
    // Cleared first under the lock, so a refresh from here on queues its own set-up behind this
    // one instead of being dropped.
    stack.setUpPending = false;
    // Leftover temporary folders are removed once per process, at the first set-up.
    if (!stack.leftoversSwept) {
      stack.leftoversSwept = true;
      WIFIFile::removeLeftoverTemporaryFolders();
    }
    // A new address (a DHCP renewal, another access point of the network): everything listens
    // and announces on the old one, so all of it starts again and announces the new one.
    std::optional<std::string> address = Static::getDeviceIPAddress();
    if (stack.address && address && address != stack.address) {
      performOnMainThread(
          [self] {
            if (auto screen = self.lock()) screen->forgetPeers();
          },
          false);
      stopWifiStackLocked(stack);
    }
    if (address) stack.address = address;
    // Made once. If it fails, the device steps below are skipped.
    if (!stack.device) stack.device = makeOwnWifiDevice();
    if (!stack.controlPoint) {
      stack.controlPoint = std::make_shared<CGUpnpControlPoint>();
      std::lock_guard pointLock(stack.pointMutex);
      stack.pointForMain = stack.controlPoint;
    }
    // Not waiting for the main thread while holding the stack: peers found after the restart
    // are posted behind this.
    auto forget = [&stack, self](bool switching) {
      performOnMainThread(
          [self, switching] {
            if (auto screen = self.lock()) {
              screen->forgetPeers();
              if (switching) screen->wifiLabel->text = " 正在切换WiFi网络...";
            }
          },
          false);
      // The server listens on the old network's address.
      stopWifiDeviceAndServerLocked(stack);
      // Dropping the control point's list means the coming search lists only peers on the current
      // network.
      if (stack.controlPoint->isRunning()) stack.controlPoint->clearDevicelist();
    };
    // The first set-up only records the network. A later different name, say HomeA then HomeB,
    // forgets peers, shows the switching text, then posts the searching text again.
    if (stack.lastSSID.empty()) {
      stack.lastSSID = ssid;
    } else if (stack.lastSSID != ssid) {
      stack.lastSSID = ssid;
      forget(true);
      performOnMainThread(
          [self] {
            if (auto screen = self.lock()) screen->wifiLabel->text = kWifiSearchingText;
          },
          false);
    }
    // Set by enterBackground and cleared here, so peers are forgotten once for each trip to the
    // background.
    if (stack.beenToBackground.exchange(false)) forget(false);
    if (stack.device) {
      // Before it starts: from its first request on, an action is asked about (and an unknown
      // sender looked up), never refused for want of a delegate.
      stack.device->setDelegate(deviceDelegate);
      if (!stack.device->isRunning()) stack.device->start();
    }
    stack.controlPoint->setDelegate(pointDelegate);
    if (!stack.controlPoint->isRunning()) stack.controlPoint->start();
    // The server starts again only if it is absent or stopped and an address is known. With no
    // address there is no server until a later refresh.
    if ((!stack.server || !stack.server->isRunning()) && address)
      stack.server = WifiHTTPConnection::startServerOnAddress(*address);
    stack.controlPoint->search();
    // Read before the lock is released. The main-thread step uses only this copy.
    int mx = stack.controlPoint->ssdpSearchMX();
    lock.unlock();
    performOnMainThread(
        [self, mx] {
          auto screen = self.lock();
          // A screen left meanwhile lists nobody.
          if (!screen || !screen->entered_) return;
          // The previous timer is invalidated, so only the latest search builds the list.
          if (screen->searchTimer_) screen->searchTimer_->invalidate();
          screen->searchTimer_ =
              NSTimer::scheduledTimerWithTimeInterval(mx * 1.5, false, [self](NSTimer&) {
                if (auto each = self.lock()) {
                  each->searching_ = false;
                  each->makeFoundDevices();
                  each->foundDevices();
                }
              });
          screen->schedule_.searched(upnp::clockMilliseconds());
          screen->armResearch();
        },
        false);
  });
}

void WIFITransferViewController::showList() {
  // isBusy stays true while the history list shows; the list's clearBusy lowers it through a weak
  // pointer.
  isBusy = true;
  auto list = std::make_shared<WIFIHistoryViewController>();
  auto self = weakSelf();
  list->clearBusy = [self] {
    if (auto screen = self.lock()) screen->isBusy = false;
  };
  if (UINavigationController* stack = navigationController()) {
    stack->pushViewController(list, true);
  }
}

// ---- Alerts ----

void WIFITransferViewController::showProgressAlertView() {
  // The title is refreshed even when the alert already shows. wifiTransCount 1 of fileCount 3
  // reads 2/3.
  transferState = kMoving;
  progressAlertView->title = wifiProgressTitle(wifiTransCount + 1, fileCount());
  if (progressShowing_) return;
  progressFileNameLabel->text = "";
  progressLabel->text = "";
  progressShowing_ = true;
  progressAlertView->show();
  currentAlertView = progressAlertView;
}

void WIFITransferViewController::updateProgress(const std::string& fileName, float progress) {
  progressFileNameLabel->text = fileName;
  char text[32];
  // progress runs from 0 to 1: 0.425 shows "42.5%".
  std::snprintf(text, sizeof text, "%.1f%%", static_cast<double>(progress) * 100);
  progressLabel->text = text;
}

void WIFITransferViewController::dismissProgressAlertView() {
  progressShowing_ = false;
  dismissWifiAlertIfVisible(*progressAlertView);
  // Cleared only if it still points at this alert, so a newer alert stays tracked.
  if (currentAlertView.lock() == progressAlertView) currentAlertView.reset();
}

void WIFITransferViewController::showWaitingAlertView(const std::string& message) {
  transferState = kWaitingForAnswer;
  waitingAlertView->message = message;
  if (!waitingAlertView->isVisible()) waitingAlertView->show();
  currentAlertView = waitingAlertView;
}

void WIFITransferViewController::dismissWaitingAlertView() {
  dismissWifiAlertIfVisible(*waitingAlertView);
  if (currentAlertView.lock() == waitingAlertView) currentAlertView.reset();
}

void WIFITransferViewController::showErrorAlertView(std::shared_ptr<CGUpnpDevice> silent) {
  // A peer that did not answer is checked: unless it answers, its row goes.
  if (silent) checkSilentPeer(silent);
  // The wait on the peer ends before the notice, so no timer fires after the failure is shown.
  stopPeerWait();
  isBusy = false;
  transferState = kIdle;
  dismissWaitingAlertView();
  showNotice("设备无响应");
}

void WIFITransferViewController::showBusyAlertView() {
  stopPeerWait();
  dismissWaitingAlertView();
  transferState = kIdle;
  showTaggedAlert(kBusyAlertTag, "对方正忙，请稍后重试！", "", {"确定", "重试"});
}

void WIFITransferViewController::dismissCurrentAlertView() {
  if (auto alert = currentAlertView.lock()) dismissWifiAlertIfVisible(*alert);
  currentAlertView.reset();
}

void WIFITransferViewController::showNotice(const std::string& title) {
  showTaggedAlert(0, title, "", {"确定"});
}

std::shared_ptr<UIAlertView> WIFITransferViewController::showTaggedAlert(
    long tag, const std::string& title, const std::string& message,
    std::vector<std::string> buttons) {
  // Needs at least one title. The first becomes the cancel button at index 0 and the rest follow
  // from 1, so in {"确定", "重试"} a tap on "重试" is index 1.
  std::string cancel = buttons.front();
  buttons.erase(buttons.begin());
  auto alert = std::make_shared<UIAlertView>(title, message, this, cancel, std::move(buttons));
  alert->tag = tag;
  // Kept so that the delegate can be cleared before the screen goes; the dismissal outlives
  // the visible list.
  std::erase_if(noticeAlerts_, [](const auto& each) { return !each->isVisible(); });
  noticeAlerts_.push_back(alert);
  alert->show();
  currentAlertView = alert;
  return alert;
}

void WIFITransferViewController::alertViewClickedButtonAtIndex(UIAlertView& alert, long index) {
  // The tapped alert is closing, so it no longer counts as current whatever its tag.
  currentAlertView.reset();
  switch (alert.tag) {
    case kProgressAlertTag:
      // The flag is cleared before the cancel and reset, so reset's dismissProgressAlertView finds
      // it already down.
      progressAlertView->title.clear();
      progressShowing_ = false;
      cancelTransfer();
      reset();
      break;
    case kQuestionAlertTag:
      // Only index 1 ("接收") accepts; any other index refuses.
      answerOffer(index == 1 ? 1 : 0);
      break;
    case kWaitingAlertTag:
      // A fresh send object replaces the one awaiting an answer before the cancel goes out, as
      // leaveTransfer does in the same state.
      send = newSend();
      cancelTransfer();
      reset();
      break;
    case kRefusedAlertTag:
    case kBusyAlertTag:
      // Index 1 is "重试" and offers again; any other tap returns to idle.
      if (index == 1) {
        reOffer();
      } else {
        isBusy = false;
        transferState = kIdle;
      }
      break;
    case kReceivedAlertTag:
      if (index == 1) showList();
      break;
    default:
      break;
  }
}

// ---- Reset and the background ----

void WIFITransferViewController::reset() {
  // Timers, the receiver and the offer table are stopped before the new objects exist, so nothing
  // from the old transfer reaches the new state.
  stopPeerWait();
  if (wordTimer_) std::exchange(wordTimer_, nullptr)->invalidate();
  if (receive) receive->clearDelegatesAndCancel();
  WIFIOfferTable::sharedTable()->clear();
  // A reset often runs inside a callback of the old objects: they go on a later turn.
  performOnMainThread([old = std::make_pair(send, receive)] {}, false);
  send = newSend();
  receive = newReceive();
  // Counters, flags and the request info go back to idle values, ready for a new offer.
  wifiTransCount = 0;
  shouldSend_ = false;
  dismissProgressAlertView();
  dismissWaitingAlertView();
  dismissWifiAlertIfVisible(*acceptOrDenyAlertView);
  dismissCurrentAlertView();
  isBusy = false;
  isReceiving = false;
  fileReqInfo.reset();
  transferState = kIdle;
}

void WIFITransferViewController::becomeActive() {
  // Refreshes only after a trip to the background, and only if the screen was entered and its view
  // loaded.
  if (entered_ && tableView && wifiTransferStack().beenToBackground) refresh();
}

void WIFITransferViewController::leaveTransfer() {
  // Waiting for an answer cancels the offer; being asked refuses it; moving cancels the transfer.
  // Idle does nothing.
  switch (transferState) {
    case kWaitingForAnswer:
      send = newSend();
      cancelTransfer();
      reset();
      break;
    case kAsking:
      answerOffer(0);
      break;
    case kMoving:
      cancelTransfer();
      reset();
      break;
    default:
      break;
  }
}

void WIFITransferViewController::enterBackground() {
  // With no table the view never loaded and nothing here needs undoing.
  if (!tableView) return;
  // becomeActive reads this flag and the next set-up clears it, forgetting the peers seen before.
  wifiTransferStack().beenToBackground = true;
  dismissCurrentAlertView();
  leaveTransfer();
  setPeers({});
  controlDevice = nullptr;
  tableView->hidden = true;
  // Away from the screen nobody is asked: stop announcing and serving until the next refresh.
  runWifiStackWork([] {
    WifiTransferStack& stack = wifiTransferStack();
    std::lock_guard lock(stack.mutex);
    stopWifiStackLocked(stack);
  });
}

}  // namespace lumra
