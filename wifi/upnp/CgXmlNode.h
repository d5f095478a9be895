#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace lumra::upnp {

// One element of the stack's XML tree: its name, its text, its attributes in insertion order and
// its children. A node owns its children; `parent` is a plain back pointer.
struct CgXmlNode {
  std::string name;
  std::string value;
  std::vector<std::pair<std::string, std::string>> attributes;
  std::vector<std::unique_ptr<CgXmlNode>> children;
  CgXmlNode* parent = nullptr;

  explicit CgXmlNode(std::string nodeName = {}) : name(std::move(nodeName)) {}

  CgXmlNode* addChild(std::unique_ptr<CgXmlNode> child);
  CgXmlNode* addChild(std::string childName, std::string childValue = {});

  // Child by name, compared without regard to case; null when absent.
  CgXmlNode* child(std::string_view childName) const;
  // Child whose name after its ':' (or whole name) equals `localName`, without regard to case.
  CgXmlNode* childByLocalName(std::string_view localName) const;
  // Value of the named child; empty when absent.
  std::string childValue(std::string_view childName) const;
  // Sets the named child's value, appending the child when missing.
  void setChildValue(std::string_view childName, std::string_view childValue);
  // Attribute value by name (case-insensitive); null when absent.
  const std::string* attribute(std::string_view attributeName) const;
  void setAttribute(std::string_view attributeName, std::string_view attributeValue);

  // Every text below this node, in document order.
  std::string allText() const;
  std::unique_ptr<CgXmlNode> clone() const;

  // The node at `depth` blanks of indentation, children one level deeper, one element a line.
  std::string serialize(int depth = 0) const;
};

// Parse limits: the stack reads descriptions and envelopes from the network.
struct CgXmlLimits {
  std::size_t maxBytes = 256 * 1024;
  int maxDepth = 64;
  std::size_t maxNodes = 20000;
};

// Parses XML text into a tree. No network access, no external or custom entities (only the
// predefined ones); a document with a DOCTYPE is refused. Bytes that do not begin a complete
// UTF-8 sequence become '?' and the text is read once more. Null on failure.
std::unique_ptr<CgXmlNode> parseXml(std::string_view text, const CgXmlLimits& limits = {});

// Replaces in place every byte that does not begin a complete UTF-8 sequence of 2 to 4 bytes
// (or is not ASCII) by '?'.
void replaceInvalidUtf8(std::string& text);

}  // namespace lumra::upnp
