#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Value.h"

namespace lumra {

// The bookkeeping of one large upload, with no I/O in it: the parts of the file, the session
// (storage host, upload key, part digests, the next part to send, when it opened), whether a
// kept session can be resumed, and what the upload has to do next. ComplexUpload moves the bytes
// and asks it.
//
// A file has ceil(size / part size) parts (at least one); each is the part size long except the
// last, which holds the rest, so no part is empty.
class UploadPartsManager {
 public:
  static constexpr std::uint64_t kPartSize = 4194304;
  // A session may be resumed this long after it opened.
  static constexpr double kSessionLifetime = 172800;

  enum class Step {
    kLookup,     // find the storage host
    kOpen,       // open a session (or finish as an instant upload)
    kDigest,     // digest the next part
    kSignParts,  // fetch the signed part list
    kPut,        // send currentPart()
    kMerge,      // every part stored: join them
  };
  struct Part {
    std::uint64_t index = 0;
    std::uint64_t offset = 0;
    std::uint64_t length = 0;
  };

  static std::uint64_t partCount(std::uint64_t fileSize, std::uint64_t partSize = kPartSize);
  static Part partAt(std::uint64_t fileSize, std::uint64_t partSize, std::uint64_t index);

  // A new session for a file of fileSize bytes.
  explicit UploadPartsManager(std::uint64_t fileSize = 0);

  // Takes over the kept session in plist when it is valid for this file at now: every key of
  // the right kind, the SHA-1 or the MD5 of the file, one digest per part, the next part at most
  // the number of parts, opened no more than the lifetime ago and not in the future. Otherwise
  // false, and the session stays new.
  bool resume(const Value& plist, double now);
  // The session as kept between runs.
  Value sessionPlist() const;

  Step next() const;

  void setStorageHost(std::string host) { storageHost_ = std::move(host); }
  void setFileSHA1(std::string sha1) { fileSHA1_ = std::move(sha1); }
  void setFileMD5(std::string md5) { fileMD5_ = std::move(md5); }
  // The session opened with this key at now; the digests start over.
  void open(std::string uploadKey, double now);
  // The part whose digest is due, and its digest.
  Part partToDigest() const;
  void addPartDigest(std::string md5);
  // The signed part list of the session: one entry per part.
  void setSignList(Value::Array entries);
  bool hasSignList() const { return signList_.has_value(); }
  // The signed entry of part index when the list holds a dictionary with "URI" there; nullptr
  // otherwise (never outside the list).
  const Value* signEntry(std::uint64_t index) const;
  // The part to send now, and its being stored.
  Part currentPart() const;
  void partStored();
  // The share of the file sent when the current part is partProgress (0..1) through.
  double progress(double partProgress) const;

  std::uint64_t fileSize() const { return fileSize_; }
  std::uint64_t fileRange() const { return fileRange_; }
  std::uint64_t pointer() const { return pointer_; }
  std::uint64_t partTotal() const { return md5s_.size(); }
  const std::vector<std::string>& fileMD5s() const { return md5s_; }
  // The part digests joined by ",".
  std::string joinedDigests() const;
  const std::string& storageHost() const { return storageHost_; }
  const std::string& uploadKey() const { return uploadKey_; }
  const std::string& fileSHA1() const { return fileSHA1_; }
  const std::string& fileMD5() const { return fileMD5_; }
  double initDate() const { return initDate_; }

 private:
  std::uint64_t fileSize_;
  std::uint64_t fileRange_ = kPartSize;
  std::string storageHost_;
  std::string uploadKey_;
  std::string fileSHA1_;
  std::string fileMD5_;
  std::vector<std::string> md5s_;
  std::uint64_t pointer_ = 0;
  double initDate_ = 0;
  std::optional<Value::Array> signList_;
};

}  // namespace lumra
