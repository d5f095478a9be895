#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "devservice/DevRequest.h"
#include "devservice/DevResponse.h"
#include "devservice/DevServiceModule.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Settings.h"

namespace lumra {

class DevConnection;
class DiskService;
struct DevServiceRuntime;

// Holds replies back as a slow network or a busy service would, so that a test suite or a runner
// script can be run with every answer late: "0.3" delays every reply by 0.3 s,
// "/task/banner.png=2" that path's by 2 s; entries are separated by commas. Read at start.
inline constexpr SettingKey kDevReplyDelaySetting{"devservice.reply_delay", "", false};

// A scripted fault for one reply: a status with a short body, plain or gzip-compressed (the
// handler does not run), a TCP reset before any reply (the handler does not run), a stall (the
// handler runs, its reply is held until released or stallFor seconds pass), or a cut: the
// handler runs and the connection closes after the header and afterBytes body bytes.
struct DevFault {
  enum class Kind { kStatus, kReset, kStall, kCut };
  Kind kind = Kind::kStatus;
  int status = 500;
  std::string body;
  TimeInterval stallFor = 60;
  std::uint64_t afterBytes = 0;
  // kStatus: the body goes gzip-compressed, with "Content-Encoding: gzip".
  bool gzip = false;

  static DevFault answer(int code, std::string body = {}) {
    DevFault fault;
    fault.status = code;
    fault.body = std::move(body);
    return fault;
  }
  static DevFault gzipAnswer(int code, std::string body) {
    DevFault fault = answer(code, std::move(body));
    fault.gzip = true;
    return fault;
  }
  static DevFault reset() {
    DevFault fault;
    fault.kind = Kind::kReset;
    return fault;
  }
  static DevFault stall(TimeInterval seconds = 60) {
    DevFault fault;
    fault.kind = Kind::kStall;
    fault.stallFor = seconds;
    return fault;
  }
  static DevFault cut(std::uint64_t afterBytes) {
    DevFault fault;
    fault.kind = Kind::kCut;
    fault.afterBytes = afterBytes;
    return fault;
  }
};

// The local stand-in of the remote hosts, for tests and the demo runner: an HTTP/1.1 server on
// 127.0.0.1 with a plain and a TLS listener. At start it makes its own test CA and a server
// certificate for "localhost" and 127.0.0.1, and writes the CA certificate where the client can
// be told to trust it. Endpoints come from modules; the scripted test endpoints of
// ScriptedEndpoints are always there.
//
//   DevService svc;
//   svc.start();
//   svc.setTrustedCAOverride();          // the HTTP client now trusts svc's CA
//   fetch(svc.url("/bytes/100"));        // http://127.0.0.1:<port>/bytes/100
//   svc.stop();                          // or let the destructor do it
//
// Persistent connections are kept; requests on one connection are answered in order. Headers
// are bounded by the CFHTTPMessage parser (431), bodies by Options::maxRequestBody (413). stop()
// closes every socket, ends every stall and joins every thread.
class DevService {
 public:
  struct Options {
    // Ports to listen on; 0 picks a free one.
    std::uint16_t port = 0;
    std::uint16_t tlsPort = 0;
    // The folder that receives the CA certificate; empty: a private temporary folder, removed
    // with the service.
    std::string caDirectory;
    // Largest request body accepted (after de-chunking): a contacts backup, sent whole, reaches
    // 256 MiB.
    std::size_t maxRequestBody = 256 * 1024 * 1024;
    // Threads that run connections and handlers.
    int threads = 2;
  };

  using Handler = std::function<void(const DevRequest&, DevResponse&)>;
  // Makes the sink for a request whose header has arrived; nullptr keeps its body in memory.
  using BodySinkFactory = std::function<std::shared_ptr<DevBodySink>(const DevRequest&)>;

  // The setting through which the HTTP client takes an extra trusted CA file.
  static constexpr const char* kCAFileSettingName = "tls.ca_file";
  // The name of the CA certificate file in its folder.
  static constexpr const char* kCAFileName = "lumra-devservice-ca.pem";

  DevService();
  explicit DevService(Options options);
  ~DevService();
  DevService(const DevService&) = delete;
  DevService& operator=(const DevService&) = delete;

  // Makes the certificates, writes the CA file, binds both listeners and starts serving. False
  // with an error when any of that fails (a port in use, an unwritable folder). Once only.
  bool start(Error* error = nullptr);
  // Closes the listeners and every connection, ends stalls, joins the threads. Idempotent.
  void stop();
  bool isRunning() const;

  std::uint16_t port() const { return port_; }
  std::uint16_t tlsPort() const { return tlsPort_; }
  // "http://127.0.0.1:<port>" + path, and the same over TLS.
  std::string url(std::string_view path) const;
  std::string httpsUrl(std::string_view path) const;
  // Path of the CA certificate (PEM), valid once started.
  const std::string& caFile() const { return caFile_; }
  // Makes the HTTP client trust this service's CA (a Settings override of
  // kCAFileSettingName). Removed again when the service goes, if still in place.
  void setTrustedCAOverride() const;

  // Registers a handler for one path (exact) or every path under a prefix; method "" takes
  // every method. An exact path wins over a prefix, a longer prefix over a shorter one, a
  // handler of the request's method over one for every method. Registering the same (method,
  // path, kind) again replaces the handler. Allowed at any time; handlers run on the service's
  // threads and must not block (use DevResponse::stall to hold a reply).
  void handle(std::string method, std::string path, Handler handler);
  void handlePrefix(std::string method, std::string prefix, Handler handler);
  // Registers a handler for one path with one exact query ("/" with "extra&op=domain.json");
  // it wins over every handler of the path alone.
  void handleQuery(std::string method, std::string path, std::string query, Handler handler);
  // Streams the bodies of requests with this method under this prefix to a sink made for each
  // request (the longest matching prefix wins), so that a large body is never held whole; the
  // handler then finds the body in request.bodySink. Registering the same (method, prefix)
  // again replaces the factory.
  void streamBodies(std::string method, std::string prefix, BodySinkFactory factory);
  // Fault hooks shared by every module: the next request whose target ("/path?query") starts
  // with `match`, after `skip` such requests, gets `fault` instead of its normal reply. Faults
  // queue per match in the order scripted; clearFaults drops the ones not used yet.
  void scriptNextReply(std::string match, DevFault fault, int skip = 0);
  void clearFaults();
  // Keeps module and lets it register its handlers.
  void addModule(std::shared_ptr<DevServiceModule> module);
  // The disk API's own module, whose records (the direct messages, say) the runner prints.
  std::shared_ptr<DiskService> disk() const { return disk_; }

  // Counters. A request counts once it was read in full and handed to its handler.
  std::uint64_t connectionsAccepted() const;
  std::uint64_t requestsServed() const;
  std::uint64_t requestsServed(std::string_view path) const;
  // Replies being held by a stall right now.
  std::size_t stalledCount() const;
  void resetCounters();
  // Lets every reply now held by a stall go on.
  void releaseStalls();
  // Waits until predicate holds, looking again whenever a counter changes; false on time-out.
  bool waitUntil(const std::function<bool()>& predicate, TimeInterval timeout) const;

 private:
  friend class DevConnection;

  struct Route {
    std::string method;
    std::string path;
    bool prefix;
    Handler handler;
    std::optional<std::string> query;
  };
  struct BodyStream {
    std::string method;
    std::string prefix;
    BodySinkFactory factory;
  };
  struct ScriptedFault {
    std::string match;
    DevFault fault;
    int skip;
  };

  // The fault scripted for request, if any; consumes it.
  std::optional<DevFault> takeFault(const DevRequest& request) const;

  void addRoute(Route route);
  // The sink for a request whose header has arrived, if its route streams bodies.
  std::shared_ptr<DevBodySink> bodySinkFor(const DevRequest& request) const;
  // Runs the handler that matches request (404 when none, 500 when it throws).
  void dispatch(const DevRequest& request, DevResponse& response) const;
  // Called by connections: bookkeeping that wakes waitUntil.
  void noteRequest(const std::string& path);
  void noteStall(int delta);
  void notifyWaiters() const;
  void connectionEnded(std::uint64_t id);

  Options options_;
  std::uint16_t port_ = 0;
  std::uint16_t tlsPort_ = 0;
  std::string caFile_;
  std::string ownedCADirectory_;
  std::unique_ptr<DevServiceRuntime> runtime_;
  std::vector<std::thread> threads_;

  mutable std::mutex routesMutex_;
  std::vector<Route> routes_;
  std::vector<BodyStream> bodyStreams_;
  std::vector<std::shared_ptr<DevServiceModule>> modules_;
  std::shared_ptr<DiskService> disk_;

  // How long each reply waits before it goes, by the start of its target (an empty start
  // matches every reply; the longest start that matches wins). Read once at start().
  std::vector<std::pair<std::string, TimeInterval>> replyDelays_;

  mutable std::mutex faultsMutex_;
  mutable std::vector<ScriptedFault> faults_;

  mutable std::mutex countersMutex_;
  std::uint64_t connectionsAccepted_ = 0;
  std::uint64_t requestsServed_ = 0;
  std::map<std::string, std::uint64_t, std::less<>> requestsPerPath_;
  std::size_t stalled_ = 0;

  mutable std::mutex waitMutex_;
  mutable std::condition_variable waitCondition_;
};

}  // namespace lumra
