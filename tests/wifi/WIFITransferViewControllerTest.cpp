/*
 * Drives the Wi-Fi transfer screen end to end in a test shell, first with no Wi-Fi, then against a
 * peer UPnP device in a second network namespace, and finally with both sides of a file offer.
 * WIFITransferScreenTest signs a user in and pushes the screen on a root stack;
 * WIFITransferNetTest enters namespace a for the test and starts the PeerPhone device in namespace
 * b; WIFITransferNegotiationTest also gives the peer a control point that finds the screen's own
 * device and posts actions to it. The test thread turns the run loop with runUntil while peer
 * threads act, and each TearDown backs out of the screen and waits for its stack to go idle before
 * the namespaces are left.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/Foundation/Settings.h"
#include "platform/SystemConfiguration/CaptiveNetwork.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIApplication.h"
#include "platform/Foundation/NSNotificationCenter.h"
#include "platform/UIKit/UIDevice.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "tests/core/ShellTestSupport.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/wifi/UpnpTestSupport.h"
#include "tests/wifi/WifiHistoryTestSupport.h"
#include "wifi/FileReqInfo.h"
#include "wifi/WIFIActions.h"
#include "wifi/WIFIFile.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFITransferViewController.h"
#include "wifi/WifiInstall.h"
#include "wifi/upnp/CGUpnpAction.h"
#include "wifi/upnp/CGUpnpControlPoint.h"
#include "wifi/upnp/CGUpnpDevice.h"
#include "wifi/upnp/CGUpnpService.h"

namespace lumra::test {
namespace {

// The peer device's UDN is uuid: plus this id, and post and the curl fetch send the same id back
// as the peer's identity.
constexpr const char* kPeerUuid = "5f0c2a3e-peer-4bob-9d1e-0123456789ab";

// True when any visible alert has the text as its title or as its message, so callers need not
// know which of the two the screen used.
bool alertShown(const std::string& title) {
  for (const auto& alert : UIAlertView::visibleAlertViews()) {
    if (alert->title == title || alert->message == title) return true;
  }
  return false;
}

// The application going to the background, as the screen hears of it.
void goToBackground() {
  NSNotificationCenter::defaultCenter().postNotificationName(
      UIApplicationDidEnterBackgroundNotification, &UIApplication::sharedApplication());
}

// The transfer screen on a phone, on a root stack, signed in.
class WIFITransferScreenTest : public ShellTest {
 protected:
  void SetUp() override {
    ShellTest::SetUp();
    signInWifiUser();
    // Fixes the device name so the screen's own-name label can be found by the text Alice.
    Settings::setOverride(kDeviceNameSetting.name, "Alice");
  }
  void TearDown() override {
    // Backing out of a shown screen and waiting up to 30 seconds for an idle stack leaves no
    // device or search running into the next test.
    if (screen) {
      screen->back();
      EXPECT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
    }
    screen.reset();
    Settings::clearOverrides();
    ShellTest::TearDown();
  }
  // Builds a fresh root stack, registers it as the shell's navigation controller, pushes the given
  // screen or a new one and calls enter, then runs pending work so the first layout is done before
  // the test looks.
  void showScreen(std::shared_ptr<WIFITransferViewController> shown = nullptr) {
    root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
    ShellServices::shared().navigationController = root;
    showInWindow(root, CGRectMake(0, 0, 320, 480));
    screen = shown ? shown : std::make_shared<WIFITransferViewController>();
    root->pushViewController(screen, false);
    screen->enter();
    runPendingWork();
  }
  std::shared_ptr<UINavigationController> root;
  std::shared_ptr<WIFITransferViewController> screen;
};

TEST_F(WIFITransferScreenTest, WithoutWifiTheMoreTabSlotShowsTheNoNetworkTextsAndStartsNothing) {
  // An empty SSID and only a none0 interface give the screen no network to work on.
  Settings::setOverride(kWifiSSIDSetting.name, "");
  Settings::setOverride(kDeviceIPInterfaces.name, "none0");
  installWifi(ShellServices::shared());
  root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
  showInWindow(root, CGRectMake(0, 0, 320, 480));
  // Unlike showScreen, this goes through the shell's wifiTransfer entry, so the pushed screen must
  // be the shared instance.
  ShellServices::shared().wifiTransfer(*root);
  runPendingWork();
  screen = WIFITransferViewController::sharedInstance();
  EXPECT_EQ(root->topViewController(), screen);
  EXPECT_EQ(screen->title(), "文件传输");
  for (const char* text : {"无网络", "您的设备还没有连接WiFi网络", "没有连接WiFi", "Alice", "收到的文件"}) {
    EXPECT_NE(Driver::findViewWithText(text), nullptr) << text;
  }
  EXPECT_TRUE(screen->tableView->hidden);
  // The refresh button stays usable even with no network.
  EXPECT_TRUE(screen->refreshItem->enabled);
  EXPECT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 10));
  EXPECT_FALSE(WIFITransferViewController::isOwnDeviceRunning());
}

// A peer phone in namespace b: a device with the transfer service that records the actions it
// gets and answers offers with `offerAnswer`; the screen lives in namespace a.
class PeerPhone : public CGUpnpDeviceDelegate {
 public:
  // Records every action the device gets; an offer is answered with whatever offerAnswer holds at
  // that moment, so a test can change the answer between offers. The lock guards received, which
  // the device's handler fills while the test reads it.
  std::optional<bool> deviceServiceActionReceived(CGUpnpDevice&, CGUpnpService&,
                                                  CGUpnpAction& action) override {
    WIFIIncomingAction incoming = WIFIIncomingAction::fromAction(action);
    std::lock_guard lock(mutex);
    if (incoming.name == "FileShareReq") action.setArgumentValue(offerAnswer, "outRetCode");
    received.push_back(std::move(incoming));
    return true;
  }
  // Returns a copy taken under the lock, so callers can walk it while new actions keep arriving.
  std::vector<WIFIIncomingAction> actions() {
    std::lock_guard lock(mutex);
    return received;
  }
  // Counts received actions of one name, e.g. two offers and one cancel give count("FileShareReq")
  // == 2.
  int count(const std::string& name) {
    int n = 0;
    for (const auto& each : actions()) n += each.name == name;
    return n;
  }
  std::mutex mutex;
  std::vector<WIFIIncomingAction> received;
  // The busy-peer test sets "409" here and expects the busy alert; "0" lets the offer go on to
  // waiting.
  std::string offerAnswer = "0";
  std::shared_ptr<CGUpnpDevice> device;
};

class WIFITransferNetTest : public WIFITransferScreenTest {
 protected:
  // The lab must be ready before namespace a is entered; the screen is then pointed at veth0 on a
  // network called Home, and the peer device is built from fixture descriptions with the peer's
  // UDN and friendly name Bob.
  void SetUp() override {
    WIFITransferScreenTest::SetUp();
    ASSERT_TRUE(lab.ok()) << lab.error();
    inA = std::make_unique<NetnsScope>(lab.name(0));
    ASSERT_TRUE(inA->entered());
    Settings::setOverride(kWifiSSIDSetting.name, "Home");
    Settings::setOverride(kDeviceIPInterfaces.name, "veth0");
    peer = std::make_shared<PeerPhone>();
    peer->device = CGUpnpDevice::initWithXMLDescription(
        upnp::fixture::deviceDescription(std::string("uuid:") + kPeerUuid));
    ASSERT_NE(peer->device, nullptr);
    peer->device->setFriendlyName("Bob");
    // Each service gets the fixture's service description, which supplies the transfer actions the
    // screen calls.
    for (const auto& service : peer->device->services()) {
      service->parseXMLDescription(upnp::fixture::serviceDescription());
    }
    peer->device->setDelegate(peer);
    // Scoped to the start call only, so the rest of SetUp and the test stay in namespace a.
    NetnsScope b(lab.name(1));
    ASSERT_TRUE(peer->device->start());
  }
  void TearDown() override {
    // The peer device is stopped from namespace b, where it was started, before the screen's own
    // teardown and before namespace a is left.
    if (peer && peer->device) {
      NetnsScope b(lab.name(1));
      peer->device->stop();
    }
    WIFITransferScreenTest::TearDown();
    inA.reset();
  }
  // The screen entered and the peer listed.
  void showWithPeer() {
    showScreen();
    // Waits for exactly one listed device, then for the device table to show.
    ASSERT_TRUE(runUntil([&] { return screen->upnpDevices().size() == 1; }, 30));
    ASSERT_TRUE(runUntil([&] { return !screen->tableView->hidden; }, 10));
  }
  // Offers a kept file to the listed peer, through the received-files picker's hand-over.
  void offerKeptFile() {
    auto kept = keptWifiFile("notes.txt", "some notes");
    ASSERT_NE(kept, nullptr);
    // As a row choice does, without leaving its action sheet on screen.
    screen->isBusy = true;
    screen->controlDevice = screen->upnpDevices().front();
    // Setting isBusy and controlDevice first leaves the screen as a row choice would, so
    // sendHistoryFiles offers the kept file to the listed peer.
    screen->sendHistoryFiles({kept});
  }

  NetworkNamespaceLab lab;
  std::unique_ptr<NetnsScope> inA;
  std::shared_ptr<PeerPhone> peer;
};

// With b's link down the peer sends no byebye, yet switching the SSID and tapping refresh must
// show the new network name, end with the no-devices text and an empty hidden table, while the own
// device keeps running.
TEST_F(WIFITransferNetTest, AnotherWifiNetworkEmptiesTheListAndForgetsPeersThatAreGone) {
  showWithPeer();
  EXPECT_NE(Driver::findViewWithText("Bob"), nullptr);
  EXPECT_TRUE(WIFITransferViewController::isOwnDeviceRunning());
  // The peer drops off without a byebye: only the network change makes the screen forget it.
  ASSERT_TRUE(lab.ip(1, "link set veth0 down"));
  Settings::setOverride(kWifiSSIDSetting.name, "Office");
  ASSERT_TRUE(Driver::tapBarButtonItem(screen->refreshItem));
  EXPECT_NE(Driver::findViewWithText("Office"), nullptr);
  // Right after refresh the list may already be empty or only hidden; either is accepted before
  // the test waits for the search to end.
  EXPECT_TRUE(screen->upnpDevices().empty() || screen->tableView->hidden);
  ASSERT_TRUE(runUntil([&] { return screen->wifiLabel->text == "没有搜索到任何设备"; }, 30));
  EXPECT_TRUE(screen->upnpDevices().empty());
  EXPECT_TRUE(screen->tableView->hidden);
  EXPECT_TRUE(WIFITransferViewController::isOwnDeviceRunning());
}

TEST_F(WIFITransferNetTest, BackStopsTheOwnDeviceAndEnterStartsItAgain) {
  showWithPeer();
  // The left bar button backs out: the stack must go idle, the own device stop and the screen
  // leave the top.
  ASSERT_TRUE(Driver::tapBarButtonItem(screen->navigationItem()->leftBarButtonItem));
  ASSERT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
  EXPECT_FALSE(WIFITransferViewController::isOwnDeviceRunning());
  EXPECT_NE(root->topViewController(), screen);
  root->pushViewController(screen, false);
  screen->enter();
  ASSERT_TRUE(runUntil([] { return WIFITransferViewController::isOwnDeviceRunning(); }, 30));
  // The peer ignores a search repeated from the same port within its duplicate window, so the
  // fresh control point may need a second search ("刷新") to list it again.
  bool listed = false;
  // Up to five rounds: wait until refresh is usable, give the peer one second to show up, and
  // search again if it did not.
  for (int search = 0; search < 5 && !listed; ++search) {
    ASSERT_TRUE(runUntil([&] { return screen->refreshItem->enabled; }, 30));
    listed = runUntil([&] { return screen->upnpDevices().size() == 1; }, 1);
    if (!listed) ASSERT_TRUE(Driver::tapBarButtonItem(screen->refreshItem));
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
}

TEST_F(WIFITransferNetTest, ThePeerLeavingBeforeTheOfferShowsNoResponse) {
  showWithPeer();
  // Choosing the peer's row makes the screen busy and opens its picture-source sheet.
  ASSERT_TRUE(Driver::selectRow(screen->tableView, {0, 0}));
  EXPECT_TRUE(screen->isBusy);
  EXPECT_NE(Driver::findViewWithText("从相册中选择"), nullptr);
  {
    NetnsScope b(lab.name(1));
    peer->device->stop();
  }
  // Stopping the peer drops it from the list and clears controlDevice, so the later send must end
  // in the no-response alert, with the screen idle and no offer ever reaching the peer.
  ASSERT_TRUE(runUntil([&] { return screen->upnpDevices().empty(); }, 30));
  EXPECT_EQ(screen->controlDevice, nullptr);
  auto kept = keptWifiFile("late.txt", "late");
  ASSERT_NE(kept, nullptr);
  screen->sendHistoryFiles({kept});
  ASSERT_TRUE(runUntil([] { return alertShown("设备无响应"); }, 30));
  EXPECT_FALSE(screen->isBusy);
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_EQ(peer->count("FileShareReq"), 0);
}

// The peer's side of a negotiation: its control point finds the screen's device, and it posts
// actions from namespace b, each on a thread of its own, since the screen answers on its main
// thread which the test runs.
class WIFITransferNegotiationTest : public WIFITransferNetTest {
 protected:
  // Post threads are joined first so none still acts on the peer's control point when it stops;
  // the control point is stopped in namespace b before the peer device and the screen are torn
  // down.
  void TearDown() override {
    for (auto& thread : posts) thread.join();
    if (peerPoint) {
      NetnsScope b(lab.name(1));
      peerPoint->stop();
    }
    WIFITransferNetTest::TearDown();
  }
  // The screen's own device has the UDN uuid: plus Static::generateUuid(); the search from b is
  // followed by polling for up to 30 seconds until the peer's control point knows that device.
  void findScreenFromPeer() {
    NetnsScope b(lab.name(1));
    peerPoint = std::make_unique<CGUpnpControlPoint>();
    ASSERT_TRUE(peerPoint->start());
    peerPoint->search();
    ASSERT_TRUE(upnp::fixture::eventually(
        [&] { return peerPoint->deviceForUDN("uuid:" + Static::generateUuid()) != nullptr; },
        std::chrono::seconds(30)));
  }
  // Looks the device up in b on the test thread, adds the peer's inUuid and inUin, and posts from
  // a new thread so the screen can answer on the main thread while runUntil turns it.
  void post(const std::string& name, std::map<std::string, std::string> arguments) {
    NetnsScope b(lab.name(1));
    auto device = peerPoint->deviceForUDN("uuid:" + Static::generateUuid());
    ASSERT_NE(device, nullptr);
    arguments["inUuid"] = kPeerUuid;
    arguments["inUin"] = "777";
    posts.emplace_back([device, name, arguments] {
      auto service = device->getServiceForID(kWIFITransferServiceId);
      if (auto action = service ? service->getActionForName(name) : nullptr) {
        action->postWithArguments(arguments);
      }
    });
  }
  // Offers one photo.jpg whose URL points at the peer's address on port 9009, with an empty accept
  // field; the size defaults to 5.
  void offerOneFile(const std::string& size = "5") {
    post("FileShareReq",
         {{"inSeq", "123"},
          {"inHost", lab.address(1)},
          {"inPort", "9009"},
          {"inToken", "0123456789abcdef0123456789abcdef"},
          {"inFiles", "<ShareFileInfoList><ShareFileInfo><fileName>photo.jpg</fileName><fileUUID>"
                      "F-1</fileUUID><fileHash>h</fileHash><fileUrl>http://" +
                          lab.address(1) + ":9009/getFile/</fileUrl><fileSize>" + size +
                          "</fileSize><accept></accept></ShareFileInfo></ShareFileInfoList>"}});
  }
  // The accept values of the peer's last received action of that name.
  std::vector<int> answeredAccepts(const std::string& name) {
    // accepts is cleared on each matching action, so only the last one's files remain; with no
    // matching action the result is empty.
    std::vector<int> accepts;
    for (const auto& action : peer->actions()) {
      if (action.name != name) continue;
      accepts.clear();
      for (const auto& file : FileReqInfo::parseFiles(action.argument("inFiles"))) {
        accepts.push_back(file.accept);
      }
    }
    return accepts;
  }
  std::unique_ptr<CGUpnpControlPoint> peerPoint;
  std::vector<std::thread> posts;
};

TEST_F(WIFITransferNegotiationTest, AnOfferIsAskedAndARefusalAnsweredWithEveryFileRefused) {
  showWithPeer();
  findScreenFromPeer();
  offerOneFile();
  const std::string question = "设备\"Bob\"给你发送了1个文件，是否接收？";
  // While the question is up the screen holds transferState 111 and is busy; the refuse button
  // must send one FileShareAcceptOrDeny with accept 0 for the single file and bring the screen
  // back to state 0.
  ASSERT_TRUE(runUntil([&] { return alertShown(question); }, 30));
  EXPECT_EQ(screen->transferState, 111);
  EXPECT_TRUE(screen->isBusy);
  ASSERT_TRUE(Driver::pressAlertButton("拒绝"));
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareAcceptOrDeny") == 1; }, 30));
  EXPECT_EQ(answeredAccepts("FileShareAcceptOrDeny"), std::vector<int>{0});
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
}

TEST_F(WIFITransferNegotiationTest, GoingToTheBackgroundWhileAskedRefusesAndStopsTheDevice) {
  showWithPeer();
  findScreenFromPeer();
  offerOneFile();
  ASSERT_TRUE(runUntil([&] { return screen->transferState == 111; }, 30));
  // Going to the background while asked must answer as a refusal, then stop the own device once
  // the stack settles.
  goToBackground();
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareAcceptOrDeny") == 1; }, 30));
  EXPECT_EQ(answeredAccepts("FileShareAcceptOrDeny"), std::vector<int>{0});
  EXPECT_EQ(screen->transferState, 0);
  // Either no alert is left, or the question is no longer among them.
  EXPECT_TRUE(UIAlertView::visibleAlertViews().empty() ||
              !alertShown("设备\"Bob\"给你发送了1个文件，是否接收？"));
  ASSERT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
  EXPECT_FALSE(WIFITransferViewController::isOwnDeviceRunning());
}

TEST_F(WIFITransferNegotiationTest, AnAcceptedFileThatCannotBeFetchedFailsAndLeavesNothing) {
  showWithPeer();
  findScreenFromPeer();
  offerOneFile();
  ASSERT_TRUE(runUntil([&] { return screen->transferState == 111; }, 30));
  // Accepting answers with accept 1, but nothing serves on the peer's port, so the fetch fails and
  // the failure alert shows.
  ASSERT_TRUE(Driver::pressAlertButton("接收"));
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareAcceptOrDeny") == 1; }, 30));
  EXPECT_EQ(answeredAccepts("FileShareAcceptOrDeny"), std::vector<int>{1});
  // Nothing serves on the peer: the fetch fails.
  ASSERT_TRUE(runUntil([] { return alertShown("文件接收失败！"); }, 30));
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
  // A sweep count of 0 means the failed fetch left no temporary folder behind.
  EXPECT_EQ(WIFIFile::removeLeftoverTemporaryFolders(), 0);
}

TEST_F(WIFITransferNegotiationTest, TheSendersAlertsFollowThePeersAnswers) {
  showWithPeer();
  findScreenFromPeer();
  const std::string waiting = "正在向\"Bob\"发送1个文件，等待对方接收...";

  // Busy peer: 2051, and "重试" offers again.
  peer->offerAnswer = "409";
  // The first offer, answered 409, must show the busy alert after exactly one FileShareReq; with
  // the answer set back to 0, the retry reaches the waiting alert and state 110.
  offerKeptFile();
  ASSERT_TRUE(runUntil([] { return alertShown("对方正忙，请稍后重试！"); }, 30));
  EXPECT_EQ(peer->count("FileShareReq"), 1);
  peer->offerAnswer = "0";
  ASSERT_TRUE(Driver::pressAlertButton("重试"));
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareReq") == 2; }, 30));
  ASSERT_TRUE(runUntil([&] { return alertShown(waiting); }, 30));
  EXPECT_EQ(screen->transferState, 110);

  // Refusal: 2049; "确定" ends the claim on the screen and nothing stays servable.
  FileReqInfo offered = FileReqInfo::initWithDictionary(peer->actions().back().arguments);
  ASSERT_EQ(offered.files.size(), 1u);
  post("FileShareAcceptOrDeny", {{"inSeq", "123"}, {"inFiles", offered.getFilesXMLWithAcceptState(0)}});
  ASSERT_TRUE(runUntil([] { return alertShown("对方拒绝接收你的文件！"); }, 30));
  EXPECT_FALSE(alertShown(waiting));
  EXPECT_TRUE(WIFIOfferTable::sharedTable()->files().empty());
  ASSERT_TRUE(Driver::pressAlertButton("确定"));
  EXPECT_FALSE(screen->isBusy);

  // Waiting and cancelled: the peer is told, and a late acceptance is refused.
  offerKeptFile();
  ASSERT_TRUE(runUntil([&] { return alertShown(waiting); }, 30));
  // Cancelling sends exactly one FileShareCancelReq, puts the screen in state 0 and leaves the
  // offer table no longer waiting.
  ASSERT_TRUE(Driver::pressAlertButton("取消"));
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareCancelReq") == 1; }, 30));
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(WIFIOfferTable::sharedTable()->isWaitingForAnswer());

  // Waiting when the app goes to the background: the offer is called off too.
  offerKeptFile();
  ASSERT_TRUE(runUntil([&] { return alertShown(waiting); }, 30));
  goToBackground();
  // The second cancel count shows the background path sent its own FileShareCancelReq.
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareCancelReq") == 2; }, 30));
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_TRUE(runUntil([&] { return !alertShown(waiting); }, 5));
}

TEST_F(WIFITransferNegotiationTest, TheSenderReportsSuccessOnceTheAcceptedFileWasFetchedWhole) {
  showWithPeer();
  findScreenFromPeer();
  offerKeptFile();
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareReq") == 1; }, 30));
  WIFIIncomingAction offer = peer->actions().back();
  FileReqInfo offered = FileReqInfo::initWithDictionary(offer.arguments);
  ASSERT_EQ(offered.files.size(), 1u);
  // Accepting with 1 must mark the offer table accepted and take down the waiting alert.
  post("FileShareAcceptOrDeny", {{"inSeq", "123"}, {"inFiles", offered.getFilesXMLWithAcceptState(1)}});
  ASSERT_TRUE(runUntil([] { return WIFIOfferTable::sharedTable()->isAccepted(); }, 30));
  EXPECT_FALSE(alertShown("正在向\"Bob\"发送1个文件，等待对方接收..."));
  const std::string fetched = Static::documentsPath() + "/fetched-notes.txt";
  // The peer fetches from namespace b, sending the offer's token, the offered file's UUID and its
  // own id as headers to the port named in the offer.
  const std::string curl = lab.exec(1) + "curl -s --max-time 20 -o " + fetched +
                           " -H 'token: " + offer.argument("inToken") + "' -H 'file-uuid: " +
                           offered.files[0].wifiFileUUID + "' -H 'device-uuid: " + kPeerUuid +
                           "' http://" + lab.address(0) + ":" + offer.argument("inPort") +
                           "/getFile/";
  // curl runs on its own thread so the test thread can keep turning the run loop with runUntil
  // while the download goes on.
  std::thread fetch([curl] { EXPECT_EQ(std::system(curl.c_str()), 0) << curl; });
  EXPECT_TRUE(runUntil([] { return alertShown("文件发送成功！"); }, 30));
  // Joined before reading, so the fetched file is complete; it must hold exactly the kept text.
  fetch.join();
  EXPECT_EQ(upnp::fixture::readFile(fetched), "some notes");
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
  // After a success the screen is idle again and the offer table no longer counts as accepted.
  EXPECT_FALSE(WIFIOfferTable::sharedTable()->isAccepted());
}

}  // namespace
}  // namespace lumra::test
