/*
 * Runs a device in network namespace 0 and a control point in namespace 1, then checks discovery,
 * look-up by UDN, the service and action wrappers, SOAP posts and removal reports between them.
 * StatusDelegate records each added or removed report through fixture::DeviceReports, which the
 * test waits on. AnsweringDelegate answers the device's incoming actions under a mutex, because
 * they arrive on the stack's thread while the test reads what was received. Each start, post and
 * stop runs inside a NetnsScope for the namespace that side belongs to.
 */
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/NetworkNamespace.h"
#include "tests/wifi/UpnpTestSupport.h"
#include "wifi/upnp/CGUpnpControlPoint.h"
#include "wifi/upnp/CGUpnpDevice.h"

namespace lumra::upnp {
namespace {

using lumra::test::NetnsScope;

constexpr const char* kWrapperUdn = "uuid:0a1b2c3d-0000-4000-8000-00000000c001";
constexpr const char* kServiceId = "urn:upnp-org:serviceId:wifi-transfer:1";

class StatusDelegate : public CGUpnpControlPointDelegate {
 public:
  // Reports an addition with code 0; the test waits for that code before it looks the device up.
  void controlPointDeviceAdded(CGUpnpControlPoint& cp, const std::string& udn) override {
    reports.record(udn, 0);
  }
  void controlPointDeviceRemoved(CGUpnpControlPoint& cp, const std::string& udn) override {
    // The removed device is still listed while this runs.
    stillListed = stillListed || cp.deviceForUDN(udn) != nullptr;
    // A removal is recorded as code 3, which the test checks right after stop.
    reports.record(udn, 3);
  }
  fixture::DeviceReports reports;
  // Latches true once any removal callback still finds the device listed; nothing sets it back to
  // false.
  bool stillListed = false;
};

class AnsweringDelegate : public CGUpnpDeviceDelegate {
 public:
  // Runs on the stack's thread for each posted action, so the arguments are stored under the lock.
  // FileShareCancelReq is answered false, which the posting side sees as status 401; every other
  // action sets outRetCode to 409 and answers true.
  std::optional<bool> deviceServiceActionReceived(CGUpnpDevice& device, CGUpnpService& service,
                                                  CGUpnpAction& action) override {
    std::lock_guard lock(mutex);
    received.push_back(action.arguments());
    if (action.name() == "FileShareCancelReq") return false;
    action.setArgumentValue("409", "outRetCode");
    return true;
  }
  std::mutex mutex;
  std::vector<std::map<std::string, std::string>> received;
};

TEST(UpnpWrapperTest, ControlPointFindsTheDeviceAndPostsThroughKeptWrappers) {
  lumra::test::NetworkNamespaceLab lab;
  ASSERT_TRUE(lab.ok()) << lab.error();
  auto statuses = std::make_shared<StatusDelegate>();
  std::unique_ptr<CGUpnpControlPoint> controlPoint;
  {
    NetnsScope b(lab.name(1));
    // Created while namespace 1 is entered; the scope closes before the device starts in namespace
    // 0.
    controlPoint = CGUpnpControlPoint::init();
  }
  ASSERT_TRUE(controlPoint);
  EXPECT_TRUE(controlPoint->isRunning());
  EXPECT_EQ(controlPoint->ssdpSearchMX(), 3);
  controlPoint->setDelegate(statuses);

  auto device = CGUpnpDevice::initWithXMLDescription(fixture::deviceDescription(kWrapperUdn));
  ASSERT_TRUE(device);
  // Each service is given the fixture's service description before start, so its actions exist
  // when the control point reads them.
  for (const auto& s : device->services()) s->parseXMLDescription(fixture::serviceDescription());
  auto answering = std::make_shared<AnsweringDelegate>();
  device->setDelegate(answering);
  {
    NetnsScope a(lab.name(0));
    ASSERT_TRUE(device->start());
  }
  // Blocks until the added report for this UDN arrives; the look-ups below assume the device is
  // listed.
  ASSERT_TRUE(statuses->reports.waitFor(kWrapperUdn, 0));

  // UDN look-up is case-sensitive: the upper-cased UDN finds nothing.
  EXPECT_FALSE(controlPoint->deviceForUDN(fixture::toUpper(kWrapperUdn)));
  auto peer = controlPoint->deviceForUDN(kWrapperUdn);
  ASSERT_TRUE(peer);
  EXPECT_EQ(peer->ipaddress(), "10.203.0.1");
  EXPECT_EQ(peer->modelName(), "iPhone");
  // getServiceForType matches a type given without its version suffix.
  EXPECT_TRUE(peer->getServiceForType("urn:schemas-upnp-org:service:LumraWifiTransfer"));
  auto service = peer->getServiceForID(kServiceId);
  ASSERT_TRUE(service);
  auto request = service->getActionForName("FileShareReq");
  auto cancel = service->getActionForName("FileShareCancelReq");
  ASSERT_TRUE(request && cancel);

  // The list forgets the peer; the wrappers keep its records and still post.
  controlPoint->clearDevicelist();
  EXPECT_TRUE(controlPoint->devices().empty());
  std::optional<NetnsScope> inB(std::in_place, lab.name(1));  // posts go out from B
  // A successful post returns true with status 0, and the answer's outRetCode is read back through
  // the same wrapper; the unknown argument bogus is not delivered, as received[0] shows below.
  EXPECT_TRUE(request->postWithArguments(
      {{"inUuid", "me"}, {"inFiles", "<ShareFileInfoList></ShareFileInfoList>"}, {"bogus", "x"}}));
  EXPECT_EQ(request->statusCode(), 0);
  EXPECT_EQ(request->argumentValueForName("outRetCode"), "409");
  // A false answer from the device delegate comes back as status 401, and postWithArguments
  // returns false.
  EXPECT_FALSE(cancel->postWithArguments({{"inUuid", "me"}}));
  EXPECT_EQ(cancel->statusCode(), 401);
  // Leaves namespace 1 before the checks below.
  inB.reset();
  {
    std::lock_guard lock(answering->mutex);
    // Both posts reached the device even though the list had been cleared.
    ASSERT_EQ(answering->received.size(), 2u);
    EXPECT_EQ(answering->received[0]["inFiles"], "<ShareFileInfoList></ShareFileInfoList>");
    EXPECT_EQ(answering->received[0].count("bogus"), 0u);
  }

  // Found again, then every device is reported removed at stop, while still listed.
  controlPoint->search();
  // Polls until the new search lists the device again, because search returns before any answer
  // arrives.
  ASSERT_TRUE(fixture::eventually([&] { return controlPoint->deviceForUDN(kWrapperUdn) != nullptr; }));
  {
    NetnsScope b(lab.name(1));
    controlPoint->stop();
  }
  // A zero wait: the removal report must already be in by the time stop returns.
  EXPECT_TRUE(statuses->reports.waitFor(kWrapperUdn, 3, std::chrono::milliseconds(0)));
  EXPECT_TRUE(statuses->stillListed);
  EXPECT_FALSE(controlPoint->isRunning());
  // The device stops from namespace 0, where it started; this scope lasts to the end of the test.
  NetnsScope a(lab.name(0));
  device->stop();
}

}  // namespace
}  // namespace lumra::upnp
