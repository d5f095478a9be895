/*
 * Publishes DNS-SD services through the Avahi daemon and keeps a process-wide list of published
 * services for publishedServices. publish registers the service and builds a Session holding the
 * type, domain, name, port and TXT list in the daemon's form, then creates a threaded poll and a
 * client. Avahi's client and entry-group callbacks run on the poll thread: they add and commit the
 * service, rename it on collisions, and post success or failure to the publishing thread's run
 * loop. stop unregisters the service, detaches the Session under reportMutex, then stops the poll
 * before freeing the client.
 */
#include "platform/Foundation/NSNetService.h"

#include <avahi-client/client.h>
#include <avahi-client/publish.h>
#include <avahi-common/alternative.h>
#include <avahi-common/error.h>
#include <avahi-common/malloc.h>
#include <avahi-common/strlst.h>
#include <avahi-common/thread-watch.h>
#include <unistd.h>

#include <algorithm>

#include "platform/Foundation/NSRunLoop.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

struct NSNetServiceRegistry {
  std::mutex mutex;
  std::vector<const NSNetService*> services;
};

NSNetServiceRegistry& NSNetServiceSharedRegistry() {
  static NoDestructor<NSNetServiceRegistry> registry;
  return *registry;
}

// DNS-SD writes names fully qualified ("_http._tcp.", "local."); the daemon takes them without
// the final dot.
std::string withoutFinalDot(std::string name) {
  if (!name.empty() && name.back() == '.') name.pop_back();
  return name;
}

// Splits TXT record data into its length-prefixed strings; nullopt when a length runs past the
// end.
std::optional<std::vector<Data>> txtStrings(const Data& data) {
  std::vector<Data> strings;
  for (std::size_t i = 0; i < data.size();) {
    // Each string is a length byte followed by that many bytes. 3 'a' '=' 'b' gives the single
    // string "a=b", while a length of 5 with 3 bytes left fails. Empty data gives no strings.
    std::size_t length = data[i++];
    if (length > data.size() - i) return std::nullopt;
    strings.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(i),
                         data.begin() + static_cast<std::ptrdiff_t>(i + length));
    i += length;
  }
  return strings;
}

AvahiStringList* avahiTxtList(const std::vector<Data>& strings) {
  AvahiStringList* list = nullptr;
  for (const Data& s : strings) list = avahi_string_list_add_arbitrary(list, s.data(), s.size());
  // Adding puts each string first.
  return avahi_string_list_reverse(list);
}

// Avahi errors map to three codes: collision, any kind of invalid argument, and unknown for
// everything else.
std::int64_t netServicesErrorCode(int avahiError) {
  switch (avahiError) {
    case AVAHI_ERR_COLLISION:
      return NSNetServicesCollisionError;
    case AVAHI_ERR_INVALID_DOMAIN_NAME:
    case AVAHI_ERR_INVALID_SERVICE_NAME:
    case AVAHI_ERR_INVALID_SERVICE_TYPE:
    case AVAHI_ERR_INVALID_SERVICE_SUBTYPE:
    case AVAHI_ERR_INVALID_PORT:
    case AVAHI_ERR_INVALID_RECORD:
    case AVAHI_ERR_INVALID_ARGUMENT:
      return NSNetServicesBadArgumentError;
    default:
      return NSNetServicesUnknownError;
  }
}

// The error domain of DNS-SD errors.
constexpr std::int64_t kNetServicesErrorDomain = 10;

}  // namespace

// One publication, from publish to stop. Its Avahi objects are touched on the poll's own thread,
// or elsewhere under the poll's lock; reports travel to the publishing thread's run loop and are
// dropped there once stop has cleared `owner`.
struct NSNetService::Session {
  // Recursive because a delegate called while this lock is held may call stop on the same thread,
  // which takes it again.
  std::recursive_mutex reportMutex;
  NSNetService* owner = nullptr;
  std::weak_ptr<NSRunLoop> loop;
  std::weak_ptr<Session> self;

  AvahiThreadedPoll* poll = nullptr;
  bool pollRunning = false;
  AvahiClient* client = nullptr;
  AvahiEntryGroup* group = nullptr;
  std::string domain;
  std::string type;
  std::string name;
  std::uint16_t port = 0;
  AvahiStringList* txt = nullptr;

  ~Session() { avahi_string_list_free(txt); }

  void report(bool published, std::int64_t code) {
    auto target = loop.lock();
    if (!target) return;
    // The block holds a strong reference that keeps the session alive until the block runs. It
    // copies the name now, so a later rename cannot change what is reported.
    target->performBlock([session = self.lock(), published, code, name = name] {
      if (!session) return;
      std::lock_guard lock(session->reportMutex);
      NSNetService* service = session->owner;
      if (!service) return;
      if (!published) {
        if (service->delegate_) {
          service->delegate_->netServiceDidNotPublish(
              *service,
              Value::Dictionary{{NSNetServicesErrorCode, Value(code)},
                                {NSNetServicesErrorDomain, Value(kNetServicesErrorDomain)}});
        }
        return;
      }
      {
        auto& registry = NSNetServiceSharedRegistry();
        std::lock_guard registryLock(registry.mutex);
        // name_ is written under the registry mutex because publishedServices reads it under that
        // lock.
        service->name_ = name;
      }
      if (service->delegate_) service->delegate_->netServiceDidPublish(*service);
    });
  }

  void fail(int avahiError) { report(false, netServicesErrorCode(avahiError)); }

  // Adds the service to the entry group and commits it; a taken name moves to the daemon's
  // alternative.
  void addService(AvahiClient* c) {
    // Runs on each running state and after collisions. The group is created once and reused.
    if (!group) group = avahi_entry_group_new(c, &Session::groupChanged, this);
    if (!group) return fail(avahi_client_errno(c));
    // A group that already holds the service was filled earlier and is left as it is.
    if (!avahi_entry_group_is_empty(group)) return;
    // Every collision renames; the bound only guards against a daemon that never agrees.
    for (int attempt = 0; attempt < 100; ++attempt) {
      int error = avahi_entry_group_add_service_strlst(
          group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), name.c_str(),
          type.c_str(), domain.empty() ? nullptr : domain.c_str(), nullptr, port, txt);
      if (error == AVAHI_ERR_COLLISION) {
        rename();
        continue;
      }
      // Adding only stages the service; the commit sends it to the daemon.
      if (error == AVAHI_OK) error = avahi_entry_group_commit(group);
      if (error != AVAHI_OK) fail(error);
      return;
    }
    // A hundred collisions in a row give up with a collision error.
    fail(AVAHI_ERR_COLLISION);
  }

  void rename() {
    char* alternative = avahi_alternative_service_name(name.c_str());
    // If the daemon returns no alternative, the name stays as it was.
    if (alternative) name = alternative;
    avahi_free(alternative);
  }

  static void clientChanged(AvahiClient* c, AvahiClientState state, void* userdata) {
    // userdata is the raw Session. It outlives the client because stop frees the client while
    // still holding the session.
    auto* session = static_cast<Session*>(userdata);
    switch (state) {
      // The first state may arrive inside avahi_client_new, before session->client is set, so the
      // client passed in is used.
      case AVAHI_CLIENT_S_RUNNING:
        session->addService(c);
        break;
      case AVAHI_CLIENT_S_COLLISION:
      case AVAHI_CLIENT_S_REGISTERING:
        // The host name changes; the service is added again once the daemon runs.
        if (session->group) avahi_entry_group_reset(session->group);
        break;
      case AVAHI_CLIENT_FAILURE:
        session->fail(avahi_client_errno(c));
        break;
      case AVAHI_CLIENT_CONNECTING:
        break;
    }
  }

  static void groupChanged(AvahiEntryGroup* g, AvahiEntryGroupState state, void* userdata) {
    auto* session = static_cast<Session*>(userdata);
    switch (state) {
      case AVAHI_ENTRY_GROUP_ESTABLISHED:
        session->report(true, 0);
        break;
      // On collision the group is emptied and refilled under the renamed name.
      case AVAHI_ENTRY_GROUP_COLLISION:
        session->rename();
        avahi_entry_group_reset(g);
        session->addService(avahi_entry_group_get_client(g));
        break;
      case AVAHI_ENTRY_GROUP_FAILURE:
        session->fail(avahi_client_errno(avahi_entry_group_get_client(g)));
        break;
      case AVAHI_ENTRY_GROUP_UNCOMMITED:
      case AVAHI_ENTRY_GROUP_REGISTERING:
        break;
    }
  }
};

NSNetService::NSNetService(std::string domain, std::string type, std::string name, int port)
    : domain_(std::move(domain)), type_(std::move(type)), name_(std::move(name)), port_(port) {
  if (name_.empty()) {
    // gethostname gets one byte less than the zero-filled buffer, so the name always ends in NUL;
    // on failure the name is "localhost".
    char host[256] = {};
    name_ = gethostname(host, sizeof host - 1) == 0 ? host : "localhost";
  }
}

NSNetService::~NSNetService() { stop(); }

void NSNetService::publish() {
  // A second publish is ignored while a session exists.
  if (session_) return;
  {
    auto& registry = NSNetServiceSharedRegistry();
    std::lock_guard lock(registry.mutex);
    // The service is listed as published at once, before the daemon has accepted it.
    registry.services.push_back(this);
    published_ = true;
  }
  auto session = std::make_shared<Session>();
  session->self = session;
  session->owner = this;
  session->loop = NSRunLoop::currentRunLoop();
  session->domain = withoutFinalDot(domain_);
  session->type = withoutFinalDot(type_);
  session->name = name_;
  session->port = static_cast<std::uint16_t>(port_);
  // A TXT record that does not split leaves the session without TXT strings.
  if (auto strings = txtStrings(txtRecord_)) session->txt = avahiTxtList(*strings);
  // session_ is set before any failure below, so stop can release whatever was created. Each
  // failure is reported through the run loop rather than returned.
  session_ = session;
  if (port_ < 0 || port_ > 0xffff) return session->fail(AVAHI_ERR_INVALID_PORT);
  session->poll = avahi_threaded_poll_new();
  if (!session->poll) return session->fail(AVAHI_ERR_NO_MEMORY);
  // Without a daemon (or a bus) this fails at once; the client does not wait for one to appear.
  // Its first state arrives before it returns, still on this thread.
  int error = AVAHI_OK;
  session->client = avahi_client_new(avahi_threaded_poll_get(session->poll), AvahiClientFlags(0),
                                     &Session::clientChanged, session.get(), &error);
  if (!session->client) return session->fail(error);
  // pollRunning is set only once the thread runs, so stop and setTXTRecordData stop or lock only a
  // started poll.
  if (avahi_threaded_poll_start(session->poll) < 0) return session->fail(AVAHI_ERR_FAILURE);
  session->pollRunning = true;
}

void NSNetService::stop() {
  {
    auto& registry = NSNetServiceSharedRegistry();
    std::lock_guard lock(registry.mutex);
    if (published_) {
      registry.services.erase(std::remove(registry.services.begin(), registry.services.end(), this),
                              registry.services.end());
    }
    published_ = false;
  }
  if (!session_) return;
  // With owner cleared under reportMutex, any report block still queued finds no service and does
  // nothing.
  std::shared_ptr<Session> session = std::move(session_);
  {
    std::lock_guard lock(session->reportMutex);
    session->owner = nullptr;
  }
  // The poll thread is stopped before the client is freed, so no callback runs during or after the
  // free.
  if (session->pollRunning) avahi_threaded_poll_stop(session->poll);
  // Freeing the client withdraws its entry group from the daemon.
  if (session->client) avahi_client_free(session->client);
  session->client = nullptr;
  // The group belonged to the client and is gone with it.
  session->group = nullptr;
  if (session->poll) avahi_threaded_poll_free(session->poll);
  session->poll = nullptr;
}

bool NSNetService::setTXTRecordData(const Data& data) {
  auto strings = txtStrings(data);
  // Malformed data is refused, and neither the stored record nor the live publication changes.
  if (!strings) return false;
  {
    auto& registry = NSNetServiceSharedRegistry();
    std::lock_guard lock(registry.mutex);
    txtRecord_ = data;
  }
  // Without a live poll only the stored record changes; a later publish builds its session from
  // it.
  if (!session_ || !session_->poll) return true;
  Session& s = *session_;
  // The poll lock keeps the callbacks away from txt and group while they are swapped. An unstarted
  // poll has no thread to race with.
  if (s.pollRunning) avahi_threaded_poll_lock(s.poll);
  avahi_string_list_free(s.txt);
  s.txt = avahiTxtList(*strings);
  // Only a group that already holds the service is updated in place; otherwise addService picks up
  // the new list when it adds the service.
  if (s.group && !avahi_entry_group_is_empty(s.group)) {
    avahi_entry_group_update_service_txt_strlst(
        s.group, AVAHI_IF_UNSPEC, AVAHI_PROTO_UNSPEC, AvahiPublishFlags(0), s.name.c_str(),
        s.type.c_str(), s.domain.empty() ? nullptr : s.domain.c_str(), s.txt);
  }
  if (s.pollRunning) avahi_threaded_poll_unlock(s.poll);
  return true;
}

std::optional<Data> NSNetService::dataFromTXTRecordDictionary(
    const std::vector<std::pair<std::string, std::string>>& dictionary) {
  Data result;
  for (const auto& [key, value] : dictionary) {
    std::string entry = key + "=" + value;
    // Each entry is one length byte plus "key=value", so it may be at most 255 bytes. An empty key
    // fails the whole record. {"a","1"} yields 3 'a' '=' '1'.
    if (key.empty() || entry.size() > 255) return std::nullopt;
    result.push_back(static_cast<std::uint8_t>(entry.size()));
    result.insert(result.end(), entry.begin(), entry.end());
  }
  return result;
}

std::vector<NSNetService::Publication> NSNetService::publishedServices() {
  auto& registry = NSNetServiceSharedRegistry();
  std::lock_guard lock(registry.mutex);
  std::vector<Publication> result;
  for (const NSNetService* s : registry.services) {
    // Copies each service's fields under the registry mutex, the same lock that guards writes to
    // name_ and txtRecord_.
    result.push_back({s->domain_, s->type_, s->name_, s->port_, s->txtRecord_});
  }
  return result;
}

}  // namespace lumra
