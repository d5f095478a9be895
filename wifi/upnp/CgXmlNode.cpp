/*
 * Builds, queries, copies and writes a small XML tree whose nodes own their children through
 * unique_ptr and point back to their parent. parseXml runs libxml2 in SAX mode with callbacks that
 * build the tree in a CgXmlSaxState, refuse documents past the depth or node limits or with an
 * internal subset or entity declaration, and resolve only predefined entities. A parse that fails
 * on an invalid character is retried once after bad UTF-8 bytes are replaced. Child and attribute
 * lookups ignore ASCII case; serialize writes indented text with escaped values and attributes.
 */
#include "wifi/upnp/CgXmlNode.h"

#include <libxml/parser.h>
#include <libxml/parserInternals.h>
#include <libxml/xmlerror.h>

#include <cstring>

#include "wifi/upnp/CgUpnpUtil.h"

namespace lumra::upnp {

CgXmlNode* CgXmlNode::addChild(std::unique_ptr<CgXmlNode> child) {
  // The parent pointer is set before the move, so every node added this way can walk back up.
  child->parent = this;
  children.push_back(std::move(child));
  return children.back().get();
}

CgXmlNode* CgXmlNode::addChild(std::string childName, std::string childValue) {
  auto node = std::make_unique<CgXmlNode>(std::move(childName));
  node->value = std::move(childValue);
  return addChild(std::move(node));
}

CgXmlNode* CgXmlNode::child(std::string_view childName) const {
  // First child whose name matches ignoring ASCII case; a prefix is part of the name here.
  for (const auto& c : children)
    if (equalsIgnoreCase(c->name, childName)) return c.get();
  return nullptr;
}

CgXmlNode* CgXmlNode::childByLocalName(std::string_view localName) const {
  for (const auto& c : children) {
    std::string_view n = c->name;
    std::size_t colon = n.find(':');
    // Only the text after the first colon is compared, so "s:Body" matches "body".
    if (colon != std::string_view::npos) n.remove_prefix(colon + 1);
    if (equalsIgnoreCase(n, localName)) return c.get();
  }
  return nullptr;
}

std::string CgXmlNode::childValue(std::string_view childName) const {
  CgXmlNode* c = child(childName);
  return c ? c->value : std::string();
}

void CgXmlNode::setChildValue(std::string_view childName, std::string_view childValue) {
  // Updates the first case-insensitive match, else appends a new child.
  if (CgXmlNode* c = child(childName)) {
    c->value = std::string(childValue);
    return;
  }
  addChild(std::string(childName), std::string(childValue));
}

const std::string* CgXmlNode::attribute(std::string_view attributeName) const {
  for (const auto& [n, v] : attributes)
    if (equalsIgnoreCase(n, attributeName)) return &v;
  return nullptr;
}

void CgXmlNode::setAttribute(std::string_view attributeName, std::string_view attributeValue) {
  for (auto& [n, v] : attributes) {
    // Replacement needs an exact, case-sensitive name match; otherwise a new attribute is
    // appended.
    if (n == attributeName) {
      v = std::string(attributeValue);
      return;
    }
  }
  attributes.emplace_back(std::string(attributeName), std::string(attributeValue));
}

std::string CgXmlNode::allText() const {
  // Own value first, then each child's text, depth-first in document order.
  std::string text = value;
  for (const auto& c : children) text += c->allText();
  return text;
}

std::unique_ptr<CgXmlNode> CgXmlNode::clone() const {
  auto copy = std::make_unique<CgXmlNode>(name);
  copy->value = value;
  copy->attributes = attributes;
  // addChild gives each copied child a parent inside the copy.
  for (const auto& c : children) copy->addChild(c->clone());
  return copy;
}

std::string CgXmlNode::serialize(int depth) const {
  // One space of indent per depth level.
  std::string indent(static_cast<std::size_t>(depth), ' ');
  std::string out = indent + "<" + name;
  for (const auto& [n, v] : attributes) out += " " + n + "=\"" + escapeXml(v) + "\"";
  // A node with children writes only its children; its own value is written only on a leaf.
  if (!children.empty()) {
    out += ">\n";
    for (const auto& c : children) out += c->serialize(depth + 1);
    out += indent + "</" + name + ">\n";
  } else {
    out += ">" + escapeXml(value) + "</" + name + ">\n";
  }
  return out;
}

void replaceInvalidUtf8(std::string& text) {
  auto* bytes = reinterpret_cast<unsigned char*>(text.data());
  std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    unsigned char c = bytes[i];
    std::size_t length = 0;
    if (c < 0x80)
      length = 1;
    else if ((c & 0xE0) == 0xC0)
      length = 2;
    else if ((c & 0xF0) == 0xE0)
      length = 3;
    else if ((c & 0xF8) == 0xF0)
      length = 4;
    // A byte that cannot start a sequence, such as 0x80-0xBF or 0xF8 and up, gets length 0 and is
    // replaced.
    bool complete = length > 0 && i + length <= n;
    for (std::size_t k = 1; complete && k < length; ++k) complete = (bytes[i + k] & 0xC0) == 0x80;
    // A sequence cut off by the end or by a non-continuation byte costs only its first byte;
    // "\xC3A" becomes "?A".
    if (!complete) {
      bytes[i] = '?';
      ++i;
      continue;
    }
    i += length;
  }
}

namespace {

struct CgXmlSaxState {
  xmlParserCtxtPtr context = nullptr;
  const CgXmlLimits* limits = nullptr;
  std::unique_ptr<CgXmlNode> root;
  CgXmlNode* current = nullptr;
  int depth = 0;
  std::size_t nodes = 0;
  bool refused = false;
};

void cgXmlSaxRefuse(CgXmlSaxState* state) {
  state->refused = true;
  xmlStopParser(state->context);
}

void cgXmlSaxStartElement(void* ctx, const xmlChar* name, const xmlChar** atts) {
  auto* state = static_cast<CgXmlSaxState*>(ctx);
  if (state->refused) return;
  // Depth and node count rise before the check, so the refusing element is itself counted.
  if (++state->depth > state->limits->maxDepth || ++state->nodes > state->limits->maxNodes) {
    cgXmlSaxRefuse(state);
    return;
  }
  auto node = std::make_unique<CgXmlNode>(reinterpret_cast<const char*>(name));
  for (int i = 0; atts && atts[i]; i += 2) {
    const char* value = atts[i + 1] ? reinterpret_cast<const char*>(atts[i + 1]) : "";
    // Without entity substitution the parser hands an escaped ampersand back as "&#38;".
    node->attributes.emplace_back(reinterpret_cast<const char*>(atts[i]),
                                  replaceAll(value, {{"&#38;", "&"}}));
  }
  if (!state->current) {
    if (state->root) {  // a second root cannot happen in a well-formed document
      cgXmlSaxRefuse(state);
      return;
    }
    state->root = std::move(node);
    state->current = state->root.get();
  } else {
    state->current = state->current->addChild(std::move(node));
  }
}

void cgXmlSaxEndElement(void* ctx, const xmlChar*) {
  auto* state = static_cast<CgXmlSaxState*>(ctx);
  // After a refusal, or with no open element, nothing moves.
  if (state->refused || !state->current) return;
  --state->depth;
  // Closing the root leaves current null, which is how a second root is noticed.
  state->current = state->current->parent;
}

void cgXmlSaxCharacters(void* ctx, const xmlChar* text, int length) {
  auto* state = static_cast<CgXmlSaxState*>(ctx);
  if (state->refused || !state->current || length <= 0) return;
  // Text pieces, CDATA included, are appended to the open element, so mixed content ends up joined
  // in one value.
  state->current->value.append(reinterpret_cast<const char*>(text),
                               static_cast<std::size_t>(length));
}

// Only the predefined entities resolve; any other entity reference finds nothing.
xmlEntityPtr cgXmlSaxGetEntity(void*, const xmlChar* name) { return xmlGetPredefinedEntity(name); }

void cgXmlSaxInternalSubset(void* ctx, const xmlChar*, const xmlChar*, const xmlChar*) {
  cgXmlSaxRefuse(static_cast<CgXmlSaxState*>(ctx));
}

void cgXmlSaxEntityDecl(void* ctx, const xmlChar*, int, const xmlChar*, const xmlChar*, xmlChar*) {
  cgXmlSaxRefuse(static_cast<CgXmlSaxState*>(ctx));
}

void cgXmlSaxQuiet(void*, const char*, ...) {}

enum class CgXmlParseOutcome { ok, invalidChar, failed };

CgXmlParseOutcome cgXmlParseOnce(std::string_view text, const CgXmlLimits& limits,
                                 std::unique_ptr<CgXmlNode>& out) {
  // parseXml has already rejected empty input and input over maxBytes.
  xmlParserCtxtPtr context = xmlCreateMemoryParserCtxt(text.data(), static_cast<int>(text.size()));
  if (!context) return CgXmlParseOutcome::failed;
  CgXmlSaxState state;
  state.context = context;
  state.limits = &limits;
  xmlSAXHandler handler;
  std::memset(&handler, 0, sizeof handler);
  handler.startElement = cgXmlSaxStartElement;
  handler.endElement = cgXmlSaxEndElement;
  handler.characters = cgXmlSaxCharacters;
  handler.cdataBlock = cgXmlSaxCharacters;
  handler.getEntity = cgXmlSaxGetEntity;
  handler.internalSubset = cgXmlSaxInternalSubset;
  handler.entityDecl = cgXmlSaxEntityDecl;
  handler.warning = cgXmlSaxQuiet;
  handler.error = cgXmlSaxQuiet;
  handler.fatalError = cgXmlSaxQuiet;
  handler.initialized = 1;  // plain (non-namespace) element callbacks
  // The handler is copied over the context's own, so these callbacks replace libxml's tree
  // building.
  std::memcpy(context->sax, &handler, sizeof handler);
  context->userData = &state;
  // XML_PARSE_NONET stops any network fetch.
  xmlCtxtUseOptions(context, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
  xmlParseDocument(context);
  // Well-formedness and the last error are read before the context is freed, since both belong to
  // it.
  bool wellFormed = context->wellFormed != 0;
  const xmlError* error = xmlCtxtGetLastError(context);
  int code = error ? error->code : 0;
  if (context->myDoc) xmlFreeDoc(context->myDoc);
  context->myDoc = nullptr;
  xmlFreeParserCtxt(context);
  // A refusal fails even if libxml still judged the text well-formed.
  if (state.refused) return CgXmlParseOutcome::failed;
  if (!wellFormed) {
    // Only an invalid-character error earns the repair and second attempt.
    return code == XML_ERR_INVALID_CHAR ? CgXmlParseOutcome::invalidChar
                                        : CgXmlParseOutcome::failed;
  }
  // A well-formed parse that built no root still fails.
  if (!state.root) return CgXmlParseOutcome::failed;
  out = std::move(state.root);
  return CgXmlParseOutcome::ok;
}

}  // namespace

std::unique_ptr<CgXmlNode> parseXml(std::string_view text, const CgXmlLimits& limits) {
  // Empty or oversized input fails without starting the parser.
  if (text.empty() || text.size() > limits.maxBytes) return nullptr;
  std::unique_ptr<CgXmlNode> root;
  CgXmlParseOutcome outcome = cgXmlParseOnce(text, limits, root);
  if (outcome == CgXmlParseOutcome::invalidChar) {
    std::string repaired(text);
    replaceInvalidUtf8(repaired);
    // Only one retry: if the repaired text still fails, the result is null.
    outcome = cgXmlParseOnce(repaired, limits, root);
  }
  return outcome == CgXmlParseOutcome::ok ? std::move(root) : nullptr;
}

}  // namespace lumra::upnp
