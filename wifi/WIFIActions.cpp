/*
 * Handles the three SOAP negotiation actions of a Wi-Fi file transfer and posts them to a peer. An
 * incoming action is copied into a WIFIIncomingAction and checked by admit against the listed
 * peers. It is then dispatched by name to a handler that reads and changes the shared
 * WIFINegotiationState and WIFIOfferTable, and applyOutcome writes the outcome back as out
 * arguments; answer runs these steps in that order. The posting side sends FileShareAcceptOrDeny
 * and FileShareCancelReq, whose per-file accept marks the receiving handlers read back to tell a
 * plain cancel from a failure or a kept transfer. WIFIWithdrawals holds early cancels under a
 * mutex, each expiring at its own time.
 */
#include "wifi/WIFIActions.h"

#include <algorithm>

#include "core/Static.h"
#include "wifi/upnp/CGUpnpAction.h"
#include "wifi/upnp/CGUpnpDevice.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra {

namespace {

// Only 1 to 5 ASCII digits ever reach stoi, so it cannot throw or overflow; the range check then
// still rejects "0" and "65536".
bool wifiActionsIsPort(const std::string& text) {
  if (text.empty() || text.size() > 5) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  int port = std::stoi(text);
  return port > 0 && port < 65536;
}

// Matches a peer by the UDN "uuid:" + uuid. With last false the first match wins and with last
// true the last one does, so duplicate entries resolve differently for the two callers. An empty
// uuid matches nothing.
std::shared_ptr<CGUpnpDevice> wifiActionsListedPeer(const WIFIActions::Peers& peers,
                                                    const std::string& uuid, bool last) {
  std::shared_ptr<CGUpnpDevice> found;
  if (uuid.empty()) return found;
  for (const auto& peer : peers) {
    if (peer && peer->isUDN("uuid:" + uuid)) {
      found = peer;
      if (!last) break;
    }
  }
  return found;
}

// The same sender's same files (file UUIDs are new for every offer built).
bool isSameOffer(const FileReqInfo& held, const WIFIIncomingAction& action) {
  // Without a held uuid or any held files nothing can match, so a busy screen in that state always
  // answers 409.
  if (held.uuid.empty() || held.uuid != action.argument("inUuid") || held.files.empty())
    return false;
  std::vector<ShareFileInfo> files = FileReqInfo::parseFiles(action.argument("inFiles"));
  // The four-iterator std::equal also requires equal lengths: a resent offer with one file more or
  // fewer, or in another order, is a different offer. Empty UUIDs never compare equal, so files
  // without one cannot make two offers match.
  return std::equal(held.files.begin(), held.files.end(), files.begin(), files.end(),
                    [](const ShareFileInfo& a, const ShareFileInfo& b) {
                      return !a.wifiFileUUID.empty() && a.wifiFileUUID == b.wifiFileUUID;
                    });
}

// A cancel that marks one of the transfer's files 0: the receiver failed to keep it. `held` is
// what this side holds of the transfer; cancels made to the protocol mark every file 1.
bool wifiActionsCancelMarksAFailure(const FileReqInfo& held, const WIFIIncomingAction& action) {
  // Only files marked 0 that carry a UUID this side holds count. A 0 for a file outside the
  // transfer, or a list of all 1s (what cancelTransfer sends), leaves the cancel a plain one.
  for (const auto& file : FileReqInfo::parseFiles(action.argument("inFiles"))) {
    if (file.accept != 0 || file.wifiFileUUID.empty()) continue;
    if (std::any_of(held.files.begin(), held.files.end(), [&](const ShareFileInfo& ours) {
          return ours.wifiFileUUID == file.wifiFileUUID;
        }))
      return true;
  }
  return false;
}

// The out arguments of an answer.
void wifiActionsAnswerArguments(WIFIActionOutcome& outcome, const FileReqInfo& info, bool busy) {
  // busy picks "409" over "0"; the other three echo the incoming info's seq, uin and uuid.
  outcome.outArguments["outRetCause"] = "doing";
  outcome.outArguments["outRetCode"] = busy ? "409" : "0";
  outcome.outArguments["outSeq"] = info.seq;
  outcome.outArguments["outUin"] = info.uin;
  outcome.outArguments["outUuid"] = info.uuid;
}

void wifiActionsPostCancel(const CGUpnpDevice& peer, const std::string& list) {
  // A peer without the transfer service or the action gets nothing posted, and the result of the
  // post is not looked at.
  auto service = peer.getServiceForID(kWIFITransferServiceId);
  auto action = service ? service->getActionForName("FileShareCancelReq") : nullptr;
  if (!action) return;
  action->postWithArguments({{"inUuid", Static::generateUuid()},
                             {"inUin", WIFITransferUserID()},
                             {"inSeq", "123"},
                             {"inFiles", list}});
}

}  // namespace

void WIFIWithdrawals::remember(const std::string& uuid, const std::string& address,
                               std::vector<std::string> fileUUIDs, std::int64_t forMs) {
  // Without both a sender and an address there is nothing takeOffer could match, so nothing is
  // stored.
  if (uuid.empty() || address.empty()) return;
  std::int64_t now = upnp::steadyMilliseconds();
  std::lock_guard lock(mutex_);
  // Expired entries go first, so they neither count toward the caps below nor take a slot.
  std::erase_if(withdrawals_, [now](const Withdrawal& w) { return w.untilMs <= now; });
  // A sender keeps a few at most: one cannot fill this with its own.
  constexpr std::size_t kPerSender = 4;
  auto bySender = [&](const Withdrawal& w) { return w.uuid == uuid && w.address == address; };
  // Entries are appended in arrival order, so find_if drops this sender's oldest: a fifth live
  // withdrawal from one sender replaces its first.
  if (static_cast<std::size_t>(std::count_if(withdrawals_.begin(), withdrawals_.end(), bySender)) >=
      kPerSender)
    withdrawals_.erase(std::find_if(withdrawals_.begin(), withdrawals_.end(), bySender));
  // Nor can many senders' names: the oldest goes first (a real cancel is looked for within
  // moments of its arrival).
  constexpr std::size_t kMost = 64;
  // Each call adds exactly one entry, so dropping the front one keeps the list at 64 or fewer.
  if (withdrawals_.size() >= kMost) withdrawals_.erase(withdrawals_.begin());
  withdrawals_.push_back(Withdrawal{uuid, address, std::move(fileUUIDs), now + forMs});
}

bool WIFIWithdrawals::takeOffer(const std::string& uuid, const std::string& address,
                                const std::vector<std::string>& fileUUIDs) {
  std::int64_t now = upnp::steadyMilliseconds();
  std::lock_guard lock(mutex_);
  std::erase_if(withdrawals_, [now](const Withdrawal& w) { return w.untilMs <= now; });
  // An entry with no file UUIDs stands for whichever offer the sender makes next; otherwise the
  // lists must match in full and in order, as WIFIFileUUIDsOf returns them.
  auto found = std::find_if(withdrawals_.begin(), withdrawals_.end(), [&](const Withdrawal& w) {
    return w.uuid == uuid && w.address == address &&
           (w.fileUUIDs.empty() || w.fileUUIDs == fileUUIDs);
  });
  if (found == withdrawals_.end()) return false;
  // Only the first match is used up; a second withdrawal of the same offer stays for a later post.
  withdrawals_.erase(found);
  return true;
}

std::vector<std::string> WIFIFileUUIDsOf(const std::string& shareFileInfoList) {
  std::vector<std::string> uuids;
  for (const auto& file : FileReqInfo::parseFiles(shareFileInfoList))
    uuids.push_back(file.wifiFileUUID);
  return uuids;
}

WIFIIncomingAction WIFIIncomingAction::fromAction(const CGUpnpAction& action) {
  // A missing action name becomes "", which matches none of the names actionReceived dispatches
  // on.
  return WIFIIncomingAction{action.name().value_or(""), action.arguments(), action.remoteAddress()};
}

std::string WIFIIncomingAction::argument(const std::string& key) const {
  auto it = arguments.find(key);
  // A missing argument reads as "", so callers comparing arguments treat absent and empty alike.
  return it == arguments.end() ? std::string() : it->second;
}

std::shared_ptr<CGUpnpDevice> WIFIActions::admit(const WIFIIncomingAction& action,
                                                 const Peers& peers) {
  // Only the first listed peer with that UDN is checked; a request with no address, or from an
  // address other than that peer's, is refused.
  auto peer = wifiActionsListedPeer(peers, action.argument("inUuid"), false);
  if (!peer || action.remoteAddress.empty() || peer->ipaddress() != action.remoteAddress)
    return nullptr;
  // The receiver fetches from inHost:inPort: only the offering device itself may be named.
  if (action.name == "FileShareReq" && (action.argument("inHost") != action.remoteAddress ||
                                        !wifiActionsIsPort(action.argument("inPort"))))
    return nullptr;
  return peer;
}

WIFIActionOutcome WIFIActions::actionReceived(const WIFIIncomingAction& action,
                                              WIFINegotiationState& state, const Peers& peers,
                                              WIFIOfferTable& table) {
  if (action.name == "FileShareReq") return actionReceivedFileShareReq(action, state, peers);
  if (action.name == "FileShareAcceptOrDeny")
    return actionReceivedFileShareAcceptOrDeny(action, state, table);
  if (action.name == "FileShareCancelReq")
    return actionReceivedFileShareCancelReq(action, state, table);
  // Unknown actions get the default outcome: answered, with no out arguments and no effect.
  return {};
}

WIFIActionOutcome WIFIActions::actionReceivedFileShareReq(const WIFIIncomingAction& action,
                                                          WIFINegotiationState& state,
                                                          const Peers& peers) {
  WIFIActionOutcome outcome;
  if (state.isBusy) {
    // The offer this side is asking about, posted again by a sender that checks its question
    // is still asked: "0", and nothing else changes. Any other offer meets a busy screen.
    outcome.outArguments["outRetCode"] =
        state.fileReqInfo && isSameOffer(*state.fileReqInfo, action) ? "0" : "409";
    return outcome;
  }
  outcome.outArguments["outRetCode"] = "0";
  FileReqInfo info = FileReqInfo::initWithDictionary(action.arguments);
  outcome.fileCount = static_cast<int>(info.files.size());
  // The new offer replaces any held info even when it cannot be asked about, but only an askable
  // offer marks the screen busy.
  bool askable = info.isAskableOffer();
  state.fileReqInfo = std::move(info);
  if (!askable) {
    outcome.effect = WIFIActionOutcome::Effect::RefuseWithoutAsking;
    return outcome;
  }
  state.isBusy = true;
  // The name comes from the last listed peer with the sender's UDN; when there is none, or it has
  // no friendly name, a fixed fallback name is used.
  auto peer = wifiActionsListedPeer(peers, state.fileReqInfo->uuid, true);
  auto name = peer ? peer->friendlyName() : std::nullopt;
  outcome.peerName = name ? *name : "未知设备";
  outcome.effect = WIFIActionOutcome::Effect::AskUser;
  return outcome;
}

WIFIActionOutcome WIFIActions::actionReceivedFileShareAcceptOrDeny(const WIFIIncomingAction& action,
                                                                   WIFINegotiationState& state,
                                                                   WIFIOfferTable& table) {
  WIFIActionOutcome outcome;
  FileReqInfo info = FileReqInfo::initWithDictionary(action.arguments);
  // acceptSubset matches the answer's files against the offers made to that UDN: nullopt means
  // none were waiting, and an empty result means every file was refused.
  auto accepted = table.acceptSubset(info.files, "uuid:" + info.uuid);
  if (!accepted) {
    // The offer was withdrawn (or never went to this device): refused with the fault.
    outcome.answer = false;
    return outcome;
  }
  // A busy screen still answers, but with outRetCode "409".
  wifiActionsAnswerArguments(outcome, info, state.isBusy);
  outcome.effect = accepted->empty() ? WIFIActionOutcome::Effect::PeerRefused
                                     : WIFIActionOutcome::Effect::PeerAccepted;
  outcome.fileCount = static_cast<int>(accepted->size());
  outcome.acceptedFiles = std::move(*accepted);
  // On the sender side the peer's answer becomes the held info.
  state.fileReqInfo = std::move(info);
  return outcome;
}

WIFIActionOutcome WIFIActions::actionReceivedFileShareCancelReq(const WIFIIncomingAction& action,
                                                                WIFINegotiationState& state,
                                                                WIFIOfferTable& table) {
  WIFIActionOutcome outcome;
  // A cancel for another transfer, or with nothing held, changes nothing and is still answered;
  // only a matching one empties the table.
  if (state.fileReqInfo && state.fileReqInfo->uuid == action.argument("inUuid")) {
    table.clear();
    outcome.effect = wifiActionsCancelMarksAFailure(*state.fileReqInfo, action)
                         ? WIFIActionOutcome::Effect::PeerFailed
                         : WIFIActionOutcome::Effect::PeerCancelled;
  }
  return outcome;
}

std::optional<WIFIActionOutcome> WIFIActions::receiverKeptEveryFile(
    const WIFIIncomingAction& action, const FileReqInfo& held) {
  // This is not the word when the held info lacks a uuid or files, or when the action names
  // another sender.
  if (action.name != "FileShareAcceptOrDeny" || held.uuid.empty() || held.files.empty() ||
      action.argument("inUuid") != held.uuid)
    return std::nullopt;
  FileReqInfo info = FileReqInfo::initWithDictionary(action.arguments);
  // Each held file must come back with accept 1, and files in the action that this side does not
  // hold are ignored. For example, if A and B are held and the action marks A 1 and B 0, the
  // result is nullopt.
  for (const ShareFileInfo& ours : held.files) {
    if (std::none_of(info.files.begin(), info.files.end(), [&](const ShareFileInfo& file) {
          return file.accept == 1 && file.wifiFileUUID == ours.wifiFileUUID;
        }))
      return std::nullopt;
  }
  WIFIActionOutcome outcome;
  // busy is passed as false, so the reply carries "0" whatever the screen's state.
  wifiActionsAnswerArguments(outcome, info, false);
  outcome.effect = WIFIActionOutcome::Effect::PeerKept;
  return outcome;
}

bool WIFIActions::applyOutcome(CGUpnpAction& action, const WIFIActionOutcome& outcome) {
  // The out arguments are written even when answer is false.
  for (const auto& [name, value] : outcome.outArguments) action.setArgumentValue(value, name);
  return outcome.answer;
}

bool WIFIActions::answer(CGUpnpAction& action, const Peers& peers, const Handler& handle) {
  WIFIIncomingAction incoming = WIFIIncomingAction::fromAction(action);
  // A refused action never reaches handle, so the handlers only ever see actions from listed peers
  // at their own address.
  if (!admit(incoming, peers)) return false;
  return applyOutcome(action, handle(incoming));
}

bool WIFIActions::acceptOrDeny(const CGUpnpDevice& peer, FileReqInfo& info, int state) {
  auto service = peer.getServiceForID(kWIFITransferServiceId);
  auto action = service ? service->getActionForName("FileShareAcceptOrDeny") : nullptr;
  if (!action) return false;
  // inSeq repeats the offer's seq; getFilesXMLWithAcceptState gives every file the same accept
  // state.
  return action->postWithArguments({{"inUuid", Static::generateUuid()},
                                    {"inUin", WIFITransferUserID()},
                                    {"inSeq", info.seq},
                                    {"inFiles", info.getFilesXMLWithAcceptState(state)}});
}

void WIFIActions::cancelTransfer(const CGUpnpDevice& peer, FileReqInfo* info) {
  // With info every file is marked 1, and without it the list is empty; neither has a 0, so the
  // other side's handler reads it as a plain cancel.
  wifiActionsPostCancel(peer,
                        info ? info->getFilesXMLWithAcceptState(1) : ShareFileInfoListXML({}));
}

void WIFIActions::tellKeptEveryFile(const CGUpnpDevice& peer, FileReqInfo info) {
  // Posting accept 1 for every file again is the shape receiverKeptEveryFile checks for to yield
  // PeerKept.
  acceptOrDeny(peer, info, 1);
}

void WIFIActions::cancelForFailure(const CGUpnpDevice& peer, FileReqInfo info, int kept) {
  std::vector<std::string> entries;
  for (std::size_t i = 0; i < info.files.size(); ++i) {
    // For example, three files with kept 2 become 1, 1, 0. A kept at or above the count marks all
    // 1, which reads as a plain cancel, and a kept of 0 or below marks all 0.
    info.files[i].accept = static_cast<int>(i) < kept ? 1 : 0;
    entries.push_back(info.files[i].getXMLChild());
  }
  wifiActionsPostCancel(peer, ShareFileInfoListXML(entries));
}

}  // namespace lumra
