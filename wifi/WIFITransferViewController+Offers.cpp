// WIFITransferViewController: choosing a peer and files, posting the offer and waiting on the
// peer while its user decides.
#include <algorithm>
#include <cstdio>
#include <utility>

#include "browser/BrowserSupport.h"
#include "core/AppDelegate.h"
#include "core/DetailViewController.h"
#include "core/MainViewController.h"
#include "core/ShellServices.h"
#include "platform/Foundation/NSThread.h"
#include "platform/UIKit/UINavigationController.h"
#include "platform/UIKit/UIPopoverController.h"
#include "upload/ImagePicker/ELCAlbumPickerController.h"
#include "wifi/WIFIFile.h"
#include "wifi/WIFIHistoryViewController.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFITransferViewController.h"

namespace lumra {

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

void WIFITransferViewController::armRequestTimer() {
  stopPeerWait();
  auto self = weakSelf();
  requestTimer_ =
      NSTimer::scheduledTimerWithTimeInterval(kWIFIRequestTimeOutSeconds, false, [self](NSTimer&) {
        auto screen = self.lock();
        if (!screen) return;
        screen->requestTimer_ = nullptr;
        if (screen->awaitingPeer() || screen->awaitingNextRequest()) {
          screen->giveUpOffer(GiveUp::noRequest);
        } else if (screen->transferState == kMoving && !screen->isReceiving &&
                   WIFIOfferTable::sharedTable()->isAccepted()) {
          // A reply under way ends by itself (taken, or cut): the wait goes on after it.
          screen->armRequestTimer();
        }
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

void WIFITransferViewController::stopPeerWait() {
  if (requestTimer_) requestTimer_->invalidate();
  requestTimer_ = nullptr;
  if (peerCheckTimer_) peerCheckTimer_->invalidate();
  peerCheckTimer_ = nullptr;
  if (resumeTimer_) resumeTimer_->invalidate();
  resumeTimer_ = nullptr;
}

bool WIFITransferViewController::awaitingPeer() const {
  return transferState == kWaitingForAnswer &&
         (waitingAlertView->isVisible() || WIFIOfferTable::sharedTable()->isAccepted());
}

bool WIFITransferViewController::awaitingNextRequest() const {
  const auto& offers = WIFIOfferTable::sharedTable();
  return transferState == kMoving && !isReceiving && offers->isAccepted() &&
         offers->liveReplies() == 0;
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
    case GiveUp::replyCut:
    case GiveUp::moved:
      showNotice("文件发送失败！");
      break;
  }
}

}  // namespace lumra
