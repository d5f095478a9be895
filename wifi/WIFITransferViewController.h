#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/NSTimer.h"
#include "platform/UIKit/UIActionSheet.h"
#include "platform/UIKit/UIActivityIndicatorView.h"
#include "platform/UIKit/UIAlertView.h"
#include "platform/UIKit/UIBarButtonItem.h"
#include "platform/UIKit/UIImageView.h"
#include "platform/UIKit/UILabel.h"
#include "platform/UIKit/UITableView.h"
#include "platform/UIKit/UIViewController.h"
#include "upload/ImagePicker/ELCImagePickerController.h"
#include "wifi/FileReqInfo.h"
#include "wifi/WIFIActions.h"
#include "wifi/WIFIReceive.h"
#include "wifi/WIFIReceiveDelegate.h"
#include "wifi/WIFISend.h"
#include "wifi/WIFISendDelegate.h"
#include "wifi/upnp/CGUpnpControlPoint.h"
#include "wifi/upnp/CGUpnpDevice.h"
#include "wifi/upnp/CgUpnpSchedule.h"

namespace lumra {

class CGUpnpControlPoint;
class UINavigationController;
class WIFIFile;

// The phone-to-phone transfer screen and the one holder of its state. While it is entered, the
// own UPnP device announces this phone, the control point finds peers and the file server serves
// accepted offers; leaving the screen or the app going to the background stops all three, so a
// phone that is not on this screen is neither listed nor asked. Coming back from the background
// to the screen starts them again.
//
// Screen state (the peer list, the chosen peer, the offer, the counters, the alerts) lives on
// the main thread. The stack's threads hop there; the one thing they read directly is a copy of
// the peer list kept under a lock. Peers are the control point's device wrappers, which keep
// their record, so a peer the control point forgot stays usable until it leaves the list.
class WIFITransferViewController : public UIViewController,
                                   public UITableViewDataSource,
                                   public UITableViewDelegate,
                                   public UIActionSheetDelegate,
                                   public UIAlertViewDelegate,
                                   public CGUpnpControlPointDelegate,
                                   public CGUpnpDeviceDelegate,
                                   public WIFISendDelegate,
                                   public WIFIReceiveDelegate,
                                   public ELCImagePickerControllerDelegate {
 public:
  enum TransferState { kIdle = 0, kWaitingForAnswer = 110, kAsking = 111, kMoving = 112 };
  enum AlertTag {
    kProgressAlertTag = 2046,
    kQuestionAlertTag = 2047,
    kWaitingAlertTag = 2048,
    kRefusedAlertTag = 2049,
    kReceivedAlertTag = 2050,
    kBusyAlertTag = 2051,
  };

  // The one screen, made on first use (on the main thread).
  static const std::shared_ptr<WIFITransferViewController>& sharedInstance();

  WIFITransferViewController();
  ~WIFITransferViewController() override;
  const char* className() const override { return "WIFITransferViewController"; }

  // How long the sender waits, once the peer accepted, for its first file request, and once the
  // peer has taken a file, for the request of the next: as long as one request to a peer may
  // take. (An offer the peer took is waited on while the peer's user
  // decides, for as long as the peer answers the checks below.)
  static constexpr double kWIFIRequestTimeOutSeconds = 30;
  // While the peer's user decides, the sender checks every so often that the peer still
  // serves its description; it gives the offer up after this many checks in a row failed.
  static constexpr double kWIFIPeerCheckSeconds = 5;
  static constexpr int kWIFIPeerCheckTimeOutSeconds = 3;
  static constexpr int kWIFIPeerCheckMisses = 2;
  // Every this many checks, the peer is posted the offer again instead: one that lost the
  // question asks it now, one still asking answers "0" without asking twice. "409" keeps the
  // wait: a peer that cannot tell the offer it asks about from another answers every offer so
  // while its user decides. Refused kWIFIPeerCheckMisses times in a row by a peer that still
  // answers its checks, the offer is given up: nobody there will be asked about it.
  static constexpr int kWIFIPeerAskAgainChecks = 3;
  // A reply cut off before the peer had all of it (the peer's fetch died, or the peer did) ends
  // the transfer unless the peer asks for a file again within this time, as a fetch resumed
  // after a short cut does.
  static constexpr double kWIFIResumeSeconds = 10;
  // Once the receiver has taken the last byte of the last file, the sender waits this long for
  // its word before it says the transfer succeeded: a receiver that has stored every file
  // answers the offer again, accepting them all (success at once); one that fails to keep a file
  // calls the transfer off with that file marked 0 (failure). A receiver that sends neither is
  // believed once the time is up.
  static constexpr double kWIFIReceiverWordSeconds = 10;
  // A cancel that found no offer withdraws an offer of the same sender that follows it within
  // this time (the two overtook each other); one that came while its offer's sender was being
  // looked up withdraws that offer for as long as a look-up and its hand-over may take.
  static constexpr std::int64_t kWIFICancelBeforeOfferMs = 5000;
  static constexpr std::int64_t kWIFICancelDuringLookupMs = 10000;
  // While the screen shows, the phone searches again on its own this often, whatever its list
  // holds: lost answers and arrivals are not waited on until 刷新 or the next announcement.
  static constexpr double kWIFIResearchSeconds = 30;

  // Takes the delegates of the control point and the own device, hides the bars and refreshes.
  // Back from the background, an entered screen announces and searches again.
  void enter();
  // Leaves: stops the own device (byebye), the control point and the file server, and pops to
  // the root.
  void back();
  // Reads the Wi-Fi network and, on one, starts the set-up and a search on a background thread.
  void refresh();
  // The own device, the control point and the server are stopped off the main thread; true
  // once no set-up or stop is running (tests wait for it).
  static bool isStackIdle();
  // Whether the own device currently announces itself.
  static bool isOwnDeviceRunning();
  // Offers from senders not listed yet that wait for them to be found (tests wait for them).
  static std::size_t lookupsUnderWay();
  // A check of the peer waited on is under way (main thread; tests that move a virtual clock
  // wait for it, so that no check's time passes while the one before still runs).
  bool isCheckingPeer() const { return peerCheckRunning_; }

  // The peer list (main thread).
  const std::vector<std::shared_ptr<CGUpnpDevice>>& upnpDevices() const { return upnpDevices_; }
  std::shared_ptr<CGUpnpDevice> controlDevice;
  int transferState = kIdle;
  bool isBusy = false;
  bool isReceiving = false;
  int wifiTransCount = 0;
  std::optional<FileReqInfo> fileReqInfo;
  std::shared_ptr<WIFISend> send;
  std::shared_ptr<WIFIReceive> receive;

  std::shared_ptr<UITableView> tableView;
  std::shared_ptr<UILabel> hintLabel;
  std::shared_ptr<UILabel> wifiLabel;
  std::shared_ptr<UILabel> nameLabel;
  std::shared_ptr<UILabel> ipLabel;
  std::shared_ptr<UIImageView> ssidIconView;
  std::shared_ptr<UIActivityIndicatorView> indicator;
  std::shared_ptr<UIBarButtonItem> refreshItem;
  std::shared_ptr<UIAlertView> progressAlertView;
  std::shared_ptr<UILabel> progressFileNameLabel;
  std::shared_ptr<UILabel> progressLabel;
  std::shared_ptr<UIAlertView> waitingAlertView;
  std::shared_ptr<UIAlertView> acceptOrDenyAlertView;
  std::shared_ptr<UIActionSheet> selectionSheet;
  // The alert on screen, not kept alive here.
  std::weak_ptr<UIAlertView> currentAlertView;

  void showSelection();
  void showList();
  void openAlbum();
  void showSendingList();
  // Offers the files chosen in the received-files picker to the chosen peer.
  void sendHistoryFiles(const std::vector<std::shared_ptr<WIFIFile>>& files);
  void reset();
  void enterBackground();
  // The app is active again: after the background, an entered screen sets the stack up again.
  void becomeActive();

  void viewDidLoad() override;
  void viewWillAppear(bool animated) override;
  void viewWillDisappear(bool animated) override;
  // Every orientation on a tablet, portrait on a phone.
  bool shouldAutorotateToInterfaceOrientation(UIInterfaceOrientation orientation) override;

  long tableViewNumberOfRowsInSection(UITableView& table, long section) override;
  std::shared_ptr<UITableViewCell> tableViewCellForRowAtIndexPath(UITableView& table,
                                                                  NSIndexPath indexPath) override;
  std::optional<CGFloat> tableViewHeightForRowAtIndexPath(UITableView& table,
                                                          NSIndexPath indexPath) override;
  void tableViewDidSelectRowAtIndexPath(UITableView& table, NSIndexPath indexPath) override;
  void actionSheetClickedButtonAtIndex(UIActionSheet& sheet, long index) override;
  void alertViewClickedButtonAtIndex(UIAlertView& alert, long index) override;

  void controlPointDeviceAdded(CGUpnpControlPoint& controlPoint, const std::string& udn) override;
  void controlPointDeviceUpdated(CGUpnpControlPoint& controlPoint, const std::string& udn) override;
  void controlPointDeviceRemoved(CGUpnpControlPoint& controlPoint, const std::string& udn) override;
  std::optional<bool> deviceServiceActionReceived(CGUpnpDevice& device, CGUpnpService& service,
                                                  CGUpnpAction& action) override;

  void WIFISendBegan(WIFISend& send, int count) override;
  void WIFISendReady(WIFISend& send, const std::map<std::string, std::string>& params) override;
  void WIFISendErrCode(int code, const std::string& msg, WIFISend& send) override;
  void WIFIReceiveSuccess(WIFIReceive& receive) override;
  void WIFIReceiveErrCode(int code, const std::string& msg, WIFIReceive& receive) override;
  void WIFIReceiveProgress(float progress, WIFIReceive& receive) override;
  bool elcImagePickerController(ELCImagePickerController& picker,
                                const std::vector<Value::Dictionary>& picks) override;
  bool elcImagePickerControllerDidCancel(ELCImagePickerController& picker) override;

  // Handles an admitted action on the main thread and acts on what it asks of the screen.
  WIFIActionOutcome actionReceived(const WIFIIncomingAction& action);

 private:
  std::weak_ptr<WIFITransferViewController> weakSelf();
  // A picker: modal on the phone, the master popover's content on the tablet (its earlier
  // content kept for the picker to give back).
  void presentPicker(const std::shared_ptr<UIViewController>& picker);
  std::shared_ptr<WIFISend> newSend();
  std::shared_ptr<WIFIReceive> newReceive();
  void setPeers(std::vector<std::shared_ptr<CGUpnpDevice>> peers);
  // Empties the list for a set-up on a new address or network.
  void forgetPeers();
  // Takes the row of `udn` off the list; whether it was listed.
  bool removePeerRow(const std::string& udn);
  WIFIActions::Peers peersSnapshot() const;
  void makeFoundDevices();
  void foundDevices();
  void wifiDownload();
  // This side, receiving, failed to fetch or keep a file: the sender is told (a cancel that
  // marks the files not kept), the transfer reset and "文件接收失败！" shown.
  void failReceiving();
  // The receiver kept every file, or the sender's wait for its word ended without one.
  void senderSucceeded();
  void sentProgress(const std::string& fileName, float progress);
  void WIFISendSuccess(int sentCount, int acceptedCount);
  // A reply of the accepted transfer was cut off: the wait for the peer to ask again.
  void replyCut();
  void reOffer();
  void postOffer(std::optional<WIFISend::Offer> offer);
  void cancelTransfer();
  void answerOffer(int state);
  void showProgressAlertView();
  void updateProgress(const std::string& fileName, float progress);
  void dismissProgressAlertView();
  void showWaitingAlertView(const std::string& message);
  void dismissWaitingAlertView();
  // "设备无响应"; `silent`, when given, is the peer that did not answer.
  void showErrorAlertView(std::shared_ptr<CGUpnpDevice> silent = nullptr);
  // Checks a peer that did not answer; unless it answers, its row goes.
  void checkSilentPeer(const std::shared_ptr<CGUpnpDevice>& peer);
  // Refreshes the row of the control point's device of that UDN, or lists it when `add`.
  void listPeer(CGUpnpControlPoint& controlPoint, const std::string& udn, bool add);
  void showBusyAlertView();
  void dismissCurrentAlertView();
  // A plain alert with "确定", shown as the current alert.
  void showNotice(const std::string& title);
  std::shared_ptr<UIAlertView> showTaggedAlert(long tag, const std::string& title,
                                               const std::string& message,
                                               std::vector<std::string> buttons);
  // Once accepted, the sender's wait for the peer's first file request; once a file is taken,
  // for the next one's.
  void armRequestTimer();
  // While the peer's user decides: the checks that the peer is still there.
  void startPeerCheck();
  void checkPeer();
  // Ends either wait.
  void stopPeerWait();
  // On the stack's thread: the peers, once the unlisted sender of `incoming` was searched for
  // by its UDN and listed, or the time for that ran out. A few senders at a time.
  // A cancel from the address of an offer being looked up is held with it instead: `withdrawn`
  // gets that offer's file UUIDs.
  WIFIActions::Peers peersWithUnknownSender(const WIFIIncomingAction& incoming,
                                            std::optional<std::vector<std::string>>& withdrawn);
  // A cancel held with the offer it withdraws, from that offer's address: the question about
  // the same offer, if asked, goes.
  void withdrawAskedOffer(const std::string& uuid, const std::vector<std::string>& fileUUIDs);
  // The screen's own searches after the first, and its look at the phone's own address.
  void armResearch();
  void researchTick();
  // Leaving the screen or the app: an offer under way is withdrawn, a question refused, a
  // transfer cancelled.
  void leaveTransfer();
  // The sender waits for the peer: for its answer (the waiting alert) or its first request.
  bool awaitingPeer() const;
  // The sender waits for the peer to ask for its next file: none of its replies is under way.
  bool awaitingNextRequest() const;
  // Why the sender gives an offer up.
  enum class GiveUp { peerLeft, peerSilent, peerRefused, noRequest, replyCut, moved };
  // The peer left the list, stopped answering its checks, turned the offer away when it was
  // posted again, or accepted and fetched nothing in time, or this phone moved to another
  // address or network: the offer is withdrawn, the peer told (unless it left), the user shown
  // which of these happened, and offers are taken again.
  void giveUpOffer(GiveUp reason);
  // The listed peer of the offer this side received.
  std::shared_ptr<CGUpnpDevice> offeringPeer() const;
  int fileCount() const;

  std::vector<std::shared_ptr<CGUpnpDevice>> upnpDevices_;
  mutable std::mutex peersMutex_;
  WIFIActions::Peers peersCopy_;
  std::atomic<bool> shouldSend_{false};
  bool progressShowing_ = false;
  std::shared_ptr<NSTimer> searchTimer_;
  std::shared_ptr<NSTimer> researchTimer_;
  std::shared_ptr<NSTimer> requestTimer_;
  std::shared_ptr<NSTimer> peerCheckTimer_;
  std::shared_ptr<NSTimer> resumeTimer_;
  // The sender's wait for the receiver's word after the last file.
  std::shared_ptr<NSTimer> wordTimer_;
  // Cancels that came before their offers (the main thread and the stack's threads).
  WIFIWithdrawals withdrawals_;
  bool peerCheckRunning_ = false;
  int peerCheckMisses_ = 0;
  // The offer posted again and refused by a peer that answered its check, times in a row.
  int peerRefusals_ = 0;
  int peerChecks_ = 0;
  // From a set-up's start until its search's time is up.
  bool searching_ = false;
  // Between enter and back.
  bool entered_ = false;
  // When the screen searches again (platform clock).
  upnp::CgUpnpSchedule schedule_{upnp::CgUpnpSchedule::Settings{
      .researchMs = static_cast<std::int64_t>(kWIFIResearchSeconds * 1000)}};
  // The phone's address the last refresh showed.
  std::optional<std::string> shownAddress_;
  std::vector<std::shared_ptr<UIAlertView>> noticeAlerts_;
  std::weak_ptr<ELCImagePickerController> picker_;
};

}  // namespace lumra
