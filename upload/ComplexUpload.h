#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Settings.h"
#include "platform/Foundation/Value.h"
#include "upload/UploadFileReader.h"
#include "upload/UploadPartsManager.h"
#include "upload/UploadWithDelegate.h"

namespace lumra {

class ComplexUpload;

// The storage service: the host whose "/?extra&op=domain.json" names the host the parts go to,
// and the scheme of both ("https"; "http" where a deployment's storage speaks only that).
inline constexpr SettingKey kUploadLookupHostSetting{"upload.lookup_host", "localhost:8443", false};
inline constexpr SettingKey kUploadStorageSchemeSetting{"upload.storage_scheme", "https", false};

// What a large upload tells its owner, on the main thread; progress covers the whole file.
class ComplexUploadDelegate {
 public:
  virtual ~ComplexUploadDelegate() = default;
  virtual void complexUploadReady(ComplexUpload& upload) {}
  virtual void complexUploadDidStarted(ComplexUpload& upload) {}
  virtual void complexUploadDidFailed(ComplexUpload& upload) {}
  virtual void complexUploadDidFinished(ComplexUpload& upload) {}
  virtual void complexUploadProgress(float progress, ComplexUpload& upload) {}
  virtual void complexUploadDidCanceled(ComplexUpload& upload) {}
};

// One upload of a file of UploadSizeThreshold bytes or more, in 4 MiB parts: the storage-host
// lookup, "big_file_upload" (an instant upload, or a session), the part digests, the signed part
// list, one PUT per part, and "big_file_upload_merge". The session is kept in
// Documents/userdata/<uid>/complex_upload_session/upload_task_<id>.plist after the digests and
// after every stored part, so a later run (also after the app quit) resumes at the next part
// for 48 hours. Retries, cancel and the report follow UploadOperation.
class ComplexUpload : public UploadWithDelegate<ComplexUpload, ComplexUploadDelegate> {
 public:
  static constexpr Messages kMessages{&ComplexUploadDelegate::complexUploadReady,
                                      &ComplexUploadDelegate::complexUploadDidStarted,
                                      &ComplexUploadDelegate::complexUploadDidFailed,
                                      &ComplexUploadDelegate::complexUploadDidFinished,
                                      &ComplexUploadDelegate::complexUploadDidCanceled,
                                      &ComplexUploadDelegate::complexUploadProgress};

  // cancel(), then the session file goes (a user's cancel).
  void cancelAndClean();

  // The session file of an upload task; nothing when signed out.
  static std::optional<std::string> sessionFilePath(std::uint64_t uploadID);
  // Whether host is a host name or an address, with an optional port.
  static bool isValidStorageHost(const std::string& host);

 protected:
  void run() override;

 private:
  Outcome uploadInit();
  Outcome locationS3Host(UploadPartsManager& parts);
  Outcome openSession(UploadPartsManager& parts);
  Outcome createMD5s(UploadPartsManager& parts);
  Outcome fetchSignList(UploadPartsManager& parts);
  Outcome putPart(UploadPartsManager& parts, const Value& entry);
  Outcome uploadMerge(UploadPartsManager& parts);
  // Whether the work copy still holds what the resumed session began with, and what was handed
  // over; otherwise the error says so.
  bool workCopyHoldsSession(const UploadPartsManager& parts);
  // Drops the session (file and part list) after the current error, and retries when the
  // budget allows: the next try opens a new session.
  Outcome startOverWithNewSession();
  // After the storage host refused a part (403, 404): the retry signs the parts anew, or, when
  // that was done for this part already, starts over with a new session.
  Outcome signAgainOrStartOver();
  void setFileInfo(const UploadPartsManager& parts);
  void deleteFileInfo();

  // Session file writes and the user's clean-up exclude each other; after the clean-up nothing
  // is written again.
  std::mutex sessionMutex_;
  bool cleaned_ = false;
  // The signed part list is fetched once per run, for the session it was fetched for.
  std::string signedKey_;
  std::optional<Value::Array> signList_;
  std::uint64_t uploadFileLength_ = 0;
  // The part digests made with the SHA-1 of a new session, taken one by one as it opens.
  std::vector<std::string> partDigests_;
  UploadFileReader partReader_;
  // Whether the merge was asked again in this run, after an answer that was lost or no success.
  bool mergeAskedAgain_ = false;
  // Whether the storage host refused the part now due, and the parts were signed anew for it.
  bool partRefused_ = false;
  // The progress relay of the latest PUT (the request holds it weakly).
  std::shared_ptr<ASIProgressDelegate> partProgress_;
};

}  // namespace lumra
