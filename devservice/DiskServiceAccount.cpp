// The account's own calls: the daily check-in, the microblog profile with its avatar, and the
// task banner's picture and page.

#include <string>

#include "devservice/DevPictures.h"
#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "platform/UIKit/UIImageCoding.h"
#include "platform/UIKit/UIImageContents.h"

namespace lumra {
namespace {

// What a check-in wins, and the luck stars it shows, then what posting it wins more.
constexpr std::int64_t kDevCheckInMegabytes = 20;
// The star count is sent as the second element of checkin's reply array, and nothing here stores
// it.
constexpr std::int64_t kDevCheckInStars = 4;
constexpr std::int64_t kDevCheckInPostMegabytes = 10;
// Scales the megabyte counts to bytes before they are added to a quota. A check-in adds 20 ×
// 1,048,576 = 20,971,520 bytes, and a post adds 10,485,760.
constexpr std::uint64_t kDevMegabyte = 1024 * 1024;
// The banner picture: 3:1, so the More tab's banner is 300 x 100 points.
constexpr std::size_t kDevBannerWidth = 600;
constexpr std::size_t kDevBannerHeight = 200;
// The avatar is square, so this is both its width and its height.
constexpr int kDevProfileSide = 64;

// Whole days since 1970 by integer division, so 86,399 seconds gives day 0 and 86,400 gives day 1.
// Check-ins compare these day numbers for equality.
std::int64_t devCheckInToday() {
  return static_cast<std::int64_t>(Date::now().secondsSince1970) / 86400;
}

// Decodes the shared block JPEG and re-encodes it as PNG. If decoding fails or encoding yields
// nothing, the result is an empty Data.
Data devAccountPNG(std::size_t width, std::size_t height, int scene) {
  auto image = UIImageContents::imageWithData(DevPictures::sharedBlockJPEG(width, height, scene));
  return image ? UIImagePNGRepresentation(*image).value_or(Data()) : Data();
}

constexpr const char* kDevTaskPage =
    "<html><head><title>Lumra任务</title></head><body><h1>每日任务</h1>"
    "<p>完成任务，赢取更多空间。</p><a href=\"lumra://taskFinish\">完成任务</a></body></html>";

}  // namespace

// Each lambda captures this and forwards to the member of the same name, so the service must
// outlive its actions.
void DiskService::addAccountActions() {
  addAction("checkin", "checkinInfo", true, [this](Call& call) { return checkinInfo(call); });
  addAction("checkin", "checkin", true, [this](Call& call) { return checkin(call); });
  addAction("checkin", "checkinSendMurmo", true,
            [this](Call& call) { return checkinSendMurmo(call); });
  addAction("murmo", "users_show", true, [this](Call& call) { return usersShow(call); });
}

void DiskService::registerAccountHandlers(DevService& service) {
  // The microblog user path goes through the same action table as "murmo"/"users_show", so
  // usersShow answers it.
  service.handle("GET", "/murmo/users/show",
                 [this](const DevRequest& request, DevResponse& response) {
                   serve(request, response, "murmo", "users_show");
                 });
  // Every path under /profile/ gets the same scene-1 avatar, whatever name follows the prefix.
  service.handlePrefix("GET", "/profile/", [](const DevRequest&, DevResponse& response) {
    response.setHeader("Content-Type", "image/png");
    response.setBody(devAccountPNG(kDevProfileSide, kDevProfileSide, 1));
  });
  service.handle("GET", "/task/banner.png", [](const DevRequest&, DevResponse& response) {
    response.setHeader("Content-Type", "image/png");
    response.setBody(devAccountPNG(kDevBannerWidth, kDevBannerHeight, 2));
  });
  service.handle("GET", "/task/page", [](const DevRequest&, DevResponse& response) {
    response.setHeader("Content-Type", "text/html; charset=utf-8");
    response.setBody(DataFromString(kDevTaskPage));
  });
}

// This uses find rather than operator[], so asking does not create a record. The reply is 1 only
// when the stored day equals today.
DiskService::Reply DiskService::checkinInfo(Call& call) {
  auto found = checkIns_.find(call.uid);
  const bool today = found != checkIns_.end() && found->second.day == devCheckInToday();
  return {0, "", Value(static_cast<std::int64_t>(today ? 1 : 0)), std::nullopt};
}

DiskService::Reply DiskService::checkin(Call& call) {
  // operator[] creates a record for a uid that has none. A second check-in on the same day is
  // refused with code 1 before any quota changes.
  CheckInDay& last = checkIns_[call.uid];
  if (last.day == devCheckInToday()) return {1, "您今天已经签到过了", Value(), std::nullopt};
  // Storing today with posted false makes the day's post bonus available again.
  last = {devCheckInToday(), false};
  // Every user with a matching uid gets the bonus. If none matches, the check-in is still
  // recorded.
  for (User& user : users_) {
    if (user.uid == call.uid) user.quota += kDevCheckInMegabytes * kDevMegabyte;
  }
  return {0, "", Value(Value::Array{Value(kDevCheckInMegabytes), Value(kDevCheckInStars)}),
          std::nullopt};
}

DiskService::Reply DiskService::checkinSendMurmo(Call& call) {
  // Posting needs a check-in today (otherwise code 2) and allows at most one post per day
  // (otherwise code 1).
  CheckInDay& last = checkIns_[call.uid];
  if (last.day != devCheckInToday()) return {2, "今天还没有签到", Value(), std::nullopt};
  if (last.posted) return {1, "今天已经发过Murmo了", Value(), std::nullopt};
  last.posted = true;
  auto msg = call.params.find("msg");
  // A missing msg is stored as an empty string, appended to that uid's list.
  statuses_[call.uid].push_back(msg == call.params.end() ? std::string() : msg->second);
  for (User& user : users_) {
    if (user.uid == call.uid) user.quota += kDevCheckInPostMegabytes * kDevMegabyte;
  }
  return {0, "", Value(kDevCheckInPostMegabytes), std::nullopt};
}

DiskService::Reply DiskService::usersShow(Call& call) {
  const User* user = userByUid(call.uid);
  // Code 10013 covers both an unknown uid and a user without a microblog uid.
  if (!user || user->murmoUid.empty()) return {10013, "no microblog user", Value(), std::nullopt};
  // The name is the account up to the first '@', so "a@b" gives "a". Without an '@', find returns
  // npos and substr keeps the whole account.
  const std::string name = user->account.substr(0, user->account.find('@'));
  return {0, "",
          Value{{"id", Value(user->murmoUid)},
                {"name", Value(name)},
                {"screen_name", Value(name)},
                {"profile_image_url",
                 Value(baseURL(call.request) + "profile/" + user->murmoUid + ".png")}},
          std::nullopt};
}

}  // namespace lumra
