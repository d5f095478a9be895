/*
 * Checks that the receiving device takes SOAP actions only from a peer it has listed, sent from
 * that peer's own address, and that refused calls never reach the negotiation handlers. Namespace
 * 0 runs the receiver and a control point, 1 runs the listed sender, and 2 is a stranger.
 * AdmittingDelegate passes each action to WIFIActions::answer with the listed peers; only admitted
 * actions run WIFIActions::actionReceived on the shared state and offer table. The fixture's post
 * helper writes a SOAP envelope by hand and sends it with curl from a chosen namespace, so the
 * caller's address is that namespace's.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <cstdlib>
#include <fstream>
#include <memory>
#include <mutex>
#include <string>

#include "tests/support/NetworkNamespace.h"
#include "tests/support/TempSandbox.h"
#include "tests/wifi/UpnpTestSupport.h"
#include "wifi/WIFIActions.h"
#include "wifi/upnp/CGUpnpControlPoint.h"
#include "wifi/upnp/CGUpnpDevice.h"
#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra {
namespace {

using test::NetnsScope;
namespace fixture = upnp::fixture;

constexpr const char* kAdmitReceiverUdn = "uuid:0a1b2c3d-0000-4000-8000-00000000d001";
constexpr const char* kAdmitSenderUuid = "0a1b2c3d-0000-4000-8000-00000000d002";

// The receiving screen's part in answering actions: admission on the stack's thread, then the
// handlers (inline here; the screen hops to its main thread).
class AdmittingDelegate : public CGUpnpDeviceDelegate {
 public:
  // Holds the mutex across admission and handler, because the test reads peers, state and effects
  // from its own thread. A call counts as refused by admission when answer returns false and no
  // effect was pushed during it; a handler that answers false pushes an effect and is not counted.
  std::optional<bool> deviceServiceActionReceived(CGUpnpDevice&, CGUpnpService&,
                                                  CGUpnpAction& action) override {
    std::lock_guard lock(mutex);
    bool answered = WIFIActions::answer(action, peers, [&](const WIFIIncomingAction& incoming) {
      WIFIActionOutcome outcome = WIFIActions::actionReceived(incoming, state, peers, table);
      effects.push_back(outcome.effect);
      return outcome;
    });
    // Refused by admission: no handler ran.
    if (!answered && effects.size() == handled) ++refused;
    // Remembers the effect count, so the next call can tell whether its handler ran.
    handled = effects.size();
    return answered;
  }

  std::mutex mutex;
  WIFIActions::Peers peers;
  WIFINegotiationState state;
  WIFIOfferTable table;
  // Calls stopped before any handler ran.
  int refused = 0;
  // The effect count at the end of the previous call.
  std::size_t handled = 0;
  std::vector<WIFIActionOutcome::Effect> effects;
};

class WIFIAdmissionTest : public ::testing::Test {
 protected:
  // Posts a SOAP call from namespace `from` to the receiver; the HTTP status and the body.
  std::pair<int, std::string> post(int from, const std::string& action,
                                   const std::map<std::string, std::string>& arguments) {
    // Argument values are XML-escaped; argument names go in as they are.
    std::string envelope =
        "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\""
        " s:encodingStyle=\"http://schemas.xmlsoap.org/soap/encoding/\"><s:Body><u:" +
        action + " xmlns:u=\"urn:schemas-upnp-org:service:LumraWifiTransfer:1\">";
    for (const auto& [name, value] : arguments)
      envelope += "<" + name + ">" + upnp::escapeXml(value) + "</" + name + ">";
    envelope += "</u:" + action + "></s:Body></s:Envelope>";
    // The envelope goes through a file so curl can send it byte for byte with --data-binary.
    std::ofstream(dir.file("envelope")) << envelope;
    // lab.exec(from) prefixes the command for that namespace; curl writes the body to reply and
    // only the HTTP code to stdout, which is redirected into code.
    std::string command = lab.exec(from) + "curl -s --max-time 20 -o " + dir.file("reply") +
                          " -w '%{http_code}' -H 'Content-Type: text/xml; charset=\"utf-8\"' -H "
                          "'SOAPACTION: \"urn:schemas-upnp-org:service:LumraWifiTransfer:1#" +
                          action + "\"' --data-binary @" + dir.file("envelope") + " http://" +
                          lab.address(0) + ":38400/wifi-transfer/control > " + dir.file("code");
    // The exit status is not checked; the HTTP code is read from the file, and atoi turns empty or
    // non-numeric text into 0.
    std::system(command.c_str());
    return {std::atoi(fixture::readFile(dir.file("code")).c_str()),
            fixture::readFile(dir.file("reply"))};
  }
  // An offer of one file from `uuid` whose inHost, inPort and file URL all name `host`, so a case
  // can make the named host differ from the caller.
  std::map<std::string, std::string> offer(const std::string& uuid, const std::string& host,
                                           const std::string& port = "9009") {
    return {{"inUuid", uuid},
            {"inUin", "1"},
            {"inSeq", "123"},
            {"inHost", host},
            {"inPort", port},
            {"inToken", "00112233445566778899aabbccddeeff"},
            {"inFiles",
             "<ShareFileInfoList><ShareFileInfo><fileName>a.jpg</fileName><fileUUID>F1"
             "</fileUUID><fileHash>h</fileHash><fileUrl>http://" +
                 host +
                 ":9009/getFile/</fileUrl><fileSize>5</fileSize><accept></accept>"
                 "</ShareFileInfo></ShareFileInfoList>"}};
  }

  // Three namespaces: receiver, sender and stranger.
  test::NetworkNamespaceLab lab{3};
  test::TempDir dir;
};

TEST_F(WIFIAdmissionTest, ActionsAreTakenOnlyFromTheListedPeerItself) {
  ASSERT_TRUE(lab.ok()) << lab.error();
  auto receiver =
      CGUpnpDevice::initWithXMLDescription(fixture::deviceDescription(kAdmitReceiverUdn));
  auto sender = CGUpnpDevice::initWithXMLDescription(
      fixture::deviceDescription(std::string("uuid:") + kAdmitSenderUuid));
  ASSERT_TRUE(receiver && sender);
  for (const auto& s : receiver->services()) s->parseXMLDescription(fixture::serviceDescription());
  for (const auto& s : sender->services()) s->parseXMLDescription(fixture::serviceDescription());
  auto delegate = std::make_shared<AdmittingDelegate>();
  receiver->setDelegate(delegate);
  std::unique_ptr<CGUpnpControlPoint> controlPoint;
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(receiver->start());
    controlPoint = CGUpnpControlPoint::init();
  }
  ASSERT_TRUE(controlPoint);
  {
    NetnsScope b(lab.name(1));
    ASSERT_TRUE(sender->start());
  }
  std::string senderUdn = std::string("uuid:") + kAdmitSenderUuid;
  // Keeps searching from namespace 0 until the sender is listed; the scope covers only the search
  // call.
  ASSERT_TRUE(fixture::eventually([&] {
    if (controlPoint->deviceForUDN(senderUdn)) return true;
    NetnsScope a(lab.name(0));
    controlPoint->search();
    return false;
  }));
  {
    std::lock_guard lock(delegate->mutex);
    // The discovered sender becomes the only admitted peer; its address must be namespace 1's for
    // the address rules below to be tested.
    delegate->peers = {controlPoint->deviceForUDN(senderUdn)};
    ASSERT_EQ(delegate->peers[0]->ipaddress(), lab.address(1));
  }

  struct Refused {
    const char* what;
    int from;
    std::string action;
    std::map<std::string, std::string> arguments;
  };
  // Each case breaks one admission rule: an unknown UUID, the right UUID from namespace 2, an
  // offer naming another host, a port that is no number, and a cancel from namespace 2. Each must
  // end in a SOAP fault with error code 401.
  const Refused refused[] = {
      {"an unlisted device", 1, "FileShareReq", offer("NOBODY", lab.address(1))},
      {"the listed UUID from another address", 2, "FileShareReq",
       offer(kAdmitSenderUuid, lab.address(2))},
      {"an offer naming another host", 1, "FileShareReq", offer(kAdmitSenderUuid, lab.address(2))},
      {"an offer with a port that is no number", 1, "FileShareReq",
       offer(kAdmitSenderUuid, lab.address(1), "80; x")},
      {"a spoofed cancel", 2, "FileShareCancelReq", {{"inUuid", kAdmitSenderUuid}}},
  };
  for (const Refused& r : refused) {
    SCOPED_TRACE(r.what);
    auto [status, body] = post(r.from, r.action, r.arguments);
    EXPECT_EQ(status, 500);
    EXPECT_NE(body.find("<errorCode>401</errorCode>"), std::string::npos) << body;
  }
  {
    std::lock_guard lock(delegate->mutex);
    // All five were stopped by admission: no handler ran, and the receiver did not turn busy.
    EXPECT_EQ(delegate->refused, 5);
    EXPECT_TRUE(delegate->effects.empty());
    EXPECT_FALSE(delegate->state.isBusy);
  }

  // The real peer's offer is asked about; a second one meets "409" and leaves it pending.
  auto [status, body] = post(1, "FileShareReq", offer(kAdmitSenderUuid, lab.address(1)));
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("<outRetCode>0</outRetCode>"), std::string::npos) << body;
  auto second = offer(kAdmitSenderUuid, lab.address(1));
  // Changes the file id so the second offer differs from the first while coming from the same
  // peer.
  second["inFiles"].replace(second["inFiles"].find(">F1<"), 4, ">F2<");
  std::tie(status, body) = post(1, "FileShareReq", second);
  EXPECT_EQ(status, 200);
  EXPECT_NE(body.find("<outRetCode>409</outRetCode>"), std::string::npos) << body;
  // An answer to an offer this side never made (or withdrew) is refused with the fault.
  std::tie(status, body) =
      post(1, "FileShareAcceptOrDeny",
           {{"inUuid", kAdmitSenderUuid},
            {"inSeq", "123"},
            {"inFiles",
             "<ShareFileInfoList><ShareFileInfo><fileUUID>F1</fileUUID><accept>1"
             "</accept></ShareFileInfo></ShareFileInfoList>"}});
  // This answer passes admission and is refused by the handler, which is why four effects are
  // recorded below with the third left unchecked.
  EXPECT_EQ(status, 500);
  EXPECT_NE(body.find("<errorCode>401</errorCode>"), std::string::npos) << body;
  // The peer's own cancel is taken.
  std::tie(status, body) = post(1, "FileShareCancelReq", {{"inUuid", kAdmitSenderUuid}});
  EXPECT_EQ(status, 200);
  {
    std::lock_guard lock(delegate->mutex);
    ASSERT_EQ(delegate->effects.size(), 4u);
    EXPECT_EQ(delegate->effects[0], WIFIActionOutcome::Effect::AskUser);
    EXPECT_EQ(delegate->effects[1], WIFIActionOutcome::Effect::None);
    EXPECT_EQ(delegate->effects[3], WIFIActionOutcome::Effect::PeerCancelled);
    // fileReqInfo still holds the admitted offer's host after the cancel.
    EXPECT_EQ(delegate->state.fileReqInfo->host, lab.address(1));
  }

  {
    // Each device stops from the namespace it started in.
    NetnsScope a(lab.name(0));
    controlPoint->stop();
    receiver->stop();
  }
  NetnsScope b(lab.name(1));
  sender->stop();
}

}  // namespace
}  // namespace lumra
