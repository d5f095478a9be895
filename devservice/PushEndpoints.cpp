#include "devservice/PushEndpoints.h"

#include <algorithm>
#include <array>
#include <utility>

#include "devservice/DevRequest.h"
#include "devservice/DevResponse.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "devservice/FormEndpoints.h"
#include "foundation/Hash.h"
#include "foundation/SBJsonWriter.h"
#include "platform/Foundation/Value.h"

namespace lumra {

namespace {

constexpr std::size_t kMaxPushFormBody = 64 * 1024;
// Seconds a held reply stalls when the service does not release it first.
constexpr TimeInterval kHoldSeconds = 60;
constexpr std::int64_t kUnknownDevice = 100;
// Indices into the hex MD5 digest in signature(). The largest is 27, so each one lies inside a
// 32-character digest.
constexpr std::array<std::size_t, 8> kSignaturePositions = {1, 5, 2, 10, 17, 9, 25, 27};

using Params = std::map<std::string, std::string>;

// The pairs of a query or url-encoded body; false when a name comes twice, so no rule can be
// dodged by a second copy.
bool parsePairs(std::string_view text, Params& out) {
  // Splits on '&' and skips empty pairs. For example "a=1&&b" gives a -> "1" and b -> "", and a
  // pair without '=' keeps an empty value.
  while (!text.empty()) {
    std::size_t amp = text.find('&');
    std::string_view pair = text.substr(0, amp);
    text = amp == std::string_view::npos ? std::string_view() : text.substr(amp + 1);
    if (pair.empty()) continue;
    std::size_t eq = pair.find('=');
    std::string value(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    // emplace refuses a name already in out. Pairs read before that stay in out, but both callers
    // reject the request on false.
    if (!out.emplace(DevPercentDecode(pair.substr(0, eq)), DevPercentDecode(value)).second) {
      return false;
    }
  }
  return true;
}

// Returns a pointer, so callers can tell a missing name from an empty value such as wm=.
const std::string* find(const Params& params, const std::string& name) {
  auto it = params.find(name);
  return it == params.end() ? nullptr : &it->second;
}

// Only the digits and a to f are accepted, so "AB12" fails and so does an empty token.
bool isLowerHex(const std::string& text) {
  return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
  });
}

std::string json(Value::Dictionary answer) {
  // The "{}" fallback keeps the body a JSON object even if serialisation fails.
  return SBJsonWriter().stringWithObject(Value(std::move(answer))).value_or("{}");
}

}  // namespace

PushEndpoints::PushEndpoints(std::shared_ptr<const DiskService> disk, std::string pin)
    : disk_(std::move(disk)), pin_(std::move(pin)) {}

void PushEndpoints::registerHandlers(DevService& service) {
  service.handle("", "/2/push/register", [this](const DevRequest& request, DevResponse& response) {
    registerDevice(request, response);
  });
  service.handle("", "/2/push/switch", [this](const DevRequest& request, DevResponse& response) {
    switchUsers(request, response);
  });
}

void PushEndpoints::registerDevice(const DevRequest& request, DevResponse& response) {
  // The whole handler runs under the lock, so rejections_, registrations_ and devices_ change
  // together for each request.
  std::lock_guard lock(mutex_);
  if (request.method != "POST") return rejectLocked(response, "register: not a POST");
  if (!request.header("Content-Type")
           .value_or("")
           .starts_with("application/x-www-form-urlencoded")) {
    return rejectLocked(response, "register: not an url-encoded form");
  }
  std::optional<Data> body = request.decodedBody(kMaxPushFormBody);
  Params form;
  if (!body || !parsePairs(StringFromData(*body), form)) {
    return rejectLocked(response, "register: malformed form");
  }
  const std::string* appID = find(form, "app_id");
  const std::string* serial = find(form, "device_serial");
  const std::string* key = find(form, "device_key");
  const std::string* clientUA = find(form, "client_ua");
  // The checks run in the order shown. The first one that fails names the rejection, for example
  // "register: device_key" when the key differs from the serial.
  if (!appID || *appID != "17") return rejectLocked(response, "register: app_id");
  if (!serial || !isLowerHex(*serial)) return rejectLocked(response, "register: device_serial");
  if (!key || *key != *serial) return rejectLocked(response, "register: device_key");
  if (!clientUA || clientUA->find("__lumra__") == std::string::npos) {
    return rejectLocked(response, "register: client_ua");
  }

  // Each accepted form is recorded, including repeat registrations of the same token.
  registrations_.push_back(form);
  // The search by token is linear. A token seen before reuses its gdid, and only a new token
  // advances nextGdid_. forgetDevices does not reset the counter, so a token registered again
  // afterwards gets a fresh gdid.
  auto known = std::find_if(devices_.begin(), devices_.end(),
                            [&](const auto& entry) { return entry.second.deviceToken == *serial; });
  std::string gdid = known != devices_.end() ? known->first : std::to_string(nextGdid_++);
  // operator[] creates the entry for a new gdid with uid1 and uid2 at "0". A known device keeps
  // the users an earlier switch gave it.
  Device& device = devices_[gdid];
  device.gdid = gdid;
  device.deviceToken = *serial;
  device.clientUA = *clientUA;
  Value::Dictionary data;
  data.set("gdid", Value(device.gdid));
  Value::Dictionary answer;
  answer.set("error_code", Value(0));
  answer.set("data", Value(std::move(data)));
  answerLocked(response, registerReplies_, json(std::move(answer)));
}

void PushEndpoints::switchUsers(const DevRequest& request, DevResponse& response) {
  std::lock_guard lock(mutex_);
  if (request.method != "GET") return rejectLocked(response, "switch: not a GET");
  Params params;
  // A repeated name is refused here, so a second copy cannot replace a checked value.
  if (!parsePairs(request.query, params)) return rejectLocked(response, "switch: repeated name");
  for (const char* name : {"gdid", "uid1", "uid2", "client_ua", "s"}) {
    if (!find(params, name)) return rejectLocked(response, std::string("switch: no ") + name);
  }
  // wm must be present and empty, and pin must equal the pin_ given to the constructor.
  const std::pair<const char*, std::string> fixed[] = {
      {"app_id", "17"}, {"c", "lumra"}, {"from", "9680645402"}, {"wm", ""}, {"pin", pin_}};
  for (const auto& [name, expected] : fixed) {
    const std::string* value = find(params, name);
    if (!value || *value != expected) return rejectLocked(response, std::string("switch: ") + name);
  }
  // operator[] cannot insert here because the loop above proved both names are present.
  const std::string& uid1 = params["uid1"];
  const std::string& uid2 = params["uid2"];
  std::string murmoUid = "(null)";
  // A token, even on a clear, must resolve to a disk account's microblog user id, or the request
  // is rejected.
  if (const std::string* token = find(params, "token")) {
    std::optional<std::string> owner = disk_->murmoUidOfToken(*token);
    if (!owner) return rejectLocked(response, "switch: token");
    murmoUid = *owner;
  } else if (uid1 != "0" || uid2 != "0") {
    return rejectLocked(response, "switch: users without a token");
  }
  // For a clear without a token, s must be the eight chosen characters of md5("(null)" + pin_).
  if (params["s"] != signature(murmoUid)) return rejectLocked(response, "switch: s");

  auto device = devices_.find(params["gdid"]);
  // An unknown gdid is not a rejection. It is answered with error_code 100 through answerLocked
  // and still recorded in switches_.
  std::int64_t errorCode = device == devices_.end() ? kUnknownDevice : 0;
  if (device != devices_.end()) {
    device->second.uid1 = uid1;
    device->second.uid2 = uid2;
  }
  switches_.push_back({params, errorCode});
  Value::Dictionary answer;
  answer.set("error_code", Value(errorCode));
  answerLocked(response, switchReplies_, json(std::move(answer)));
}

void PushEndpoints::answerLocked(DevResponse& response, std::deque<Reply>& queue,
                                 const std::string& body) {
  // With no queued reply, the computed answer goes out with status 200. A queued reply replaces
  // only what is sent, because the device changes already happened.
  Reply reply{200, body};
  if (!queue.empty()) {
    reply = std::move(queue.front());
    queue.pop_front();
  }
  response.setStatus(reply.status);
  response.setHeader("Content-Type", "application/json; charset=utf-8");
  response.setBody(reply.body);
  // Stalls after the body is set, so a released hold still delivers the full reply.
  if (holdReplies_) response.stall(kHoldSeconds);
}

// Rejections skip answerLocked, so they are never replaced by a queued reply and never held.
void PushEndpoints::rejectLocked(DevResponse& response, const std::string& why) {
  rejections_.push_back(why);
  Value::Dictionary answer;
  answer.set("error_code", Value(400));
  answer.set("error", Value(why));
  response.setStatus(400);
  response.setHeader("Content-Type", "application/json; charset=utf-8");
  response.setBody(json(std::move(answer)));
}

std::string PushEndpoints::signature(const std::string& murmoUid) const {
  // The characters are picked from the hex digest of the user id with the pin appended.
  std::string digest = Hash::md5WithString(murmoUid + pin_);
  std::string s;
  for (std::size_t position : kSignaturePositions) s += digest[position];
  return s;
}

void PushEndpoints::queueRegisterReply(Reply reply) {
  std::lock_guard lock(mutex_);
  registerReplies_.push_back(std::move(reply));
}

void PushEndpoints::queueSwitchReply(Reply reply) {
  std::lock_guard lock(mutex_);
  switchReplies_.push_back(std::move(reply));
}

void PushEndpoints::setHoldReplies(bool hold) {
  std::lock_guard lock(mutex_);
  holdReplies_ = hold;
}

// Leaves nextGdid_ untouched, so later gdids never repeat earlier ones.
void PushEndpoints::forgetDevices() {
  std::lock_guard lock(mutex_);
  devices_.clear();
}

std::vector<PushEndpoints::Device> PushEndpoints::devices() const {
  std::lock_guard lock(mutex_);
  std::vector<Device> out;
  for (const auto& [gdid, device] : devices_) out.push_back(device);
  return out;
}

std::optional<PushEndpoints::Device> PushEndpoints::device(const std::string& gdid) const {
  std::lock_guard lock(mutex_);
  auto it = devices_.find(gdid);
  if (it == devices_.end()) return std::nullopt;
  return it->second;
}

std::vector<std::map<std::string, std::string>> PushEndpoints::registrations() const {
  std::lock_guard lock(mutex_);
  return registrations_;
}

std::vector<PushEndpoints::Switch> PushEndpoints::switches() const {
  std::lock_guard lock(mutex_);
  return switches_;
}

std::vector<std::string> PushEndpoints::rejections() const {
  std::lock_guard lock(mutex_);
  return rejections_;
}

}  // namespace lumra
