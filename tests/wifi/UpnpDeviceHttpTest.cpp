/*
 * Tests for CGUpnpDevice's HTTP side, run across two network namespaces. The device runs in
 * namespace A and serves its description, its service description, SOAP control and event
 * subscriptions on port 38400; curl, and a small python NOTIFY receiver, act as peers from
 * namespace B. SetUp parses the device and service descriptions, attaches a RecordingDelegate,
 * then starts the device inside A, and TearDown stops it in A again. The last test checks the
 * description rules, icon choice and action arguments without any network.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/Foundation/NSString.h"
#include "tests/support/ChildProcess.h"
#include "tests/support/NetworkNamespace.h"
#include "tests/support/TempSandbox.h"
#include "tests/wifi/UpnpTestSupport.h"
#include "wifi/upnp/CGUpnpDevice.h"
#include "wifi/upnp/CgUpnpDevice.h"

namespace lumra::upnp {
namespace {

using namespace std::chrono_literals;
using lumra::test::NetnsScope;

// Fixed UDN handed to the fixture's device description for this suite.
constexpr const char* kHttpDeviceUdn = "uuid:0a1b2c3d-0000-4000-8000-00000000b001";
// Used both in the SOAPACTION header and as the u: namespace of the envelope, so posted actions
// name the service the device serves.
constexpr const char* kServiceType = "urn:schemas-upnp-org:service:LumraWifiTransfer:1";

// Records the actions it receives and answers as told.
class RecordingDelegate : public CGUpnpDeviceDelegate {
 public:
  // Runs on the device's server thread, so it records under the mutex that the test thread also
  // takes. It keeps the arguments, the action name and the status code seen during dispatch; the
  // tests expect 401 there. When answer is true it sets outRetCode to "0" and accepts, and when
  // false the client gets the 401 fault.
  std::optional<bool> deviceServiceActionReceived(CGUpnpDevice& device, CGUpnpService& service,
                                                  CGUpnpAction& action) override {
    std::lock_guard lock(mutex);
    calls.push_back(action.arguments());
    names.push_back(action.name().value_or(""));
    statusDuringDispatch = action.statusCode();
    if (answer) action.setArgumentValue("0", "outRetCode");
    return answer;
  }
  std::mutex mutex;
  std::vector<std::map<std::string, std::string>> calls;
  std::vector<std::string> names;
  // Status code as seen during the most recent dispatch.
  int statusDuringDispatch = 0;
  // Set to false by a test to make the delegate refuse.
  bool answer = true;
};

// A delegate that does not answer the action method.
class SilentDelegate : public CGUpnpDeviceDelegate {};

// Arguments are placed into the envelope as given, so callers must escape XML themselves, as the
// inFiles value does with &lt; and &amp;.
std::string soapEnvelopeFor(const std::string& action, const std::string& arguments) {
  return "<?xml version=\"1.0\"?><s:Envelope xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\">"
         "<s:Body><u:" +
         action + " xmlns:u=\"" + kServiceType + "\">" + arguments + "</u:" + action +
         "></s:Body></s:Envelope>";
}

// The app's device in namespace A on two addresses; curl and python peers run in B.
class UpnpDeviceHttpTest : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(lab.ok()) << lab.error();
    // Each namespace gains a second address beside its lab address, so the description can be
    // fetched on two addresses and its URLBase compared.
    ASSERT_TRUE(lab.ip(0, "addr add 10.203.1.1/24 dev veth0"));
    ASSERT_TRUE(lab.ip(1, "addr add 10.203.1.2/24 dev veth0"));
    device = CGUpnpDevice::initWithXMLDescription(fixture::deviceDescription(kHttpDeviceUdn));
    ASSERT_TRUE(device);
    // Actions and state variables exist only once each service's description is parsed, which must
    // happen before the device starts.
    for (const auto& s : device->services())
      ASSERT_TRUE(s->parseXMLDescription(fixture::serviceDescription()));
    delegate = std::make_shared<RecordingDelegate>();
    // Set after parsing, because parsing a service again drops its listeners and every action is
    // then refused.
    device->setDelegate(delegate);
    // The scope keeps the thread in namespace A while start opens its sockets, so they bind there.
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(device->start());
  }

  void TearDown() override {
    // Stopped from inside A, the namespace its sockets were opened in.
    NetnsScope a(lab.name(0));
    if (device) device->stop();
  }

  lumra::test::CommandResult curlFromB(const std::string& arguments) {
    // lab.exec(1) makes curl run in namespace B, and --max-time caps a hung request at 10 seconds.
    return lumra::test::runCommand(lab.exec(1) + "curl -s --max-time 10 " + arguments);
  }

  // The body is posted unchanged from a temp file. An empty Expect header stops curl from waiting
  // for 100-continue, and -w appends a newline and the status code, so callers read the code from
  // the last three characters.
  lumra::test::CommandResult post(const std::string& soapAction, const std::string& body,
                                  const std::string& path = "/wifi-transfer/control") {
    lumra::test::TempDir dir;
    lumra::test::writeTextFile(dir.file("env.xml"), body);
    return curlFromB("-w '\\n%{http_code}' -H 'Expect:' -H 'SOAPACTION: " + soapAction +
                     "' -H 'Content-Type: text/xml; charset=\"utf-8\"' --data-binary @" +
                     dir.file("env.xml") + " http://10.203.0.1:38400" + path);
  }

  lumra::test::NetworkNamespaceLab lab;
  std::shared_ptr<CGUpnpDevice> device;
  std::shared_ptr<RecordingDelegate> delegate;
};

TEST_F(UpnpDeviceHttpTest, ServesDescriptionWithTheURLBaseTheClientReached) {
  auto get = curlFromB("-D - http://10.203.0.1:38400/description.xml");
  EXPECT_NE(get.output.find("HTTP/1.1 200 OK\r\n"), std::string::npos);
  EXPECT_NE(get.output.find("Content-Type: text/xml; charset=\"utf-8\""), std::string::npos);
  EXPECT_NE(get.output.find("\r\n\r\n<?xml version=\"1.0\"?>\n<root"), std::string::npos);
  EXPECT_NE(get.output.find("<URLBase>http://10.203.0.1:38400</URLBase>"), std::string::npos);
  auto other = curlFromB("http://10.203.1.1:38400/description.xml");
  EXPECT_NE(other.output.find("<URLBase>http://10.203.1.1:38400</URLBase>"), std::string::npos);

  auto head = curlFromB("-I http://10.203.0.1:38400/description.xml");
  // 16 is the length of "Content-Length: "; the value runs from there to the next carriage return.
  auto length = [](const std::string& text) {
    std::size_t at = text.find("Content-Length: ");
    return at == std::string::npos ? std::string()
                                   : text.substr(at + 16, text.find('\r', at) - at - 16);
  };
  EXPECT_FALSE(length(head.output).empty());
  EXPECT_EQ(length(head.output), length(get.output));
  // HEAD gives the same length as GET but no body.
  EXPECT_EQ(head.output.find("<root"), std::string::npos);

  auto scpd = curlFromB("-w ' %{http_code}' http://10.203.0.1:38400/service_description.xml");
  EXPECT_NE(scpd.output.find("<name>FileShareCancelReq</name>"), std::string::npos);
  // An unknown path gets 404, while a known path with an unsupported method (DELETE) gets 400.
  EXPECT_EQ(curlFromB("-o /dev/null -w '%{http_code}' http://10.203.0.1:38400/nothing").output,
            "404");
  EXPECT_EQ(
      curlFromB("-o /dev/null -w '%{http_code}' -X DELETE http://10.203.0.1:38400/description.xml")
          .output,
      "400");
}

TEST_F(UpnpDeviceHttpTest, SoapActionsReachTheDelegateWithTheirArguments) {
  auto ok = post(std::string("\"") + kServiceType + "#FileShareReq\"",
                 soapEnvelopeFor("FileShareReq",
                                 "<INUUID>peer-1</INUUID><inFiles>&lt;ShareFileInfoList&gt;"
                                 "&lt;&amp;&gt;</inFiles><unknown>x</unknown>"));
  // The response names the action with a Response suffix and carries the outRetCode the delegate
  // set.
  EXPECT_NE(ok.output.find("<u:FileShareReqResponse xmlns:u=\"" + std::string(kServiceType) +
                           "\">\n   <outRetCode>0</outRetCode>"),
            std::string::npos)
      << ok.output;
  EXPECT_EQ(ok.output.substr(ok.output.size() - 3), "200");
  {
    std::lock_guard lock(delegate->mutex);
    ASSERT_EQ(delegate->calls.size(), 1u);
    // The element was sent as INUUID but is recorded as inUuid: names are matched regardless of
    // case and kept in the service description's spelling. Entities in inFiles arrive decoded, an
    // argument not sent comes back empty, and one the action lacks is dropped.
    EXPECT_EQ(delegate->calls[0]["inUuid"], "peer-1");
    EXPECT_EQ(delegate->calls[0]["inFiles"], "<ShareFileInfoList><&>");
    EXPECT_EQ(delegate->calls[0]["inToken"], "");
    EXPECT_EQ(delegate->calls[0].count("unknown"), 0u);
    // During dispatch the action still holds 401, the refusal code, until the delegate answers.
    EXPECT_EQ(delegate->statusDuringDispatch, 401);
  }
  // An action the service lacks is a 401 fault, and the delegate hears nothing of it.
  auto unknown =
      post(std::string("\"") + kServiceType + "#Reboot\"", soapEnvelopeFor("Reboot", ""));
  EXPECT_NE(unknown.output.find("<errorCode>401</errorCode>"), std::string::npos);
  EXPECT_NE(unknown.output.find("<errorDescription>Invalid Action</errorDescription>"),
            std::string::npos);
  // A SOAP fault is carried with HTTP status 500.
  EXPECT_EQ(unknown.output.substr(unknown.output.size() - 3), "500");
  auto query = post("\"urn:schemas-upnp-org:control-1-0#QueryStateVariable\"",
                    soapEnvelopeFor("QueryStateVariable", "<u:varName>TransferState</u:varName>"));
  // Querying a state variable is answered with fault 404, Invalid Var.
  EXPECT_NE(query.output.find("<errorCode>404</errorCode>"), std::string::npos);
  EXPECT_NE(query.output.find("Invalid Var"), std::string::npos);
  auto elsewhere = post(std::string("\"") + kServiceType + "#FileShareReq\"",
                        soapEnvelopeFor("FileShareReq", ""), "/other");
  // The right SOAPACTION posted to a path other than the control URL gets 400.
  EXPECT_EQ(elsewhere.output.substr(elsewhere.output.size() - 3), "400");
  // A refusal is the 401 fault; the next call starts from empty values.
  delegate->answer = false;
  auto refused = post(std::string("\"") + kServiceType + "#FileShareCancelReq\"",
                      soapEnvelopeFor("FileShareCancelReq", "<inSeq>9</inSeq>"));
  EXPECT_NE(refused.output.find("<errorCode>401</errorCode>"), std::string::npos);
  std::lock_guard lock(delegate->mutex);
  EXPECT_EQ(delegate->names, (std::vector<std::string>{"FileShareReq", "FileShareCancelReq"}));
  // calls[1] is the refused cancel request, which carried no inUuid: values left by the first call
  // do not carry over.
  EXPECT_EQ(delegate->calls[1]["inUuid"], "");
}

TEST_F(UpnpDeviceHttpTest, DelegateLackingTheMethodOrSetBeforeParsing) {
  auto silent = std::make_shared<SilentDelegate>();
  // SilentDelegate overrides nothing, so the device answers with 200 and leaves every out argument
  // empty.
  device->setDelegate(silent);
  auto answered = post(std::string("\"") + kServiceType + "#FileShareAcceptOrDeny\"",
                       soapEnvelopeFor("FileShareAcceptOrDeny", "<inUuid>u</inUuid>"));
  EXPECT_NE(answered.output.find("<outRetCause></outRetCause>"), std::string::npos);
  EXPECT_EQ(answered.output.substr(answered.output.size() - 3), "200");
  silent.reset();  // a delegate that went away: still answered with empty outs
  answered = post(std::string("\"") + kServiceType + "#FileShareReq\"",
                  soapEnvelopeFor("FileShareReq", ""));
  EXPECT_NE(answered.output.find("<outRetCode></outRetCode>"), std::string::npos);
  // Parsing the service again drops the listeners: every action is then refused.
  device->services()[0]->parseXMLDescription(fixture::serviceDescription());
  auto refused = post(std::string("\"") + kServiceType + "#FileShareReq\"",
                      soapEnvelopeFor("FileShareReq", ""));
  EXPECT_NE(refused.output.find("<errorCode>401</errorCode>"), std::string::npos);
}

// The receiver prints its port first, then one line for each NOTIFY: path, NT, NTS, SEQ, SID and
// the body with its newlines removed.
TEST_F(UpnpDeviceHttpTest, SubscriptionsNeedTheSubscribersOwnCallback) {
  const char* script = R"PY(
import http.server, sys
class H(http.server.BaseHTTPRequestHandler):
    def do_NOTIFY(self):
        body = self.rfile.read(int(self.headers["Content-Length"]))
        print(self.path, self.headers["NT"], self.headers["NTS"], self.headers["SEQ"], self.headers["SID"], body.decode().replace("\n", ""), flush=True)
        self.send_response(200); self.send_header("Content-Length", "0"); self.end_headers()
    def log_message(self, *a): pass
s = http.server.HTTPServer(("0.0.0.0", 0), H)
print(s.server_address[1], flush=True)
s.serve_forever()
)PY";
  lumra::test::TempDir dir;
  lumra::test::writeTextFile(dir.file("events.py"), script);
  // Runs in namespace B, so it listens on B's addresses.
  lumra::test::ChildProcess receiver(lab.exec(1) + "/usr/bin/python3 " + dir.file("events.py"));
  auto port = receiver.readLine(10s);
  ASSERT_TRUE(port);
  auto subscribe = [&](const std::string& headers) {
    return curlFromB("--interface 10.203.0.2 -D - -o /dev/null -X SUBSCRIBE " + headers +
                     " http://10.203.0.1:38400/wifi-transfer/event");
  };
  // Another address than the subscriber's own: refused, nothing is sent there.
  auto foreign = subscribe("-H 'CALLBACK: <http://10.203.1.2:" + *port +
                           "/bad>' -H 'NT: upnp:event' -H 'TIMEOUT: Second-1800'");
  EXPECT_NE(foreign.output.find("412 Precondition Failed"), std::string::npos);
  auto own = subscribe("-H 'CALLBACK: <http://10.203.0.2:" + *port +
                       "/good>' -H 'NT: upnp:event' -H 'TIMEOUT: Second-1800'");
  EXPECT_NE(own.output.find("200 OK"), std::string::npos);
  // 1800 seconds were asked for and 300 were granted, so the timeout is capped.
  EXPECT_NE(own.output.find("TIMEOUT: Second-300"), std::string::npos);
  std::size_t at = own.output.find("SID: uuid:");
  ASSERT_NE(at, std::string::npos);
  // The offset 5 skips "SID: "; the value runs to the carriage return.
  std::string sid = own.output.substr(at + 5, own.output.find('\r', at) - at - 5);
  EXPECT_EQ(sid, ASCIILowercase(sid));
  auto event = receiver.readLine(10s);
  ASSERT_TRUE(event);
  // The initial event goes to /good with SEQ 0 and the new SID; rfind at 0 checks that the line
  // starts with this prefix.
  EXPECT_EQ(event->rfind("/good upnp:event upnp:propchange 0 " + sid + " ", 0), 0u) << *event;
  EXPECT_NE(event->find("<e:propertyset xmlns:e=\"urn:schemas-upnp-org:event-1-0\">"),
            std::string::npos);
  EXPECT_NE(event->find("<TransferState></TransferState>"), std::string::npos);

  // A renewal asking for infinite is also capped at 300 seconds.
  auto infinite = subscribe("-H 'SID: " + sid + "' -H 'TIMEOUT: Second-infinite'");
  EXPECT_NE(infinite.output.find("TIMEOUT: Second-300"), std::string::npos);
  // A request carrying both SID and CALLBACK is malformed, so it gets 400.
  auto both = subscribe("-H 'SID: " + sid + "' -H 'CALLBACK: <http://10.203.0.2:1/x>'");
  EXPECT_NE(both.output.find("400 Bad Request"), std::string::npos);
  auto unknown = curlFromB(
      "-D - -o /dev/null -X UNSUBSCRIBE -H 'SID: uuid:nobody' "
      "http://10.203.0.1:38400/wifi-transfer/event");
  // An unknown SID gets 412.
  EXPECT_NE(unknown.output.find("412"), std::string::npos);
  // At most eight subscribers a service: seven more are taken, the ninth is refused.
  for (int i = 0; i < 7; ++i) {
    auto more =
        subscribe("-H 'CALLBACK: <http://10.203.0.2:" + *port + "/more>' -H 'NT: upnp:event'");
    EXPECT_NE(more.output.find("200 OK"), std::string::npos) << i;
  }
  auto ninth =
      subscribe("-H 'CALLBACK: <http://10.203.0.2:" + *port + "/more>' -H 'NT: upnp:event'");
  EXPECT_NE(ninth.output.find("412"), std::string::npos);
  // Removes the first subscription by its SID.
  auto gone = curlFromB("-D - -o /dev/null -X UNSUBSCRIBE -H 'SID: " + sid +
                        "' http://10.203.0.1:38400/wifi-transfer/event");
  EXPECT_NE(gone.output.find("200 OK"), std::string::npos);
  receiver.terminate();
  // What the receiver printed up to its end holds no /bad line: the refused callback was never
  // notified.
  EXPECT_EQ(receiver.readAll(2s).find("/bad"), std::string::npos);
}

TEST(UpnpDeviceRecordTest, DescriptionRulesAndIcons) {
  // A missing UDN is generated, in lower case, anew at each parse.
  auto first = CgUpnpDevice::create();
  auto second = CgUpnpDevice::create();
  // Both descriptions lack a UDN, so each parse generates one.
  ASSERT_TRUE(first->parseDescription(fixture::deviceDescription("")));
  ASSERT_TRUE(second->parseDescription(fixture::deviceDescription("")));
  EXPECT_EQ(first->udn().rfind("uuid:", 0), 0u);
  EXPECT_EQ(first->udn(), ASCIILowercase(first->udn()));
  EXPECT_NE(first->udn(), second->udn());
  // A root with no device element, or text that is not XML, gives no device.
  EXPECT_FALSE(CGUpnpDevice::initWithXMLDescription("<root><nodevice/></root>"));
  EXPECT_FALSE(CGUpnpDevice::initWithXMLDescription("not xml"));

  auto device = CGUpnpDevice::initWithXMLDescription(
      "<root><device><UDN>uuid:x</UDN><iconList>"
      "<icon><mimetype>image/png</mimetype><width>48</width><url>/i48.png</url></icon>"
      "<icon><mimetype>image/jpeg</mimetype><width>32</width><url>http://h/i32.jpg</url></icon>"
      "<icon><mimetype>image/png</mimetype><width>32</width><url>i32.png</url></icon>"
      "</iconList><serviceList><service><serviceType>urn:a-b:service:T:2</serviceType>"
      "<serviceId>id</serviceId></service></serviceList></device></root>");
  ASSERT_TRUE(device);
  // The smallest width is 32, shared by two icons; the one listed first is chosen. An empty
  // mimetype matches any type.
  EXPECT_EQ(device->smallestIcon()->url(), "http://h/i32.jpg");
  EXPECT_EQ(device->smallestIconWithMimeType("")->url(), "http://h/i32.jpg");
  EXPECT_EQ(device->smallestIconWithMimeType("image/png")->url(), "i32.png");
  EXPECT_FALSE(device->smallestIconWithMimeType("image/gif"));
  // A URL that is already absolute is returned unchanged.
  EXPECT_EQ(device->absoluteIconUrl(*device->smallestIcon()), "http://h/i32.jpg");
  EXPECT_FALSE(device->absoluteIconUrl(*device->icons()[0]));  // relative, and no Location
  EXPECT_FALSE(device->icons()[0]->resourceName());
  EXPECT_EQ(device->icons()[0]->depth(), 0);
  // A type matches with or without its version suffix, but a shorter prefix does not.
  EXPECT_TRUE(device->getServiceForType("urn:a-b:service:T"));
  EXPECT_TRUE(device->getServiceForType("urn:a-b:service:T:2"));
  EXPECT_FALSE(device->getServiceForType("urn:a-b:service"));
  EXPECT_FALSE(device->manufacturer());
  EXPECT_EQ(device->presentationURL(), "");
  // With no location set, the description URL defaults to "/description.xml".
  EXPECT_EQ(device->descriptionURL(), "/description.xml");
  EXPECT_FALSE(device->ipaddress());
  device->setFriendlyName("Phone");
  EXPECT_TRUE(device->isFriendlyName("Phone"));
  // An action before any post lists every argument with an empty value.
  auto service = device->getServiceForID("id");
  ASSERT_TRUE(service->parseXMLDescription(fixture::serviceDescription()));
  auto action = service->getActionForName("FileShareAcceptOrDeny");
  ASSERT_TRUE(action);
  // arguments() lists all nine arguments the service description gives this action, each with an
  // empty value.
  EXPECT_EQ(action->arguments().size(), 9u);
  for (const auto& [name, value] : action->arguments()) EXPECT_EQ(value, "") << name;
  // Setting an argument the action lacks fails, and before any post no argument has a value to
  // read.
  EXPECT_FALSE(action->setArgumentValue("v", "noSuchArgument"));
  EXPECT_FALSE(action->argumentValueForName("inUuid"));
  EXPECT_TRUE(service->isStateVariableImpemented("TransferState"));
  EXPECT_FALSE(service->isStateVariableImpemented("Nothing"));
  // Wrappers without a record answer nothing.
  CGUpnpService empty;
  EXPECT_FALSE(empty.serviceType());
  EXPECT_TRUE(empty.actions().empty());
  CGUpnpAction none;
  EXPECT_FALSE(none.post());
  EXPECT_EQ(none.statusCode(), 0);
}

}  // namespace
}  // namespace lumra::upnp
