// XML read with the element reader (server listings, settings): parsing from text and data,
// dotted-path lookups, children, attributes and a recursive iterate over the document.
#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/FuzzInput.h"
#include "platform/Foundation/Data.h"
#include "wifi/RXMLElement.h"

namespace {

// Calls each accessor on one element, then recurses into its children, stopping 16 levels below
// the root so deep nesting cannot run the walk unbounded.
void fuzzRxmlWalk(const lumra::RXMLElement& element, int depth) {
  element.tag();
  element.text();
  element.textAsInt();
  element.textAsDouble();
  element.attribute("id");
  element.attributeAsInt("size");
  element.attributeInNamespace("id", "urn:x");
  element.child("a.b");
  element.childInNamespace("*", "urn:x");
  if (depth >= 16) return;
  for (const lumra::RXMLElement& child : element.children("*")) fuzzRxmlWalk(child, depth + 1);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  lumra::fuzz::FuzzInput input(data, size);
  std::uint8_t mode = input.takeByte();
  // The first line becomes the dotted path later given to iterate; everything after it is the
  // document.
  std::string path(input.takeLine());
  // Bit 0 of the mode picks the data entry point over the text one, so both parsing routes are
  // reached.
  lumra::RXMLElement root = (mode & 1) ? lumra::RXMLElement::elementFromXMLData(
                                             lumra::Data(input.data(), input.data() + input.size()))
                                       : lumra::RXMLElement::elementFromXMLString(
                                             input.remainingText(), lumra::NSUTF8StringEncoding);
  if (!root.isValid()) return 0;
  fuzzRxmlWalk(root, 0);
  // The path comes straight from the input, so empty or malformed patterns reach iterate.
  root.iterate(path, [](const lumra::RXMLElement& element) { element.text(); });
  // A fixed two-level pattern still runs when the path line is empty.
  root.iterate("*.*", [](const lumra::RXMLElement& element) { element.tag(); });
  return 0;
}
