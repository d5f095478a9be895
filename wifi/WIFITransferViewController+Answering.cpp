// WIFITransferViewController: actions that come in (offers, answers, cancels) and this side's
// answer to an offer.
#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <thread>
#include <utility>

#include "platform/Foundation/NSThread.h"
#include "wifi/WIFITransferViewController+Internal.h"
#include "wifi/WIFITransferViewController.h"
#include "wifi/upnp/CgUpnpControlPoint.h"
#include "wifi/upnp/CgUpnpService.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra {

// ---- Incoming actions ----

std::optional<bool> WIFITransferViewController::deviceServiceActionReceived(CGUpnpDevice&,
                                                                            CGUpnpService&,
                                                                            CGUpnpAction& action) {
  auto self = weakSelf();
  WIFIActions::Peers peers = peersSnapshot();
  WIFIIncomingAction incoming = WIFIIncomingAction::fromAction(action);
  bool lookedUp = incoming.name == "FileShareReq" || incoming.name == "FileShareCancelReq";
  std::optional<std::vector<std::string>> withdrawn;
  if (lookedUp && !WIFIActions::admit(incoming, peers)) {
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
      peers = peersWithUnknownSender(incoming, withdrawn);
    }
    for (const auto& [name, value] : values) action.setArgumentValue(value, name);
    action.cObject()->remoteAddress = incoming.remoteAddress;
  }
  if (withdrawn) {
    // Held with the offer it withdraws, which vouches for it: that offer is not asked, and
    // the question about it goes if an earlier post of it was asked.
    performOnMainThread(
        [&] {
          if (auto screen = self.lock())
            screen->withdrawAskedOffer(incoming.argument("inUuid"), *withdrawn);
        },
        true);
    return true;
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
    const WIFIIncomingAction& incoming, std::optional<std::vector<std::string>>& withdrawn) {
  WIFIActions::Peers peers = peersSnapshot();
  std::string uuid = incoming.argument("inUuid");
  const std::string& sender = incoming.remoteAddress;
  if (uuid.empty() || sender.empty() || WIFIActions::admit(incoming, peers)) return peers;
  // One look-up per sender, a share per address: a host sending offers in the name of unknown
  // phones holds its own look-ups, and a newcomer takes the place of one of them.
  WifiTransferStack& stack = wifiTransferStack();
  std::optional<std::uint64_t> lookup;
  {
    std::lock_guard lock(stack.lookupMutex);
    if (incoming.name == "FileShareCancelReq") {
      // The sender's offer is being looked up from this address (it overtook its cancel, or
      // was posted again from a new address): the cancel withdraws it.
      for (auto& [id, offer] : stack.lookupOffers) {
        if (offer.address != sender || offer.uuid != uuid || offer.cancelHeld ||
            !stack.lookups.lookupRunning(id))
          continue;
        offer.cancelHeld = true;
        withdrawn = offer.fileUUIDs;
        withdrawals_.remember(uuid, sender, offer.fileUUIDs, kWIFICancelDuringLookupMs);
        return peers;
      }
      // A phone never listed has nothing here to withdraw but an offer still on its way: the
      // cancel is remembered for it and refused at once. Only a listed phone's cancel from a
      // new address is worth a look-up (it moved); cancels in new names hold nothing.
      const std::string udn = "uuid:" + uuid;
      if (std::none_of(peers.begin(), peers.end(),
                       [&](const auto& peer) { return peer->isUDN(udn); })) {
        withdrawals_.remember(uuid, sender, WIFIFileUUIDsOf(incoming.argument("inFiles")),
                              kWIFICancelBeforeOfferMs);
        return peers;
      }
    }
    lookup = stack.lookups.beginLookup(sender, uuid);
    if (lookup && incoming.name == "FileShareReq") {
      stack.lookupOffers[*lookup] = WifiTransferStack::LookupOffer{
          sender, uuid, WIFIFileUUIDsOf(incoming.argument("inFiles")), false};
    }
  }
  if (!lookup) return peers;
  auto running = [&stack, id = *lookup] {
    std::lock_guard lock(stack.lookupMutex);
    return stack.lookups.lookupRunning(id);
  };
  const std::string udn = "uuid:" + uuid;
  // A real-time wait on this connection's thread, which the sender's request waits on.
  const std::int64_t until = stack.lookups.lookupEndsAtMs(upnp::steadyMilliseconds());
  bool searched = false;
  while (!WIFIActions::admit(incoming, peers) && upnp::steadyMilliseconds() < until && running()) {
    // The control point may still be starting (the offer came right after this phone
    // appeared): the search waits for it. Only the sender answers a search for its own UDN,
    // and the target is new to it, so its filter of repeated searches lets it through.
    std::shared_ptr<CGUpnpControlPoint> point = wifiPointForMain();
    if (!searched && point && point->isRunning()) searched = point->cObject()->search(udn);
    // A listed phone whose address changed withdraws from its new one before its entry follows
    // it there: its cancel is taken once that address served a description of its UDN. Not an
    // offer: the entry, and whom an answer goes to, move only once the old address is gone.
    std::shared_ptr<upnp::CgUpnpDevice> moved =
        point && incoming.name == "FileShareCancelReq"
            ? point->cObject()->deviceLoadedFrom(udn, sender)
            : nullptr;
    peers = peersSnapshot();
    if (moved) {
      std::erase_if(peers, [&](const auto& peer) { return peer->isUDN(udn); });
      peers.push_back(std::make_shared<CGUpnpDevice>(moved));
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::lock_guard lock(stack.lookupMutex);
  stack.lookups.endLookup(*lookup);
  stack.lookupOffers.erase(*lookup);
  return peers;
}

WIFIActionOutcome WIFITransferViewController::actionReceived(const WIFIIncomingAction& action) {
  if (action.name == "FileShareReq") {
    WIFIActionOutcome untouched;
    // Left, or gone to the background, before the stack stopped: nobody is here to ask.
    if (!entered_ || wifiTransferStack().beenToBackground) {
      untouched.outArguments["outRetCode"] = "409";
      return untouched;
    }
    // Its cancel came first: taken ("0"), and nobody asked about it.
    if (withdrawals_.takeOffer(action.argument("inUuid"), action.remoteAddress,
                               WIFIFileUUIDsOf(action.argument("inFiles")))) {
      untouched.outArguments["outRetCode"] = "0";
      return untouched;
    }
  }
  // The receiver of this side's transfer has stored every file, so it took every byte: its
  // word ends the transfer, whether or not this side has seen the last byte taken yet. Not
  // before the last file is under way: the same answer then is the acceptance come twice.
  const auto& offers = WIFIOfferTable::sharedTable();
  const bool lastUnderWay = offers->isAccepted() && offers->liveReplies() > 0 &&
                            offers->sentCount() + 1 == static_cast<int>(offers->files().size());
  if (!isReceiving && fileReqInfo && (wordTimer_ || lastUnderWay)) {
    if (auto kept = WIFIActions::receiverKeptEveryFile(action, *fileReqInfo)) {
      senderSucceeded();
      return *kept;
    }
  }
  // A transfer under way engages the screen even where the flag was cleared under it (closing
  // a picker shows the screen again before the picked files' offer begins): a question put
  // over it would take the place of its state, and the question's answer or the transfer
  // would be lost.
  WIFINegotiationState state{isBusy || transferState != kIdle, fileReqInfo};
  WIFIActionOutcome outcome = WIFIActions::actionReceived(action, state, upnpDevices_);
  isBusy = state.isBusy;
  fileReqInfo = std::move(state.fileReqInfo);
  using Effect = WIFIActionOutcome::Effect;
  if (action.name == "FileShareCancelReq" && outcome.effect == Effect::None) {
    // Nothing of this sender's to withdraw yet: its offer may still be on the way.
    withdrawals_.remember(action.argument("inUuid"), action.remoteAddress,
                          WIFIFileUUIDsOf(action.argument("inFiles")), kWIFICancelBeforeOfferMs);
  }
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
    case Effect::PeerKept:
      break;
    case Effect::PeerFailed: {
      const bool receiving = isReceiving;
      reset();
      if (receiving) {
        showTaggedAlert(0, "", "对方已取消操作", {"确定"});
      } else {
        showNotice("文件发送失败！");
      }
      break;
    }
  }
  return outcome;
}

void WIFITransferViewController::withdrawAskedOffer(const std::string& uuid,
                                                    const std::vector<std::string>& fileUUIDs) {
  if (transferState != kAsking || !fileReqInfo || fileReqInfo->uuid != uuid) return;
  std::vector<std::string> asked;
  for (const auto& file : fileReqInfo->files) asked.push_back(file.wifiFileUUID);
  if (asked != fileUUIDs) return;
  reset();
  showTaggedAlert(0, "", "对方已取消操作", {"确定"});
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

}  // namespace lumra
