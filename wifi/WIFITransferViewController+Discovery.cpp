// WIFITransferViewController: the peer list, its rows, the screen's own searches and the checks
// of peers that stopped answering.
#include <algorithm>
#include <cstdint>
#include <utility>

#include "core/Static.h"
#include "platform/Foundation/NSThread.h"
#include "platform/UIKit/UIFont.h"
#include "platform/UIKit/UITableViewCell.h"
#include "wifi/WIFITableViewCell.h"
#include "wifi/WIFITransferViewController+Internal.h"
#include "wifi/WIFITransferViewController.h"
#include "wifi/upnp/CgUpnpControlPoint.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra {

// ---- The peer list ----

void WIFITransferViewController::setPeers(std::vector<std::shared_ptr<CGUpnpDevice>> peers) {
  bool askingListedSender = transferState == kAsking && offeringPeer();
  upnpDevices_ = std::move(peers);
  {
    std::lock_guard lock(peersMutex_);
    peersCopy_ = upnpDevices_;
  }
  // The question's sender left: nobody is there to take the answer or serve the files.
  if (askingListedSender && !offeringPeer()) {
    reset();
    showNotice("对方设备已离开");
  }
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
        // Nobody lists peers on a screen that was left.
        if (!screen || !screen->entered_) return;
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

}  // namespace lumra
