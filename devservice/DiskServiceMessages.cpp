// The microblog friends, the at-user suggestions, the direct messages and the friends' avatars.

#include <algorithm>
#include <cstdlib>

#include "devservice/DevPictures.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra {
namespace {

// Each entry pairs a friend's id and screen name with the scene that decides what the /avatar/
// handler serves for that id; the id doubles as the avatar's file name.
struct DevMessageFriend {
  const char* id;
  const char* screenName;
  int scene;  // the avatar's picture; -1 a text/html page, -2 bytes that are no picture
};

// The demo user's mutual friends, in the order the service lists them.
constexpr DevMessageFriend kDevMessageFriends[] = {
    {"2000201", "张伟", 0},       {"2000202", "alice", 1},     {"2000203", "Bob", -1},
    {"2000204", "9号", -2},       {"2000205", "李娜", 2},      {"2000206", "_tom", 0},
    {"2000207", "1st Friend", 1}, {"2000200", "lumra好友", 2}, {"2000208", "阿明", 1},
};
// Only a friendsBilateral call whose uid equals this value gets the list; any other uid, or none,
// gets an empty "users" array.
constexpr const char* kDevMessageFriendsOf = "2000100";
// Passed as both size arguments to sharedBlockJPEG, so every generated avatar is square.
constexpr int kDevAvatarSide = 48;
constexpr long kDevMessageTokenExpired = 702;

// A missing parameter and one sent empty both come back as an empty string; directMessagesNew
// checks count() where it must tell the two apart.
std::string devMessageParam(const DiskService::Call& call, const char* name) {
  auto found = call.params.find(name);
  return found == call.params.end() ? std::string() : found->second;
}

// Linear search over the nine entries; it returns the first match, or nullptr when the id is
// unknown, which the avatar handler turns into a 404.
const DevMessageFriend* devMessageFriend(const std::string& id) {
  for (const DevMessageFriend& f : kDevMessageFriends) {
    if (id == f.id) return &f;
  }
  return nullptr;
}

}  // namespace

void DiskService::addMessageActions() {
  addAction("murmo", "friendships_friends_bilateral", true,
            [this](Call& call) { return friendsBilateral(call); });
  addAction("murmo", "search_suggestions_at_users", true,
            [this](Call& call) { return atUserSuggestions(call); });
  addAction("murmo", "direct_messages_new", true,
            [this](Call& call) { return directMessagesNew(call); });
}

void DiskService::registerMessageHandlers(DevService& service) {
  service.handle("", "/murmo/friendships/friends/bilateral",
                 [this](const DevRequest& request, DevResponse& response) {
                   serve(request, response, "murmo", "friendships_friends_bilateral");
                 });
  service.handle("", "/murmo/search/suggestions/at_users",
                 [this](const DevRequest& request, DevResponse& response) {
                   serve(request, response, "murmo", "search_suggestions_at_users");
                 });
  service.handle("", "/murmo/direct_messages/new",
                 [this](const DevRequest& request, DevResponse& response) {
                   serve(request, response, "murmo", "direct_messages_new");
                 });
  // The counter goes up before the id is looked up, so unknown ids and broken pictures also count
  // toward avatarRequests().
  service.handlePrefix("GET", "/avatar/", [this](const DevRequest& request, DevResponse& response) {
    {
      std::lock_guard lock(mutex_);
      ++avatarRequests_;
    }
    // 8 is the length of "/avatar/", so "/avatar/2000205.png" yields "2000205.png" and the lookup
    // below uses "2000205"; a name with no '.' is used whole.
    std::string name = request.path.substr(8);
    const DevMessageFriend* f = devMessageFriend(name.substr(0, name.find('.')));
    if (!f) {
      response.setStatus(404);
      return;
    }
    if (f->scene == -1) {
      // What a captive portal or an expired session answers in place of the picture.
      response.setHeader("Content-Type", "text/html; charset=utf-8");
      response.setBody(DataFromString("<html><body>Please sign in</body></html>"));
      return;
    }
    // Scene -2 keeps these bytes and still sends them as image/png; a scene of 0 or more replaces
    // them with a real PNG.
    Data body = DataFromString("\x89PNG broken");
    if (f->scene >= 0) {
      auto image = UIImageContents::imageWithData(
          DevPictures::sharedBlockJPEG(kDevAvatarSide, kDevAvatarSide, f->scene));
      // If the picture cannot be decoded or re-encoded, the fixed bytes above are sent instead of
      // failing the request.
      if (image) body = UIImagePNGRepresentation(*image).value_or(body);
    }
    response.setHeader("Content-Type", "image/png");
    response.setBody(std::move(body));
  });
}

// Each profile_image_url is the request's base URL plus "avatar/<id>.png", which the /avatar/
// prefix handler serves. The id is sent as a number here, while atUserSuggestions sends it as a
// string.
DiskService::Reply DiskService::friendsBilateral(Call& call) {
  Value::Array users;
  if (devMessageParam(call, "uid") == kDevMessageFriendsOf) {
    const std::string base = baseURL(call.request);
    for (const DevMessageFriend& f : kDevMessageFriends) {
      users.push_back(Value{{"id", Value(std::strtoll(f.id, nullptr, 10))},
                            {"screen_name", Value(f.screenName)},
                            {"name", Value(f.screenName)},
                            {"profile_image_url", Value(base + "avatar/" + f.id + ".png")}});
    }
  }
  return {0, "", Value{{"users", Value(std::move(users))}}, std::nullopt};
}

// A case-sensitive substring match over each whole screen name, in list order; q "a" finds "alice"
// and "lumra好友". An empty or missing q returns an empty array rather than every friend.
DiskService::Reply DiskService::atUserSuggestions(Call& call) {
  const std::string q = devMessageParam(call, "q");
  Value::Array found;
  for (const DevMessageFriend& f : kDevMessageFriends) {
    std::string name = f.screenName;
    if (!q.empty() && name.find(q) != std::string::npos) {
      found.push_back(Value{{"uid", Value(f.id)}, {"nickname", Value(name)}});
    }
  }
  return {0, "", Value(std::move(found)), std::nullopt};
}

// The order of the checks matters: an armed token expiry wins over a configured fault, and only a
// send that passes both is recorded.
DiskService::Reply DiskService::directMessagesNew(Call& call) {
  const std::string uid = devMessageParam(call, "uid");
  // The empty check keeps an unarmed service from matching a call that has no uid. The expiry
  // fires once: it disarms itself and drops every token in tokens_.
  if (!expireOnMessageTo_.empty() && uid == expireOnMessageTo_) {
    expireOnMessageTo_.clear();
    tokens_.clear();
    return {kDevMessageTokenExpired, "token expired", Value(), std::nullopt};
  }
  auto fault = directMessageFaults_.find(uid);
  if (fault != directMessageFaults_.end()) {
    return {fault->second, "cannot send to this user", Value(), std::nullopt};
  }
  std::optional<std::string> action;
  // count() separates an absent action (nullopt) from one sent empty (an empty string).
  if (call.params.count("action")) action = devMessageParam(call, "action");
  const std::string text = devMessageParam(call, "text");
  directMessages_.push_back({call.uid, uid, text, action});
  return {0, "", Value{{"recipient_id", Value(uid)}, {"text", Value(text)}}, std::nullopt};
}

std::vector<DiskService::DirectMessage> DiskService::directMessages() const {
  std::lock_guard lock(mutex_);
  return directMessages_;
}

// Counts the recorded messages whose uid field equals the argument; failed sends were never
// recorded, so they do not count.
int DiskService::directMessageCount(const std::string& uid) const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(directMessages_.begin(), directMessages_.end(),
                                        [&uid](const DirectMessage& m) { return m.uid == uid; }));
}

// An errCode of 0 clears the fault for uid. Any other value replaces an earlier one and is
// returned, with no message recorded, for each later send to uid.
void DiskService::failDirectMessagesTo(const std::string& uid, long errCode) {
  std::lock_guard lock(mutex_);
  if (errCode == 0) {
    directMessageFaults_.erase(uid);
  } else {
    directMessageFaults_[uid] = errCode;
  }
}

// Only one uid is armed at a time; a second call replaces the first, and an empty uid disarms.
void DiskService::expireTokensOnDirectMessageTo(const std::string& uid) {
  std::lock_guard lock(mutex_);
  expireOnMessageTo_ = uid;
}

int DiskService::avatarRequests() const {
  std::lock_guard lock(mutex_);
  return avatarRequests_;
}

}  // namespace lumra
