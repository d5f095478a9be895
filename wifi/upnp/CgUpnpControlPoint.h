#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "wifi/upnp/CgHttpServer.h"
#include "wifi/upnp/CgUpnpDevice.h"
#include "wifi/upnp/CgUpnpSSDP.h"
#include "wifi/upnp/CgUpnpSchedule.h"

namespace lumra::upnp {

// Device status reported to the control point's listener.
enum CgUpnpDeviceStatus {
  kUpnpDeviceAdded = 0,
  kUpnpDeviceUpdated = 1,
  kUpnpDeviceInvalid = 2,
  kUpnpDeviceRemoved = 3
};

// Settings of a control point that tests shorten.
struct CgUpnpControlPointOptions {
  int ssdpPort = kSSDPPort;
  int portSearchLimit = 100;
  int searchResponsePortRange = 80;  // ports tried above the configured one
  int fetchTimeoutSeconds = 5;
  // A device's whole load (its description and every service description) ends within this
  // many seconds, and a description listing more services than this is not loaded.
  int loadDeadlineSeconds = 10;
  std::size_t maxServices = 16;
  std::size_t maxDescriptionBytes = 256 * 1024;
  std::size_t maxDevices = 64;
  // What one announcing address can cost: devices listed (or being loaded) for it, and loads
  // waiting behind its one load in flight. Announcements past either are let go unanswered
  // (the device announces again).
  std::size_t maxDevicesPerHost = 8;
  std::size_t maxWaitingLoadsPerHost = 2;
  // Loads and checks in flight at once; one address never has more than one, and addresses
  // take turns. Answers to this control point's own search may use `priorityLoads` more:
  // devices only announced, and checks of listed ones, never hold them back.
  int loaderThreads = 4;
  int priorityLoads = 2;
  // A failed load of a sender's Location is tried again after this back-off, doubled per
  // failure up to the maximum: on its own timer, or sooner when an announcement or a search
  // answer asks after the back-off; a search ends every back-off. Retries stop when the failed
  // announcement would have run out, or when its sender says byebye. At most
  // `maxFailedLocations` failures are remembered.
  int retryBackoffSeconds = 2;
  int maxRetryBackoffSeconds = 20;
  std::size_t maxFailedLocations = 1024;
  // A byebye is checked at each of these times after it came (milliseconds), since a leaving
  // device may stop its servers a few seconds after its byebye; the device stays only while it
  // answers every check.
  std::vector<int> byebyeCheckDelaysMs = {500, 2000, 5000};
  CgHttpServerLimits http;
};

// Whether the root device still serves, at the Location it announced and from the address that
// announced it, a description naming its UDN, or is there but too busy to: its server took the
// connection and closed it unanswered, as one at its connection cap does. What a byebye, an
// announcement naming its Location or a peer waiting for an answer is checked against: SSDP
// carries no proof of its sender.
bool deviceAnswersAtLocation(const CgUpnpDevice& device, int timeoutSeconds,
                             std::size_t maxDescriptionBytes = 256 * 1024);

// One received property change of a subscribed service.
struct CgUpnpProperty {
  std::string name;
  std::string value;
  std::string sid;
  std::uint32_t seq = 0;
};

// Finds root devices by search and announcement, loads their descriptions and keeps them with
// their expiry; reports added, updated, invalid and removed devices.
class CgUpnpControlPoint {
 public:
  using DeviceListener = std::function<void(const std::string& udn, int status)>;
  using EventListener = std::function<void(const CgUpnpProperty&)>;

  CgUpnpControlPoint();
  ~CgUpnpControlPoint();
  CgUpnpControlPoint(const CgUpnpControlPoint&) = delete;
  CgUpnpControlPoint& operator=(const CgUpnpControlPoint&) = delete;

  bool start();
  bool stop();
  bool isRunning() const;
  bool search(const std::string& st);
  // Whether a device's load failed and waits for its retry: a search may find it anew.
  bool hasFailedLoads() const;
  // Checks that a listed device still answers at its Location, as after its byebye: one that
  // does not is reported removed and dropped. For a user of the device that found it silent.
  // False when no such device is listed.
  bool checkDevice(const std::string& udn);

  std::vector<std::shared_ptr<CgUpnpDevice>> devices() const;
  std::shared_ptr<CgUpnpDevice> deviceByUDN(const std::string& udn) const;
  // The root device of `udn` as loaded from `address`: listed from there, or loaded there while
  // its entry is checked at the address it is listed from (a device whose address changed).
  // Null when neither.
  std::shared_ptr<CgUpnpDevice> deviceLoadedFrom(const std::string& udn,
                                                 const std::string& address) const;
  void clearDeviceList();

  void setDeviceListener(DeviceListener listener);
  void addEventListener(EventListener listener);

  int searchMX() const;
  void setSearchMX(int mx);
  int searchResponsePort() const;
  void setSearchResponsePort(int port);
  int eventPort() const;
  void setEventPort(int port);
  std::string eventPath() const;

  // Subscriptions to a peer service's events.
  bool subscribe(const std::shared_ptr<CgUpnpService>& service, int timeoutSeconds);
  bool renewSubscription(const std::shared_ptr<CgUpnpService>& service, int timeoutSeconds);
  bool unsubscribe(const std::shared_ptr<CgUpnpService>& service);

  CgUpnpControlPointOptions options;
  void* userData = nullptr;

 private:
  // A description load that an announcement or a search answer asked for, or a check that a
  // listed device still answers at its Location (after its byebye, or when another device
  // names its Location).
  struct PendingLoad {
    enum class Kind { announced, searched, check };
    CgUpnpSSDPPacket packet;
    std::string key;
    std::string host;
    Kind kind = Kind::announced;
    // Of a check: which of the byebye check times it is (0 for a single check).
    std::size_t round = 0;
    std::int64_t startedMs = 0;
  };
  struct LoadResult {
    std::shared_ptr<CgUpnpDevice> device;
    bool answered = false;
  };
  // What a load thread reaches the control point through. A stop cuts the link instead of
  // waiting for the loads in flight, which end on their own within their deadline.
  struct LoaderLink {
    std::mutex mutex;
    std::condition_variable stopped;
    CgUpnpControlPoint* owner = nullptr;
  };
  struct FailedLoad {
    int failures = 0;
    std::int64_t retryAtMs = 0;
    std::int64_t forgetAtMs = 0;
    // What is loaded again when the back-off ends.
    PendingLoad load;
  };
  struct ScheduledCheck {
    std::int64_t dueMs = 0;
    PendingLoad check;
  };

  // The timing rules of retries, checks and the search window, from the options.
  CgUpnpSchedule schedule() const;
  void handleNotify(CgUpnpSSDPPacket& packet);
  // Whether a datagram on the search-response port answers this control point's search: one
  // within its window, for a target it asked. Others are taken as announcements.
  bool answersSearch(const CgUpnpSSDPPacket& packet) const;
  // `retrying`: the back-off of a failed load ended, which the load may pass.
  void handleAlive(const CgUpnpSSDPPacket& packet, bool searched, bool retrying = false);
  // Removes the device of `key` at once (expiry); with a source, a byebye from the address that
  // announced it, checked first.
  void handleByebye(const std::string& key, const std::string* source = nullptr);
  // Reports the device removed and drops it, when it is still listed as `source` announced it.
  void removeDevice(const std::string& key, const std::string* source);
  static LoadResult runLoad(const PendingLoad& load, const CgUpnpControlPointOptions& options);
  static void loadThread(std::shared_ptr<LoaderLink> link, CgUpnpControlPointOptions options,
                         PendingLoad load);
  // Under listMutex_: the checks whose time came go to the waiting loads, the back-offs that
  // ended are collected for a retry; returns the clockMilliseconds() of the next such event, or 0.
  std::int64_t takeDueTimersLocked(std::int64_t nowMs, std::vector<PendingLoad>& retries);
  // The end of a load on its thread (link locked): the next load for that thread, if any.
  std::optional<PendingLoad> finishJob(const PendingLoad& load, LoadResult result);
  // Under listMutex_: once the window of a search for every device ended, checks each listed
  // device that was not heard meanwhile.
  void sweepUnheardLocked();
  // Under listMutex_: queues a check of a listed device, unless one is queued or running; a
  // byebye's check runs at every byebye check time in turn.
  void queueCheckLocked(const CgUpnpDevice& device, bool byebye);
  // Under listMutex_: puts a check in line now or at its time.
  void scheduleCheckLocked(PendingLoad check, std::int64_t dueMs);
  // Under listMutex_: starts threads for the loads that may run now.
  void startLoadsLocked();
  // Under listMutex_: the next load that may start with `inFlight` loads running.
  std::optional<PendingLoad> takeLoadLocked(int inFlight);
  // Under listMutex_: the result of a finished load, and the reports it makes.
  std::vector<std::pair<std::string, int>> finishLoad(const PendingLoad& load,
                                                      std::shared_ptr<CgUpnpDevice> loaded);
  // Under listMutex_: whether a load of `key` from an address other than `host` is under way.
  bool movingLoadLocked(const std::string& key, const std::string& host) const;
  // Under listMutex_.
  bool failedRecently(const PendingLoad& load, std::int64_t nowMs);
  void rememberFailure(const PendingLoad& load);
  static std::string failureKey(const PendingLoad& load);
  static std::string failureKey(const std::string& host, const std::string& location,
                                const std::string& key);
  std::size_t hostCost(const std::string& host) const;
  // Under listMutex_: the loads from `host` waiting for a thread.
  std::size_t waitingLoadsFrom(const std::string& host) const;
  void expiryLoop();
  void signalExpiry();
  void report(const std::string& udn, int status);
  void handleEvent(CgHttpRequest& request);

  mutable std::mutex listMutex_;
  std::vector<std::shared_ptr<CgUpnpDevice>> devices_;
  // UDNs of listed devices that answered this control point's search.
  std::set<std::string> answeredSearch_;
  // Sender and key of each load waiting or in flight; the waiting loads; addresses with a load
  // in flight; the loads in flight.
  std::set<std::string> loading_;
  std::deque<PendingLoad> waitingLoads_;
  std::set<std::string> loadingHosts_;
  // What this control point searched for, and until when answers count as answers to it.
  std::set<std::string> searchTargets_;
  std::int64_t searchWindowEndMs_ = 0;
  // Since a search for every device: the listed devices heard from their own address. When its
  // window ends, every listed device not heard is checked (its byebye may have been lost).
  std::set<std::string> heardSinceSearch_;
  bool searchSweepDue_ = false;
  // The turn at which each address last had a load or check started.
  std::map<std::string, std::uint64_t> hostTurns_;
  std::uint64_t turns_ = 0;
  int loadsInFlight_ = 0;
  std::shared_ptr<LoaderLink> link_;
  // Sender, Location and key of a failed load -> its failures and back-off.
  std::map<std::string, FailedLoad> failedLocations_;
  // Checks waiting for their time, and checks under way that a byebye came in for.
  std::vector<ScheduledCheck> scheduledChecks_;
  std::set<std::string> byebyeAfterCheck_;
  // Listed devices whose USN answered at a new address, while their old one is checked.
  std::map<std::string, std::shared_ptr<CgUpnpDevice>> movedDevices_;
  // Listed devices found gone at their address while a load from another address runs.
  std::set<std::string> movedAway_;
  // Listed devices another address claimed since they last answered a check.
  std::set<std::string> movingClaims_;

  mutable std::mutex settingsMutex_;
  DeviceListener deviceListener_;
  std::vector<EventListener> eventListeners_;
  int searchMX_ = 3;
  int searchResponsePort_ = 39400;
  int eventPort_ = 39500;
  std::string eventPath_ = "/eventSub";
  std::vector<CgNetworkInterface> interfaces_;

  std::mutex lifecycleMutex_;
  std::vector<std::unique_ptr<CgUpnpSSDPServer>> ssdpServers_;
  std::vector<std::unique_ptr<CgUpnpSSDPServer>> responseServers_;
  std::vector<std::unique_ptr<CgHttpServer>> httpServers_;

  // What wakes the expiry thread; shared with the clock observer, which may still run after
  // its removal.
  struct ExpiryWake {
    std::mutex mutex;
    std::condition_variable wake;
    bool stopping = false;
    bool signalled = false;
  };
  std::shared_ptr<ExpiryWake> expiry_ = std::make_shared<ExpiryWake>();
  // A moving virtual clock wakes the expiry thread, whose timers follow it: retries, byebye
  // checks and the search window go by the platform clock (clockMilliseconds), so that a virtual
  // one moves them; loads keep their sockets' real time-outs, and leases the wall clock of the
  // announcements' time stamps.
  int clockObserver_ = 0;
  std::thread expiryThread_;
};

}  // namespace lumra::upnp
