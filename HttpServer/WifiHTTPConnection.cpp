#include "HttpServer/WifiHTTPConnection.h"

#include "HttpServer/HTTP/Responses/HTTPFileResponse.h"
#include "HttpServer/HTTPAssetsResponse.h"

namespace lumra {

namespace {

// Forwards a reply's progress to its connection without keeping the connection alive (the
// connection holds the reply, which holds this).
class WifiProgressForwarder : public HTTPFileResponseDelegate, public HTTPAssetsResponseDelegate {
 public:
  explicit WifiProgressForwarder(std::weak_ptr<WifiHTTPConnection> connection)
      : connection_(std::move(connection)) {}
  void fileResponseProgress(HTTPFileResponse& response, float progress) override {
    if (auto c = connection_.lock()) c->fileResponseProgress(response, progress);
  }
  void assetsResponseProgress(HTTPAssetsResponse& response, float progress) override {
    if (auto c = connection_.lock()) c->fileResponseProgress(response, progress);
  }

 private:
  std::weak_ptr<WifiHTTPConnection> connection_;
};

// A v4-mapped IPv6 peer is the same peer as its IPv4 address.
std::string wifiConnectionPeerAddress(std::string host) {
  constexpr std::string_view kMapped = "::ffff:";
  if (host.compare(0, kMapped.size(), kMapped) == 0 && host.find('.') != std::string::npos)
    host.erase(0, kMapped.size());
  return host;
}

}  // namespace

std::shared_ptr<HTTPServer> WifiHTTPConnection::startServerOnAddress(const std::string& address,
                                                                     WIFIOfferTable& table,
                                                                     std::uint16_t preferredPort) {
  for (std::uint16_t port : {preferredPort, std::uint16_t{0}}) {
    auto server = HTTPServer::create();
    server->setType("_http._tcp.");
    server->setConnectionClass(HTTPServer::connectionClassOf<WifiHTTPConnection>());
    server->setInterface(address);
    server->setPort(port);
    if (server->start()) {
      table.setServerPort(server->listeningPort());
      return server;
    }
  }
  return nullptr;
}

std::shared_ptr<HTTPResponse> WifiHTTPConnection::httpResponseForMethodURI(
    const std::string& method, const std::string& path) {
  endServed(false);
  countable_ = false;
  withdrawn_ = false;
  if (method != "GET" || (path != "/getFile/" && path != "/getFile") || !request || !asyncSocket)
    return nullptr;
  auto token = request->headerField("token");
  auto deviceUuid = request->headerField("device-uuid");
  auto fileUUID = request->headerField("file-uuid");
  if (!token || !deviceUuid || !fileUUID) return nullptr;
  auto served = WIFIOfferTable::sharedTable()->fileForRequest(
      *token, *deviceUuid, wifiConnectionPeerAddress(asyncSocket->connectedHost()), *fileUUID);
  if (!served) return nullptr;

  auto self = std::static_pointer_cast<WifiHTTPConnection>(shared_from_this());
  auto forwarder = std::make_shared<WifiProgressForwarder>(self);
  std::shared_ptr<HTTPResponse> response;
  if (served->file.assetsURL) {
    auto assets = HTTPAssetsResponse::initWithAssetsLibraryURLFileLengthForConnection(
        served->file.assetsURL, served->file.fileLength, self);
    if (assets) assets->setDelegate(forwarder);
    response = assets;
  } else if (served->file.wifiTransPath) {
    auto file = HTTPFileResponse::initWithFilePathForConnection(served->file.wifiTransPath, self);
    if (file) file->setDelegate(forwarder);
    response = file;
  }
  if (!response) return nullptr;
  served_ = std::move(served);
  WIFIOfferTable::sharedTable()->replyBegan(served_->generation);
  // A byte range is not the file: only a whole reply counts as sent.
  countable_ = !request->headerField("Range");
  return response;
}

void WifiHTTPConnection::fileResponseProgress(HTTPResponse& response, float progress) {
  if (!served_ || withdrawn_) return;
  const auto& offers = WIFIOfferTable::sharedTable();
  if (!offers->isServable(served_->file.wifiFileUUID, served_->generation)) {
    withdrawn_ = true;
    abortResponse(response);
    return;
  }
  offers->reportProgress(served_->file.wifiFileUUID, served_->file.fileName, progress);
}

void WifiHTTPConnection::abortResponse(HTTPResponse& response) {
  if (auto* file = dynamic_cast<HTTPFileResponse*>(&response)) file->abort();
  if (auto* assets = dynamic_cast<HTTPAssetsResponse*>(&response)) assets->abort();
}

void WifiHTTPConnection::finishResponse() {
  if (served_ && countable_ && !withdrawn_ && httpResponse && httpResponse->isDone() &&
      httpResponse->status() == 200) {
    WIFIOfferTable::sharedTable()->countSuccess(served_->file.wifiFileUUID, served_->generation);
  }
  endServed(false);
  countable_ = false;
  withdrawn_ = false;
  HTTPConnection::finishResponse();
}

void WifiHTTPConnection::die() {
  // A reply still being served when the connection goes never reached the peer whole: the
  // peer's fetch died, and unless it comes back for the file the sender must hear of it.
  endServed(true);
  HTTPConnection::die();
}

void WifiHTTPConnection::endServed(bool cut) {
  if (!served_) return;
  std::uint64_t generation = served_->generation;
  served_.reset();
  WIFIOfferTable::sharedTable()->replyEnded(generation, cut);
}

}  // namespace lumra
