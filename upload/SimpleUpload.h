#pragma once

#include <memory>
#include <string>

#include "platform/Foundation/NSURL.h"
#include "platform/Foundation/Value.h"
#include "upload/UploadWithDelegate.h"

namespace lumra {

class SimpleUpload;

// What a small upload tells its owner, on the main thread; progress comes with the transfer.
class SimpleUploadDelegate {
 public:
  virtual ~SimpleUploadDelegate() = default;
  virtual void simpleUploadReady(SimpleUpload& upload) {}
  virtual void simpleUploadDidStarted(SimpleUpload& upload) {}
  virtual void simpleUploadDidFailed(SimpleUpload& upload) {}
  virtual void simpleUploadDidFinished(SimpleUpload& upload) {}
  virtual void simpleUploadProgress(float progress, SimpleUpload& upload) {}
  virtual void simpleUploadDidCanceled(SimpleUpload& upload) {}
};

// One upload of a file below UploadSizeThreshold: the asset copy when needed, "upload_sign"
// (an instant upload when the service has the SHA-1, else a signed storage address), a
// multipart POST of the file to that address expecting 201, and "upload_back", which creates the
// file in the target folder. Connection failures start again at "upload_sign", three times at
// most. The delegate hears ready, started (per sign attempt), then one of finished, failed or
// cancelled.
class SimpleUpload : public UploadWithDelegate<SimpleUpload, SimpleUploadDelegate> {
 public:
  static constexpr Messages kMessages{&SimpleUploadDelegate::simpleUploadReady,
                                      &SimpleUploadDelegate::simpleUploadDidStarted,
                                      &SimpleUploadDelegate::simpleUploadDidFailed,
                                      &SimpleUploadDelegate::simpleUploadDidFinished,
                                      &SimpleUploadDelegate::simpleUploadDidCanceled,
                                      &SimpleUploadDelegate::simpleUploadProgress};

  // The sign reply's "key" and "post_url".
  std::string uploadKey() const;
  std::optional<NSURL> uploadURL() const;

 protected:
  void run() override;

 private:
  Outcome sign();
  Outcome upload(const Value& signReply);
  Outcome callback();

  std::string uploadKey_;
  std::optional<NSURL> uploadURL_;
};

}  // namespace lumra
