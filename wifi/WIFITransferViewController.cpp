#include "wifi/WIFITransferViewController.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <utility>

#include "HttpServer/HTTP/HTTPServer.h"
#include "HttpServer/WifiHTTPConnection.h"
#include "browser/BrowserSupport.h"
#include "core/AppDelegate.h"
#include "core/CLog.h"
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
#include "platform/UIKit/UIColor.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UIImage.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "platform/UIKit/UIPopoverController.h"
#include "platform/UIKit/UITableViewCell.h"
#include "upload/ImagePicker/ELCAlbumPickerController.h"
#include "wifi/WIFIFile.h"
#include "wifi/WIFIHistoryViewController.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFITableViewCell.h"
#include "wifi/WIFITransferDB.h"
#include "wifi/upnp/CgUpnpControlPoint.h"
#include "wifi/upnp/CgUpnpSchedule.h"
#include "wifi/upnp/CgUpnpService.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra {

namespace {

// The process-wide UPnP side and file server. Set-up and stopping run on background threads,
// one at a time under `mutex` and in the order they were asked for, so the main thread never
// waits for the stack (whose threads may be waiting for the main thread to answer an action)
// and a set-up asked for right after a stop runs after it.
struct WifiTransferStack {
  std::mutex mutex;
  std::shared_ptr<CGUpnpDevice> device;
  std::shared_ptr<CGUpnpControlPoint> controlPoint;
  std::shared_ptr<HTTPServer> server;
  std::string lastSSID;
  bool leftoversSwept = false;
  std::atomic<int> busyWorkers{0};
  std::atomic<bool> beenToBackground{false};
  // A set-up is asked for and has not begun; another one is not needed meanwhile.
  std::atomic<bool> setUpPending{false};
  // The turns of the background work: each piece waits until `serving` reaches its ticket.
  std::mutex turnMutex;
  std::condition_variable turnChanged;
  std::uint64_t nextTicket = 0;
  std::uint64_t serving = 0;
  // The control point the main thread's search timer reads; its own short lock, since `mutex`
  // is held across stack calls.
  std::mutex pointMutex;
  std::shared_ptr<CGUpnpControlPoint> pointForMain;
  // The phone's address when the stack was last set up: a new one sets it up again.
  std::optional<std::string> address;
  // Offers waiting for their unknown sender to be found, per sender.
  std::mutex lookupMutex;
  upnp::CgUpnpSchedule lookups;
};

WifiTransferStack& wifiTransferStack() {
  static NoDestructor<WifiTransferStack> stack;
  return *stack;
}

// Runs work on a fresh background thread after the work asked for before it, counted so that
// tests can wait for the stack to settle.
void runWifiStackWork(std::function<void()> work) {
  WifiTransferStack& stack = wifiTransferStack();
  ++stack.busyWorkers;
  std::uint64_t ticket;
  {
    std::lock_guard turn(stack.turnMutex);
    ticket = stack.nextTicket++;
  }
  NSThread::detachNewThread([work = std::move(work), &stack, ticket] {
    {
      std::unique_lock turn(stack.turnMutex);
      stack.turnChanged.wait(turn, [&] { return stack.serving == ticket; });
    }
    work();
    {
      std::lock_guard turn(stack.turnMutex);
      ++stack.serving;
    }
    stack.turnChanged.notify_all();
    --stack.busyWorkers;
  });
}

std::string readWifiBundleFile(const std::string& name, const std::string& extension) {
  auto path = NSBundle::mainBundle()->pathForResource(name, extension);
  if (!path) return {};
  std::optional<Data> bytes = DataWithContentsOfFile(*path);
  return bytes ? StringFromData(*bytes) : std::string();
}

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
  if (const std::string* text = bundleVersion.string()) version = *text;
  for (char& c : version) {
    if (c == '.') c = ':';
  }
  bool phone = UIDevice::currentDevice().userInterfaceIdiom() == UIUserInterfaceIdiomPhone;
  replaceWifiPlaceholder(description, "<UDN></UDN>",
                         "<UDN>uuid:" + Static::generateUuid() + "</UDN>");
  replaceWifiPlaceholder(description, "<modelNumber></modelNumber>",
                         "<modelNumber>" + version + "</modelNumber>");
  replaceWifiPlaceholder(description, "<modelName></modelName>",
                         std::string("<modelName>") + (phone ? "iPhone" : "iPad") + "</modelName>");
  auto device = CGUpnpDevice::initWithXMLDescription(description);
  if (!device) return nullptr;
  device->setFriendlyName(UIDevice::currentDevice().name());
  std::string service = readWifiBundleFile("service_description", "xml");
  for (const auto& each : device->services()) each->parseXMLDescription(service);
  return device;
}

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
    stack.controlPoint->setDelegate({});
    stack.controlPoint->stop();
    std::lock_guard pointLock(stack.pointMutex);
    stack.pointForMain.reset();
  }
  stack.controlPoint.reset();
}

std::string ownWifiUdn() { return "uuid:" + Static::generateUuid(); }

std::shared_ptr<CGUpnpControlPoint> wifiPointForMain() {
  WifiTransferStack& stack = wifiTransferStack();
  std::lock_guard pointLock(stack.pointMutex);
  return stack.pointForMain;
}

// Closes an alert that is on screen with an index none of its buttons has.
void dismissWifiAlertIfVisible(UIAlertView& alert) {
  if (alert.isVisible()) alert.dismissWithClickedButtonIndex(1000, true);
}

constexpr const char* kWifiSearchingText = " 正在搜索附近的设备...";

// The progress alert's title: the file under way (from 1) of the total.
std::string wifiProgressTitle(int current, int total) {
  char title[64];
  std::snprintf(title, sizeof title, "正在传输（%d/%d）", current, total);
  return title;
}

}  // namespace

const std::shared_ptr<WIFITransferViewController>& WIFITransferViewController::sharedInstance() {
  static NoDestructor<std::shared_ptr<WIFITransferViewController>> shared(
      std::make_shared<WIFITransferViewController>());
  return *shared;
}

bool WIFITransferViewController::isStackIdle() {
  return wifiTransferStack().busyWorkers.load() == 0;
}

bool WIFITransferViewController::isOwnDeviceRunning() {
  WifiTransferStack& stack = wifiTransferStack();
  std::lock_guard lock(stack.mutex);
  return stack.device && stack.device->isRunning();
}

WIFITransferViewController::WIFITransferViewController() {
  setTitle("文件传输");
  NSNotificationCenter::defaultCenter().addObserver(
      this, [this](const NSNotification&) { enterBackground(); },
      UIApplicationDidEnterBackgroundNotification, nullptr);
  NSNotificationCenter::defaultCenter().addObserver(
      this, [this](const NSNotification&) { becomeActive(); },
      UIApplicationDidBecomeActiveNotification, nullptr);
}

WIFITransferViewController::~WIFITransferViewController() {
  NSNotificationCenter::defaultCenter().removeObserver(this);
  for (const auto& alert : {progressAlertView, waitingAlertView, acceptOrDenyAlertView}) {
    if (alert) alert->delegate = nullptr;
  }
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
  if (receive) receive->clearDelegatesAndCancel();
  if (auto picker = picker_.lock()) picker->delegate = nullptr;
}

std::weak_ptr<WIFITransferViewController> WIFITransferViewController::weakSelf() {
  return std::static_pointer_cast<WIFITransferViewController>(shared_from_this());
}

std::shared_ptr<WIFISend> WIFITransferViewController::newSend() {
  auto made = std::make_shared<WIFISend>();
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
  send = newSend();
  receive = newReceive();
  auto self = weakSelf();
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
  listButton->setImage(UIImage::imageNamed("wifi_file_list.png"), UIControlStateNormal);
  listButton->setImage(UIImage::imageNamed("wifi_file_list_pressed.png"),
                       UIControlStateHighlighted);
  listButton->addTarget(
      this, [this](UIControl&) { showList(); }, UIControlEventTouchUpInside);
  root->addSubview(listButton);

  progressAlertView = std::make_shared<UIAlertView>("", "\n\n\n", this, "取消");
  progressAlertView->tag = kProgressAlertTag;
  progressFileNameLabel = std::make_shared<UILabel>(CGRectMake(20, 45, 240, 20));
  progressLabel = std::make_shared<UILabel>(CGRectMake(20, 70, 240, 20));
  progressAlertView->addSubview(progressFileNameLabel);
  progressAlertView->addSubview(progressLabel);
  waitingAlertView = std::make_shared<UIAlertView>("", "", this, "取消");
  waitingAlertView->tag = kWaitingAlertTag;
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
      detail->masterPopoverController->passthroughViews = {detail->view()};
    }
  }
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
  return BrowserSupport::onTablet() || orientation == UIInterfaceOrientationPortrait;
}

// ---- Entering, leaving, set-up ----

void WIFITransferViewController::enter() {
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
    if (stack.device) stack.device->setDelegate({});
    stopWifiStackLocked(stack);
  });
  if (UINavigationController* stack = navigationController()) {
    stack->setToolbarHidden(true, false);
    stack->popToRootViewControllerAnimated(true);
  }
}

void WIFITransferViewController::refresh() {
  view();
  refreshItem->enabled = false;
  tableView->hidden = true;
  std::optional<std::string> ssid = fetchWifiSSID();
  std::optional<std::string> address = Static::getDeviceIPAddress();
  shownAddress_ = address;
  ipLabel->text = address && !address->empty() ? *address : "没有连接WiFi";
  nameLabel->text = UIDevice::currentDevice().name();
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
    stack.setUpPending = false;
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
      if (stack.controlPoint->isRunning()) stack.controlPoint->clearDevicelist();
    };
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
    if (stack.beenToBackground.exchange(false)) forget(false);
    if (stack.device) {
      if (!stack.device->isRunning()) stack.device->start();
      stack.device->setDelegate(deviceDelegate);
    }
    stack.controlPoint->setDelegate(pointDelegate);
    if (!stack.controlPoint->isRunning()) stack.controlPoint->start();
    if ((!stack.server || !stack.server->isRunning()) && address)
      stack.server = WifiHTTPConnection::startServerOnAddress(*address);
    stack.controlPoint->search();
    int mx = stack.controlPoint->ssdpSearchMX();
    lock.unlock();
    performOnMainThread(
        [self, mx] {
          auto screen = self.lock();
          if (!screen) return;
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

// ---- The peer list ----

void WIFITransferViewController::setPeers(std::vector<std::shared_ptr<CGUpnpDevice>> peers) {
  upnpDevices_ = std::move(peers);
  std::lock_guard lock(peersMutex_);
  peersCopy_ = upnpDevices_;
}

bool WIFITransferViewController::removePeerRow(const std::string& udn) {
  auto peers = upnpDevices_;
  std::erase_if(peers, [&](const auto& listed) { return listed->udn() == udn; });
  if (peers.size() == upnpDevices_.size()) return false;
  setPeers(std::move(peers));
  return true;
}

void WIFITransferViewController::forgetPeers() {
  // The offer names the address this phone is leaving: it could be neither answered nor
  // fetched, and without its peer nothing would check on it or post it again.
  if (awaitingPeer()) giveUpOffer(GiveUp::moved);
  setPeers({});
  controlDevice = nullptr;
}

WIFIActions::Peers WIFITransferViewController::peersSnapshot() const {
  std::lock_guard lock(peersMutex_);
  return peersCopy_;
}

void WIFITransferViewController::makeFoundDevices() {
  std::shared_ptr<CGUpnpControlPoint> point;
  {
    WifiTransferStack& stack = wifiTransferStack();
    std::lock_guard pointLock(stack.pointMutex);
    point = stack.pointForMain;
  }
  if (!point || !point->isRunning()) return;
  std::string own = ownWifiUdn();
  std::vector<std::shared_ptr<CGUpnpDevice>> peers;
  for (auto& device : point->devices()) {
    if (device->udn() != own) peers.push_back(std::move(device));
  }
  setPeers(std::move(peers));
}

void WIFITransferViewController::foundDevices() {
  if (!tableView) return;
  refreshItem->enabled = true;
  // The status line tells what the list cannot: a search under way, or that it found nothing.
  if (!upnpDevices_.empty()) {
    tableView->hidden = false;
    tableView->reloadData();
    wifiLabel->text = searching_ ? kWifiSearchingText : "";
  } else {
    wifiLabel->text = searching_ ? kWifiSearchingText : "没有搜索到任何设备";
    tableView->hidden = true;
  }
  if (searching_) {
    indicator->startAnimating();
  } else {
    indicator->stopAnimating();
  }
}

void WIFITransferViewController::controlPointDeviceAdded(CGUpnpControlPoint& controlPoint,
                                                         const std::string& udn) {
  listPeer(controlPoint, udn, true);
}

void WIFITransferViewController::controlPointDeviceUpdated(CGUpnpControlPoint& controlPoint,
                                                           const std::string& udn) {
  // A peer that moved (a new address or port) is offered to and checked at its new Location:
  // its row takes the fresh device.
  listPeer(controlPoint, udn, false);
}

void WIFITransferViewController::listPeer(CGUpnpControlPoint& controlPoint, const std::string& udn,
                                          bool add) {
  if (udn == ownWifiUdn()) return;
  std::shared_ptr<CGUpnpDevice> found;
  for (auto& device : controlPoint.devices()) {
    if (device->udn() && device->modelName() && device->friendlyName() && device->manufacturer() &&
        *device->udn() == udn) {
      found = std::move(device);
      break;
    }
  }
  if (!found) return;
  auto self = weakSelf();
  performOnMainThread(
      [self, found, add] {
        auto screen = self.lock();
        if (!screen) return;
        auto peers = screen->upnpDevices_;
        auto listed = std::find_if(peers.begin(), peers.end(),
                                   [&](const auto& peer) { return peer->udn() == found->udn(); });
        if (listed != peers.end()) {
          if ((*listed)->locationURL() == found->locationURL()) return;
          *listed = found;
        } else if (add) {
          peers.push_back(found);
        } else {
          return;
        }
        if (screen->controlDevice && screen->controlDevice->udn() == found->udn())
          screen->controlDevice = found;
        screen->setPeers(std::move(peers));
        screen->foundDevices();
      },
      false);
}

void WIFITransferViewController::controlPointDeviceRemoved(CGUpnpControlPoint&,
                                                           const std::string& udn) {
  auto self = weakSelf();
  performOnMainThread(
      [self, udn] {
        auto screen = self.lock();
        if (!screen) return;
        if (screen->controlDevice && screen->controlDevice->udn() == udn) {
          screen->controlDevice = nullptr;
          // The offer can no longer be answered or fetched.
          if (screen->awaitingPeer()) screen->giveUpOffer(GiveUp::peerLeft);
        }
        if (udn == ownWifiUdn()) return;
        screen->removePeerRow(udn);
        screen->foundDevices();
      },
      false);
}

// ---- Table ----

long WIFITransferViewController::tableViewNumberOfRowsInSection(UITableView&, long) {
  return static_cast<long>(upnpDevices_.size());
}

std::shared_ptr<UITableViewCell> WIFITransferViewController::tableViewCellForRowAtIndexPath(
    UITableView& table, NSIndexPath indexPath) {
  auto cell =
      std::dynamic_pointer_cast<WIFITableViewCell>(table.dequeueReusableCellWithIdentifier("Cell"));
  if (!cell) cell = std::make_shared<WIFITableViewCell>(UITableViewCellStyleSubtitle, "Cell");
  if (indexPath.row < 0 || indexPath.row >= static_cast<long>(upnpDevices_.size())) return cell;
  const auto& peer = upnpDevices_[static_cast<std::size_t>(indexPath.row)];
  cell->setModelName(peer->modelName().value_or(""));
  cell->setFriendlyName(peer->friendlyName().value_or(""));
  cell->setIpaddress(peer->ipaddress().value_or(""));
  cell->textLabel()->font = UIFont::systemFontOfSize(16);
  cell->textLabel()->lineBreakMode = UILineBreakModeMiddleTruncation;
  return cell;
}

std::optional<CGFloat> WIFITransferViewController::tableViewHeightForRowAtIndexPath(UITableView&,
                                                                                    NSIndexPath) {
  return 73;
}

void WIFITransferViewController::tableViewDidSelectRowAtIndexPath(UITableView&,
                                                                  NSIndexPath indexPath) {
  if (indexPath.row < 0 || indexPath.row >= static_cast<long>(upnpDevices_.size())) return;
  isBusy = true;
  controlDevice = upnpDevices_[static_cast<std::size_t>(indexPath.row)];
  showSelection();
}

void WIFITransferViewController::showSelection() {
  selectionSheet = std::make_shared<UIActionSheet>(
      "", this, "取消", std::nullopt,
      std::vector<std::string>{"从相册中选择", "从\"收到的文件\"中选择"});
  auto shell = AppDelegate::sharedAppDelegate().mainViewController;
  if (shell) {
    selectionSheet->showFromTabBar(shell->tabBar());
  } else {
    selectionSheet->showInView(view());
  }
}

void WIFITransferViewController::actionSheetClickedButtonAtIndex(UIActionSheet& sheet, long index) {
  if (index == sheet.cancelButtonIndex()) {
    isBusy = false;
  } else if (index == 0) {
    openAlbum();
  } else if (index == 1) {
    showSendingList();
  }
}

void WIFITransferViewController::openAlbum() {
  auto album = std::make_shared<ELCAlbumPickerController>();
  album->wifiTrans = true;
  auto picker = std::make_shared<ELCImagePickerController>(album);
  picker->wifiTrans = true;
  album->parent = picker.get();
  picker->delegate = this;
  picker_ = picker;
  presentPicker(picker);
}

void WIFITransferViewController::presentPicker(const std::shared_ptr<UIViewController>& picker) {
  if (!BrowserSupport::onTablet()) {
    if (auto root = ShellServices::shared().navigationController.lock()) {
      root->presentModalViewController(picker, true);
    }
    return;
  }
  auto detail = ShellServices::shared().detailViewController.lock();
  if (!detail || !detail->masterPopoverController) return;
  std::shared_ptr<UIPopoverController> master = detail->masterPopoverController;
  if (auto previous = master->contentViewController()) {
    detail->popoverContentArray.push_back(previous);
  }
  master->setContentViewController(picker, true);
  master->setPopoverContentSize(CGSizeMake(320, 600), true);
}

bool WIFITransferViewController::elcImagePickerController(
    ELCImagePickerController&, const std::vector<Value::Dictionary>& picks) {
  std::shared_ptr<WIFISend> offer = send;
  NSThread::detachNewThread([offer, picks] { offer->pushToTransferAssets(picks); });
  return true;
}

bool WIFITransferViewController::elcImagePickerControllerDidCancel(
    ELCImagePickerController& picker) {
  isBusy = false;
  // Closing may drop the last owner of the picker.
  std::shared_ptr<UIViewController> keep = picker.shared_from_this();
  if (BrowserSupport::onTablet()) {
    BrowserSupport::restorePopoverContent();
  } else if (UIViewController* presenter = picker.presentingViewController()) {
    presenter->dismissModalViewControllerAnimated(true);
  }
  return true;
}

void WIFITransferViewController::showSendingList() {
  auto picker = std::make_shared<WIFIHistoryViewController>();
  picker->forSending = true;
  auto self = weakSelf();
  picker->sendFiles = [self](const std::vector<std::shared_ptr<WIFIFile>>& files) {
    if (auto screen = self.lock()) screen->sendHistoryFiles(files);
  };
  picker->clearBusy = [self] {
    if (auto screen = self.lock()) screen->isBusy = false;
  };
  presentPicker(std::make_shared<UINavigationController>(picker));
}

void WIFITransferViewController::sendHistoryFiles(
    const std::vector<std::shared_ptr<WIFIFile>>& files) {
  std::vector<ShareFileInfo> offered;
  for (const auto& file : files) {
    ShareFileInfo info;
    info.fileName = file->fileName.value_or("");
    info.fileLength = file->fileLength;
    info.wifiTransPath = file->wifiTransPath();
    offered.push_back(std::move(info));
  }
  std::shared_ptr<WIFISend> offer = send;
  NSThread::detachNewThread([offer, offered] { offer->pushToTransfer(offered); });
}

void WIFITransferViewController::showList() {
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

// ---- Incoming actions ----

std::optional<bool> WIFITransferViewController::deviceServiceActionReceived(CGUpnpDevice&,
                                                                            CGUpnpService&,
                                                                            CGUpnpAction& action) {
  auto self = weakSelf();
  WIFIActions::Peers peers = peersSnapshot();
  WIFIIncomingAction incoming = WIFIIncomingAction::fromAction(action);
  if (incoming.name == "FileShareReq" && !WIFIActions::admit(incoming, peers)) {
    // The stack holds the action while it is handled; the look-up lets it go meanwhile, so
    // that offers from other phones are answered and not queued behind it. Another caller
    // may use the action in between: this call's values are put back before it is answered.
    std::map<std::string, std::string> values = action.arguments();
    {
      upnp::CgUpnpAction* record = action.cObject();
      record->mutex.unlock();
      struct Relock {
        upnp::CgUpnpAction* record;
        ~Relock() { record->mutex.lock(); }
      } relock{record};
      peers = peersWithUnknownSender(incoming);
    }
    for (const auto& [name, value] : values) action.setArgumentValue(value, name);
    action.cObject()->remoteAddress = incoming.remoteAddress;
  }
  return WIFIActions::answer(action, peers, [self](const WIFIIncomingAction& incoming) {
    WIFIActionOutcome outcome;
    // A screen that is gone answers like a busy one.
    outcome.outArguments["outRetCode"] = "409";
    performOnMainThread(
        [&] {
          if (auto screen = self.lock()) outcome = screen->actionReceived(incoming);
        },
        true);
    return outcome;
  });
}

WIFIActions::Peers WIFITransferViewController::peersWithUnknownSender(
    const WIFIIncomingAction& incoming) {
  WIFIActions::Peers peers = peersSnapshot();
  std::string uuid = incoming.argument("inUuid");
  const std::string& sender = incoming.remoteAddress;
  bool listed = std::any_of(peers.begin(), peers.end(),
                            [&](const auto& peer) { return peer->isUDN("uuid:" + uuid); });
  if (uuid.empty() || listed || sender.empty()) return peers;
  // One look-up per sender, a few per address and in all: a host sending offers in the name of
  // unknown phones holds its own look-ups, not everyone's.
  WifiTransferStack& stack = wifiTransferStack();
  {
    std::lock_guard lock(stack.lookupMutex);
    if (!stack.lookups.beginLookup(sender, uuid)) return peers;
  }
  // A real-time wait on this connection's thread, which the sender's request waits on.
  const std::int64_t until = stack.lookups.lookupEndsAtMs(upnp::steadyMilliseconds());
  bool searched = false;
  while (!WIFIActions::admit(incoming, peers) && upnp::steadyMilliseconds() < until) {
    // The control point may still be starting (the offer came right after this phone
    // appeared): the search waits for it. Only the sender answers a search for its own UDN,
    // and the target is new to it, so its filter of repeated searches lets it through.
    if (!searched) {
      std::shared_ptr<CGUpnpControlPoint> point = wifiPointForMain();
      if (point && point->isRunning()) searched = point->cObject()->search("uuid:" + uuid);
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    peers = peersSnapshot();
  }
  std::lock_guard lock(stack.lookupMutex);
  stack.lookups.endLookup(sender, uuid);
  return peers;
}

WIFIActionOutcome WIFITransferViewController::actionReceived(const WIFIIncomingAction& action) {
  // A transfer under way engages the screen even where the flag was cleared under it (closing
  // a picker shows the screen again before the picked files' offer begins): a question put
  // over it would take the place of its state, and the question's answer or the transfer
  // would be lost.
  WIFINegotiationState state{isBusy || transferState != kIdle, fileReqInfo};
  WIFIActionOutcome outcome = WIFIActions::actionReceived(action, state, upnpDevices_);
  isBusy = state.isBusy;
  fileReqInfo = std::move(state.fileReqInfo);
  using Effect = WIFIActionOutcome::Effect;
  switch (outcome.effect) {
    case Effect::None:
      break;
    case Effect::AskUser: {
      transferState = kAsking;
      isReceiving = true;
      wifiTransCount = 0;
      char message[512];
      std::snprintf(message, sizeof message, "设备\"%s\"给你发送了%d个文件，是否接收？",
                    outcome.peerName.c_str(), outcome.fileCount);
      acceptOrDenyAlertView->message = message;
      acceptOrDenyAlertView->show();
      currentAlertView = acceptOrDenyAlertView;
      break;
    }
    case Effect::RefuseWithoutAsking: {
      std::shared_ptr<CGUpnpDevice> peer = offeringPeer();
      if (peer && fileReqInfo) {
        FileReqInfo info = *fileReqInfo;
        NSThread::detachNewThread(
            [peer, info]() mutable { WIFIActions::acceptOrDeny(*peer, info, 0); });
      }
      fileReqInfo.reset();
      break;
    }
    case Effect::PeerAccepted:
      isReceiving = false;
      wifiTransCount = 0;
      dismissWaitingAlertView();
      // Now waiting for the peer's first file request.
      stopPeerWait();
      armRequestTimer();
      break;
    case Effect::PeerRefused:
      stopPeerWait();
      dismissWaitingAlertView();
      showTaggedAlert(kRefusedAlertTag, "", "对方拒绝接收你的文件！", {"确定", "再次发送"});
      break;
    case Effect::PeerCancelled:
      reset();
      showTaggedAlert(0, "", "对方已取消操作", {"确定"});
      break;
  }
  return outcome;
}

std::shared_ptr<CGUpnpDevice> WIFITransferViewController::offeringPeer() const {
  if (!fileReqInfo) return nullptr;
  std::string udn = "uuid:" + fileReqInfo->uuid;
  for (const auto& peer : upnpDevices_) {
    if (peer->udn() == udn) return peer;
  }
  return nullptr;
}

int WIFITransferViewController::fileCount() const {
  return fileReqInfo ? static_cast<int>(fileReqInfo->files.size()) : 0;
}

// ---- Offering (sender) ----

void WIFITransferViewController::WIFISendBegan(WIFISend&, int count) {
  shouldSend_ = false;
  // The list is rebuilt from fresh wrappers on every search, so a peer is matched by its UDN.
  bool listed = controlDevice &&
                std::any_of(upnpDevices_.begin(), upnpDevices_.end(),
                            [&](const auto& peer) { return peer->udn() == controlDevice->udn(); });
  if (!listed) {
    showErrorAlertView();
    return;
  }
  if (count > 0) {
    fileReqInfo.reset();
    isReceiving = false;
    char message[512];
    std::snprintf(message, sizeof message, "正在向\"%s\"发送%d个文件，等待对方接收...",
                  controlDevice->friendlyName().value_or("").c_str(), count);
    showWaitingAlertView(message);
    shouldSend_ = true;
  }
}

void WIFITransferViewController::WIFISendReady(WIFISend& ready,
                                               const std::map<std::string, std::string>&) {
  if (!shouldSend_) return;
  postOffer(ready.offer());
}

// Posts on the calling (background) thread; the answer is shown on the main thread.
void WIFITransferViewController::postOffer(std::optional<WIFISend::Offer> offer) {
  auto self = weakSelf();
  std::shared_ptr<CGUpnpDevice> peer;
  performOnMainThread(
      [&] {
        if (auto screen = self.lock()) peer = screen->controlDevice;
      },
      true);
  WIFISend::PostResult result = WIFISend::PostResult::Failed;
  if (peer) result = WIFISend::WIFISendWithParams(*peer, std::move(offer));
  performOnMainThread(
      [self, result, peer] {
        auto screen = self.lock();
        if (!screen || screen->transferState != kWaitingForAnswer) return;
        if (result == WIFISend::PostResult::Failed) screen->showErrorAlertView(peer);
        if (result == WIFISend::PostResult::Busy) screen->showBusyAlertView();
        // The peer's user decides; unless the answer came first.
        if (result == WIFISend::PostResult::Sent && !WIFIOfferTable::sharedTable()->isAccepted())
          screen->startPeerCheck();
      },
      false);
}

void WIFITransferViewController::reOffer() {
  WIFISendBegan(*send, static_cast<int>(send->wifiFiles.size()));
  if (!shouldSend_) return;
  auto self = weakSelf();
  NSThread::detachNewThread([self] {
    if (auto screen = self.lock()) screen->postOffer(std::nullopt);
  });
}

void WIFITransferViewController::WIFISendErrCode(int, const std::string&, WIFISend&) {
  if (!progressShowing_) return;
  reset();
  showNotice("文件发送失败！");
}

void WIFITransferViewController::sentProgress(const std::string& fileName, float progress) {
  if (isReceiving) return;
  stopPeerWait();
  if (!progressShowing_) {
    wifiTransCount = WIFIOfferTable::sharedTable()->sentCount();
    if (!fileReqInfo) fileReqInfo = FileReqInfo{};
    fileReqInfo->files = WIFIOfferTable::sharedTable()->files();
    showProgressAlertView();
  }
  updateProgress(fileName, progress);
}

void WIFITransferViewController::WIFISendSuccess(int sentCount, int acceptedCount) {
  if (isReceiving) return;
  wifiTransCount = sentCount;
  if (sentCount < acceptedCount) {
    if (progressShowing_)
      progressAlertView->title = wifiProgressTitle(wifiTransCount + 1, acceptedCount);
    return;
  }
  reset();
  CLog::logUsageEvent("more_wifi_transfer_success");
  showNotice("文件发送成功！");
}

void WIFITransferViewController::cancelTransfer() {
  std::shared_ptr<CGUpnpDevice> peer = isReceiving ? offeringPeer() : controlDevice;
  WIFIOfferTable::sharedTable()->clear();
  if (!peer) return;
  std::optional<FileReqInfo> info = fileReqInfo;
  NSThread::detachNewThread(
      [peer, info]() mutable { WIFIActions::cancelTransfer(*peer, info ? &*info : nullptr); });
}

// ---- Receiving ----

void WIFITransferViewController::answerOffer(int state) {
  std::shared_ptr<CGUpnpDevice> peer = offeringPeer();
  if (!peer || !fileReqInfo) {
    reset();
    if (state == 1) showNotice("文件接收失败！");
    return;
  }
  FileReqInfo info = *fileReqInfo;
  if (state == 0) {
    reset();
    NSThread::detachNewThread(
        [peer, info]() mutable { WIFIActions::acceptOrDeny(*peer, info, 0); });
    return;
  }
  auto self = weakSelf();
  NSThread::detachNewThread([self, peer, info]() mutable {
    bool posted = WIFIActions::acceptOrDeny(*peer, info, 1);
    performOnMainThread(
        [self, posted, peer] {
          auto screen = self.lock();
          if (!screen || screen->transferState != kAsking) return;
          if (!posted) {
            screen->reset();
            screen->showErrorAlertView(peer);
            return;
          }
          screen->wifiTransCount = 0;
          screen->wifiDownload();
        },
        false);
  });
}

void WIFITransferViewController::wifiDownload() {
  std::shared_ptr<CGUpnpDevice> peer = offeringPeer();
  if (fileReqInfo && wifiTransCount < fileCount()) {
    const ShareFileInfo& wanted = fileReqInfo->files[static_cast<std::size_t>(wifiTransCount)];
    auto file = std::make_shared<WIFIFile>();
    file->fileName = wanted.fileName;
    file->fileLength = wanted.fileLength;
    std::optional<std::string> tmpPath = file->wifiTmpPath();
    if (!tmpPath) {
      reset();
      showNotice("文件接收失败！");
      return;
    }
    receive->wifiFile = wanted;
    receive->wifiTmpPath = *tmpPath;
    receive->udn = peer ? peer->udn().value_or("") : "uuid:" + fileReqInfo->uuid;
    receive->friendlyName = peer ? peer->friendlyName().value_or("") : "";
    receive->modelName = peer ? peer->modelName().value_or("") : "";
    receive->storeFile = [file](WIFIReceive& done, const std::string&) {
      WIFITransferDB db;
      return db.saveReceivedFile(*file, done.udn, done.friendlyName, done.modelName);
    };
    showProgressAlertView();
    receive->startReceiveWithReqInfo(*fileReqInfo);
    return;
  }
  reset();
  showTaggedAlert(kReceivedAlertTag, "文件接收成功！", "", {"确定", "去看看"});
}

void WIFITransferViewController::WIFIReceiveSuccess(WIFIReceive&) {
  ++wifiTransCount;
  wifiDownload();
}

void WIFITransferViewController::WIFIReceiveProgress(float progress, WIFIReceive& from) {
  updateProgress(from.wifiFile ? from.wifiFile->fileName : "", progress);
}

void WIFITransferViewController::WIFIReceiveErrCode(int, const std::string&, WIFIReceive&) {
  reset();
  showNotice("文件接收失败！");
}

// ---- Alerts ----

void WIFITransferViewController::showProgressAlertView() {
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
  std::snprintf(text, sizeof text, "%.1f%%", static_cast<double>(progress) * 100);
  progressLabel->text = text;
}

void WIFITransferViewController::dismissProgressAlertView() {
  progressShowing_ = false;
  dismissWifiAlertIfVisible(*progressAlertView);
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
  currentAlertView.reset();
  switch (alert.tag) {
    case kProgressAlertTag:
      progressAlertView->title.clear();
      progressShowing_ = false;
      cancelTransfer();
      reset();
      break;
    case kQuestionAlertTag:
      answerOffer(index == 1 ? 1 : 0);
      break;
    case kWaitingAlertTag:
      send = newSend();
      cancelTransfer();
      reset();
      break;
    case kRefusedAlertTag:
    case kBusyAlertTag:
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

void WIFITransferViewController::armRequestTimer() {
  stopPeerWait();
  auto self = weakSelf();
  requestTimer_ =
      NSTimer::scheduledTimerWithTimeInterval(kWIFIRequestTimeOutSeconds, false, [self](NSTimer&) {
        auto screen = self.lock();
        if (!screen) return;
        screen->requestTimer_ = nullptr;
        if (screen->awaitingPeer()) screen->giveUpOffer(GiveUp::noRequest);
      });
}

void WIFITransferViewController::startPeerCheck() {
  stopPeerWait();
  peerCheckMisses_ = 0;
  peerRefusals_ = 0;
  peerChecks_ = 0;
  auto self = weakSelf();
  peerCheckTimer_ =
      NSTimer::scheduledTimerWithTimeInterval(kWIFIPeerCheckSeconds, true, [self](NSTimer&) {
        if (auto screen = self.lock()) screen->checkPeer();
      });
}

void WIFITransferViewController::checkPeer() {
  // One check at a time; a slow one counts when it ends.
  if (peerCheckRunning_ || !controlDevice || !awaitingPeer()) return;
  peerCheckRunning_ = true;
  std::shared_ptr<CGUpnpDevice> peer = controlDevice;
  std::weak_ptr<NSTimer> checking = peerCheckTimer_;
  // Now and then, while the peer's user decides, the peer is asked whether it still asks: an
  // answer can be lost (a reply that never arrived, a question closed by a leave), and a peer
  // that serves its description may hold no question for this offer at all.
  bool askAgain =
      !WIFIOfferTable::sharedTable()->isAccepted() && ++peerChecks_ % kWIFIPeerAskAgainChecks == 0;
  auto self = weakSelf();
  NSThread::detachNewThread([self, peer, checking, askAgain] {
    bool answered = false;
    bool refused = false;
    if (askAgain) {
      answered = WIFISend::askAgain(*peer) != WIFISend::PostResult::Failed;
      // Posted again and turned away by a peer that still serves: it holds no question for
      // this offer (it no longer lists this phone, say), and its checks alone would never end
      // the wait.
      refused = !answered && peer->answersAtLocation(kWIFIPeerCheckTimeOutSeconds);
    } else {
      answered = peer->answersAtLocation(kWIFIPeerCheckTimeOutSeconds);
    }
    performOnMainThread(
        [self, answered, refused, askAgain, checking] {
          auto screen = self.lock();
          if (!screen) return;
          screen->peerCheckRunning_ = false;
          // The wait it belonged to may have ended meanwhile.
          if (!screen->peerCheckTimer_ || screen->peerCheckTimer_ != checking.lock()) return;
          screen->peerCheckMisses_ = answered || refused ? 0 : screen->peerCheckMisses_ + 1;
          if (askAgain) screen->peerRefusals_ = refused ? screen->peerRefusals_ + 1 : 0;
          if (!screen->awaitingPeer()) return;
          if (screen->peerCheckMisses_ >= kWIFIPeerCheckMisses) {
            screen->giveUpOffer(GiveUp::peerSilent);
          } else if (screen->peerRefusals_ >= kWIFIPeerCheckMisses) {
            screen->giveUpOffer(GiveUp::peerRefused);
          }
        },
        false);
  });
}

void WIFITransferViewController::armResearch() {
  if (researchTimer_) researchTimer_->invalidate();
  researchTimer_ = nullptr;
  std::int64_t now = upnp::clockMilliseconds();
  std::optional<std::int64_t> wake = schedule_.nextWakeMs(now);
  if (!wake) return;
  auto self = weakSelf();
  researchTimer_ = NSTimer::scheduledTimerWithTimeInterval(static_cast<double>(*wake - now) / 1000,
                                                           false, [self](NSTimer&) {
                                                             if (auto screen = self.lock())
                                                               screen->researchTick();
                                                           });
}

void WIFITransferViewController::researchTick() {
  researchTimer_ = nullptr;
  if (!entered_) return;
  std::int64_t now = upnp::clockMilliseconds();
  std::optional<std::string> address = Static::getDeviceIPAddress();
  if (!searching_ && address && address != shownAddress_) {
    // The phone moved: set up again on the new address, which announces it there.
    refresh();
    armResearch();
    return;
  }
  // A search under way counts as this one; otherwise the screen searches whatever its list
  // holds: an arrival whose datagrams were lost is found by the next one.
  if (!searching_ && schedule_.searchDue(now)) {
    schedule_.searched(now);
    runWifiStackWork([] {
      WifiTransferStack& stack = wifiTransferStack();
      std::lock_guard lock(stack.mutex);
      if (stack.controlPoint && stack.controlPoint->isRunning()) stack.controlPoint->search();
    });
  }
  armResearch();
}

void WIFITransferViewController::checkSilentPeer(const std::shared_ptr<CGUpnpDevice>& peer) {
  std::optional<std::string> udn = peer->udn();
  if (!udn) return;
  // The control point checks a device it lists, and its removal takes the row.
  std::shared_ptr<CGUpnpControlPoint> point = wifiPointForMain();
  if (point && point->isRunning() && point->cObject()->checkDevice(*udn)) return;
  // A row the control point no longer holds is checked here.
  auto self = weakSelf();
  NSThread::detachNewThread([self, peer, udn = *udn] {
    if (peer->answersAtLocation(kWIFIPeerCheckTimeOutSeconds)) return;
    performOnMainThread(
        [self, udn] {
          auto screen = self.lock();
          if (!screen || !screen->removePeerRow(udn)) return;
          if (screen->controlDevice && screen->controlDevice->udn() == udn)
            screen->controlDevice = nullptr;
          screen->foundDevices();
        },
        false);
  });
}

void WIFITransferViewController::stopPeerWait() {
  if (requestTimer_) requestTimer_->invalidate();
  requestTimer_ = nullptr;
  if (peerCheckTimer_) peerCheckTimer_->invalidate();
  peerCheckTimer_ = nullptr;
}

bool WIFITransferViewController::awaitingPeer() const {
  return transferState == kWaitingForAnswer &&
         (waitingAlertView->isVisible() || WIFIOfferTable::sharedTable()->isAccepted());
}

void WIFITransferViewController::giveUpOffer(GiveUp reason) {
  // A peer that missed its checks leaves the list rather than stay listed until its
  // announcement runs out.
  if (reason == GiveUp::peerSilent && controlDevice) checkSilentPeer(controlDevice);
  // The reset's new offer object and the emptied table turn a late answer or request away.
  if (reason == GiveUp::peerLeft) {
    WIFIOfferTable::sharedTable()->clear();
  } else {
    cancelTransfer();
  }
  reset();
  switch (reason) {
    case GiveUp::peerLeft:
      showNotice("对方设备已离开");
      break;
    case GiveUp::peerSilent:
    case GiveUp::peerRefused:
      showNotice("设备无响应");
      break;
    case GiveUp::noRequest:
    case GiveUp::moved:
      showNotice("文件发送失败！");
      break;
  }
}

// ---- Reset and the background ----

void WIFITransferViewController::reset() {
  stopPeerWait();
  if (receive) receive->clearDelegatesAndCancel();
  WIFIOfferTable::sharedTable()->clear();
  // A reset often runs inside a callback of the old objects: they go on a later turn.
  performOnMainThread([old = std::make_pair(send, receive)] {}, false);
  send = newSend();
  receive = newReceive();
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
  if (entered_ && tableView && wifiTransferStack().beenToBackground) refresh();
}

void WIFITransferViewController::leaveTransfer() {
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
  if (!tableView) return;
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
