/*
 * Serves an asset that is looked up once, on first use, and then read piece by piece.
 * openFileIfNeeded gates every setOffset and read: it opens the representation the first time and
 * refuses everything after an abort. openFile blocks the calling queue on a semaphore for up to 30
 * s while it waits for the library's callback. readDataOfLength clamps each read to the bytes
 * left, reports progress, fills the reused buffer, and aborts on a read error or on zero bytes
 * read.
 */
#include "HttpServer/HTTPAssetsResponse.h"

#include <algorithm>

#include "HttpServer/HTTP/HTTPConnection.h"
#include "HttpServer/HTTP/HTTPLogging.h"
#include "platform/AssetsLibrary/ALAssetsLibrary.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

namespace {

// How long the connection's queue waits for the photo library's answer.
constexpr std::int64_t kAssetsResponseLookupSeconds = 30;

}  // namespace

// Only a missing URL is refused here; an empty string goes on and fails later, at lookup.
std::shared_ptr<HTTPAssetsResponse>
HTTPAssetsResponse::initWithAssetsLibraryURLFileLengthForConnection(
    const std::optional<std::string>& assetsLibraryURL, std::uint64_t fileLength,
    std::shared_ptr<HTTPConnection> connection) {
  if (!assetsLibraryURL) {
    HTTPLogWarn("%s: Init failed - Nil filePath", "HTTPAssetsResponse");
    return nullptr;
  }
  return std::make_shared<HTTPAssetsResponse>(*assetsLibraryURL, fileLength, std::move(connection));
}

HTTPAssetsResponse::HTTPAssetsResponse(std::string assetsLibraryURL, std::uint64_t fileLength,
                                       std::shared_ptr<HTTPConnection> connection)
    : connection_(connection),
      assetsLibraryURL_(std::move(assetsLibraryURL)),
      fileLength_(fileLength) {}

void HTTPAssetsResponse::abort() {
  // connection_ is weak, so if the connection is gone only the flag is set.
  if (auto connection = connection_.lock()) connection->responseDidAbort(this);
  aborted_ = true;
}

bool HTTPAssetsResponse::openFileIfNeeded() {
  if (aborted_) return false;
  if (representation_) return true;
  return openFile();
}

bool HTTPAssetsResponse::openFile() {
  auto url = NSURL::URLWithString(assetsLibraryURL_);
  struct Answer {
    std::shared_ptr<ALAssetRepresentation> representation;
  };
  // Shared with the callbacks, so an answer that arrives after the wait has timed out still writes
  // to a live object.
  auto answer = std::make_shared<Answer>();
  auto done = dispatch_semaphore_create(0);
  if (url) {
    ALAssetsLibrary().assetForURL(
        *url,
        [answer, done](std::shared_ptr<ALAsset> asset) {
          if (asset) answer->representation = asset->defaultRepresentation();
          dispatch_semaphore_signal(done);
        },
        [done](const Error&) { dispatch_semaphore_signal(done); });
    // On a timeout representation_ stays null and the reply aborts below.
    if (dispatch_semaphore_wait(
            done, dispatch_time(DISPATCH_TIME_NOW, kAssetsResponseLookupSeconds * NSEC_PER_SEC)) ==
        0)
      representation_ = answer->representation;
  }
  // Also reached when the URL does not parse or the library finds no asset.
  if (!representation_) {
    HTTPLogError("%s[%p]: Unable to open file. filePath: %s", "HTTPAssetsResponse",
                 static_cast<void*>(this), assetsLibraryURL_.c_str());
    abort();
    return false;
  }
  return true;
}

void HTTPAssetsResponse::setOffset(std::uint64_t offset) {
  if (openFileIfNeeded()) fileOffset_ = offset;
}

std::shared_ptr<const Data> HTTPAssetsResponse::readDataOfLength(std::size_t length) {
  if (!openFileIfNeeded()) return nullptr;
  // Clamps at zero past the end: with length 10000 and offset 4000, a request for 8192 reads 6000.
  std::uint64_t left = fileLength_ - std::min(fileOffset_, fileLength_);
  std::size_t bytesToRead = static_cast<std::size_t>(std::min<std::uint64_t>(length, left));
  if (delegate_ && fileLength_ > 0) {
    delegate_->assetsResponseProgress(
        *this, static_cast<float>(fileOffset_ + bytesToRead) / static_cast<float>(fileLength_));
  }
  // The delegate may abort the reply from the progress call, so the flag is checked again.
  if (aborted_) return nullptr;
  if (buffer_.size() < bytesToRead) buffer_.resize(bytesToRead);
  Error error;
  bool failed = false;
  std::size_t result = 0;
  if (bytesToRead > 0) {
    Error readError;
    result = representation_->getBytes(buffer_.data(), fileOffset_, bytesToRead, &readError);
    // A zero count is a failure only when the error code is nonzero; otherwise it falls to the
    // end-of-file check.
    failed = result == 0 && readError.code != 0;
    error = readError;
  }
  if (failed) {
    HTTPLogError("%s: Error(%s) reading file(%s)", "HTTPAssetsResponse",
                 error.localizedDescription().c_str(), assetsLibraryURL_.c_str());
    abort();
    return nullptr;
  }
  // Zero bytes, including a call with nothing left to read, counts as end of file and aborts the
  // reply.
  if (result == 0) {
    HTTPLogError("%s: Read EOF on file(%s)", "HTTPAssetsResponse", assetsLibraryURL_.c_str());
    abort();
    return nullptr;
  }
  fileOffset_ += result;
  // Copies only the bytes read; buffer_ keeps its largest size for reuse.
  return std::make_shared<const Data>(buffer_.begin(), buffer_.begin() + result);
}

}  // namespace lumra
