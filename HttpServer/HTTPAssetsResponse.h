#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "HttpServer/HTTP/Responses/HTTPResponse.h"
#include "platform/Foundation/Data.h"

namespace lumra {

class ALAssetRepresentation;
class HTTPConnection;
class HTTPAssetsResponse;

// Told how far an asset has been handed out, before each read, on the connection's queue.
class HTTPAssetsResponseDelegate {
 public:
  virtual ~HTTPAssetsResponseDelegate() = default;
  virtual void assetsResponseProgress(HTTPAssetsResponse& response, float progress) = 0;
};

// Serves a photo-library asset as a reply body of the length measured when it was offered.
// The asset is looked up once through the library (which answers on the main thread; the
// connection's queue waits for it), then read piece by piece into one reused buffer. An asset
// that is gone or cannot be read aborts the reply.
class HTTPAssetsResponse : public HTTPResponse {
 public:
  // nullptr (logged) without a URL.
  static std::shared_ptr<HTTPAssetsResponse> initWithAssetsLibraryURLFileLengthForConnection(
      const std::optional<std::string>& assetsLibraryURL, std::uint64_t fileLength,
      std::shared_ptr<HTTPConnection> connection);
  HTTPAssetsResponse(std::string assetsLibraryURL, std::uint64_t fileLength,
                     std::shared_ptr<HTTPConnection> connection);

  void setDelegate(std::shared_ptr<HTTPAssetsResponseDelegate> delegate) {
    delegate_ = std::move(delegate);
  }
  const std::string& assetsLibraryURL() const { return assetsLibraryURL_; }

  std::uint64_t contentLength() override { return fileLength_; }
  std::uint64_t offset() override { return fileOffset_; }
  void setOffset(std::uint64_t offset) override;
  std::shared_ptr<const Data> readDataOfLength(std::size_t length) override;
  bool isDone() override { return fileOffset_ == fileLength_; }

  // Tells the connection to close after what is queued, and refuses every later read.
  void abort();

 private:
  bool openFileIfNeeded();
  bool openFile();

  std::weak_ptr<HTTPConnection> connection_;
  std::string assetsLibraryURL_;
  std::uint64_t fileLength_;
  std::uint64_t fileOffset_ = 0;
  bool aborted_ = false;
  std::shared_ptr<ALAssetRepresentation> representation_;
  Data buffer_;
  std::shared_ptr<HTTPAssetsResponseDelegate> delegate_;
};

}  // namespace lumra
