/*
 * Keeps the state of one multipart upload as plain data. partCount and partAt give the part
 * layout; the session changes through open, addPartDigest, setSignList and partStored, and next()
 * reads those fields to pick the caller's next step. sessionPlist() saves the session and resume()
 * reloads it, checking every field before taking any, so a refused plist leaves the object
 * unchanged. The signed part list is never saved, so a resumed session fetches it again.
 */
#include "upload/UploadPartsManager.h"

#include <algorithm>

namespace lumra {

std::uint64_t UploadPartsManager::partCount(std::uint64_t fileSize, std::uint64_t partSize) {
  // Guards the division below.
  if (partSize == 0) return 0;
  // Ceiling division, with an empty file still one part. Example: 10485760 bytes in 4194304-byte
  // parts gives 10485759 / 4194304 + 1 = 3.
  return fileSize == 0 ? 1 : (fileSize - 1) / partSize + 1;
}

UploadPartsManager::Part UploadPartsManager::partAt(std::uint64_t fileSize, std::uint64_t partSize,
                                                    std::uint64_t index) {
  Part part;
  part.index = index;
  part.offset = index * partSize;
  // Example: part 2 of that file starts at 8388608 and is 2097152 long; an index past the end
  // gives length 0.
  part.length = part.offset >= fileSize ? 0 : std::min(partSize, fileSize - part.offset);
  return part;
}

UploadPartsManager::UploadPartsManager(std::uint64_t fileSize) : fileSize_(fileSize) {}

bool UploadPartsManager::resume(const Value& plist, double now) {
  const Value& key = plist["UploadKey"];
  const Value& host = plist["S3host"];
  const Value& range = plist["FileRange"];
  const Value& md5s = plist["FileMD5s"];
  const Value& pointer = plist["Pointer"];
  const Value& date = plist["InitDate"];
  const Value& sha1 = plist["FileSHA1"];
  const Value& md5 = plist["FileMD5"];
  // Either the SHA-1 or the MD5 must be a string; every other field must be present with its kind.
  if (!key.isString() || !host.isString() || !range.isNumber() || !md5s.isArray() ||
      !pointer.isNumber() || !date.date() || (!sha1.isString() && !md5.isString())) {
    return false;
  }
  double age = now - date.date()->secondsSince1970;
  // Example: a session opened 100000 s ago is kept; one opened 172801 s ago, or dated after now,
  // is refused.
  if (age < 0 || age > kSessionLifetime) return false;
  std::uint64_t fileRange = range.uint64Value();
  std::uint64_t parts = partCount(fileSize_, fileRange);
  // The digests must number exactly the parts of this file at the saved part size, so a file whose
  // size changed is refused; the pointer is tested as int64 first because a negative value would
  // wrap as uint64.
  if (fileRange == 0 || md5s.array()->size() != parts || pointer.int64Value() < 0 ||
      pointer.uint64Value() > parts) {
    return false;
  }
  std::vector<std::string> digests;
  // Gathered into a local vector so a non-string entry refuses the plist before any member
  // changes.
  for (const Value& digest : *md5s.array()) {
    if (!digest.isString()) return false;
    digests.push_back(*digest.string());
  }
  uploadKey_ = *key.string();
  storageHost_ = *host.string();
  fileRange_ = fileRange;
  md5s_ = std::move(digests);
  pointer_ = pointer.uint64Value();
  initDate_ = date.date()->secondsSince1970;
  fileSHA1_ = sha1.isString() ? *sha1.string() : "";
  fileMD5_ = md5.isString() ? *md5.string() : "";
  // The sign list is dropped so next() asks for kSignParts again.
  signList_.reset();
  return true;
}

Value UploadPartsManager::sessionPlist() const {
  Value::Array digests;
  for (const std::string& digest : md5s_) digests.push_back(Value(digest));
  Value::Dictionary plist{{"UploadKey", Value(uploadKey_)},
                          {"S3host", Value(storageHost_)},
                          {"FileRange", Value(fileRange_)},
                          {"FileMD5s", Value(std::move(digests))}};
  // Only one file digest is written, the SHA-1 when known.
  if (!fileSHA1_.empty()) {
    plist.set("FileSHA1", Value(fileSHA1_));
  } else {
    plist.set("FileMD5", Value(fileMD5_));
  }
  plist.set("Pointer", Value(pointer_));
  plist.set("InitDate", Value(Date{initDate_}));
  return Value(std::move(plist));
}

UploadPartsManager::Step UploadPartsManager::next() const {
  // No key yet: find the host first, then open a session.
  if (uploadKey_.empty()) return storageHost_.empty() ? Step::kLookup : Step::kOpen;
  // Every part is digested, one per step, before the sign list is fetched or any part is sent.
  if (md5s_.size() < partCount(fileSize_, fileRange_)) return Step::kDigest;
  // Once the pointer reaches the digest count, only the merge remains; a resumed pointer equal to
  // the count goes straight there.
  if (pointer_ >= md5s_.size()) return Step::kMerge;
  if (!signList_) return Step::kSignParts;
  return Step::kPut;
}

// A new key discards the digests, the pointer and the sign list; host, SHA-1 and MD5 stay.
void UploadPartsManager::open(std::string uploadKey, double now) {
  uploadKey_ = std::move(uploadKey);
  initDate_ = now;
  md5s_.clear();
  pointer_ = 0;
  signList_.reset();
}

UploadPartsManager::Part UploadPartsManager::partToDigest() const {
  // The part due is the one whose index equals the number of digests so far.
  return partAt(fileSize_, fileRange_, md5s_.size());
}

void UploadPartsManager::addPartDigest(std::string md5) { md5s_.push_back(std::move(md5)); }

void UploadPartsManager::setSignList(Value::Array entries) { signList_ = std::move(entries); }

const Value* UploadPartsManager::signEntry(std::uint64_t index) const {
  if (!signList_ || index >= signList_->size()) return nullptr;
  const Value& entry = (*signList_)[index];
  return entry["URI"].isString() ? &entry : nullptr;
}

UploadPartsManager::Part UploadPartsManager::currentPart() const {
  return partAt(fileSize_, fileRange_, pointer_);
}

void UploadPartsManager::partStored() {
  // Stops at the digest count, so extra calls never move the pointer past the merge point.
  if (pointer_ < md5s_.size()) ++pointer_;
}

double UploadPartsManager::progress(double partProgress) const {
  if (md5s_.empty()) return 0;
  // Example: 3 parts, pointer 1, current part half sent: (0.5 + 1) / 3 = 0.5.
  return (partProgress + static_cast<double>(pointer_)) / static_cast<double>(md5s_.size());
}

std::string UploadPartsManager::joinedDigests() const {
  std::string joined;
  for (const std::string& digest : md5s_) {
    if (!joined.empty()) joined += ",";
    joined += digest;
  }
  return joined;
}

}  // namespace lumra
