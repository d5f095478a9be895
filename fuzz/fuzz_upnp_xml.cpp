// XML from UPnP peers (descriptions, SOAP requests and replies): the stack's parser under tight
// and default limits, a walk of the tree, reading a SOAP body and fault, and writing it back out.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzInput.h"
#include "wifi/upnp/CgSoap.h"
#include "wifi/upnp/CgXmlNode.h"

namespace {

void fuzzUpnpXmlWalk(const lumra::upnp::CgXmlNode& node) {
  node.attribute("xmlns");
  node.childValue("errorCode");
  node.childByLocalName("Body");
  for (const auto& child : node.children) fuzzUpnpXmlWalk(*child);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::FuzzInput input(data, size);
  std::uint8_t mode = input.takeByte();
  lumra::upnp::CgXmlLimits limits;
  if (mode & 1) {
    limits.maxBytes = 4096;
    limits.maxDepth = 8;
    limits.maxNodes = 64;
  }
  std::string text(input.remainingText());
  if (mode & 2) lumra::upnp::replaceInvalidUtf8(text);
  std::unique_ptr<lumra::upnp::CgXmlNode> root = lumra::upnp::parseXml(text, limits);
  if (!root) return 0;
  fuzzUpnpXmlWalk(*root);
  root->allText();
  lumra::upnp::soapRequestBody(*root);
  lumra::upnp::soapResponseBodyElement(*root);
  int code = 0;
  std::string description;
  lumra::upnp::soapReadFault(*root, code, description);
  std::unique_ptr<lumra::upnp::CgXmlNode> copy = root->clone();
  // What the stack writes must read back.
  if (!lumra::upnp::parseXml(copy->serialize())) __builtin_trap();
  return 0;
}
