/*
 * Keeps one offer Record behind the Guarded lock, and sharedTable holds the process-wide instance.
 * offer stores the files, their order, the token and the peer and starts waiting. acceptSubset
 * narrows the files to the accepted ones and makes them servable. A connection finds a file with
 * fileForRequest, wraps its reply in replyBegan and replyEnded under the ServedFile's generation,
 * and replyEnded merges acknowledged byte spans until a file is covered. The generation increases
 * on every clear and every acceptance, so lookups and replies from an earlier state are ignored.
 * The sent and cut handlers are taken out under the lock and called after it.
 */
#include "wifi/WIFIOfferTable.h"

#include <openssl/crypto.h>

#include <algorithm>

#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

// Lengths must match and be nonzero. CRYPTO_memcmp takes the same time wherever the bytes differ.
bool offerTableSecretEquals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && !a.empty() && CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0;
}

}  // namespace

const std::shared_ptr<WIFIOfferTable>& WIFIOfferTable::sharedTable() {
  // NoDestructor means the table is never destroyed.
  static NoDestructor<std::shared_ptr<WIFIOfferTable>> table(std::make_shared<WIFIOfferTable>());
  return *table;
}

// The handlers and serverPort survive a clear. Increasing the generation makes every earlier
// ServedFile and every reply begun under it stale.
void WIFIOfferTable::clearRecord(Record& r) {
  r.files.clear();
  r.order.clear();
  r.token.clear();
  r.peerUdn.clear();
  r.peerAddress.clear();
  r.waiting = false;
  r.accepted = false;
  r.sent.clear();
  r.taken.clear();
  r.liveReplies = 0;
  ++r.generation;
}

void WIFIOfferTable::offer(const std::vector<ShareFileInfo>& files, const std::string& token,
                           const std::string& peerUdn, const std::string& peerAddress) {
  record_.with([&](Record& r) {
    clearRecord(r);
    for (const auto& f : files) {
      // A repeated UUID keeps its first entry, and order lists each UUID once.
      if (r.files.emplace(f.wifiFileUUID, f).second) r.order.push_back(f.wifiFileUUID);
    }
    r.token = token;
    r.peerUdn = peerUdn;
    r.peerAddress = peerAddress;
    // An offer with no files is not waiting, so any answer to it returns nullopt.
    r.waiting = !r.files.empty();
  });
}

std::optional<std::vector<ShareFileInfo>> WIFIOfferTable::acceptSubset(
    const std::vector<ShareFileInfo>& answer, const std::string& peerUdn) {
  return record_.with([&](Record& r) -> std::optional<std::vector<ShareFileInfo>> {
    if (!r.waiting || peerUdn != r.peerUdn) return std::nullopt;
    std::map<std::string, ShareFileInfo> kept;
    std::vector<std::string> order;
    std::vector<ShareFileInfo> accepted;
    for (const auto& a : answer) {
      auto it = r.files.find(a.wifiFileUUID);
      // Answers that are refused, unknown or repeated are skipped. Example: offered A,B,C with
      // answer B(1),A(0),C(1),B(1) gives accepted [B,C] in that order.
      if (a.accept != 1 || it == r.files.end() || kept.count(a.wifiFileUUID)) continue;
      kept.emplace(it->first, it->second);
      order.push_back(it->first);
      accepted.push_back(it->second);
    }
    // An empty vector, unlike nullopt, means a refusal, and the table is cleared.
    if (accepted.empty()) {
      clearRecord(r);
      return accepted;
    }
    r.files = std::move(kept);
    r.order = std::move(order);
    r.waiting = false;
    r.accepted = true;
    r.sent.clear();
    r.taken.clear();
    ++r.generation;
    return accepted;
  });
}

void WIFIOfferTable::clear() {
  record_.with([](Record& r) { clearRecord(r); });
}

bool WIFIOfferTable::isWaitingForAnswer() const { return record_.get(&Record::waiting); }

bool WIFIOfferTable::isAccepted() const { return record_.get(&Record::accepted); }

std::vector<ShareFileInfo> WIFIOfferTable::files() const {
  return record_.with([](const Record& r) {
    std::vector<ShareFileInfo> list;
    // order and files are always changed together, so at() finds every UUID.
    for (const auto& uuid : r.order) list.push_back(r.files.at(uuid));
    return list;
  });
}

std::optional<ShareFileInfo> WIFIOfferTable::fileForUUID(const std::string& fileUUID) const {
  return record_.with([&](const Record& r) -> std::optional<ShareFileInfo> {
    auto it = r.files.find(fileUUID);
    if (it == r.files.end()) return std::nullopt;
    return it->second;
  });
}

std::optional<WIFIOfferTable::ServedFile> WIFIOfferTable::fileForRequest(
    const std::string& token, const std::string& deviceUuid, const std::string& remoteAddress,
    const std::string& fileUUID) const {
  return record_.with([&](const Record& r) -> std::optional<ServedFile> {
    if (!r.accepted || !offerTableSecretEquals(token, r.token)) return std::nullopt;
    // The device UUID from the request must equal the stored UDN once "uuid:" is put in front of
    // it.
    if (deviceUuid.empty() || "uuid:" + deviceUuid != r.peerUdn) return std::nullopt;
    if (remoteAddress.empty() || remoteAddress != r.peerAddress) return std::nullopt;
    auto it = r.files.find(fileUUID);
    if (it == r.files.end()) return std::nullopt;
    return ServedFile{it->second, r.generation};
  });
}

bool WIFIOfferTable::isServable(const std::string& fileUUID, std::uint64_t generation) const {
  return record_.with([&](const Record& r) {
    // Requires the same generation, so a file from a cleared or accepted-again table is no longer
    // served.
    return r.accepted && r.generation == generation && r.files.count(fileUUID) > 0;
  });
}

void WIFIOfferTable::reportProgress(const std::string& fileUUID, const std::string& fileName,
                                    float progress) {
  // The handler is held in a local and called outside the with-block, so the lock is not held
  // while it runs.
  ProgressHandler handler = record_.get(&Record::progressHandler);
  if (handler) handler(fileUUID, fileName, progress);
}

int WIFIOfferTable::sentCount() const {
  return record_.with([](const Record& r) { return static_cast<int>(r.sent.size()); });
}

void WIFIOfferTable::replyBegan(std::uint64_t generation) {
  record_.with([&](Record& r) {
    // Only replies of the current accepted generation are counted; others are ignored.
    if (r.accepted && r.generation == generation) ++r.liveReplies;
  });
}

void WIFIOfferTable::replyEnded(std::uint64_t generation, const std::string& fileUUID,
                                const std::vector<ByteSpan>& taken, bool whole) {
  SentHandler sentHandler;
  CutHandler cutHandler;
  int sent = 0;
  int accepted = 0;
  record_.with([&](Record& r) {
    // Stale generations and ends without a matching begin change nothing at all.
    if (r.generation != generation || r.liveReplies == 0) return;
    --r.liveReplies;
    auto file = r.files.find(fileUUID);
    // The live count has already gone down even when the file is gone or was already sent.
    if (!r.accepted || file == r.files.end()) return;
    if (std::find(r.sent.begin(), r.sent.end(), fileUUID) != r.sent.end()) return;
    std::vector<ByteSpan>& spans = r.taken[fileUUID];
    spans.insert(spans.end(), taken.begin(), taken.end());
    // Spans are sorted, empty ones dropped, and overlapping or touching ones merged. Example:
    // (0,100),(50,200),(300,400),(400,500) becomes (0,200),(300,500).
    std::sort(spans.begin(), spans.end());
    std::vector<ByteSpan> merged;
    for (const ByteSpan& span : spans) {
      if (span.first >= span.second) continue;
      if (!merged.empty() && span.first <= merged.back().second) {
        merged.back().second = std::max(merged.back().second, span.second);
      } else {
        merged.push_back(span);
      }
    }
    spans = merged;
    const std::uint64_t length = file->second.fileLength;
    // A file is covered when the reply was whole, the file is empty, or the first span runs from 0
    // to at least its length. A 500-byte file holding (0,200),(300,500) is not covered, so the cut
    // handler runs.
    bool covered = whole || length == 0 ||
                   (!spans.empty() && spans.front().first == 0 && spans.front().second >= length);
    if (!covered) {
      cutHandler = r.cutHandler;
      return;
    }
    r.sent.push_back(fileUUID);
    r.taken.erase(fileUUID);
    sent = static_cast<int>(r.sent.size());
    accepted = static_cast<int>(r.files.size());
    sentHandler = r.sentHandler;
    // The last file is taken: nothing of this transfer may be served again.
    if (sent == accepted) clearRecord(r);
  });
  // The handlers run after the lock is released. When sent equals accepted the table has already
  // been cleared.
  if (sentHandler) sentHandler(sent, accepted);
  if (cutHandler) cutHandler();
}

int WIFIOfferTable::liveReplies() const { return record_.get(&Record::liveReplies); }

void WIFIOfferTable::setCutHandler(CutHandler handler) {
  record_.set(&Record::cutHandler, std::move(handler));
}

void WIFIOfferTable::setProgressHandler(ProgressHandler handler) {
  record_.set(&Record::progressHandler, std::move(handler));
}

void WIFIOfferTable::setSentHandler(SentHandler handler) {
  record_.set(&Record::sentHandler, std::move(handler));
}

std::uint16_t WIFIOfferTable::serverPort() const { return record_.get(&Record::serverPort); }

void WIFIOfferTable::setServerPort(std::uint16_t port) { record_.set(&Record::serverPort, port); }

}  // namespace lumra
