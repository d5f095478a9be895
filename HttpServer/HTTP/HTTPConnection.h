#pragma once

#include <sys/stat.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "HttpServer/HTTP/DDRange.h"
#include "HttpServer/HTTP/GCDAsyncSocket.h"
#include "HttpServer/HTTP/HTTPConfig.h"
#include "HttpServer/HTTP/HTTPMessage.h"
#include "HttpServer/HTTP/Responses/HTTPResponse.h"
#include "platform/Foundation/Settings.h"

namespace lumra {

class WebSocket;

inline constexpr const char* HTTPConnectionDidDieNotification = "HTTPConnectionDidDie";

// A request body longer than this gets 413.
inline constexpr SettingKey kHTTPServerMaxBodySetting{"httpserver.max_body_bytes", "16777216",
                                                      false};

// Serves one accepted connection: reads requests line by line, checks their framing, reads an
// optional body through the hooks below, asks httpResponseForMethodURI for the reply and writes
// it whole, as byte ranges or chunked, with at most 64 KiB of body queued, then keeps the
// connection for the next request or closes it. Everything runs on the connection queue.
// Subclasses override the hooks; instances are made with create<T>.
class HTTPConnection : public GCDAsyncSocketDelegate,
                       public std::enable_shared_from_this<HTTPConnection> {
 public:
  // initWithAsyncSocket:configuration: for the class T (HTTPConnection or a subclass).
  template <typename T = HTTPConnection>
  static std::shared_ptr<HTTPConnection> create(std::shared_ptr<GCDAsyncSocket> socket,
                                                std::shared_ptr<HTTPConfig> config) {
    std::shared_ptr<HTTPConnection> connection = std::make_shared<T>(socket, config);
    connection->takeOverSocket();
    return connection;
  }
  HTTPConnection(std::shared_ptr<GCDAsyncSocket> socket, std::shared_ptr<HTTPConfig> config);
  ~HTTPConnection() override;
  HTTPConnection(const HTTPConnection&) = delete;
  HTTPConnection& operator=(const HTTPConnection&) = delete;

  // Called by the server.
  void start();
  void stop();
  // True until the whole header of the next request has arrived (a TLS handshake included):
  // such a connection is what the server closes first when it is full. Any thread.
  bool isAwaitingRequestHeader() const { return awaitingRequestHeader_; }
  // The bytes the socket had received when the request being read began: a connection with no
  // more than these sends nothing of it yet. Any thread.
  std::uint64_t bytesBeforeRequest() const { return bytesBeforeRequest_; }
  // The reads the socket had completed then: each one since is a whole line of the header that
  // has arrived, whether or not this connection has heard of it yet. Any thread.
  std::uint64_t readsBeforeRequest() const { return readsBeforeRequest_; }
  // A request has been read whole and its reply is being made or sent, and since when (uptime).
  // Any thread.
  bool isAnswering() const { return answering_; }
  double answeringSince() const { return answeringSince_.load(std::memory_order_relaxed); }

  // Hooks with the base behaviour.
  virtual bool supportsMethodAtPath(const std::string& method, const std::string& path);
  virtual bool expectsRequestBodyFromMethodAtPath(const std::string& method,
                                                  const std::string& path);
  virtual std::shared_ptr<HTTPResponse> httpResponseForMethodURI(const std::string& method,
                                                                 const std::string& path);
  virtual void prepareForBodyWithSize(std::uint64_t contentLength) {}
  virtual void processBodyData(const Data& postDataChunk) {}
  virtual void finishBody() {}
  virtual void finishResponse();
  virtual std::shared_ptr<WebSocket> webSocketForURI(const std::string& path) { return nullptr; }
  virtual bool isSecureServer() { return false; }
  // The identity to present when isSecureServer answers true.
  virtual std::vector<TLSIdentity> sslIdentityAndCertificates() { return {}; }
  virtual bool isPasswordProtected(const std::string& path) { return false; }
  virtual bool useDigestAccessAuthentication() { return true; }
  virtual std::string realm();
  virtual std::optional<std::string> passwordForUser(const std::string& username) {
    return std::nullopt;
  }
  virtual std::vector<std::string> directoryIndexFileNames() { return {"index.html", "index.htm"}; }
  virtual std::optional<std::string> filePathForURI(const std::string& path);
  virtual std::optional<std::string> filePathForURIAllowDirectory(const std::string& path,
                                                                  bool allowDirectory);
  virtual Data preprocessResponse(HTTPMessage& response);
  virtual Data preprocessErrorResponse(HTTPMessage& response);
  virtual void handleVersionNotSupported(const std::string& version);
  virtual void handleAuthenticationFailed();
  virtual void handleResourceNotFound();
  virtual void handleInvalidRequest(const Data& data);
  virtual void handleUnknownMethod(const std::string& method);
  virtual bool shouldDie();
  virtual void die();

  // Called by responses, from any thread.
  void responseHasAvailableData(HTTPResponse* sender);
  void responseDidAbort(HTTPResponse* sender);

  // The request target; nullopt without a request.
  std::optional<std::string> requestURI();
  // Query parameters of the request (nullopt until the header is complete) and of any query.
  std::optional<std::map<std::string, std::optional<std::string>>> parseGetParams();
  static std::map<std::string, std::optional<std::string>> parseParams(const std::string& query);
  static std::string dateAsString(Date date);
  std::uint64_t writeQueueSize();
  static Data chunkedTransferSizeLineForLength(std::size_t length);
  static Data chunkedTransferFooter();

  // Authentication of the current request against passwordForUser.
  bool isAuthenticated();

  // Socket callbacks.
  void socketDidReadDataWithTag(const std::shared_ptr<GCDAsyncSocket>& sock, const Data& data,
                                long tag) override;
  void socketDidWriteDataWithTag(const std::shared_ptr<GCDAsyncSocket>& sock, long tag) override;
  void socketDidDisconnectWithError(const std::shared_ptr<GCDAsyncSocket>& sock,
                                    const std::optional<Error>& error) override;

  const dispatch_queue_t& connectionQueue() const { return connectionQueue_; }

  // The byte ranges a Range header asks of a body of contentLength bytes, sorted; nullopt when
  // the header is not "bytes=" with satisfiable, non-overlapping ranges (the whole body is sent).
  static std::optional<std::vector<DDRange>> rangesForHeaderWithContentLength(
      const std::string& rangeHeader, std::uint64_t contentLength);
  const std::shared_ptr<HTTPConfig>& config() const { return config_; }

 protected:
  // The request being read or answered.
  std::optional<HTTPMessage> request;
  std::shared_ptr<GCDAsyncSocket> asyncSocket;
  std::shared_ptr<HTTPResponse> httpResponse;

  // Writes an error reply: status, extra headers, and whether the connection closes after it.
  void writeErrorResponse(int status,
                          const std::vector<std::pair<std::string, std::string>>& headers,
                          bool closeAfter);

 private:
  void takeOverSocket();
  void startConnection();
  void startReadingRequest();
  void readHeaderLine(const Data& data);
  void readBodyAfterHeader(bool expectsBody, std::uint64_t contentLength);
  void readBodyPiece(const Data& data, long tag);
  void replyToHTTPRequest();
  void sendResponseHeadersAndBody();
  // Whether an If-Range header (if any) names the validator the response sends, so that a range
  // of it may be served.
  bool ifRangeHolds();
  bool parseRangeRequestWithContentLength(const std::string& rangeHeader,
                                          std::uint64_t contentLength);
  HTTPMessage newUniRangeResponse(std::uint64_t contentLength);
  HTTPMessage newMultiRangeResponse(std::uint64_t contentLength);
  void writeBodyPiece(std::shared_ptr<const Data> data, long tag);
  // A piece of the reply body: bytes in memory, or a range of a file sent without reading it.
  struct BodyPiece;
  // The response's next piece of at most `length` bytes.
  BodyPiece readBodyPieceOfLength(std::size_t length);
  void writeBodyPiece(const BodyPiece& piece, long tag);
  // Queues one piece of a whole or chunked body with its framing.
  void writeStandardBodyPiece(const BodyPiece& piece);
  void continueSendingStandardResponseBody();
  void continueSendingSingleRangeResponseBody();
  void continueSendingMultiRangeResponseBody();
  void readNextHeaderLine();
  // Cancels the handshake's deadline, if one is pending.
  void endHandshakeTimer();
  std::string newNonce();

  dispatch_queue_t connectionQueue_;
  std::shared_ptr<HTTPConfig> config_;
  bool started_ = false;
  // Written on the connection queue only.
  std::atomic<unsigned> numHeaderLines_{0};
  std::atomic<bool> answering_{false};
  std::atomic<double> answeringSince_{0};
  // Notes that the reply to the request read begins now.
  void startAnswering();
  bool sentResponseHeaders_ = false;
  // What the document-root lookup last found at the path it answered with.
  std::optional<std::string> statedPath_;
  struct stat statedInfo_ {};
  // The file at that path, when the lookup opened it for the reply being made.
  std::shared_ptr<const FileDescriptor> statedFile_;
  bool keepStatedFile_ = false;
  // The response header, held back so that it goes out in one write with the first body piece.
  std::shared_ptr<const Data> pendingHeader_;
  std::string nonce_;
  long lastNC_ = 0;
  std::vector<DDRange> ranges_;
  std::vector<Data> rangesHeaders_;
  std::string rangesBoundry_;
  std::size_t rangeIndex_ = 0;
  std::uint64_t requestContentLength_ = 0;
  std::uint64_t requestContentLengthReceived_ = 0;
  std::uint64_t requestChunkSize_ = 0;
  std::uint64_t requestChunkSizeReceived_ = 0;
  std::deque<std::size_t> responseDataSizes_;
  // When the whole header of the request being read must have arrived (uptime).
  double headerDeadline_ = 0;
  // Ends a TLS handshake (part of the first header) that has not finished by its deadline.
  dispatch_source_t handshakeTimer_;
  std::atomic<bool> awaitingRequestHeader_{true};
  std::atomic<std::uint64_t> bytesBeforeRequest_{0};
  std::atomic<std::uint64_t> readsBeforeRequest_{0};
  bool dead_ = false;
};

}  // namespace lumra
