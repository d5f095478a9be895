// SSDP datagrams off the network: the start line and header, and what discovery reads from them
// (the device key, max-age, location), then the duplicate filter keyed on the sender and ST.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzInput.h"
#include "wifi/upnp/CgUpnpSSDP.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::FuzzInput input(data, size);
  lumra::upnp::CgUpnpSSDPPacket packet;
  packet.datagram.remoteAddress = "127.0.0.1";
  packet.datagram.remotePort = 1900;
  packet.datagram.data = std::string(input.remainingText());
  packet.parse();
  packet.deviceKey();
  packet.maxAge();
  packet.location();
  packet.header("NTS");
  lumra::upnp::CgUpnpSSDPDuplicateFilter filter;
  filter.admit(packet.datagram.remoteAddress, packet.datagram.remotePort, packet.header("ST"), 0);
  return 0;
}
