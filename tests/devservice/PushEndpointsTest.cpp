/*
 * Tests the push register and switch endpoints of PushEndpoints. They share a DiskService that
 * knows one user and issues the access token the switch requests carry. call sends one request and
 * returns the reply's error_code, keeping the parsed reply in last_ so callers can read other
 * fields. registerDevice uses it to obtain a gdid. The tests compare each answer with what
 * PushEndpoints records: devices, registrations, switches and rejections.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "devservice/DevService.h"
#include "devservice/DiskService.h"
#include "devservice/PushEndpoints.h"
#include "foundation/SBJsonParser.h"
#include "platform/CFNetwork/CFHTTPMessage.h"
#include "tests/devservice/TestClient.h"

namespace lumra {
namespace {

constexpr const char* kPin = "Qw7rTb2KxP9mZs4NvC8hLd3FgJ6yRa5E";
// Characters 1, 5, 2, 10, 17, 9, 25, 27 of the hex MD5 of "1234567890" + pin and of
// "(null)" + pin, computed with Python's hashlib.
constexpr const char* kUserSignature = "48da0ef5";
constexpr const char* kNoUserSignature = "aced93ad";

class PushEndpointsTest : public ::testing::Test {
 protected:
  // Both modules are added before start. The token belongs to disk uid 10001, whose murmo_uid is
  // the number used in kUserSignature.
  void SetUp() override {
    service_.addModule(disk_);
    service_.addModule(push_);
    Error error;
    ASSERT_TRUE(service_.start(&error)) << error.localizedDescription();
    token_ = disk_->issueToken("10001");
  }

  // One request; the answer's "error_code", or -1 when the answer is no JSON object.
  long long call(const std::string& method, const std::string& target,
                 const std::string& form = "") {
    test::TestClient client(service_.port());
    std::string request = method + " " + target + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
    // Only POST gets form headers, and an empty form still sends Content-Length 0. A GET sends
    // just the blank line.
    if (method == "POST") {
      request += "Content-Type: application/x-www-form-urlencoded\r\nContent-Length: " +
                 std::to_string(form.size()) + "\r\n";
    }
    request += "\r\n" + form;
    EXPECT_TRUE(client.send(request));
    test::TestClient::Response response = client.readResponse();
    // A missing head and a reply that is not a JSON object both give -1, and last_ then keeps the
    // previous reply.
    if (!response.head) return -1;
    std::optional<Value> answer = SBJsonParser().objectWithString(StringFromData(response.body));
    if (!answer || !answer->isDictionary()) return -1;
    last_ = *answer;
    return (*answer)["error_code"].int64Value();
  }
  std::string registerDevice() {
    EXPECT_EQ(call("POST", "/2/push/register",
                   "app_id=17&device_serial=ab01&device_key=ab01&client_ua=iPhone4%2C1__lumra__2"),
              0);
    // Only valid right after the call above has succeeded, since it reads last_.
    return last_["data"]["gdid"].stringValue();
  }
  std::string switchQuery(const std::string& gdid, const std::string& users, const std::string& s,
                          const std::string& rest) {
    // rest is appended directly after the empty wm value. Prefixing it with text, as the "x" case
    // does, therefore changes wm rather than adding a field.
    return "/2/push/switch?app_id=17&gdid=" + gdid + "&" + users +
           "&client_ua=x__lumra__y&c=lumra" + "&s=" + s + "&from=9680645402&wm=" + rest;
  }

  // The only user: disk uid 10001 mapped to murmo_uid 1234567890.
  std::shared_ptr<DiskService> disk_ =
      std::make_shared<DiskService>(*SBJsonParser().objectWithString(
          R"({"users": [{"uid": "10001", "murmo_uid": "1234567890"}]})"));
  std::shared_ptr<PushEndpoints> push_ = std::make_shared<PushEndpoints>(disk_);
  DevService service_;
  std::string token_;
  Value last_;
};

TEST_F(PushEndpointsTest, RegistrationKeepsOneGdidPerToken) {
  std::string gdid = registerDevice();
  EXPECT_FALSE(gdid.empty());
  // Registering the same device again returns the same gdid and leaves a single device.
  EXPECT_EQ(registerDevice(), gdid);
  ASSERT_EQ(push_->devices().size(), 1u);
  EXPECT_EQ(push_->devices()[0].clientUA, "iPhone4,1__lumra__2");

  struct Case {
    const char* method;
    const char* form;
  } refused[] = {
      {"GET", ""},
      {"POST", "app_id=18&device_serial=ab01&device_key=ab01&client_ua=a__lumra__b"},
      {"POST", "app_id=17&device_serial=AB01&device_key=AB01&client_ua=a__lumra__b"},
      {"POST", "app_id=17&device_serial=ab01&device_key=ab02&client_ua=a__lumra__b"},
      {"POST", "app_id=17&device_serial=ab01&device_key=ab01&client_ua=browser"},
      {"POST", "app_id=17&app_id=17&device_serial=ab01&device_key=ab01&client_ua=a__lumra__b"},
  };
  // Each case differs from the valid registration in one way: GET method, another app_id,
  // upper-case serial and key, serial and key that differ, a client_ua without "__lumra__", or a
  // repeated field.
  for (const Case& c : refused) {
    EXPECT_EQ(call(c.method, "/2/push/register", c.form), 400) << c.method << " " << c.form;
  }
  // Two entries after two accepted and six refused calls, so refused registrations are not
  // recorded here.
  EXPECT_EQ(push_->registrations().size(), 2u);
}

TEST_F(PushEndpointsTest, SwitchChecksEveryFieldAndTheSignature) {
  std::string gdid = registerDevice();
  std::string pin = std::string("&pin=") + kPin;
  std::string token = "&token=" + token_;
  // In order: a signed switch with a token; a clear (both uids 0) signed without a user and sent
  // without a token; an unknown gdid, answered 100. Then refusals for the wrong signature, another
  // pin, a stale token, a missing token, a missing uid2, a repeated uid1, and an altered wm.
  struct Case {
    std::string target;
    long long errorCode;
  } cases[] = {
      {switchQuery(gdid, "uid1=55&uid2=66", kUserSignature, pin + token), 0},
      {switchQuery(gdid, "uid1=0&uid2=0", kNoUserSignature, pin), 0},
      {switchQuery("999", "uid1=55&uid2=0", kUserSignature, pin + token), 100},
      {switchQuery(gdid, "uid1=55&uid2=0", kNoUserSignature, pin + token), 400},
      {switchQuery(gdid, "uid1=55&uid2=0", kUserSignature, "&pin=other" + token), 400},
      {switchQuery(gdid, "uid1=55&uid2=0", kUserSignature, pin + "&token=stale"), 400},
      {switchQuery(gdid, "uid1=55&uid2=0", kNoUserSignature, pin), 400},
      {switchQuery(gdid, "uid1=55", kUserSignature, pin + token), 400},
      {switchQuery(gdid, "uid1=55&uid2=0&uid1=0", kUserSignature, pin + token), 400},
      {switchQuery(gdid, "uid1=55&uid2=0", kUserSignature, "x" + pin + token), 400},
  };
  for (const Case& c : cases) EXPECT_EQ(call("GET", c.target), c.errorCode) << c.target;

  std::optional<PushEndpoints::Device> device = push_->device(gdid);
  ASSERT_TRUE(device);
  EXPECT_EQ(device->uid1, "0");  // the accepted clear came after the accepted switch
  // The three requests answered 0, 0 and 100 are in switches, in order. The seven answered 400 are
  // counted in rejections.
  ASSERT_EQ(push_->switches().size(), 3u);
  EXPECT_EQ(push_->switches()[0].params.at("uid2"), "66");
  EXPECT_EQ(push_->switches()[2].errorCode, 100);
  EXPECT_EQ(push_->rejections().size(), 7u);
}

}  // namespace
}  // namespace lumra
