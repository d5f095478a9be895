/*
 * Wraps libxml2 in RXMLElement values. It loads a document from memory, a bundle file or a file
 * URL, then navigates it by dotted paths, namespaces or XPath. Elements taken from a parsed one
 * share the document through a shared pointer, so the tree lives as long as any of them. Readers
 * give empty strings, nullopt or zero on an empty element, and the iteration methods hand each
 * match to a callback in document order.
 */
#include "wifi/RXMLElement.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xpath.h>

#include <cstdlib>
#include <cstring>

#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {

namespace {

// Largest document the reader accepts; the transfer reads file lists of a few KiB.
constexpr std::size_t kRXMLMaxBytes = 16 * 1024 * 1024;

// Installed as the internal-subset SAX callback, so any DOCTYPE stops the read. Setting _private
// to the context itself leaves parse a non-null mark to check once the read returns.
void rxmlRefuseDoctype(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  auto* context = static_cast<xmlParserCtxtPtr>(ctx);
  context->_private = context;  // marks the refusal
  xmlStopParser(context);
}

// Splits on every dot and keeps empty parts: "a.b" gives a and b, "a..b" gives a, an empty part
// and b, and "" gives one empty part, which matches no element.
std::vector<std::string> rxmlSplitPath(const std::string& path) {
  std::vector<std::string> components;
  std::size_t start = 0;
  while (true) {
    std::size_t dot = path.find('.', start);
    components.push_back(
        path.substr(start, dot == std::string::npos ? std::string::npos : dot - start));
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  return components;
}

// Matches element nodes only, and "*" matches any name. When a namespace is given, the node's
// namespace href must equal it exactly, so an element with no namespace never matches.
bool rxmlNameIs(xmlNode* node, const std::string& name, const std::string* ns) {
  if (node->type != XML_ELEMENT_NODE) return false;
  if (name != "*" && xmlStrcmp(node->name, BAD_CAST name.c_str()) != 0) return false;
  if (ns && (!node->ns || !node->ns->href || xmlStrcmp(node->ns->href, BAD_CAST ns->c_str()) != 0))
    return false;
  return true;
}

// Copies a libxml2-allocated string and frees the original; null gives nullopt.
std::optional<std::string> rxmlTakeString(xmlChar* value) {
  if (!value) return std::nullopt;
  std::string text(reinterpret_cast<const char*>(value));
  xmlFree(value);
  return text;
}

}  // namespace

RXMLElement RXMLElement::parse(const char* bytes, std::size_t length) {
  RXMLElement element;
  // The cap keeps the length within int for xmlCtxtReadMemory below. Null, empty or larger input
  // gives an empty element.
  if (!bytes || length == 0 || length > kRXMLMaxBytes) return element;
  xmlParserCtxtPtr context = xmlNewParserCtxt();
  if (!context) return element;
  context->sax->internalSubset = rxmlRefuseDoctype;
  // Recover mode builds a tree even from malformed input, NONET forbids network access, and the
  // other two flags silence error and warning reports.
  xmlDocPtr doc = xmlCtxtReadMemory(
      context, bytes, static_cast<int>(length), "", nullptr,
      XML_PARSE_RECOVER | XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  // Read before the context is freed on the next line.
  bool refused = context->_private != nullptr;
  xmlFreeParserCtxt(context);
  if (!doc) return element;
  // A document with any DTD or with no root element is dropped too, so a parsed element always
  // sits on a rooted tree without a doctype.
  if (refused || doc->intSubset || doc->extSubset || !xmlDocGetRootElement(doc)) {
    xmlFreeDoc(doc);
    return element;
  }
  element.document_ = std::shared_ptr<_xmlDoc>(doc, [](xmlDocPtr d) { xmlFreeDoc(d); });
  element.node_ = xmlDocGetRootElement(doc);
  element.ownsDocument_ = true;
  return element;
}

RXMLElement RXMLElement::elementFromXMLString(std::string_view text, NSStringEncoding encoding) {
  // UTF-8 text is parsed in place; other encodings are converted first, and a failed conversion
  // gives an empty element.
  if (encoding == NSUTF8StringEncoding) return parse(text.data(), text.size());
  std::optional<Data> bytes = DataUsingEncoding(text, encoding);
  if (!bytes) return {};
  return parse(reinterpret_cast<const char*>(bytes->data()), bytes->size());
}

RXMLElement RXMLElement::elementFromXMLData(const Data& data) {
  return parse(reinterpret_cast<const char*>(data.data()), data.size());
}

RXMLElement RXMLElement::elementFromXMLFile(const std::string& path) {
  std::string full = NSBundle::mainBundle()->resourcePath() + "/" + path;
  std::optional<Data> data = DataWithContentsOfFile(full);
  return data ? elementFromXMLData(*data) : RXMLElement();
}

RXMLElement RXMLElement::elementFromXMLFilenameFileExtension(const std::string& name,
                                                             const std::string& extension) {
  std::optional<std::string> path = NSBundle::mainBundle()->pathForResource(name, extension);
  if (!path) return {};
  std::optional<Data> data = DataWithContentsOfFile(*path);
  return data ? elementFromXMLData(*data) : RXMLElement();
}

RXMLElement RXMLElement::elementFromURL(const NSURL& url) {
  // Only file URLs are read; any other scheme gives an empty element.
  if (!url.isFileURL()) return {};
  std::optional<std::string> path = url.path();
  if (!path) return {};
  std::optional<Data> data = DataWithContentsOfFile(*path);
  return data ? elementFromXMLData(*data) : RXMLElement();
}

// The element neither shares nor owns a document, so the caller keeps the node's tree alive while
// the element is used.
RXMLElement RXMLElement::elementFromXMLNode(_xmlNode* node) {
  RXMLElement element;
  element.node_ = node;
  return element;
}

// Copies the document pointer so that the child keeps the whole tree alive.
RXMLElement RXMLElement::derived(_xmlNode* node) const {
  RXMLElement element;
  element.document_ = document_;
  element.node_ = node;
  return element;
}

std::optional<std::string> RXMLElement::tag() const {
  if (!node_ || !node_->name) return std::nullopt;
  return std::string(reinterpret_cast<const char*>(node_->name));
}

std::string RXMLElement::text() const {
  if (!node_) return {};
  // xmlNodeGetContent joins the text of every descendant, so mixed content reads as one string.
  return rxmlTakeString(xmlNodeGetContent(node_)).value_or(std::string());
}

// atoi and atof read a leading number and give 0 when there is none.
int RXMLElement::textAsInt() const { return std::atoi(text().c_str()); }
double RXMLElement::textAsDouble() const { return std::atof(text().c_str()); }

std::optional<std::string> RXMLElement::attribute(const std::string& name) const {
  if (!node_) return std::nullopt;
  return rxmlTakeString(xmlGetProp(node_, BAD_CAST name.c_str()));
}

std::optional<std::string> RXMLElement::attributeInNamespace(const std::string& name,
                                                             const std::string& ns) const {
  if (!node_) return std::nullopt;
  return rxmlTakeString(xmlGetNsProp(node_, BAD_CAST name.c_str(), BAD_CAST ns.c_str()));
}

int RXMLElement::attributeAsInt(const std::string& name) const {
  return std::atoi(attribute(name).value_or("").c_str());
}
int RXMLElement::attributeAsIntInNamespace(const std::string& name, const std::string& ns) const {
  return std::atoi(attributeInNamespace(name, ns).value_or("").c_str());
}
double RXMLElement::attributeAsDouble(const std::string& name) const {
  return std::atof(attribute(name).value_or("").c_str());
}
double RXMLElement::attributeAsDoubleInNamespace(const std::string& name,
                                                 const std::string& ns) const {
  return std::atof(attributeInNamespace(name, ns).value_or("").c_str());
}

// Walks the dotted path one level at a time and takes the first matching child at each step; any
// missing step gives nullopt. Example: "a.b" finds the first a under this node, then the first b
// under that a.
std::optional<RXMLElement> RXMLElement::childMatching(const std::string& path,
                                                      const std::string* ns) const {
  if (!node_) return std::nullopt;
  xmlNode* current = node_;
  for (const std::string& component : rxmlSplitPath(path)) {
    xmlNode* found = nullptr;
    for (xmlNode* n = current->children; n; n = n->next) {
      if (rxmlNameIs(n, component, ns)) {
        found = n;
        break;
      }
    }
    if (!found) return std::nullopt;
    current = found;
  }
  return derived(current);
}

std::optional<RXMLElement> RXMLElement::child(const std::string& path) const {
  return childMatching(path, nullptr);
}

std::optional<RXMLElement> RXMLElement::childInNamespace(const std::string& path,
                                                         const std::string& ns) const {
  return childMatching(path, &ns);
}

std::vector<RXMLElement> RXMLElement::childrenMatching(const std::string& name,
                                                       const std::string* ns) const {
  std::vector<RXMLElement> result;
  if (!node_) return result;
  for (xmlNode* n = node_->children; n; n = n->next)
    if (rxmlNameIs(n, name, ns)) result.push_back(derived(n));
  return result;
}

std::vector<RXMLElement> RXMLElement::children(const std::string& name) const {
  return childrenMatching(name, nullptr);
}

std::vector<RXMLElement> RXMLElement::childrenInNamespace(const std::string& name,
                                                          const std::string& ns) const {
  return childrenMatching(name, &ns);
}

std::optional<std::vector<RXMLElement>> RXMLElement::childrenWithRootXPath(
    const std::string& xpath) const {
  // An empty expression gives an empty list, while a missing document or a failed evaluation gives
  // nullopt. The expression is evaluated against the whole document, not relative to this element.
  if (xpath.empty()) return std::vector<RXMLElement>();
  if (!node_ || !node_->doc) return std::nullopt;
  xmlXPathContextPtr context = xmlXPathNewContext(node_->doc);
  if (!context) return std::nullopt;
  xmlXPathObjectPtr object = xmlXPathEvalExpression(BAD_CAST xpath.c_str(), context);
  std::optional<std::vector<RXMLElement>> result;
  if (object && object->nodesetval) {
    result.emplace();
    for (int i = 0; i < object->nodesetval->nodeNr; ++i)
      result->push_back(derived(object->nodesetval->nodeTab[i]));
  }
  if (object) xmlXPathFreeObject(object);
  xmlXPathFreeContext(context);
  return result;
}

void RXMLElement::iterate(const std::string& path,
                          const std::function<void(const RXMLElement&)>& block) const {
  if (!node_) return;
  iterateComponents(rxmlSplitPath(path), 0, block);
}

// Each component resolves to its first matching child, except a "*" before the last component,
// which fans out over every element child and continues the rest of the path from each one. The
// final loop then walks the siblings of the node reached. Example: iterate("ShareFileInfo") on a
// list with three such children finds the first, then visits it and its two siblings.
void RXMLElement::iterateComponents(const std::vector<std::string>& components, std::size_t first,
                                    const std::function<void(const RXMLElement&)>& block) const {
  xmlNode* current = node_;
  for (std::size_t i = first; i < components.size(); ++i) {
    const std::string& component = components[i];
    bool last = i + 1 == components.size();
    if (component == "*" && !last) {
      for (xmlNode* n = current->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE) derived(n).iterateComponents(components, i + 1, block);
      return;
    }
    if (component == "*") {
      // A trailing "*" starts the final walk at the first child, so every element child is
      // visited; a node with no children yields nothing.
      current = current->children;
    } else {
      xmlNode* found = nullptr;
      for (xmlNode* n = current->children; n; n = n->next) {
        if (rxmlNameIs(n, component, nullptr)) {
          found = n;
          break;
        }
      }
      if (!found) return;
      current = found;
    }
  }
  const std::string& last = components.back();
  for (xmlNode* n = current; n; n = n->next) {
    if (n->type != XML_ELEMENT_NODE) continue;
    if (last != "*" && xmlStrcmp(n->name, BAD_CAST last.c_str()) != 0) continue;
    block(derived(n));
  }
}

void RXMLElement::iterateWithRootXPath(const std::string& xpath,
                                       const std::function<void(const RXMLElement&)>& block) const {
  std::optional<std::vector<RXMLElement>> elements = childrenWithRootXPath(xpath);
  // A failed XPath lookup calls the block zero times.
  if (elements) iterateElements(*elements, block);
}

void RXMLElement::iterateElements(const std::vector<RXMLElement>& elements,
                                  const std::function<void(const RXMLElement&)>& block) {
  for (const RXMLElement& element : elements) block(element);
}

}  // namespace lumra
