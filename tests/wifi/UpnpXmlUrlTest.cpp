/*
 * Table-driven checks of the URL parser and builder, of resolving a URL against a base and a
 * location, of the text helpers, of the XML character filter, and of the XML parser with its
 * limits. Each table pairs an input with every field expected from it, and the input is streamed
 * into each failure message so a failing row names itself.
 */
#include <gtest/gtest.h>

#include <string>

#include "wifi/upnp/CgNetURL.h"
#include "wifi/upnp/CgUpnpUtil.h"
#include "wifi/upnp/CgXmlNode.h"

namespace lumra::upnp {
namespace {

TEST(UpnpUrlTest, ParseTable) {
  struct Case {
    const char* text;
    const char* scheme;
    const char* host;
    int port;
    const char* path;
    const char* query;
    const char* fragment;
  };
  // Defaults shown by the rows: http without a port gets 80 and ftp gets 21, while https and text
  // without a scheme get -1. Bracketed IPv6 hosts lose their brackets, and text whose scheme is
  // empty is kept whole as the path.
  const Case cases[] = {
      {"http://[fe80::1]:8080/a/b?x=1#f", "http", "fe80::1", 8080, "/a/b", "x=1", "f"},
      {"/description.xml", "", "", -1, "/description.xml", "", ""},
      {"http://10.0.0.1/x", "http", "10.0.0.1", 80, "/x", "", ""},
      {"http://10.0.0.1:38400", "http", "10.0.0.1", 38400, "", "", ""},
      {"ftp://u:p@host/f", "ftp", "host", 21, "/f", "", ""},
      {"https://host/f", "https", "host", -1, "/f", "", ""},
      {"://x", "", "", -1, "://x", "", ""},
  };
  for (const Case& c : cases) {
    CgNetURL url = CgNetURL::parse(c.text);
    EXPECT_EQ(url.scheme, c.scheme) << c.text;
    EXPECT_EQ(url.host, c.host) << c.text;
    EXPECT_EQ(url.port, c.port) << c.text;
    EXPECT_EQ(url.path, c.path) << c.text;
    EXPECT_EQ(url.query, c.query) << c.text;
    EXPECT_EQ(url.fragment, c.fragment) << c.text;
  }
  // User and password are checked apart, since the table has no columns for them.
  CgNetURL userUrl = CgNetURL::parse("ftp://u:p@host/f");
  EXPECT_EQ(userUrl.user, "u");
  EXPECT_EQ(userUrl.password, "p");
}

TEST(UpnpUrlTest, BuildAndResolve) {
  EXPECT_EQ(CgNetURL::parse("http://h:80/a?q").build(), "http://h:80/a?q");
  // Building puts the brackets back around an IPv6 host.
  EXPECT_EQ(CgNetURL::parse("http://[::1]:9/a").build(), "http://[::1]:9/a");
  EXPECT_EQ(absoluteHttpURL("fe80::1", 38400, "/d.xml"), "http://[fe80::1]:38400/d.xml");
  // The fourth and fifth arguments wrap the result, and an empty path adds nothing after the port.
  EXPECT_EQ(absoluteHttpURL("10.0.0.1", 38400, "", "<", ">"), "<http://10.0.0.1:38400>");
  struct Case {
    const char* url;
    const char* base;
    const char* location;
    const char* expected;
  };
  const Case cases[] = {
      {"http://o:1/x", "http://b:2/", "http://l:3/d/desc.xml", "http://o:1/x"},
      {"/scpd.xml", "http://b:2/base/", "http://l:3/d/desc.xml", "http://b:2/scpd.xml"},
      {"scpd.xml", "http://b:2/base/", "", "http://b:2/base/scpd.xml"},
      {"/c?x=1", "", "http://l:3/d/desc.xml", "http://l:3/c?x=1"},
      {"scpd.xml", "", "http://l:3/d/desc.xml", "http://l:3/d/scpd.xml"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(resolveURL(c.url, c.base, c.location).build(), c.expected) << c.url;
  // With neither base nor location, the relative path is returned as it stands.
  EXPECT_EQ(resolveURL("scpd.xml", "", "").path, "scpd.xml");
}

TEST(UpnpTextTest, ReplaceAllEscapeAndTokens) {
  // Pairs are tried in order at each position: aX matches before a, so both aX become 1 and Y is
  // dropped.
  EXPECT_EQ(replaceAll("aXbYaX", {{"aX", "1"}, {"a", "2"}, {"Y", ""}}), "1b1");
  EXPECT_EQ(replaceAll("aaa", {{"aa", "a"}}), "aa");  // replacements are skipped, not rescanned
  EXPECT_EQ(escapeXml("a<b & \"c\" 'd'>"), "a&lt;b &amp; &quot;c&quot; &apos;d&apos;&gt;");
  EXPECT_EQ(tokenize("  a,,b c ", " ,"), (std::vector<std::string>{"a", "b", "c"}));
  // A new UUID has 36 characters and is already lower-case, so lowering it changes nothing.
  std::string uuid = newLowerCaseUuid();
  EXPECT_EQ(uuid.size(), 36u);
  EXPECT_EQ(uuid, toLowerAscii(uuid));
  EXPECT_EQ(httpDate(784111777), "Sun, 06 Nov 1994 08:49:37 GMT");
}

TEST(UpnpTextTest, XmlCharactersKeepOnlyWhatXmlAllows) {
  // Each byte that XML cannot carry becomes its own '?': a cut-short or overlong sequence, a
  // surrogate or a code point past U+10FFFF costs one '?' per byte, as does NUL or any other
  // control byte except tab, newline and carriage return. U+FFFE is refused while U+FFFD is kept.
  struct Case {
    std::string text;
    std::string kept;
  } cases[] = {
      {"plain \t\n\r", "plain \t\n\r"},
      {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", "\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80"},
      {std::string("nul\0bell\x07", 9), "nul?bell?"},
      {"\xC3", "?"},                                    // cut short
      {"\xC0\xAF", "??"},                               // overlong
      {"\xED\xA0\x80", "???"},                          // a surrogate
      {"\xEF\xBF\xBE\xEF\xBF\xBD", "???\xEF\xBF\xBD"},  // U+FFFE is not a character
      {"\xF4\x90\x80\x80", "????"},                     // past U+10FFFF
      {"\x87>", "?>"},
  };
  for (const Case& c : cases) EXPECT_EQ(xmlCharacters(c.text), c.kept) << c.text;
  // escapeXml applies the same filter and also writes the carriage return as a character
  // reference, leaving the newline as it is.
  EXPECT_EQ(escapeXml("a\r\n\x01<"), "a&#13;\n?&lt;");
}

TEST(UpnpXmlTest, ParsesSerialisesAndEscapes) {
  auto root = parseXml(
      "<?xml version=\"1.0\"?><root xmlns=\"urn:x\"><a k=\"v&amp;\">t&lt;1</a><b/>"
      "<c><![CDATA[<raw>]]></c></root>");
  ASSERT_TRUE(root);
  EXPECT_EQ(root->name, "root");
  ASSERT_TRUE(root->child("A"));  // look-ups ignore case
  EXPECT_EQ(*root->child("a")->attribute("K"), "v&");
  EXPECT_EQ(root->childValue("a"), "t<1");
  // CDATA content comes back unescaped as the element's value.
  EXPECT_EQ(root->childValue("c"), "<raw>");
  // Serialising drops the declaration, indents each child by one space, writes the empty element b
  // as an open and close pair, and escapes the former CDATA text.
  EXPECT_EQ(root->serialize(),
            "<root xmlns=\"urn:x\">\n <a k=\"v&amp;\">t&lt;1</a>\n <b></b>\n"
            " <c>&lt;raw&gt;</c>\n</root>\n");
  CgXmlNode leaf("v");
  leaf.value = "a<b";
  EXPECT_EQ(leaf.serialize(), "<v>a&lt;b</v>\n");
}

TEST(UpnpXmlTest, RecoversFromInvalidBytes) {
  std::string text =
      "<r><n>ab\xFF"
      "c\xC3\xA9</n></r>";
  auto root = parseXml(text);
  ASSERT_TRUE(root);
  // The lone 0xFF byte becomes '?', and the valid two-byte sequence after it is kept.
  EXPECT_EQ(root->childValue("n"), "ab?c\xC3\xA9");
  std::string cut = "x\xE2\x82";
  replaceInvalidUtf8(cut);
  // replaceInvalidUtf8 works in place; the cut-short three-byte sequence costs one '?' for each of
  // its two bytes.
  EXPECT_EQ(cut, "x??");
}

TEST(UpnpXmlTest, RefusesDoctypeEntitiesAndOversizedInput) {
  // Any DOCTYPE is refused, whether it declares entities or points at an external DTD, as are an
  // unknown entity, a mismatched close tag and empty input.
  const char* refused[] = {
      "<!DOCTYPE r [<!ENTITY a \"aaaa\"><!ENTITY b \"&a;&a;&a;&a;\">]><r>&b;</r>",
      "<!DOCTYPE r SYSTEM \"http://127.0.0.1:1/x.dtd\"><r/>",
      "<r>&unknown;</r>",
      "<r><unclosed></r>",
      "",
  };
  for (const char* text : refused) EXPECT_FALSE(parseXml(text)) << text;
  std::string deep;
  for (int i = 0; i < 100; ++i) deep += "<d>";
  for (int i = 0; i < 100; ++i) deep += "</d>";
  // Nesting 100 elements deep is refused under the default limits.
  EXPECT_FALSE(parseXml(deep));
  CgXmlLimits small;
  small.maxBytes = 10;
  // maxBytes counts the whole input: this 17-byte document is over a limit of 10.
  EXPECT_FALSE(parseXml("<r>0123456789</r>", small));
}

}  // namespace
}  // namespace lumra::upnp
