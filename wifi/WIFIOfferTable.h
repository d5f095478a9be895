#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/Foundation/Guarded.h"
#include "wifi/FileReqInfo.h"

namespace lumra {

// The sender's offered-file table and its counts, shared by the transfer screen (main thread)
// and the file server's connections (their queue). Every read and change goes through one lock.
//
// A table goes: empty -> offer() (waiting for the answer; nothing is served) -> acceptSubset()
// with at least one file (the accepted files are served to the accepting peer) -> clear() on
// refusal, cancel, completion or reset. Only a request that carries the issued token, comes
// from the accepting peer's address with its install UUID, and names an accepted file is served.
class WIFIOfferTable {
 public:
  // What a connection serves: a copy of the file's record and the table generation it was
  // found in (a later clear or offer makes it stale).
  struct ServedFile {
    ShareFileInfo file;
    std::uint64_t generation = 0;
  };
  // Told on a connection's queue; the screen hops to the main thread itself.
  using ProgressHandler =
      std::function<void(const std::string& fileUUID, const std::string& fileName, float progress)>;
  // The peer has taken every byte of one more file: sent files so far, files accepted. When they
  // are equal the transfer is complete and the table is already cleared.
  using SentHandler = std::function<void(int sentCount, int acceptedCount)>;
  // A reply of the accepted transfer ended before the peer had all of its file. Told on a
  // connection's queue.
  using CutHandler = std::function<void()>;
  // Bytes of a file, from the first to one past the last.
  using ByteSpan = std::pair<std::uint64_t, std::uint64_t>;

  // The process-wide table the server's connections read.
  static const std::shared_ptr<WIFIOfferTable>& sharedTable();

  // Replaces the table by an offer of files to the peer (its UDN and the address its
  // announcements come from), with the token issued for it. Nothing is served yet.
  void offer(const std::vector<ShareFileInfo>& files, const std::string& token,
             const std::string& peerUdn, const std::string& peerAddress);
  // The peer's answer: the offered files it accepted (accept 1 and known UUID), in its order.
  // At least one: only those stay, servable. None: the table is cleared (a refusal). nullopt,
  // and nothing changes, when there is no offer waiting for an answer or the answer comes
  // from another device than the one offered to.
  std::optional<std::vector<ShareFileInfo>> acceptSubset(const std::vector<ShareFileInfo>& answer,
                                                         const std::string& peerUdn);
  // Empties the table: nothing is served any more, in-flight replies abort.
  void clear();

  // True while an offer waits for its answer.
  bool isWaitingForAnswer() const;
  // True between an acceptance and the end of the transfer.
  bool isAccepted() const;
  std::vector<ShareFileInfo> files() const;
  std::optional<ShareFileInfo> fileForUUID(const std::string& fileUUID) const;

  // The file a GET may be served, when every check holds.
  std::optional<ServedFile> fileForRequest(const std::string& token, const std::string& deviceUuid,
                                           const std::string& remoteAddress,
                                           const std::string& fileUUID) const;
  // The file is still servable under that generation (not withdrawn meanwhile).
  bool isServable(const std::string& fileUUID, std::uint64_t generation) const;

  // Passes progress to the progress handler.
  void reportProgress(const std::string& fileUUID, const std::string& fileName, float progress);
  int sentCount() const;

  // A connection began a reply of a file found under that generation.
  void replyBegan(std::uint64_t generation);
  // That reply of fileUUID ended, the peer having acknowledged the `taken` bytes of the file
  // (`whole`: all of it). A file counts as sent, once, when what its replies had taken covers
  // it; the sent handler hears of it and the last one clears the table. A reply that leaves its
  // file short tells the cut handler. Replies of a withdrawn table are not counted.
  void replyEnded(std::uint64_t generation, const std::string& fileUUID,
                  const std::vector<ByteSpan>& taken, bool whole);
  // Replies of the accepted transfer not ended yet: being written, or written and not yet
  // acknowledged whole by the peer.
  int liveReplies() const;

  void setProgressHandler(ProgressHandler handler);
  void setSentHandler(SentHandler handler);
  void setCutHandler(CutHandler handler);

  // The port the file server listens on (9009 unless that was taken); offers carry it.
  std::uint16_t serverPort() const;
  void setServerPort(std::uint16_t port);

 private:
  struct Record {
    std::map<std::string, ShareFileInfo> files;
    std::vector<std::string> order;
    std::string token;
    std::string peerUdn;
    std::string peerAddress;
    bool waiting = false;
    bool accepted = false;
    std::vector<std::string> sent;
    // What the replies of each file not sent yet had the peer take, merged.
    std::map<std::string, std::vector<ByteSpan>> taken;
    int liveReplies = 0;
    std::uint64_t generation = 0;
    std::uint16_t serverPort = 9009;
    ProgressHandler progressHandler;
    SentHandler sentHandler;
    CutHandler cutHandler;
  };
  static void clearRecord(Record& r);

  Guarded<Record> record_;
};

}  // namespace lumra
