/*
 * Tests for RXMLElement: parsing a string into a root element, walking children by path with
 * iterate, child and children, reading text and attributes, and running XPath queries. Each test
 * parses with elementFromXMLString and then checks the accessors. Input that does not parse or
 * carries a DOCTYPE gives an element whose accessors all answer empty. Elements taken from a root
 * stay readable after the root is destroyed.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/Foundation/NSURL.h"
#include "wifi/RXMLElement.h"

namespace lumra {
namespace {

// Collects, in visit order, the text of the fileName child of each element that iterate reaches by
// path; the child() result is dereferenced without a check, so every element visited here must
// have one.
std::vector<std::string> namesOf(const RXMLElement& root, const std::string& path) {
  std::vector<std::string> names;
  root.iterate(path, [&](const RXMLElement& e) { names.push_back(e.child("fileName")->text()); });
  return names;
}

TEST(RXMLElementTest, IteratesShareFileInfoChildrenInOrderAndSkipsOthers) {
  RXMLElement root = RXMLElement::elementFromXMLString(
      "<ShareFileInfoList><ShareFileInfo><fileName>a.jpg</fileName></ShareFileInfo>text"
      "<Other><fileName>x</fileName></Other>"
      "<ShareFileInfo><fileName>b.jpg</fileName></ShareFileInfo></ShareFileInfoList>",
      NSUTF8StringEncoding);
  ASSERT_TRUE(root.isValid());
  EXPECT_EQ(root.tag(), "ShareFileInfoList");
  EXPECT_EQ(namesOf(root, "ShareFileInfo"), (std::vector<std::string>{"a.jpg", "b.jpg"}));
  // "*" matches any child element, so Other's "x" falls between a.jpg and b.jpg, while the bare
  // "text" node is not an element and is skipped.
  EXPECT_EQ(namesOf(root, "*"), (std::vector<std::string>{"a.jpg", "x", "b.jpg"}));
  // A component that matches nothing ends the walk.
  EXPECT_TRUE(namesOf(root, "Missing").empty());
  // The walk ends at "Missing", so ShareFileInfo is never looked up.
  EXPECT_TRUE(namesOf(root, "Missing.ShareFileInfo").empty());
}

TEST(RXMLElementTest, EmptyRootEmptyAndMissingChildrenAndNestedText) {
  RXMLElement empty = RXMLElement::elementFromXMLString("<ShareFileInfoList></ShareFileInfoList>",
                                                        NSUTF8StringEncoding);
  int calls = 0;
  empty.iterate("ShareFileInfo", [&](const RXMLElement&) { ++calls; });
  EXPECT_EQ(calls, 0);

  RXMLElement info = RXMLElement::elementFromXMLString(
      "<ShareFileInfo><accept></accept><fileUrl>http://h/<b>x</b>y</fileUrl></ShareFileInfo>",
      NSUTF8StringEncoding);
  ASSERT_TRUE(info.child("accept"));
  // An element with no content gives empty text, and textAsInt gives 0 for it.
  EXPECT_EQ(info.child("accept")->text(), "");
  EXPECT_EQ(info.child("accept")->textAsInt(), 0);
  EXPECT_FALSE(info.child("fileSize"));
  EXPECT_EQ(info.child("fileUrl")->text(), "http://h/xy");
  // A dotted path descends one level per component: first fileUrl, then its b child.
  EXPECT_EQ(info.child("fileUrl.b")->text(), "x");
  EXPECT_FALSE(info.child("fileUrl")->isValid());  // derived elements own no document
}

TEST(RXMLElementTest, UnparsableAndRefusedInputGiveAnInvalidElement) {
  // Each input fails in a different way: no input, no markup, a declaration with no root element,
  // an internal entity, and an external DOCTYPE.
  for (const char* text : {"", "not xml at all", "<?xml version=\"1.0\"?>",
                           "<!DOCTYPE r [<!ENTITY e \"boom\">]><r>&e;</r>",
                           "<!DOCTYPE r SYSTEM \"file:///etc/passwd\"><r/>"}) {
    RXMLElement e = RXMLElement::elementFromXMLString(text, NSUTF8StringEncoding);
    EXPECT_FALSE(e.isValid()) << text;
    EXPECT_EQ(e.text(), "");
    EXPECT_FALSE(e.child("x"));
    EXPECT_FALSE(e.tag());
    EXPECT_TRUE(e.children("x").empty());
  }
}

TEST(RXMLElementTest, ChildElementsOutliveTheirParsedRoot) {
  // The optional is declared outside the inner scope, so the copied child outlives the root it
  // came from.
  std::optional<RXMLElement> child;
  {
    RXMLElement root =
        RXMLElement::elementFromXMLString("<r a=\"7\"><c>v</c></r>", NSUTF8StringEncoding);
    EXPECT_EQ(root.attributeAsInt("a"), 7);
    EXPECT_FALSE(root.attribute("b"));
    child = root.child("c");
  }
  ASSERT_TRUE(child);
  EXPECT_EQ(child->text(), "v");
}

TEST(RXMLElementTest, XPathAndURLLoading) {
  RXMLElement root =
      RXMLElement::elementFromXMLString("<r><c>1</c><c>2</c></r>", NSUTF8StringEncoding);
  auto nodes = root.childrenWithRootXPath("//c");
  ASSERT_TRUE(nodes);
  ASSERT_EQ(nodes->size(), 2u);
  EXPECT_EQ((*nodes)[1].text(), "2");
  // An empty XPath gives an empty list, while a malformed expression gives no list at all.
  EXPECT_TRUE(root.childrenWithRootXPath("")->empty());
  EXPECT_FALSE(root.childrenWithRootXPath("(("));
  // Only file URLs are read; nothing goes to the network.
  EXPECT_FALSE(
      RXMLElement::elementFromURL(*NSURL::URLWithString("http://127.0.0.1:1/x.xml")).isValid());
}

}  // namespace
}  // namespace lumra
