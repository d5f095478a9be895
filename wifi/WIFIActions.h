#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "wifi/FileReqInfo.h"
#include "wifi/WIFIOfferTable.h"

namespace lumra {

class CGUpnpAction;
class CGUpnpDevice;

// One received SOAP action, copied out of the stack's action so that the main thread can handle
// it while the stack's thread waits.
struct WIFIIncomingAction {
  std::string name;
  std::map<std::string, std::string> arguments;
  // The address the SOAP request came from.
  std::string remoteAddress;

  // Read on the stack's thread while the action is being answered.
  static WIFIIncomingAction fromAction(const CGUpnpAction& action);
  std::string argument(const std::string& name) const;
};

// Cancels that reached this phone before the offer they withdraw (the two overtook each other
// on the way, or the offer waited for its sender to be found): such an offer is never asked.
// Real time, any thread.
class WIFIWithdrawals {
 public:
  // The sender `uuid` at `address` withdrew the offer of these file UUIDs (none: whichever offer
  // it makes next), for `forMs` from now.
  void remember(const std::string& uuid, const std::string& address,
                std::vector<std::string> fileUUIDs, std::int64_t forMs);
  // Whether that offer was withdrawn; the withdrawal is used up.
  bool takeOffer(const std::string& uuid, const std::string& address,
                 const std::vector<std::string>& fileUUIDs);

 private:
  struct Withdrawal {
    std::string uuid;
    std::string address;
    std::vector<std::string> fileUUIDs;
    std::int64_t untilMs = 0;
  };
  std::mutex mutex_;
  std::vector<Withdrawal> withdrawals_;
};

// The file UUIDs a ShareFileInfoList names, in its order.
std::vector<std::string> WIFIFileUUIDsOf(const std::string& shareFileInfoList);

// What the negotiation handlers read and change of the transfer screen's state (main thread).
struct WIFINegotiationState {
  // The screen is engaged; an offer meets "409".
  bool isBusy = false;
  // Receiver: the offer being asked about or fetched. Sender: the peer's answer.
  std::optional<FileReqInfo> fileReqInfo;
};

// What handling an action asks of the screen, and how the action is answered.
struct WIFIActionOutcome {
  enum class Effect {
    None,
    // Receiver: ask the user about fileCount files from peerName (alert 2047).
    AskUser,
    // Receiver: the offer cannot be taken (its list did not parse, was empty or had a negative
    // size); answer it with a refusal without asking.
    RefuseWithoutAsking,
    // Sender: acceptedFiles may now be fetched (dismiss the waiting alert).
    PeerAccepted,
    // Sender: every file refused (alert 2049); the table is already empty.
    PeerRefused,
    // Either side: the peer called the transfer off (reset, "对方已取消操作"); the table is
    // already empty.
    PeerCancelled,
    // Sender: the receiver has stored every file of the transfer (its word: the answer that
    // accepts them all, posted again once the last is kept); answered as an answer is.
    PeerKept,
    // The peer called the transfer off because, receiving, it could not keep a file (its list
    // marks one of the transfer's files 0). A sender resets and shows "文件发送失败！" (a
    // receiver takes it as PeerCancelled); the table is already empty.
    PeerFailed,
  };
  // False: the action is refused with SOAP fault 401.
  bool answer = true;
  Effect effect = Effect::None;
  std::map<std::string, std::string> outArguments;
  std::string peerName;
  int fileCount = 0;
  std::vector<ShareFileInfo> acceptedFiles;
};

// The three negotiation actions as the transfer screen handles them. admit runs on the stack's
// thread; the handlers on the main thread; the posts on a thread that may block.
class WIFIActions {
 public:
  using Peers = std::vector<std::shared_ptr<CGUpnpDevice>>;

  // The listed peer the action comes from: its UDN is "uuid:" + inUuid and its announcements
  // come from the request's address. A FileShareReq must also name that address as inHost,
  // with a numeric inPort. nullptr: refuse the action (SOAP fault 401).
  static std::shared_ptr<CGUpnpDevice> admit(const WIFIIncomingAction& action, const Peers& peers);

  // Handles an admitted action by name; an action without a handler is answered as it is.
  static WIFIActionOutcome actionReceived(const WIFIIncomingAction& action,
                                          WIFINegotiationState& state, const Peers& peers,
                                          WIFIOfferTable& table = *WIFIOfferTable::sharedTable());
  static WIFIActionOutcome actionReceivedFileShareReq(const WIFIIncomingAction& action,
                                                      WIFINegotiationState& state,
                                                      const Peers& peers);
  static WIFIActionOutcome actionReceivedFileShareAcceptOrDeny(const WIFIIncomingAction& action,
                                                               WIFINegotiationState& state,
                                                               WIFIOfferTable& table);
  static WIFIActionOutcome actionReceivedFileShareCancelReq(const WIFIIncomingAction& action,
                                                            WIFINegotiationState& state,
                                                            WIFIOfferTable& table);

  // Sender: the receiver's word that it kept every file of the transfer it accepted in `held`:
  // a FileShareAcceptOrDeny from that receiver that accepts every one of them. PeerKept, or
  // nullopt when the action is not that word.
  static std::optional<WIFIActionOutcome> receiverKeptEveryFile(const WIFIIncomingAction& action,
                                                                const FileReqInfo& held);

  // Writes the outcome's out arguments into the action; answers whether to reply (false: fault).
  static bool applyOutcome(CGUpnpAction& action, const WIFIActionOutcome& outcome);

  // The whole answer to a received action, for the screen's device delegate on the stack's
  // thread: copies the action, admits it against peers (a snapshot of the list), lets handle run
  // the handlers (the screen hops to its main thread and waits), writes the out arguments back.
  // handle gets the copy and must not touch the CGUpnpAction: the stack holds its lock until the
  // reply is built. False: refuse with the fault.
  using Handler = std::function<WIFIActionOutcome(const WIFIIncomingAction& action)>;
  static bool answer(CGUpnpAction& action, const Peers& peers, const Handler& handle);

  // Receiver: answers the offer in info with every accept set to state (1 or 0). False when the
  // post failed.
  static bool acceptOrDeny(const CGUpnpDevice& peer, FileReqInfo& info, int state);
  // Either side: tells the peer the transfer is off (the result is not looked at).
  static void cancelTransfer(const CGUpnpDevice& peer, FileReqInfo* info);
  // Receiver: tells the sender it has stored every file of the transfer in info: the answer
  // that accepts them all, again. A sender that reads it says the transfer succeeded; one that
  // does not has no offer waiting for it and refuses it.
  static void tellKeptEveryFile(const CGUpnpDevice& peer, FileReqInfo info);
  // Receiver: tells the sender the transfer is off because this side failed to keep a file: a
  // cancel whose list marks the first `kept` files 1 and the rest 0. A sender that reads the
  // marks ends in a failure; one that does not takes it as the cancel it is.
  static void cancelForFailure(const CGUpnpDevice& peer, FileReqInfo info, int kept);
};

}  // namespace lumra
