#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "HttpServer/HTTP/GCDAsyncSocket.h"
#include "HttpServer/HTTP/HTTPConfig.h"
#include "HttpServer/HTTP/HTTPConnection.h"
#include "HttpServer/HTTP/HTTPServerEviction.h"
#include "platform/Foundation/NSNetService.h"

namespace lumra {

class WebSocket;

// The listening side of the HTTP server: one listening socket on IPv4 and IPv6, each accepted
// connection wrapped in the configured connection class and kept until it announces its death.
// Properties are read and written under a lock of their own, from any thread, and never wait on
// the serial queue "HTTPServer", which starts, stops and accepts; all connections share the queue
// "HTTPConnection", and the server's queue never waits on it. With a type set, a started server
// publishes itself through NSNetService; a failed publication is logged and the server serves on.
class HTTPServer : public GCDAsyncSocketDelegate,
                   public NSNetServiceDelegate,
                   public std::enable_shared_from_this<HTTPServer> {
  struct Token {
    explicit Token() = default;
  };

 public:
  // Makes the connection for an accepted socket.
  using ConnectionClass = std::function<std::shared_ptr<HTTPConnection>(
      std::shared_ptr<GCDAsyncSocket>, std::shared_ptr<HTTPConfig>)>;
  template <typename T>
  static ConnectionClass connectionClassOf() {
    return [](std::shared_ptr<GCDAsyncSocket> socket, std::shared_ptr<HTTPConfig> config) {
      return HTTPConnection::create<T>(std::move(socket), std::move(config));
    };
  }

  static std::shared_ptr<HTTPServer> create();
  explicit HTTPServer(Token);
  ~HTTPServer() override;
  HTTPServer(const HTTPServer&) = delete;
  HTTPServer& operator=(const HTTPServer&) = delete;

  std::optional<std::string> documentRoot();
  void setDocumentRoot(std::optional<std::string> value);
  ConnectionClass connectionClass();
  void setConnectionClass(ConnectionClass value);
  std::optional<std::string> interface();
  void setInterface(std::optional<std::string> value);
  std::uint16_t port();
  void setPort(std::uint16_t value);
  // The port actually listened on while running, else 0.
  std::uint16_t listeningPort();
  std::string domain();
  void setDomain(std::string value);
  std::string name();
  void setName(std::string value);
  std::optional<std::string> type();
  void setType(std::optional<std::string> value);
  // The published service's name; nullopt while nothing is published.
  std::optional<std::string> publishedName();
  std::optional<std::vector<std::pair<std::string, std::string>>> TXTRecordDictionary();
  void setTXTRecordDictionary(
      std::optional<std::vector<std::pair<std::string, std::string>>> value);

  // Listens on interface and port; false with the socket's error.
  bool start(Error* error = nullptr);
  // Stops listening and unpublishes; live connections are closed unless kept.
  void stop(bool keepExistingConnections = false);
  bool isRunning();

  void addWebSocket(std::shared_ptr<WebSocket> ws);
  std::size_t numberOfHTTPConnections();
  std::size_t numberOfWebSocketConnections();

  // Accepted sockets run on the connection queue itself, so that a connection's reads and
  // writes need no hop between threads.
  dispatch_queue_t newSocketQueueForConnectionFromAddressOnSocket(
      const Data& address, const std::shared_ptr<GCDAsyncSocket>& sock) override {
    return connectionQueue_;
  }
  void socketDidAcceptNewSocket(const std::shared_ptr<GCDAsyncSocket>& sock,
                                const std::shared_ptr<GCDAsyncSocket>& newSocket) override;
  void netServiceDidPublish(NSNetService& sender) override;
  void netServiceDidNotPublish(NSNetService& sender, const Value::Dictionary& errorDict) override;

 private:
  void runOnServerQueue(const dispatch_block_t& block);
  void publishBonjour();
  void unpublishBonjour();
  static void performBonjourBlock(const std::function<void()>& block);
  void connectionDidDie(const void* connection);
  void webSocketDidDie(const void* webSocket);

  dispatch_queue_t serverQueue_;
  dispatch_queue_t connectionQueue_;
  std::shared_ptr<GCDAsyncSocket> asyncSocket_;
  // Guards the properties, isRunning_, listeningPort_ and netService_ (which only the server
  // queue sets); never held across a wait on another thread.
  std::mutex stateLock_;
  std::optional<std::string> documentRoot_;
  ConnectionClass connectionClass_;
  std::optional<std::string> interface_;
  std::uint16_t port_ = 0;
  std::shared_ptr<NSNetService> netService_;
  std::string domain_ = "local.";
  std::optional<std::string> type_;
  std::string name_;
  std::optional<std::vector<std::pair<std::string, std::string>>> txtRecordDictionary_;
  // A live connection or WebSocket with the peer host it came from, in the order of acceptance.
  struct LiveConnection {
    std::shared_ptr<HTTPConnection> connection;
    std::shared_ptr<GCDAsyncSocket> socket;
    std::string host;
    // The server had closed an unfinished first request of its host just before it came: it
    // reconnected at once.
    bool cameAtOnce = false;
    // So had the one closed: its host reconnects at once again and again, and it has no grace.
    bool graceForfeited = false;
    // Told to close to make room, or its socket handed to a WebSocket: it no longer counts, and
    // leaves the list when it dies.
    bool evicted = false;
    // Its host's count in heldByHost_ while it counts.
    std::size_t* held = nullptr;
  };
  struct LiveWebSocket {
    std::shared_ptr<WebSocket> webSocket;
    std::string host;
    bool evicted = false;
    std::size_t* held = nullptr;
  };
  // At the cap, for a new connection from `host`: marks what makes room as evicted and answers
  // its socket, which the caller closes once it holds no lock; nullptr when the new connection is
  // to be refused. `now` is the uptime.
  std::shared_ptr<GCDAsyncSocket> evictLocked(const std::string& host, std::size_t limit,
                                              double now);
  // Whether the server closed a connection of `host` that had not sent a whole request (to make
  // room, or refusing it) so shortly before `now` that one from it now reconnected at once, and if
  // so whether that one had itself reconnected at once; and noting that it closed one.
  std::optional<bool> closedJustNowLocked(const std::string& host, double now);
  void noteClosedLocked(const std::string& host, double now, bool cameAtOnce);
  // Counts one more connection or WebSocket of `host`: its count, which stays where it is until
  // uncounted.
  std::size_t* countHostLocked(const std::string& host);
  // The one that `held` counted no longer counts.
  void uncountHostLocked(std::size_t*& held, const std::string& host);

  // Live connections by an id that grows as they come: in the order of acceptance.
  using Connections = std::map<std::uint64_t, LiveConnection>;
  struct Everyone {
    Connections connections;
    std::vector<LiveWebSocket> webSockets;
  };
  // Empties both lists; the caller stops what they held once it holds no lock.
  Everyone takeEveryoneLocked();
  static void stopEveryone(Everyone everyone);

  // Guards both lists and the count of evicted entries still in them.
  std::mutex connectionsLock_;
  Connections connections_;
  std::uint64_t nextConnectionId_ = 0;
  // The id of each live connection.
  std::unordered_map<const void*, std::uint64_t> connectionIds_;
  std::vector<LiveWebSocket> webSockets_;
  std::size_t evicted_ = 0;
  // What each host holds of those that count, kept as they come and go: a full server asks it for
  // every newcomer. And how many hosts hold each count, and the most any holds.
  std::unordered_map<std::string, std::size_t> heldByHost_;
  std::vector<std::size_t> hostsHolding_;
  std::size_t mostHeld_ = 0;
  // Connections awaiting their first request: a full server chooses among them first.
  HTTPEvictionFirstRequestIndex firstRequests_;
  // The facts of one eviction, kept from one to the next for their room.
  std::vector<HTTPEvictionFacts> evictionFacts_;
  struct EvictionEntry {
    const std::shared_ptr<GCDAsyncSocket>* socket;
    bool* evicted;
    std::size_t** held;
    const std::string* host;
    bool cameAtOnce;
  };
  std::vector<EvictionEntry> evictionEntries_;
  // Hosts the server closed an unfinished first request of just now, oldest close first, and when
  // each last was and whether that connection had reconnected at once.
  struct ClosedUnfinished {
    double at = 0;
    bool cameAtOnce = false;
  };
  std::deque<std::pair<std::string, double>> closedLately_;
  std::unordered_map<std::string, ClosedUnfinished> closedAt_;
  // The most connections and WebSockets held since memory was last given back.
  std::size_t highWater_ = 0;
  // Memory went back while a crowd was leaving: it goes back once more when the last has gone.
  bool crowdLeaving_ = false;
  // Called with connectionsLock_ held after one has gone: whether so many have gone since the
  // high-water mark that the memory they used should go back to the system.
  bool shouldGiveBackMemoryLocked();
  bool isRunning_ = false;
  std::uint16_t listeningPort_ = 0;
};

}  // namespace lumra
