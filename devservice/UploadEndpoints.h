#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "devservice/DevRequest.h"
#include "devservice/DevResponse.h"
#include "devservice/DevServiceModule.h"
#include "devservice/DiskService.h"

namespace lumra {

// The upload hosts, on DiskService's accounts and files. Bodies are kept in files under a
// private folder (removed with the module); every body the storage host takes is digested (MD5
// and SHA-1) as it is stored. A PUT's body goes to its file as it arrives, never held whole. Taken
// names are renamed by the disk service ("a(1).txt").
//
// Small files:
//   /?m=file&a=upload_sign     file_name, sha1, dir_id, fover -> an instant upload {"err_code"
//                              0, "data": the new entry with "fid"} when any stored file has the
//                              SHA-1, else top-level {"key", "post_url", "policy", "signature"}
//   POST /storage/post         multipart: every sign field, success_action_status=201, then the
//                              body under "file"; 201 when the fields match a signed key
//   /?m=file&a=upload_back     key, dir_id, file_name -> the new entry
// Large files:
//   POST /?extra&op=domain.json   "\"<host:port>\"\n": the storage host (this service)
//   /?m=file&a=big_file_upload    file_name, s3host, dir_id, sha1 -> instant {"fid", "name",
//                                 "sha1", ...} or {"upload_key"}
//   /?m=file&a=big_file_upload_part_batch  upload_key, part_total -> [{"URI", "contentType",
//                                 "Expires"}] one per part
//   PUT /storage/part/<key>/<n>?Expires=..&sig=..  one part; Content-Type and Expires must
//                                 match the signed entry; a part sent again replaces the first
//   /?m=file&a=big_file_upload_merge  upload_key, file_name, dir_id, force, sha1 (or md5),
//                                 md5s: every part stored, "md5s" matching the stored parts in
//                                 count ("part_total") and digests, the SHA-1 of the whole;
//                                 the same merge asked again answers the file it made
// Peer check:
//   PUT /storage/raw/<name>    stores and digests the body; answers {"length", "md5", "sha1"}
//
// Errors are {"err_code" != 0, "err_msg"}; a storage refusal is 403 with a text body.
class UploadEndpoints : public DevServiceModule {
 public:
  struct StoredPart {
    std::uint64_t length = 0;
    std::string md5;
    // How many times the part was received.
    int puts = 0;
  };

  explicit UploadEndpoints(std::shared_ptr<DiskService> disk);
  ~UploadEndpoints() override;

  void registerHandlers(DevService& service) override;

  // For tests: the parts a large upload stored so far (part number -> part); the PUT count of
  // every part ever received for the session (merged ones included); the bodies stored by the
  // storage POST and PUTs in all.
  std::map<std::uint64_t, StoredPart> partsOf(const std::string& uploadKey) const;
  std::map<std::uint64_t, int> putCounts(const std::string& uploadKey) const;
  std::vector<std::string> sessionKeys() const;
  std::uint64_t storedBodies() const;
  // Seconds on the steady clock from the part list's answer to the last part stored, for
  // benchmarks; nothing for a session without both.
  std::optional<double> putPhase(const std::string& uploadKey) const;
  // For tests: how many of a large upload's parts are joined, in order, once at least `parts` are
  // (or the session is gone, or a minute has passed: the joiner runs at idle priority).
  std::uint64_t waitForJoinedParts(const std::string& uploadKey, std::uint64_t parts);
  // For tests: the service forgets every large upload not merged yet, as after a restart or
  // their expiry (their parts go); the next merge that makes a file answers `answer` in its
  // place, as an answer changed on its way back after the service acted.
  void forgetSessions();
  void answerNextMergeWith(DiskService::Reply answer);
  // The secret the storage signatures are made with.
  static constexpr const char* kSigningSecret = "devservice-upload-signing";

 private:
  struct SmallUpload {
    std::string uid;
    std::string path;
    std::uint64_t length = 0;
    std::string sha1;
    std::string md5;
    bool stored = false;
  };
  // A large upload's file as far as its parts were joined, with its running digests.
  struct Joined;
  struct LargeUpload {
    std::string uid;
    std::uint64_t dirId = 0;
    std::string fileName;
    std::string sha1;
    std::uint64_t partTotal = 0;
    std::string expires;
    std::map<std::uint64_t, StoredPart> parts;
    std::map<std::uint64_t, int> puts;
    std::optional<double> partListAt;
    std::optional<double> lastPartAt;
    // Parts [0, joinedParts) are in `joined`, and the next one may be in part; `joining` while
    // a chunk of it is being added (outside the lock); `joinStale` once a part was stored again
    // after its join began, or a join failed.
    std::shared_ptr<Joined> joined;
    std::uint64_t joinedParts = 0;
    bool joining = false;
    bool joinStale = false;
  };
  // What a merge made, for a merge of the same session asked again.
  struct MergedUpload {
    std::string uid;
    std::string md5s;
    Value entry;
  };

  void registerActions();
  void storagePost(const DevRequest& request, DevResponse& response);
  void storagePut(const DevRequest& request, DevResponse& response);
  void rawPut(const DevRequest& request, DevResponse& response);
  void lookup(const DevRequest& request, DevResponse& response);

  DiskService::Reply uploadSign(DiskService::Call& call);
  DiskService::Reply uploadBack(DiskService::Call& call);
  DiskService::Reply bigFileUpload(DiskService::Call& call);
  DiskService::Reply partBatch(DiskService::Call& call);
  DiskService::Reply merge(DiskService::Call& call);

  // The joiner thread: joins the sessions queued as their next parts arrive, and removes the
  // files of merged parts.
  void joinerLoop();
  // Joins the parts of key that are stored next in order, a chunk at a time (waiting for a
  // chunk being joined by another thread first). Called with the lock held, which it lets go
  // while a chunk is read.
  void joinStoredParts(std::unique_lock<std::mutex>& lock, const std::string& key);

  std::string newKey();
  std::string partPath(const std::string& key, std::uint64_t part) const;
  static std::string signature(const std::string& text);

  std::shared_ptr<DiskService> disk_;
  std::string folder_;
  mutable std::mutex mutex_;
  std::uint64_t nextKey_ = 1;
  std::uint64_t storedBodies_ = 0;
  std::map<std::string, SmallUpload> small_;
  std::map<std::string, LargeUpload> large_;
  std::map<std::string, MergedUpload> merged_;
  std::map<std::string, std::map<std::uint64_t, int>> putHistory_;
  std::map<std::string, double> putPhases_;
  std::optional<DiskService::Reply> nextMergeAnswer_;
  std::condition_variable joinWork_;
  std::condition_variable joinDone_;
  std::deque<std::string> joinQueue_;
  std::vector<std::string> leftoverFiles_;
  bool stopping_ = false;
  // Started last, stopped first.
  std::thread joiner_;
};

}  // namespace lumra
