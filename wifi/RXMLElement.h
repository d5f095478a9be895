#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/NSStringEncoding.h"

struct _xmlDoc;
struct _xmlNode;

namespace lumra {

class NSURL;

// A read-only view of one element of a parsed XML document: dotted-path walks, text and
// attributes. Parsing reads no network, loads no DTD and substitutes no entity; a document with
// a DOCTYPE is refused. Elements derived from a parsed one share its document, so they stay
// usable after it goes.
class RXMLElement {
 public:
  RXMLElement() = default;

  static RXMLElement elementFromXMLString(std::string_view text, NSStringEncoding encoding);
  static RXMLElement elementFromXMLData(const Data& data);
  // A path relative to the application bundle.
  static RXMLElement elementFromXMLFile(const std::string& path);
  static RXMLElement elementFromXMLFilenameFileExtension(const std::string& name,
                                                         const std::string& extension);
  // File URLs only: nothing is fetched from the network.
  static RXMLElement elementFromURL(const NSURL& url);
  // An element of an existing document; it has no document of its own.
  static RXMLElement elementFromXMLNode(_xmlNode* node);

  // The element owns a parsed document.
  bool isValid() const { return ownsDocument_ && node_ != nullptr; }
  std::optional<std::string> tag() const;
  // Every text below the element; "" when there is none.
  std::string text() const;
  int textAsInt() const;
  double textAsDouble() const;
  std::string description() const { return text(); }

  std::optional<std::string> attribute(const std::string& name) const;
  std::optional<std::string> attributeInNamespace(const std::string& name,
                                                  const std::string& ns) const;
  int attributeAsInt(const std::string& name) const;
  int attributeAsIntInNamespace(const std::string& name, const std::string& ns) const;
  double attributeAsDouble(const std::string& name) const;
  double attributeAsDoubleInNamespace(const std::string& name, const std::string& ns) const;

  // The element at the dotted path ("a.b", "*" for any element); nullopt when a step fails.
  std::optional<RXMLElement> child(const std::string& path) const;
  std::optional<RXMLElement> childInNamespace(const std::string& path, const std::string& ns) const;
  // Element children with that name, in document order.
  std::vector<RXMLElement> children(const std::string& name) const;
  std::vector<RXMLElement> childrenInNamespace(const std::string& name,
                                               const std::string& ns) const;
  // The nodes an XPath expression selects in the element's document; nullopt when it cannot
  // be evaluated.
  std::optional<std::vector<RXMLElement>> childrenWithRootXPath(const std::string& xpath) const;

  void iterate(const std::string& path, const std::function<void(const RXMLElement&)>& block) const;
  void iterateWithRootXPath(const std::string& xpath,
                            const std::function<void(const RXMLElement&)>& block) const;
  static void iterateElements(const std::vector<RXMLElement>& elements,
                              const std::function<void(const RXMLElement&)>& block);

  _xmlNode* node() const { return node_; }

 private:
  static RXMLElement parse(const char* bytes, std::size_t length);
  RXMLElement derived(_xmlNode* node) const;
  std::optional<RXMLElement> childMatching(const std::string& path, const std::string* ns) const;
  std::vector<RXMLElement> childrenMatching(const std::string& name, const std::string* ns) const;
  void iterateComponents(const std::vector<std::string>& components, std::size_t first,
                         const std::function<void(const RXMLElement&)>& block) const;

  std::shared_ptr<_xmlDoc> document_;
  _xmlNode* node_ = nullptr;
  bool ownsDocument_ = false;
};

}  // namespace lumra
