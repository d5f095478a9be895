// Shared by the source files of WIFITransferViewController: the process-wide UPnP side and file
// server, and small helpers of the screen.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "HttpServer/HTTP/HTTPServer.h"
#include "platform/UIKit/UIAlertView.h"
#include "wifi/upnp/CGUpnpControlPoint.h"
#include "wifi/upnp/CGUpnpDevice.h"
#include "wifi/upnp/CgUpnpSchedule.h"

namespace lumra {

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
  // The offers those look-ups are for, by look-up id: a cancel from the same sender and address
  // is held with its offer (once) rather than refused for want of a look-up of its own.
  struct LookupOffer {
    std::string address;
    std::string uuid;
    std::vector<std::string> fileUUIDs;
    bool cancelHeld = false;
  };
  std::map<std::uint64_t, LookupOffer> lookupOffers;
};

WifiTransferStack& wifiTransferStack();

// Runs work on a fresh background thread after the work asked for before it, counted so that
// tests can wait for the stack to settle.
void runWifiStackWork(std::function<void()> work);

// The own device's UDN.
std::string ownWifiUdn();

// The control point the main thread reads, or null.
std::shared_ptr<CGUpnpControlPoint> wifiPointForMain();

// Closes an alert that is on screen with an index none of its buttons has.
void dismissWifiAlertIfVisible(UIAlertView& alert);

inline constexpr const char* kWifiSearchingText = " 正在搜索附近的设备...";

// The progress alert's title: the file under way (from 1) of the total.
std::string wifiProgressTitle(int current, int total);

}  // namespace lumra
