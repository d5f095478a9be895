// WIFITransferViewController: files moving, served to the peer or fetched from it.
#include <memory>
#include <utility>
#include <vector>

#include "core/CLog.h"
#include "platform/Foundation/NSThread.h"
#include "wifi/WIFIFile.h"
#include "wifi/WIFIOfferTable.h"
#include "wifi/WIFITransferDB.h"
#include "wifi/WIFITransferViewController+Internal.h"
#include "wifi/WIFITransferViewController.h"

namespace lumra {

void WIFITransferViewController::WIFISendErrCode(int, const std::string&, WIFISend&) {
  if (!progressShowing_) return;
  reset();
  showNotice("文件发送失败！");
}

void WIFITransferViewController::sentProgress(const std::string& fileName, float progress) {
  if (isReceiving) return;
  // A reply under way: the peer came back for its file, if it had lost it.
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
    // The peer asks for the next file in its own time, but not for ever.
    armRequestTimer();
    return;
  }
  // Taken is not kept: the receiver may still fail to store the last file. It says which.
  stopPeerWait();
  if (wordTimer_) return;
  auto self = weakSelf();
  wordTimer_ =
      NSTimer::scheduledTimerWithTimeInterval(kWIFIReceiverWordSeconds, false, [self](NSTimer&) {
        if (auto screen = self.lock()) screen->senderSucceeded();
      });
}

void WIFITransferViewController::senderSucceeded() {
  if (wordTimer_) std::exchange(wordTimer_, nullptr)->invalidate();
  if (isReceiving) return;
  reset();
  CLog::logUsageEvent("more_wifi_transfer_success");
  showNotice("文件发送成功！");
}

void WIFITransferViewController::replyCut() {
  if (isReceiving || resumeTimer_ || !WIFIOfferTable::sharedTable()->isAccepted()) return;
  auto self = weakSelf();
  resumeTimer_ =
      NSTimer::scheduledTimerWithTimeInterval(kWIFIResumeSeconds, false, [self](NSTimer&) {
        auto screen = self.lock();
        if (!screen) return;
        screen->resumeTimer_ = nullptr;
        const auto& offers = WIFIOfferTable::sharedTable();
        if (screen->isReceiving || !offers->isAccepted() || offers->liveReplies() > 0) return;
        screen->giveUpOffer(GiveUp::replyCut);
      });
}

void WIFITransferViewController::cancelTransfer() {
  std::shared_ptr<CGUpnpDevice> peer = isReceiving ? offeringPeer() : controlDevice;
  std::optional<FileReqInfo> info = fileReqInfo;
  // Before any answer the sender's list is its offer: the cancel names it, so that a receiver
  // that gets the cancel first withdraws that offer and no other.
  if (!isReceiving && !info) {
    std::vector<ShareFileInfo> offered = WIFIOfferTable::sharedTable()->files();
    if (!offered.empty()) {
      info = FileReqInfo{};
      info->files = std::move(offered);
    }
  }
  WIFIOfferTable::sharedTable()->clear();
  if (!peer) return;
  NSThread::detachNewThread(
      [peer, info]() mutable { WIFIActions::cancelTransfer(*peer, info ? &*info : nullptr); });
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
      failReceiving();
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
  // Every file is stored: the sender may say so now.
  if (peer && fileReqInfo) {
    NSThread::detachNewThread([peer, info = *fileReqInfo]() mutable {
      WIFIActions::tellKeptEveryFile(*peer, std::move(info));
    });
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
  failReceiving();
}

void WIFITransferViewController::failReceiving() {
  // The sender's system may have seen every byte taken: only this word tells it the file was
  // not kept. The files before this one are kept.
  std::shared_ptr<CGUpnpDevice> peer = offeringPeer();
  if (peer && fileReqInfo) {
    NSThread::detachNewThread([peer, info = *fileReqInfo, kept = wifiTransCount]() mutable {
      WIFIActions::cancelForFailure(*peer, std::move(info), kept);
    });
  }
  reset();
  showNotice("文件接收失败！");
}

}  // namespace lumra
