#include "HttpServer/WifiHTTPConnection.h"

#include <algorithm>
#include <functional>
#include <utility>
#include <vector>

#include "HttpServer/HTTP/GCDAsyncSocketPeerWatch.h"
#include "HttpServer/HTTP/Responses/HTTPFileResponse.h"
#include "HttpServer/HTTPAssetsResponse.h"
#include "platform/Foundation/Clock.h"

namespace lumra {

// One reply of an offered file, from its request until the peer has acknowledged its last byte
// or the reply is given up. It asks the kernel through the socket's own descriptor, which it
// holds past the socket's close (a reply that closes the connection, a peer that closes as soon
// as it has read), so a reply costs no descriptor of its own; the socket's FIN goes when the
// connection asks for it. A reply given up is dropped from the socket, so the peer never gets the
// rest behind the sender's back. All on the connection's queue.
class WifiHTTPDelivery : public std::enable_shared_from_this<WifiHTTPDelivery> {
 public:
  using Spans = std::vector<WIFIOfferTable::ByteSpan>;

  WifiHTTPDelivery(const WIFIOfferTable::ServedFile& served,
                   std::shared_ptr<GCDAsyncSocketPeerWatch> watch, dispatch_queue_t queue)
      : fileUUID_(served.file.wifiFileUUID),
        generation_(served.generation),
        watch_(std::move(watch)),
        queue_(std::move(queue)) {
    if (watch_ && !watch_->hold()) watch_.reset();
    if (auto now = acknowledged()) before_ = now->written;
    WIFIOfferTable::sharedTable()->replyBegan(generation_);
  }
  ~WifiHTTPDelivery() { end(false); }
  WifiHTTPDelivery(const WifiHTTPDelivery&) = delete;
  WifiHTTPDelivery& operator=(const WifiHTTPDelivery&) = delete;

  // The reply's header went out: its length, and the file bytes its body carries in order
  // (several for a reply of several ranges, whose parts only count when all are taken).
  void headerSent(std::uint64_t headerBytes, Spans body, bool whole) {
    if (finished_) return;
    headerBytes_ = headerBytes;
    body_ = std::move(body);
    whole_ = whole;
  }

  // The reply's last byte is in the socket; `closing`: the connection closes after it. A whole
  // reply must have handed out its whole body (`done`); a range ends before the file does.
  void written(bool closing, bool done) {
    if (ended_) return;
    if (whole_ && !done) return end(false);
    auto now = acknowledged();
    // A kernel that cannot tell: the reply counts as it was written.
    if (!now) return end(true);
    target_ = now->written;
    finished_ = true;
    if (closing) letFinGo();
    follow();
  }

  // The connection is over. A reply written whole is followed on until the peer has it; then
  // `ended` runs. Answers whether it is still followed.
  bool connectionGone(std::function<void()> ended) {
    if (ended_) return false;
    if (!finished_) {
      end(false);
      return false;
    }
    letFinGo();
    endedThen_ = std::move(ended);
    follow();
    if (ended_) endedThen_ = nullptr;
    return !ended_;
  }

  // The connection object went: a reply not written whole ends now.
  void connectionDropped() {
    if (!finished_) end(false);
  }

 private:
  std::optional<GCDAsyncSocketPeerWatch::Acknowledged> acknowledged() {
    return watch_ ? watch_->acknowledgedNow() : std::nullopt;
  }

  void letFinGo() {
    if (finGone_ || !watch_) return;
    finGone_ = true;
    watch_->finishWriting();
  }

  // Whether the reply has ended by what the kernel tells now.
  bool look() {
    if (ended_) return true;
    if (!WIFIOfferTable::sharedTable()->isServable(fileUUID_, generation_)) {
      end(false);
      return true;
    }
    auto now = acknowledged();
    if (!now) {
      end(true);
      return true;
    }
    if (now->acked >= target_) {
      end(true);
      return true;
    }
    double uptime = Clock::shared().uptime();
    if (now->acked != lastAcked_ || lastMoved_ < 0) {
      lastAcked_ = now->acked;
      lastMoved_ = uptime;
    }
    if (now->closed || uptime - lastMoved_ >= WifiHTTPConnection::kWifiDeliveryStallSeconds) {
      end(false);
      return true;
    }
    return false;
  }

  void follow() {
    if (look() || timer_) return;
    timer_ = dispatch_source_create(DISPATCH_SOURCE_TYPE_TIMER, 0, 0, queue_);
    auto self = shared_from_this();
    const auto every =
        static_cast<std::uint64_t>(WifiHTTPConnection::kWifiDeliveryLookSeconds * NSEC_PER_SEC);
    dispatch_source_set_event_handler(timer_, [self] { self->look(); });
    dispatch_source_set_timer(timer_, dispatch_time(DISPATCH_TIME_NOW, every), every, 0);
    dispatch_resume(timer_);
  }

  // Tells the table what the peer took: all of the reply's bytes when `taken`, else what it
  // had acknowledged of them when the reply was given up.
  void end(bool taken) {
    if (ended_) return;
    ended_ = true;
    if (timer_) dispatch_source_cancel(std::exchange(timer_, nullptr));
    Spans spans;
    bool whole = taken && whole_;
    if (taken) {
      spans = body_;
    } else {
      // What is still queued never reaches the peer: it has what it acknowledged, as counted.
      if (watch_) watch_->abort();
      if (body_.size() == 1) {
        auto now = acknowledged();
        std::uint64_t acked = now ? now->acked : 0;
        std::uint64_t start = before_ + headerBytes_;
        std::uint64_t length = body_[0].second - body_[0].first;
        std::uint64_t got = acked > start ? std::min(acked - start, length) : 0;
        spans.emplace_back(body_[0].first, body_[0].first + got);
      }
    }
    if (watch_) std::exchange(watch_, nullptr)->release();
    WIFIOfferTable::sharedTable()->replyEnded(generation_, fileUUID_, spans, whole);
    if (auto then = std::exchange(endedThen_, nullptr)) then();
  }

  const std::string fileUUID_;
  const std::uint64_t generation_;
  std::shared_ptr<GCDAsyncSocketPeerWatch> watch_;
  dispatch_queue_t queue_;
  dispatch_source_t timer_;
  // Bytes written to the socket before this reply, and the reply's header.
  std::uint64_t before_ = 0;
  std::uint64_t headerBytes_ = 0;
  Spans body_;
  bool whole_ = false;
  // Written whole; the socket's count of written bytes then.
  bool finished_ = false;
  std::uint64_t target_ = 0;
  std::uint64_t lastAcked_ = 0;
  double lastMoved_ = -1;
  bool finGone_ = false;
  bool ended_ = false;
  // Runs once the reply has ended past its connection's end.
  std::function<void()> endedThen_;
};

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

WifiHTTPConnection::~WifiHTTPConnection() {
  if (delivery_) delivery_->connectionDropped();
}

std::shared_ptr<HTTPResponse> WifiHTTPConnection::httpResponseForMethodURI(
    const std::string& method, const std::string& path) {
  // A new request: the last reply, if written whole, is followed on its own.
  if (delivery_) std::exchange(delivery_, nullptr)->connectionDropped();
  served_.reset();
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
  delivery_ =
      std::make_shared<WifiHTTPDelivery>(*served_, asyncSocket->peerWatch(), connectionQueue());
  return response;
}

Data WifiHTTPConnection::preprocessResponse(HTTPMessage& response) {
  Data header = HTTPConnection::preprocessResponse(response);
  if (!delivery_ || !httpResponse) return header;
  const std::uint64_t length = httpResponse->contentLength();
  WifiHTTPDelivery::Spans body;
  bool whole = response.statusCode() == 200;
  if (whole) {
    body.emplace_back(0, length);
  } else if (response.statusCode() == 206) {
    // One range says which in Content-Range; several are those the request asked for.
    if (auto range = request ? request->headerField("Range") : std::nullopt) {
      for (const DDRange& r :
           rangesForHeaderWithContentLength(*range, length).value_or(std::vector<DDRange>{}))
        body.emplace_back(r.location, r.end());
    }
  }
  delivery_->headerSent(header.size(), std::move(body), whole);
  return header;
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
  if (delivery_) {
    // Written whole is not taken: the peer may still lose what the socket holds for it.
    // It is followed until the peer has it, the connection's end included.
    if (!withdrawn_ && httpResponse) {
      delivery_->written(shouldDie(), httpResponse->isDone());
    } else {
      std::exchange(delivery_, nullptr)->connectionDropped();
    }
  }
  served_.reset();
  withdrawn_ = false;
  HTTPConnection::finishResponse();
}

void WifiHTTPConnection::die() {
  // A reply still being served when the connection goes never reached the peer whole: the
  // peer's fetch died, and unless it comes back for the file the sender must hear of it. One
  // written whole is followed on and holds the socket's descriptor until it ends: the connection
  // keeps its place among the server's until then, so what the server holds stays within its cap.
  if (delivery_) {
    auto self = std::static_pointer_cast<WifiHTTPConnection>(shared_from_this());
    if (std::exchange(delivery_, nullptr)->connectionGone([self] { self->HTTPConnection::die(); }))
      return;
  }
  HTTPConnection::die();
}

}  // namespace lumra
