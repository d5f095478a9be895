/*
 * Checks the analytics records and the UMANUtil helpers against a pinned time zone and a virtual
 * clock. The fixture sets the default zone, moves the clock to a fixed instant and resets the
 * agent before and after each test, so no session leaks between tests. The tests compare the
 * attribute keys each record emits, in order, check the limits on key-value events, and check
 * UMANUtil's time zone, resolution, network access, hash, URL encoding and deflate output,
 * inflating the last with zlib to prove it round-trips.
 */
#include <gtest/gtest.h>
#include <net/if.h>
#include <zlib.h>

#include <memory>
#include <string>

#include "analytics/MobClick.h"
#include "analytics/UMANBaseEvent.h"
#include "analytics/UMANEkv.h"
#include "analytics/UMANEvent.h"
#include "analytics/UMANTerminate.h"
#include "analytics/UMANUtil.h"
#include "platform/Foundation/Clock.h"
#include "platform/Foundation/NSTimeZone.h"
#include "tests/support/RunLoopTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// A fixed moment: 2026-12-13 10:20:30 in Shanghai.
class UMANRecordsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    NSTimeZone::setDefaultTimeZone("Asia/Shanghai");
    // advance takes a delta, so moving by target minus now() lands exactly on the target wherever
    // the virtual clock started.
    clock.advance(1797128430.0 - clock.clock().now());
    MobClick::resetForTesting();
  }
  void TearDown() override {
    MobClick::resetForTesting();
    NSTimeZone::resetDefaultTimeZone();
  }

  test::TempSandbox sandbox;
  test::ScopedVirtualClock clock;
};

// Joins the keys in iteration order with commas, so one string comparison checks both which keys
// exist and their order; an empty dictionary gives "".
std::string recordKeysOf(const Value::Dictionary& d) {
  std::string keys;
  for (const auto& entry : d) keys += (keys.empty() ? "" : ",") + entry.key;
  return keys;
}

TEST_F(UMANRecordsTest, AttributesOfEachRecord) {
  UMANLaunch launch;
  EXPECT_EQ(launch.attributes(),
            (Value::Dictionary{{"date", Value("2026-12-13")}, {"time", Value("10:20:30")}}));
  launch.session_id = "S1";
  // session_id is appended after date and time only once it is set; unset, it is absent, as the
  // line above shows.
  EXPECT_EQ(recordKeysOf(launch.attributes()), "date,time,session_id");

  struct TerminateCase {
    double lat, lng;
    std::int64_t gps;
    bool pages;
    std::string keys;
  } terminates[] = {
      {0, 0, 0, false, "date,time,duration"},
      {0, 20, 5, false, "date,time,duration,gps_time"},  // a zero coordinate: no position
      {10, 20, 5, true, "date,time,duration,activities,lat,lng,gps_time"},
  };
  // Each case builds a fresh record of duration 59; activities appears only with a page view, and
  // gps_time whenever it is nonzero.
  for (const TerminateCase& c : terminates) {
    UMANTerminate terminate(59);
    terminate.latitude = c.lat;
    terminate.longitude = c.lng;
    terminate.gps_time = c.gps;
    if (c.pages) terminate.pageViews.push_back(Value::Array{Value("home"), Value(3)});
    Value::Dictionary attributes = terminate.attributes();
    EXPECT_EQ(recordKeysOf(attributes), c.keys);
    // The duration is kept as a double: 59 comes back as 59.0.
    EXPECT_EQ(attributes["duration"], Value(59.0));
  }

  // Starting the agent opens a session, which a new event picks up as its session_id.
  MobClick::startWithAppkey("7c88cf638d104dded6cf4498");
  UMANEvent event;
  event.event_id = "share";
  Value::Dictionary plain = event.attributes();
  EXPECT_EQ(recordKeysOf(plain), "date,time,ts,tag,session_id");
  EXPECT_EQ(plain["session_id"], Value(MobClick::sessionID()));
  event.label = "mail";
  event.acc = 2;
  clock.advance(1.5);
  // The 1.5 s the virtual clock moved becomes du 1500, so du counts milliseconds.
  event.updateDu();
  // label, acc and du join the keys only once they are set.
  EXPECT_EQ(recordKeysOf(event.attributes()), "date,time,label,ts,tag,acc,du,session_id");
  EXPECT_EQ(event.attributes()["du"], Value(1500));

  UMANError error;
  error.context = "reason\naddresses\nstack";
  EXPECT_EQ(recordKeysOf(error.attributes()), "date,time,message_type,context,session_id");
  UMANFeedback feedback;
  feedback.content = "nice";
  EXPECT_EQ(recordKeysOf(feedback.attributes()), "date,time,content,gender,age,session_id");
}

TEST_F(UMANRecordsTest, AKeyValueEventKeepsTenValuesCutTo255Characters) {
  Value::Dictionary values;
  for (int i = 0; i < 12; ++i) values.set("k" + std::to_string(i), Value("v"));
  UMANEkv twelve("open", "", values);
  Value::Dictionary attributes = twelve.attributes();
  // Twelve values go in but only k0 to k9 are kept; k10 and k11 are dropped.
  EXPECT_EQ(attributes.size(), 12u);  // ten values, "id" and "ts"
  EXPECT_TRUE(attributes.contains("k9"));
  EXPECT_FALSE(attributes.contains("k10"));
  // With du never set, the key is left out.
  EXPECT_FALSE(attributes.contains("du"));

  // 300 characters, two UTF-8 bytes each: cut by characters, not bytes.
  std::string longText;
  for (int i = 0; i < 300; ++i) longText += "\xC3\xA9";
  UMANEkv cut("open", "", Value::Dictionary{{"note", Value(longText)}, {"id", Value("mine")}});
  cut.du = 7;
  attributes = cut.attributes();
  // 255 characters of two bytes each make 510 bytes; a cut at 255 bytes would split a character.
  EXPECT_EQ(*attributes["note"].string(), longText.substr(0, 510));
  // A caller's own "id" value takes the place of the event id "open".
  EXPECT_EQ(attributes["id"], Value("mine"));
  EXPECT_EQ(attributes["du"], Value(7));
}

TEST_F(UMANRecordsTest, DeviceFactsAndEncodings) {
  struct Zone {
    const char* name;
    std::string hours;
  } zones[] = {{"America/St_Johns", "-3"},  // -03:30 in December
               {"Asia/Kathmandu", "5"},     // +05:45
               {"Asia/Shanghai", "8"},
               {"UTC", "0"}};
  for (const Zone& zone : zones) {
    ASSERT_TRUE(NSTimeZone::setDefaultTimeZone(zone.name));
    // Minutes are dropped and the hours truncated toward zero: -03:30 gives "-3" and +05:45 gives
    // "5".
    EXPECT_EQ(UMANUtil::timezoneString(), zone.hours) << zone.name;
  }
  // Bounds are multiplied by the scale and printed larger side first: 320x480 at scale 2 gives
  // "960 x 640".
  EXPECT_EQ(UMANUtil::resolutionStringForBounds(CGRectMake(0, 0, 320, 480), 2), "960 x 640");
  EXPECT_EQ(UMANUtil::resolutionStringForBounds(CGRectMake(0, 0, 768, 1024), 1), "1024 x 768");

  using Entry = Static::InterfaceAddress;
  const Entry loopback{"lo", "127.0.0.1", IFF_LOOPBACK};
  const Entry wlan{"wlan0", "192.168.1.5", 0};
  const Entry cell{"wwan0", "10.0.0.5", 0};
  const Entry noAddress{"eth0", std::nullopt, 0};
  // A loopback interface and one without an address count for nothing, so the string is empty.
  EXPECT_EQ(UMANUtil::accessStringForInterfaces({loopback, noAddress}, {}, false), "");
  EXPECT_EQ(UMANUtil::accessStringForInterfaces({loopback, cell}, {}, false), "WiFi");
  // With a list of names, only the listed interfaces count as WiFi and any other addressed one is
  // a cell network; with an empty list, any addressed one counts as WiFi.
  EXPECT_EQ(UMANUtil::accessStringForInterfaces({cell}, {"wlan0"}, false), "CellNetwork");
  EXPECT_EQ(UMANUtil::accessStringForInterfaces({cell, wlan}, {"wlan0"}, false), "WiFi");
  // The third argument gives WiFi even with no interfaces at all.
  EXPECT_EQ(UMANUtil::accessStringForInterfaces({}, {}, true), "WiFi");

  EXPECT_EQ(UMANUtil::md5Value("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(UMANUtil::urlEncode("a b!*'\"();:@&=+$,/?%#[]~-_.é"),
            "a%20b%21%2A%27%22%28%29%3B%3A%40%26%3D%2B%24%2C%2F%3F%25%23%5B%5D~-_.%C3%A9");

  // 5000 repeated bytes compress well, and the inflate buffer below is sized to the original
  // length.
  const std::string text = "content=" + std::string(5000, 'x');
  std::optional<Data> deflated = UMANUtil::deflatedData(Data(text.begin(), text.end()));
  ASSERT_TRUE(deflated);
  EXPECT_EQ((*deflated)[0], 0x78);  // a zlib header
  Data inflated(text.size());
  uLongf length = inflated.size();
  ASSERT_EQ(uncompress(inflated.data(), &length, deflated->data(), deflated->size()), Z_OK);
  EXPECT_EQ(std::string(inflated.begin(), inflated.begin() + length), text);
  // The prefix bytes come first, so the zlib stream starts at index 2.
  std::optional<Data> prefixed = UMANUtil::deflatedDataPrefixedWithLevelSource(
      Data{'P', 'X'}, 9, Data(text.begin(), text.end()));
  ASSERT_TRUE(prefixed);
  EXPECT_EQ((*prefixed)[0], 'P');
  EXPECT_EQ((*prefixed)[2], 0x78);
}

}  // namespace
}  // namespace lumra
