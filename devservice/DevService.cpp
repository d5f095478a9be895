/*
 * Runs the development HTTP and HTTPS service on loopback with asio. start writes a fresh CA
 * certificate to a file and loads the server certificate into a TLS context. It then listens on
 * two ports, runs both acceptLoop coroutines on one strand, and runs io_context on
 * options_.threads threads. Each accepted socket becomes a DevConnection, kept by id as a weak_ptr
 * in the runtime. dispatch applies reply delays, scripted faults and the best-scoring route to a
 * request. The note and connectionEnded methods update counters or the map and wake waitUntil.
 */
#include "devservice/DevService.h"

#include <algorithm>
#include <asio.hpp>
#include <asio/ssl.hpp>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "devservice/AnalyticsEndpoints.h"
#include "devservice/ConnectionEndpoints.h"
#include "devservice/ContactsEndpoints.h"
#include "devservice/DevCertificates.h"
#include "devservice/DevConnection.h"
#include "devservice/DiskAuthActions.h"
#include "devservice/DiskService.h"
#include "devservice/FormEndpoints.h"
#include "devservice/MurmoEndpoints.h"
#include "devservice/ReportEndpoints.h"
#include "devservice/ScriptedEndpoints.h"
#include "devservice/UpdateEndpoints.h"
#include "devservice/UploadEndpoints.h"
#include "platform/CFNetwork/CFHTTPMessage.h"
#include "platform/Foundation/Settings.h"

namespace lumra {

namespace {

constexpr const char* kErrorDomain = "DevServiceErrorDomain";

// "/path?query", what fault hooks and delays match.
std::string TargetOf(const DevRequest& request) {
  // The query is appended only when present, so '/a' with query 'b=1' gives '/a?b=1', and '/a'
  // with no query stays '/a'.
  return request.query.empty() ? request.path : request.path + "?" + request.query;
}

// Parses comma-separated 'prefix=seconds' entries, splitting at the last '='. '/a=0.5,2' gives
// ('/a', 0.5) and ('', 2), and the empty prefix matches every target. Empty, non-numeric, zero or
// negative values are skipped.
std::vector<std::pair<std::string, TimeInterval>> ParseReplyDelays(const std::string& text) {
  std::vector<std::pair<std::string, TimeInterval>> delays;
  std::size_t at = 0;
  // Uses <= so a last entry with no trailing comma is still read; empty text yields one empty
  // entry, which is skipped.
  while (at <= text.size()) {
    std::size_t end = std::min(text.find(',', at), text.size());
    const std::string entry = text.substr(at, end - at);
    at = end + 1;
    const std::size_t equals = entry.rfind('=');
    const std::string prefix = equals == std::string::npos ? "" : entry.substr(0, equals);
    const std::string seconds = equals == std::string::npos ? entry : entry.substr(equals + 1);
    char* stop = nullptr;
    const double value = std::strtod(seconds.c_str(), &stop);
    if (seconds.empty() || *stop != '\0' || !(value > 0)) continue;
    delays.emplace_back(prefix, value);
  }
  return delays;
}

bool fail(Error* error, std::string description) {
  SetError(error, Error::withDescription(kErrorDomain, 1, std::move(description)));
  return false;
}

}  // namespace

// What exists only while the service runs: the I/O context, the listeners and the open
// connections.
struct DevServiceRuntime {
  asio::io_context io;
  // Keeps io.run from returning while no operation is pending; stop resets it so the threads can
  // finish.
  asio::executor_work_guard<asio::io_context::executor_type> work{io.get_executor()};
  asio::ssl::context tls{asio::ssl::context::tls_server};
  // Both acceptors live on this strand, so their accepts and the close posted by stop never run at
  // the same time.
  asio::strand<asio::io_context::executor_type> acceptStrand{io.get_executor()};
  asio::ip::tcp::acceptor acceptor{acceptStrand};
  asio::ip::tcp::acceptor tlsAcceptor{acceptStrand};

  std::mutex mutex;
  bool stopping = false;
  std::uint64_t nextConnectionId = 1;
  // Weak pointers: each connection's coroutine owns it, and the map only lets stop and
  // releaseStalls reach the ones still alive.
  std::map<std::uint64_t, std::weak_ptr<DevConnection>> connections;
};

DevService::DevService() : DevService(Options{}) {}

DevService::DevService(Options options) : options_(std::move(options)) {
  addModule(std::make_shared<ScriptedEndpoints>());
  addModule(std::make_shared<ConnectionEndpoints>());
  addModule(std::make_shared<FormEndpoints>());
  auto murmo = std::make_shared<MurmoEndpoints>();
  addModule(murmo);
  auto disk = std::make_shared<DiskService>();
  // DiskAuthActions gets the Murmo module before the disk module registers its handlers in
  // addModule.
  DiskAuthActions::addTo(*disk, murmo);
  addModule(disk);
  disk_ = disk;
  addModule(std::make_shared<UploadEndpoints>(disk));
  addModule(std::make_shared<ReportEndpoints>());
  addModule(std::make_shared<AnalyticsEndpoints>());
  addModule(std::make_shared<ContactsEndpoints>(disk));
  addModule(std::make_shared<UpdateEndpoints>());
}

DevService::~DevService() {
  stop();
  // Clears the CA setting only while it still names this service's file, so an override set by
  // another service stays.
  if (!caFile_.empty() && Settings::value({kCAFileSettingName, ""}) == caFile_) {
    Settings::clearOverride(kCAFileSettingName);
  }
  if (!ownedCADirectory_.empty()) {
    std::error_code ec;
    std::filesystem::remove_all(ownedCADirectory_, ec);
  }
}

namespace {

asio::awaitable<void> acceptLoop(DevService* service, DevServiceRuntime* runtime,
                                 asio::ip::tcp::acceptor* acceptor, bool tls,
                                 std::function<void(std::shared_ptr<DevConnection>)> started) {
  for (;;) {
    std::error_code ec;
    asio::ip::tcp::socket socket = co_await acceptor->async_accept(
        asio::make_strand(runtime->io), asio::redirect_error(asio::use_awaitable, ec));
    // stop closes the acceptor, which aborts the pending accept and ends the loop; other accept
    // errors just retry.
    if (ec == asio::error::operation_aborted || !acceptor->is_open()) co_return;
    if (ec) continue;
    // Replies are written whole or in large pieces; waiting to merge small segments only adds
    // delayed-ACK stalls to every small exchange.
    socket.set_option(asio::ip::tcp::no_delay(true), ec);
    std::shared_ptr<DevConnection> connection;
    {
      std::lock_guard lock(runtime->mutex);
      // Checked under the same lock stop takes, so no connection is created or registered after
      // stop has collected the open ones; the dropped socket closes.
      if (runtime->stopping) co_return;
      std::uint64_t id = runtime->nextConnectionId++;
      connection = std::make_shared<DevConnection>(*service, std::move(socket),
                                                   tls ? &runtime->tls : nullptr, id);
      runtime->connections[id] = connection;
    }
    started(connection);
  }
}

}  // namespace

bool DevService::start(Error* error) {
  // caFile_ stays set after stop, so a service that has been started once cannot be started again.
  if (runtime_ || !caFile_.empty()) return fail(error, "the devservice was already started");
  std::optional<DevCertificates> certificates = DevCertificates::create(error);
  if (!certificates) return false;

  std::string folder = options_.caDirectory;
  if (folder.empty()) {
    std::string pattern =
        (std::filesystem::temp_directory_path() / "lumra-devservice-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place, so pattern then holds the made folder, which the
    // destructor removes.
    if (!mkdtemp(pattern.data())) return fail(error, "cannot make a folder for the CA file");
    folder = ownedCADirectory_ = pattern;
  }
  caFile_ = folder + "/" + kCAFileName;
  replyDelays_ = ParseReplyDelays(Settings::value(kDevReplyDelaySetting));
  {
    std::ofstream out(caFile_, std::ios::binary | std::ios::trunc);
    out << certificates->caCertificatePEM;
    if (!out.flush()) return fail(error, "cannot write " + caFile_);
  }

  auto runtime = std::make_unique<DevServiceRuntime>();
  std::error_code ec;
  // Turns off SSLv2, SSLv3, TLS 1.0 and TLS 1.1.
  runtime->tls.set_options(asio::ssl::context::default_workarounds | asio::ssl::context::no_sslv2 |
                           asio::ssl::context::no_sslv3 | asio::ssl::context::no_tlsv1 |
                           asio::ssl::context::no_tlsv1_1);
  runtime->tls.use_certificate_chain(asio::buffer(certificates->serverCertificatePEM), ec);
  if (!ec) {
    runtime->tls.use_private_key(asio::buffer(certificates->serverKeyPEM), asio::ssl::context::pem,
                                 ec);
  }
  if (ec) return fail(error, "cannot load the server certificate: " + ec.message());

  // Port 0 lets the system choose a port, and local_endpoint reads it back; on any error the
  // lambda returns 0 and leaves ec set for the check after it.
  auto listen = [&](asio::ip::tcp::acceptor& acceptor, std::uint16_t port) -> std::uint16_t {
    asio::ip::tcp::endpoint endpoint(asio::ip::address_v4::loopback(), port);
    acceptor.open(endpoint.protocol(), ec);
    if (!ec) acceptor.set_option(asio::socket_base::reuse_address(true), ec);
    if (!ec) acceptor.bind(endpoint, ec);
    if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
    return ec ? 0 : acceptor.local_endpoint(ec).port();
  };
  port_ = listen(runtime->acceptor, options_.port);
  if (ec)
    return fail(
        error, "cannot listen on 127.0.0.1:" + std::to_string(options_.port) + ": " + ec.message());
  tlsPort_ = listen(runtime->tlsAcceptor, options_.tlsPort);
  if (ec)
    return fail(error, "cannot listen on 127.0.0.1:" + std::to_string(options_.tlsPort) + ": " +
                           ec.message());

  // Counts the connection, wakes waiters, and runs the connection on its own strand; the moved
  // shared_ptr keeps it alive while run is in progress.
  auto started = [this](std::shared_ptr<DevConnection> connection) {
    {
      std::lock_guard lock(countersMutex_);
      ++connectionsAccepted_;
    }
    notifyWaiters();
    asio::any_io_executor executor = connection->executor();
    asio::co_spawn(executor, DevConnection::run(std::move(connection)), asio::detached);
  };
  DevServiceRuntime* rt = runtime.get();
  asio::co_spawn(rt->acceptStrand, acceptLoop(this, rt, &rt->acceptor, false, started),
                 asio::detached);
  asio::co_spawn(rt->acceptStrand, acceptLoop(this, rt, &rt->tlsAcceptor, true, started),
                 asio::detached);
  // Set before the threads start, so isRunning is true once start returns.
  runtime_ = std::move(runtime);
  // At least one thread runs io even when options_.threads is 0 or negative.
  for (int i = 0; i < std::max(options_.threads, 1); ++i) {
    threads_.emplace_back([rt] { rt->io.run(); });
  }
  return true;
}

void DevService::stop() {
  if (!runtime_) return;
  std::vector<std::shared_ptr<DevConnection>> open;
  {
    std::lock_guard lock(runtime_->mutex);
    // Set before the connections are collected, so acceptLoop cannot add one that this loop
    // misses.
    runtime_->stopping = true;
    for (auto& [id, weak] : runtime_->connections) {
      if (std::shared_ptr<DevConnection> connection = weak.lock()) open.push_back(connection);
    }
  }
  DevServiceRuntime* rt = runtime_.get();
  // Posted to acceptStrand because the acceptors may only be touched there; closing them aborts
  // both accept loops.
  asio::post(rt->acceptStrand, [rt] {
    std::error_code ec;
    rt->acceptor.close(ec);
    rt->tlsAcceptor.close(ec);
  });
  for (const auto& connection : open) connection->shutdown();
  // The strong references are dropped before joining, so finished connections can be destroyed on
  // the io threads.
  open.clear();
  rt->work.reset();
  for (std::thread& t : threads_) t.join();
  threads_.clear();
  // The runtime is destroyed only after every thread has returned from io.run.
  runtime_.reset();
}

bool DevService::isRunning() const { return runtime_ != nullptr; }

std::string DevService::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

std::string DevService::httpsUrl(std::string_view path) const {
  return "https://127.0.0.1:" + std::to_string(tlsPort_) + std::string(path);
}

void DevService::setTrustedCAOverride() const {
  Settings::setOverride(kCAFileSettingName, caFile_);
}

void DevService::addRoute(Route route) {
  std::lock_guard lock(routesMutex_);
  // Replaces a route with the same method, path and prefix flag, so a later handler wins.
  std::erase_if(routes_, [&](const Route& r) {
    return r.method == route.method && r.path == route.path && r.prefix == route.prefix;
  });
  routes_.push_back(std::move(route));
}

void DevService::handle(std::string method, std::string path, Handler handler) {
  addRoute({std::move(method), std::move(path), false, std::move(handler), std::nullopt});
}

void DevService::handlePrefix(std::string method, std::string prefix, Handler handler) {
  addRoute({std::move(method), std::move(prefix), true, std::move(handler), std::nullopt});
}

void DevService::handleQuery(std::string method, std::string path, std::string query,
                             Handler handler) {
  std::lock_guard lock(routesMutex_);
  // Query routes are told apart by their query as well, so one path can have several query routes.
  std::erase_if(routes_, [&](const Route& r) {
    return r.method == method && r.path == path && r.query == query;
  });
  routes_.push_back({std::move(method), std::move(path), false, std::move(handler), query});
}

void DevService::streamBodies(std::string method, std::string prefix, BodySinkFactory factory) {
  std::lock_guard lock(routesMutex_);
  std::erase_if(bodyStreams_,
                [&](const BodyStream& b) { return b.method == method && b.prefix == prefix; });
  bodyStreams_.push_back({std::move(method), std::move(prefix), std::move(factory)});
}

// The longest matching prefix for the request's method wins; on equal lengths the first registered
// wins.
std::shared_ptr<DevBodySink> DevService::bodySinkFor(const DevRequest& request) const {
  BodySinkFactory factory;
  {
    std::lock_guard lock(routesMutex_);
    std::size_t longest = 0;
    for (const BodyStream& stream : bodyStreams_) {
      if (stream.method != request.method || !request.path.starts_with(stream.prefix)) continue;
      if (!factory || stream.prefix.size() > longest) {
        factory = stream.factory;
        longest = stream.prefix.size();
      }
    }
  }
  return factory ? factory(request) : nullptr;
}

void DevService::scriptNextReply(std::string match, DevFault fault, int skip) {
  std::lock_guard lock(faultsMutex_);
  faults_.push_back({std::move(match), std::move(fault), skip});
}

void DevService::clearFaults() {
  std::lock_guard lock(faultsMutex_);
  faults_.clear();
}

// Faults wait in faults_ in the order they were scripted, and only the first entry for each match
// string is looked at. While its skip is above 0 it is counted down and the request gets no fault.
// For example, skip 1 lets the first matching request through and faults the second.
std::optional<DevFault> DevService::takeFault(const DevRequest& request) const {
  std::lock_guard lock(faultsMutex_);
  const std::string target = TargetOf(request);
  // Only the first fault of each match is armed; the ones after it wait their turn.
  std::vector<std::string> seen;
  for (auto it = faults_.begin(); it != faults_.end(); ++it) {
    if (std::find(seen.begin(), seen.end(), it->match) != seen.end()) continue;
    seen.push_back(it->match);
    if (!target.starts_with(it->match)) continue;
    if (it->skip > 0) {
      --it->skip;
      return std::nullopt;
    }
    DevFault fault = it->fault;
    faults_.erase(it);
    return fault;
  }
  return std::nullopt;
}

void DevService::addModule(std::shared_ptr<DevServiceModule> module) {
  module->registerHandlers(*this);
  std::lock_guard lock(routesMutex_);
  modules_.push_back(std::move(module));
}

void DevService::dispatch(const DevRequest& request, DevResponse& response) const {
  const std::string target = TargetOf(request);
  const std::pair<std::string, TimeInterval>* delay = nullptr;
  // The longest matching prefix wins; with >= a later entry of equal length replaces an earlier
  // one.
  for (const auto& entry : replyDelays_) {
    if (target.starts_with(entry.first) && (!delay || entry.first.size() >= delay->first.size()))
      delay = &entry;
  }
  if (delay) response.delay(delay->second);
  // A fault is taken here even if no route matches, so a status fault can answer any target.
  std::optional<DevFault> fault = takeFault(request);
  if (fault && fault->kind == DevFault::Kind::kStatus) {
    response.setStatus(fault->status);
    if (fault->gzip) {
      response.setGzipBody(DataFromString(fault->body));
    } else {
      response.setBody(fault->body);
    }
    return;
  }
  if (fault && fault->kind == DevFault::Kind::kReset) {
    response.resetConnection();
    return;
  }
  Handler handler;
  {
    std::lock_guard lock(routesMutex_);
    std::size_t bestScore = 0;
    for (const Route& route : routes_) {
      if (!route.method.empty() && route.method != request.method) continue;
      bool matches =
          route.prefix ? request.path.starts_with(route.path) : request.path == route.path;
      if (!matches || (route.query && *route.query != request.query)) continue;
      // Exact queries first, then exact paths, then longer prefixes; a route for this method
      // beats one for all.
      std::size_t score = (route.prefix ? route.path.size() : std::string::npos / 4) * 2 + 2 +
                          (route.method.empty() ? 0 : 1) +
                          (route.query ? std::string::npos / 8 : 0);
      if (score > bestScore) {
        bestScore = score;
        handler = route.handler;
      }
    }
  }
  if (!handler) {
    response.setStatus(404);
    response.setBody("no handler for " + request.method + " " + request.path + "\n");
    return;
  }
  try {
    handler(request, response);
  } catch (const std::exception& e) {
    // A throwing handler's reply is replaced whole, the delay set above included.
    response = DevResponse();
    response.setStatus(500);
    response.setBody(std::string("handler failed: ") + e.what() + "\n");
  }
  // Stall and cut faults are applied after the handler, so they act on the handler's reply.
  if (fault && fault->kind == DevFault::Kind::kStall) response.stall(fault->stallFor);
  if (fault && fault->kind == DevFault::Kind::kCut) response.closeConnection(fault->afterBytes);
}

std::uint64_t DevService::connectionsAccepted() const {
  std::lock_guard lock(countersMutex_);
  return connectionsAccepted_;
}

std::uint64_t DevService::requestsServed() const {
  std::lock_guard lock(countersMutex_);
  return requestsServed_;
}

std::uint64_t DevService::requestsServed(std::string_view path) const {
  std::lock_guard lock(countersMutex_);
  auto it = requestsPerPath_.find(path);
  return it == requestsPerPath_.end() ? 0 : it->second;
}

std::size_t DevService::stalledCount() const {
  std::lock_guard lock(countersMutex_);
  return stalled_;
}

// stalled_ is left as it is, because it counts stalls still in progress.
void DevService::resetCounters() {
  {
    std::lock_guard lock(countersMutex_);
    connectionsAccepted_ = 0;
    requestsServed_ = 0;
    requestsPerPath_.clear();
  }
  notifyWaiters();
}

void DevService::releaseStalls() {
  if (!runtime_) return;
  std::vector<std::shared_ptr<DevConnection>> open;
  {
    std::lock_guard lock(runtime_->mutex);
    for (auto& [id, weak] : runtime_->connections) {
      if (std::shared_ptr<DevConnection> connection = weak.lock()) open.push_back(connection);
    }
  }
  for (const auto& connection : open) connection->releaseStall();
}

bool DevService::waitUntil(const std::function<bool()>& predicate, TimeInterval timeout) const {
  std::unique_lock lock(waitMutex_);
  // Returns at once when predicate already holds; otherwise each notifyWaiters makes the predicate
  // be checked again until timeout.
  return waitCondition_.wait_for(lock, std::chrono::duration<double>(timeout), predicate);
}

void DevService::noteRequest(const std::string& path) {
  {
    std::lock_guard lock(countersMutex_);
    ++requestsServed_;
    ++requestsPerPath_[path];
  }
  notifyWaiters();
}

void DevService::noteStall(int delta) {
  {
    std::lock_guard lock(countersMutex_);
    // Goes through long so a negative delta lowers the count.
    stalled_ = static_cast<std::size_t>(static_cast<long>(stalled_) + delta);
  }
  notifyWaiters();
}

void DevService::notifyWaiters() const {
  { std::lock_guard lock(waitMutex_); }
  waitCondition_.notify_all();
}

void DevService::connectionEnded(std::uint64_t id) {
  // When called after stop has dropped the runtime, there is no map to update, but waiters are
  // still woken.
  if (runtime_) {
    std::lock_guard lock(runtime_->mutex);
    runtime_->connections.erase(id);
  }
  notifyWaiters();
}

}  // namespace lumra
