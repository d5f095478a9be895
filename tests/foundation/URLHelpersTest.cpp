/*
 * Table tests for three URL helpers: URLParser's split of a query into pieces and its lookup of a
 * value by name, form decoding of text, and the round trip between photo-library asset URLs and
 * their external form. The parser keeps its pieces in a public vector that valueForVariable
 * searches, so replacing the vector changes what is found. The asset tests build NSURLs through
 * assetURL, which throws on text NSURL rejects. They also check that URLs outside the expected
 * asset shape pass through unchanged and give no filename.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/NSString_Additions.h"
#include "foundation/NSURL_Asset.h"
#include "foundation/URLParser.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {
namespace {

TEST(URLParserTest, PiecesAreTheNonEmptyRunsAfterTheFirstQuestionMark) {
  struct Case {
    const char* url;
    std::vector<std::string> pieces;
  };
  // Empty runs between separators are dropped, while a question mark inside a later piece is kept
  // as text, so "a=1?b=2" stays one piece.
  const Case cases[] = {
      {"http://h/p?a=1&b=2", {"a=1", "b=2"}},
      {"http://h/p", {}},
      {"http://h/p?", {}},
      {"x??&a=1&&&?b=2&", {"a=1", "b=2"}},
      {"x?&?a=1", {"a=1"}},
      {"x?a=1?b=2&c", {"a=1?b=2", "c"}},
      {"x?a=1&&id=", {"a=1", "id="}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(URLParser(c.url).variables, c.pieces);
  }
}

TEST(URLParserTest, ValueIsTheRawTextAfterNameEqualsOfTheFirstMatchingPiece) {
  struct Case {
    const char* url;
    const char* name;
    std::optional<std::string> value;
  };
  // A match needs the whole name followed by "=", so "idx=1" never answers "id". An empty value
  // counts as no match and the search moves on: "id=&id=3" gives 3, while "a=1&&id=" gives
  // nullopt. Escapes and plus signs come back undecoded.
  const Case cases[] = {
      {"x?idx=1&id=2", "id", "2"},
      {"x?idx=1&id=2", "idx", "1"},
      {"x?a=1&&id=", "id", std::nullopt},
      {"x?id=&id=3", "id", "3"},
      {"x?id=1&id=2", "id", "1"},
      {"x?id", "id", std::nullopt},
      {"x?name=a%20b+c", "name", "a%20b+c"},
      {"x?a=b=c", "a", "b=c"},
      {"x?a=1", "b", std::nullopt},
      {"id=1", "id", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.url) + " " + c.name);
    EXPECT_EQ(URLParser(c.url).valueForVariable(c.name), c.value);
  }
}

TEST(URLParserTest, VariablesCanBeReplaced) {
  URLParser parser("x?a=1");
  parser.variables = {"b=2"};
  // The original piece is gone after the replacement, so "a" is no longer found.
  EXPECT_EQ(parser.valueForVariable("a"), std::nullopt);
  EXPECT_EQ(parser.valueForVariable("b"), "2");
}

TEST(StringByDecodingURLFormatTest, PlusIsSpaceThenEscapesAreUTF8) {
  struct Case {
    const char* text;
    std::optional<std::string> decoded;
  };
  // Plus becomes space before escapes are decoded, so an escaped "%2B" survives as a literal plus;
  // hex digits may be upper or lower case. A malformed escape, or decoded bytes that are not valid
  // UTF-8, gives nullopt.
  const Case cases[] = {
      {"a+b%20c", "a b c"},
      {"", ""},
      {"plain", "plain"},
      {"%2B+%2b", "+ +"},
      {"%E4%BD%A0%e5%a5%bd", "\xE4\xBD\xA0\xE5\xA5\xBD"},
      {"%F0%9F%98%80", "\xF0\x9F\x98\x80"},
      {"%C3%28", std::nullopt},        // a lead byte without its continuation
      {"%FF", std::nullopt},           // never valid
      {"%C0%AF", std::nullopt},        // overlong "/"
      {"%ED%A0%80", std::nullopt},     // a surrogate
      {"%F4%90%80%80", std::nullopt},  // above U+10FFFF
      {"%E4%BD", std::nullopt},        // cut short
      {"100%", std::nullopt},
      {"%2", std::nullopt},
      {"%zz", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(NSString_Additions::stringByDecodingURLFormat(c.text), c.decoded);
  }
}

// Throws on text NSURL rejects, so the test errors out instead of going on without a URL.
NSURL assetURL(const std::string& text) {
  std::optional<NSURL> parsed = NSURL::URLWithString(text);
  if (!parsed) throw std::invalid_argument("not a URL: " + text);
  return *parsed;
}

TEST(NSURLAssetTest, PhotoLibraryURLRoundTripsThroughItsExternalForm) {
  // The id and ext query values become the last path component "ABC.JPG" after an
  // assetExternalForm marker, and the query is dropped.
  const std::string asset = "assets-library://asset/asset.JPG?id=ABC&ext=JPG";
  const std::string external = "assets-library://asset/asset.JPG/assetExternalForm/ABC.JPG";
  NSURL externalForm = NSURL_Asset::toExternalForm(assetURL(asset));
  EXPECT_EQ(externalForm.absoluteString(), external);
  EXPECT_EQ(externalForm.path(), "/asset.JPG/assetExternalForm/ABC.JPG");
  EXPECT_EQ(externalForm.query(), std::nullopt);
  NSURL back = NSURL_Asset::fromExternalForm(externalForm);
  EXPECT_EQ(back.absoluteString(), asset);
  EXPECT_EQ(back.query(), "id=ABC&ext=JPG");
  EXPECT_EQ(NSURL_Asset::toExternalFilename(assetURL(asset)), "ABC.JPG");

  // A longer id containing dashes survives the round trip too.
  const std::string uuid =
      "assets-library://asset/asset.PNG?id=1A2B3C4D-0000-1111-2222-333344445555&ext=PNG";
  EXPECT_EQ(
      NSURL_Asset::fromExternalForm(NSURL_Asset::toExternalForm(assetURL(uuid))).absoluteString(),
      uuid);
}

TEST(NSURLAssetTest, OtherURLsAreUnchangedAndHaveNoFilename) {
  // A different scheme or scheme case, a missing or empty id, a missing ext, no query, or a bare
  // scheme all leave the URL as it was.
  for (const char* text : {
           "http://host/asset.JPG?id=ABC&ext=JPG",
           "ASSETS-LIBRARY://asset/asset.JPG?id=ABC&ext=JPG",
           "assets-library://asset/asset.JPG",
           "assets-library://asset/asset.JPG?id=ABC",
           "assets-library://asset/asset.JPG?id=&ext=JPG",
           "assets-library://asset/asset.JPG?ext=JPG",
           "assets-library:",
           "/assets-library?id=1&ext=2",
       }) {
    SCOPED_TRACE(text);
    EXPECT_EQ(NSURL_Asset::toExternalForm(assetURL(text)).absoluteString(), text);
    EXPECT_EQ(NSURL_Asset::toExternalFilename(assetURL(text)), std::nullopt);
  }
}

TEST(NSURLAssetTest, ExternalFormIsReadAtTheLastMarkerAndTheLastDot) {
  struct Case {
    const char* url;
    const char* expected;
  };
  // The first case splits at the last marker and then at the last dot after it, so "A.B.JPG" gives
  // id "A.B" and ext "JPG".
  const Case cases[] = {
      {"assets-library://a/assetExternalForm/x/assetExternalForm/A.B.JPG",
       "assets-library://a/assetExternalForm/x?id=A.B&ext=JPG"},
      // The last "." before the marker: no id and ext to read.
      {"assets-library://asset/asset.JPG/assetExternalForm/ABC",
       "assets-library://asset/asset.JPG/assetExternalForm/ABC"},
      {"assets-library://asset/asset/assetExternalForm/.JPG",
       "assets-library://asset/asset?id=&ext=JPG"},
      {"assets-library://asset/asset.JPG", "assets-library://asset/asset.JPG"},
      {"http://h/x/assetExternalForm/A.JPG", "http://h/x/assetExternalForm/A.JPG"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(NSURL_Asset::fromExternalForm(assetURL(c.url)).absoluteString(), c.expected);
  }
}

TEST(NSURLAssetTest, AFormTooLongForAURLLeavesTheURLAsItWas) {
  // The external form is 11 characters longer than this URL, which is 5 short of the limit.
  std::string id(NSURL::kMaxLength - 49, 'a');
  // 36 characters before the id and 8 after it make the URL kMaxLength - 5. The external form is
  // 32 + 19 + id + 4 characters, which is kMaxLength + 6.
  std::string asset = "assets-library://asset/asset.JPG?id=" + id + "&ext=JPG";
  ASSERT_EQ(asset.size(), NSURL::kMaxLength - 5);
  EXPECT_EQ(NSURL_Asset::toExternalForm(assetURL(asset)).absoluteString(), asset);
  // The filename does not depend on the length limit: it is still the id plus ".JPG".
  EXPECT_EQ(NSURL_Asset::toExternalFilename(assetURL(asset)), id + ".JPG");
}

}  // namespace
}  // namespace lumra
