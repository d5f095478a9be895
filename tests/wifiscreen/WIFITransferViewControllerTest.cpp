#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/ShellServices.h"
#include "core/Static.h"
#include "platform/Foundation/Settings.h"
#include "platform/SystemConfiguration/CaptiveNetwork.h"
#include "platform/UIKit/Driver.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIButton.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UINavigationItem.h"
#include "tests/wifiscreen/WIFITransferScreenTestSupport.h"
#include "wifi/FileReqInfo.h"
#include "wifi/WIFIActions.h"
#include "wifi/WIFIFile.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFITransferViewController.h"
#include "wifi/WifiInstall.h"

namespace lumra::test {
namespace {

TEST_F(WIFITransferScreenTest, WithoutWifiTheMoreTabSlotShowsTheNoNetworkTextsAndStartsNothing) {
  Settings::setOverride(kWifiSSIDSetting.name, "");
  Settings::setOverride(kDeviceIPInterfaces.name, "none0");
  installWifi(ShellServices::shared());
  root = std::make_shared<UINavigationController>(std::make_shared<UIViewController>());
  showInWindow(root, CGRectMake(0, 0, 320, 480));
  ShellServices::shared().wifiTransfer(*root);
  runPendingWork();
  screen = WIFITransferViewController::sharedInstance();
  EXPECT_EQ(root->topViewController(), screen);
  EXPECT_EQ(screen->title(), "文件传输");
  for (const char* text :
       {"无网络", "您的设备还没有连接WiFi网络", "没有连接WiFi", "Alice", "收到的文件"}) {
    EXPECT_NE(Driver::findViewWithText(text), nullptr) << text;
  }
  EXPECT_TRUE(screen->tableView->hidden);
  EXPECT_TRUE(screen->refreshItem->enabled);
  // "收到的文件" reads whole: its five characters, each as wide as the title's point size, in
  // the room the button leaves its title beside any picture of its own, on the screen.
  auto list = std::dynamic_pointer_cast<UIButton>(Driver::findViewWithText("收到的文件"));
  ASSERT_TRUE(list);
  const std::shared_ptr<UIImage> picture = list->currentImage();
  const CGFloat room = list->frame().size.width - list->titleEdgeInsets.left -
                       list->titleEdgeInsets.right - (picture ? picture->size.width : 0);
  EXPECT_GE(room, 5 * list->titleLabel().font.pointSize);
  EXPECT_LE(CGRectGetMaxX(list->convertRectToView(list->bounds(), nullptr)), 320);
  EXPECT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
  EXPECT_FALSE(WIFITransferViewController::isOwnDeviceRunning());
}

TEST_F(WIFITransferNetTest, AnotherWifiNetworkEmptiesTheListAndForgetsPeersThatAreGone) {
  showWithPeer();
  EXPECT_NE(Driver::findViewWithText("Bob"), nullptr);
  EXPECT_TRUE(WIFITransferViewController::isOwnDeviceRunning());
  // The peer drops off without a byebye: only the network change makes the screen forget it.
  ASSERT_TRUE(lab.ip(1, "link set veth0 down"));
  Settings::setOverride(kWifiSSIDSetting.name, "Office");
  ASSERT_TRUE(Driver::tapBarButtonItem(screen->refreshItem));
  EXPECT_NE(Driver::findViewWithText("Office"), nullptr);
  EXPECT_TRUE(screen->upnpDevices().empty() || screen->tableView->hidden);
  ASSERT_TRUE(runUntil([&] { return screen->wifiLabel->text == "没有搜索到任何设备"; }, 30));
  EXPECT_TRUE(screen->upnpDevices().empty());
  EXPECT_TRUE(screen->tableView->hidden);
  EXPECT_TRUE(WIFITransferViewController::isOwnDeviceRunning());
}

// The line under the network name says what the list cannot: a search under way, or that it
// found nothing; beside a listed peer, neither.
TEST_F(WIFITransferNetTest, TheStatusLineMatchesTheList) {
  const std::string searching = " 正在搜索附近的设备...";
  const std::string nothing = "没有搜索到任何设备";
  showWithPeer();
  // The search's time (4.5 s) ends.
  EXPECT_TRUE(runUntil([&] { return screen->wifiLabel->text != searching; }, 30));
  ASSERT_EQ(screen->upnpDevices().size(), 1u);
  EXPECT_EQ(screen->wifiLabel->text, "");
  EXPECT_FALSE(screen->indicator->isAnimating());
  EXPECT_EQ(Driver::findViewWithText(searching), nullptr);
  EXPECT_EQ(Driver::findViewWithText(nothing), nullptr);
  EXPECT_NE(Driver::findViewWithText("Bob"), nullptr);

  {
    NetnsScope b(lab.name(1));
    peer->device->stop();
  }
  ASSERT_TRUE(runUntil([&] { return screen->upnpDevices().empty(); }, 30));
  EXPECT_EQ(screen->wifiLabel->text, nothing);
  EXPECT_TRUE(screen->tableView->hidden);

  // A search of its own says so until its time is up, then that nothing was found.
  ASSERT_TRUE(Driver::tapBarButtonItem(screen->refreshItem));
  EXPECT_EQ(screen->wifiLabel->text, searching);
  EXPECT_TRUE(runUntil([&] { return screen->wifiLabel->text != searching; }, 30));
  EXPECT_EQ(screen->wifiLabel->text, nothing);
  EXPECT_FALSE(screen->indicator->isAnimating());
}

TEST_F(WIFITransferNetTest, BackStopsTheOwnDeviceAndEnterStartsItAgain) {
  showWithPeer();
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
  for (int search = 0; search < 5 && !listed; ++search) {
    ASSERT_TRUE(runUntil([&] { return screen->refreshItem->enabled; }, 30));
    listed = runUntil([&] { return screen->upnpDevices().size() == 1; }, 1);
    if (!listed) {
      ASSERT_TRUE(Driver::tapBarButtonItem(screen->refreshItem));
    }
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
}

TEST_F(WIFITransferNetTest, ThePeerLeavingBeforeTheOfferShowsNoResponse) {
  showWithPeer();
  ASSERT_TRUE(Driver::selectRow(screen->tableView, {0, 0}));
  EXPECT_TRUE(screen->isBusy);
  EXPECT_NE(Driver::findViewWithText("从相册中选择"), nullptr);
  {
    NetnsScope b(lab.name(1));
    peer->device->stop();
  }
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

TEST_F(WIFITransferNegotiationTest, AnOfferIsAskedAndARefusalAnsweredWithEveryFileRefused) {
  showWithPeer();
  findScreenFromPeer();
  offerOneFile();
  const std::string question = "设备\"Bob\"给你发送了1个文件，是否接收？";
  ASSERT_TRUE(runUntil([&] { return alertMessageShown(question); }, 30));
  EXPECT_EQ(screen->transferState, 111);
  EXPECT_TRUE(screen->isBusy);
  ASSERT_TRUE(Driver::pressAlertButton("拒绝"));
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareAcceptOrDeny") == 1; }, 30));
  EXPECT_EQ(answeredAccepts("FileShareAcceptOrDeny"), std::vector<int>{0});
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
}

// A phone that offers a moment after it arrived, before this one listed it (its announcement and
// this phone's search were lost), is searched for and asked about, not refused.
TEST_F(WIFITransferNegotiationTest, AnOfferFromAPhoneNotListedYetIsAskedAbout) {
  ASSERT_TRUE(lab.ip(1, "link set veth0 down"));
  showScreen();
  ASSERT_TRUE(runUntil([&] { return screen->wifiLabel->text == "没有搜索到任何设备"; }, 30));
  ASSERT_TRUE(lab.ip(1, "link set veth0 up"));
  findScreenFromPeer();
  ASSERT_TRUE(screen->upnpDevices().empty());
  offerOneFile();
  const std::string question = "设备\"Bob\"给你发送了1个文件，是否接收？";
  ASSERT_TRUE(runUntil([&] { return alertMessageShown(question); }, 30));
  EXPECT_EQ(screen->upnpDevices().size(), 1u);
  EXPECT_EQ(screen->transferState, 111);
  ASSERT_TRUE(Driver::pressAlertButton("拒绝"));
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareAcceptOrDeny") == 1; }, 30));
}

TEST_F(WIFITransferNegotiationTest, AnAcceptanceThePeerDoesNotTakeSaysTheDeviceDoesNotRespond) {
  peer->refusedAction = "FileShareAcceptOrDeny";
  showWithPeer();
  findScreenFromPeer();
  offerOneFile();
  ASSERT_TRUE(runUntil([&] { return screen->transferState == 111; }, 30));
  ASSERT_TRUE(Driver::pressAlertButton("接收"));
  ASSERT_TRUE(runUntil([] { return alertShown("设备无响应"); }, 30));
  EXPECT_EQ(peer->count("FileShareAcceptOrDeny"), 1);
  EXPECT_FALSE(alertShown("文件接收失败！"));
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
}

// Back from the background the screen announces itself and searches again: the peer sees this
// phone again without searching, and the list fills again.
TEST_F(WIFITransferNegotiationTest, BackFromTheBackgroundTheScreenAnnouncesAndSearchesAgain) {
  showWithPeer();
  findScreenFromPeer();
  const std::string own = "uuid:" + Static::generateUuid();
  goToBackground();
  ASSERT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
  EXPECT_FALSE(WIFITransferViewController::isOwnDeviceRunning());
  EXPECT_TRUE(screen->upnpDevices().empty());
  ASSERT_TRUE(runUntil([&] { return peerPoint->deviceForUDN(own) == nullptr; }, 30));

  comeBackToTheFront();
  EXPECT_FALSE(screen->refreshItem->enabled);
  EXPECT_EQ(screen->wifiLabel->text, " 正在搜索附近的设备...");
  ASSERT_TRUE(runUntil([] { return WIFITransferViewController::isOwnDeviceRunning(); }, 30));
  EXPECT_TRUE(runUntil([&] { return peerPoint->deviceForUDN(own) != nullptr; }, 30));
  // The search ends on its own. The peer ignores a search repeated from the same port within
  // its duplicate window, so listing it again may take a further one ("刷新").
  ASSERT_TRUE(runUntil([&] { return screen->refreshItem->enabled; }, 30));
  bool listed = screen->upnpDevices().size() == 1;
  for (int search = 0; search < 5 && !listed; ++search) {
    ASSERT_TRUE(Driver::tapBarButtonItem(screen->refreshItem));
    ASSERT_TRUE(runUntil([&] { return screen->refreshItem->enabled; }, 30));
    listed = runUntil([&] { return screen->upnpDevices().size() == 1; }, 1);
  }
  EXPECT_TRUE(listed);
  EXPECT_FALSE(screen->tableView->hidden);
}

TEST_F(WIFITransferNegotiationTest, GoingToTheBackgroundWhileAskedRefusesAndStopsTheDevice) {
  showWithPeer();
  findScreenFromPeer();
  offerOneFile();
  ASSERT_TRUE(runUntil([&] { return screen->transferState == 111; }, 30));
  goToBackground();
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareAcceptOrDeny") == 1; }, 30));
  EXPECT_EQ(answeredAccepts("FileShareAcceptOrDeny"), std::vector<int>{0});
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_TRUE(UIAlertView::visibleAlertViews().empty() ||
              !alertMessageShown("设备\"Bob\"给你发送了1个文件，是否接收？"));
  ASSERT_TRUE(runUntil([] { return WIFITransferViewController::isStackIdle(); }, 30));
  EXPECT_FALSE(WIFITransferViewController::isOwnDeviceRunning());
}

TEST_F(WIFITransferNegotiationTest, AnAcceptedFileThatCannotBeFetchedFailsAndLeavesNothing) {
  showWithPeer();
  findScreenFromPeer();
  offerOneFile();
  ASSERT_TRUE(runUntil([&] { return screen->transferState == 111; }, 30));
  ASSERT_TRUE(Driver::pressAlertButton("接收"));
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareAcceptOrDeny") == 1; }, 30));
  EXPECT_EQ(answeredAccepts("FileShareAcceptOrDeny"), std::vector<int>{1});
  // Nothing serves on the peer: the fetch fails, and the peer is told which file was not kept.
  ASSERT_TRUE(runUntil([] { return alertShown("文件接收失败！"); }, 30));
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareCancelReq") == 1; }, 30));
  EXPECT_EQ(answeredAccepts("FileShareCancelReq"), std::vector<int>{0});
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
  EXPECT_EQ(WIFIFile::removeLeftoverTemporaryFolders(), 0);
}

TEST_F(WIFITransferNegotiationTest, TheSendersAlertsFollowThePeersAnswers) {
  showWithPeer();
  findScreenFromPeer();
  const std::string waiting = "正在向\"Bob\"发送1个文件，等待对方接收...";

  // Busy peer: 2051, and "重试" offers again.
  peer->offerAnswer = "409";
  offerKeptFile();
  ASSERT_TRUE(runUntil([] { return alertShown("对方正忙，请稍后重试！"); }, 30));
  EXPECT_EQ(peer->count("FileShareReq"), 1);
  peer->offerAnswer = "0";
  ASSERT_TRUE(Driver::pressAlertButton("重试"));
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareReq") == 2; }, 30));
  ASSERT_TRUE(runUntil([&] { return alertMessageShown(waiting); }, 30));
  EXPECT_EQ(screen->transferState, 110);

  // Refusal: 2049; "确定" ends the claim on the screen and nothing stays servable.
  FileReqInfo offered = FileReqInfo::initWithDictionary(peer->actions().back().arguments);
  ASSERT_EQ(offered.files.size(), 1u);
  EXPECT_TRUE(postAndWait("FileShareAcceptOrDeny",
                          {{"inSeq", "123"}, {"inFiles", offered.getFilesXMLWithAcceptState(0)}}));
  ASSERT_TRUE(runUntil([] { return alertMessageShown("对方拒绝接收你的文件！"); }, 30));
  EXPECT_FALSE(alertMessageShown(waiting));
  EXPECT_TRUE(WIFIOfferTable::sharedTable()->files().empty());
  ASSERT_TRUE(Driver::pressAlertButton("确定"));
  EXPECT_FALSE(screen->isBusy);

  // Waiting and cancelled: the peer is told, and a late acceptance is refused.
  offerKeptFile();
  ASSERT_TRUE(
      runUntil([&] { return alertMessageShown(waiting) && peer->count("FileShareReq") == 3; }, 30));
  FileReqInfo withdrawn = FileReqInfo::initWithDictionary(peer->actions().back().arguments);
  ASSERT_EQ(withdrawn.files.size(), 1u);
  ASSERT_TRUE(Driver::pressAlertButton("取消"));
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareCancelReq") == 1; }, 30));
  // It names the offer it withdraws: a receiver that gets it first withdraws that one only.
  for (const auto& action : peer->actions()) {
    if (action.name != "FileShareCancelReq") continue;
    EXPECT_EQ(WIFIFileUUIDsOf(action.argument("inFiles")),
              std::vector<std::string>{withdrawn.files[0].wifiFileUUID});
  }
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(WIFIOfferTable::sharedTable()->isWaitingForAnswer());
  EXPECT_FALSE(
      postAndWait("FileShareAcceptOrDeny",
                  {{"inSeq", "123"}, {"inFiles", withdrawn.getFilesXMLWithAcceptState(1)}}));
  EXPECT_FALSE(WIFIOfferTable::sharedTable()->isAccepted());
  EXPECT_TRUE(WIFIOfferTable::sharedTable()->files().empty());
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->progressAlertView->isVisible());

  // Waiting when the app goes to the background: the offer is called off too.
  offerKeptFile();
  ASSERT_TRUE(runUntil([&] { return alertMessageShown(waiting); }, 30));
  goToBackground();
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareCancelReq") == 2; }, 30));
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_TRUE(runUntil([&] { return !alertMessageShown(waiting); }, 30));
}

// An answer to the offer that is neither "0" (taken, the user is asked) nor "409" (busy) ends
// the offer as a failed post does, rather than leave the sender waiting for ever.
TEST_F(WIFITransferNegotiationTest, AnOfferAnsweredWithAnUnknownCodeEndsAtOnce) {
  showWithPeer();
  findScreenFromPeer();
  int offers = 0;
  for (const char* code : {"7", ""}) {
    SCOPED_TRACE(code);
    peer->offerAnswer = code;
    offerKeptFile();
    ++offers;
    ASSERT_TRUE(runUntil([] { return alertShown("设备无响应"); }, 30));
    EXPECT_EQ(peer->count("FileShareReq"), offers);
    EXPECT_FALSE(alertMessageShown("正在向\"Bob\"发送1个文件，等待对方接收..."));
    EXPECT_TRUE(WIFIOfferTable::sharedTable()->files().empty());
    ASSERT_TRUE(Driver::pressAlertButton("确定"));
    EXPECT_EQ(screen->transferState, 0);
    EXPECT_FALSE(screen->isBusy);
  }
}

TEST_F(WIFITransferNegotiationTest, TheSenderReportsSuccessOnceTheAcceptedFileWasFetchedWhole) {
  showWithPeer();
  findScreenFromPeer();
  offerKeptFile();
  ASSERT_TRUE(runUntil([&] { return peer->count("FileShareReq") == 1; }, 30));
  WIFIIncomingAction offer = peer->actions().back();
  FileReqInfo offered = FileReqInfo::initWithDictionary(offer.arguments);
  ASSERT_EQ(offered.files.size(), 1u);
  post("FileShareAcceptOrDeny",
       {{"inSeq", "123"}, {"inFiles", offered.getFilesXMLWithAcceptState(1)}});
  ASSERT_TRUE(runUntil([] { return WIFIOfferTable::sharedTable()->isAccepted(); }, 30));
  EXPECT_FALSE(alertMessageShown("正在向\"Bob\"发送1个文件，等待对方接收..."));
  const std::string fetched = Static::documentsPath() + "/fetched-notes.txt";
  std::thread fetch = fetchOffered(offer, offered.files[0].wifiFileUUID, fetched);
  EXPECT_TRUE(runUntil([] { return alertShown("文件发送成功！"); }, 30));
  fetch.join();
  EXPECT_EQ(upnp::fixture::readFile(fetched), "some notes");
  EXPECT_EQ(screen->transferState, 0);
  EXPECT_FALSE(screen->isBusy);
  EXPECT_FALSE(WIFIOfferTable::sharedTable()->isAccepted());
}

}  // namespace
}  // namespace lumra::test
