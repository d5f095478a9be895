/*
 * Tests the two form-body parsers. parseMultipart must accept one well-formed single-field body
 * and reject every malformed variant. parseURLEncoded must split pairs in order and percent-decode
 * them.
 */
#include <gtest/gtest.h>

#include <string>

#include "devservice/FormEndpoints.h"

namespace lumra {
namespace {

// The read-back is only worth something if it refuses every body that breaks the format.
TEST(FormEndpointsTest, MultipartParserIsStrict) {
  const std::string part = "Content-Disposition: form-data; name=\"a\"\r\n\r\n1";
  const std::string good = "--B\r\n" + part + "\r\n--B--\r\n";
  std::string why;
  auto fields = FormEndpoints::parseMultipart(DataFromString(good), "B", &why);
  ASSERT_TRUE(fields) << why;
  ASSERT_EQ(fields->size(), 1u);
  EXPECT_EQ((*fields)[0].name, "a");
  EXPECT_FALSE((*fields)[0].fileName);
  EXPECT_EQ((*fields)[0].data, DataFromString("1"));

  // Each body breaks one rule: text before the first boundary, text after the closing one, no
  // closing boundary, a wrong closing boundary, a truncated body, a part without
  // Content-Disposition, a non-form-data disposition, a stray quote in the name, an extra part
  // header, or a boundary line followed by extra bytes.
  const std::string bad[] = {
      "preamble\r\n" + good,
      good + "epilogue",
      "--B\r\n" + part + "\r\n--B\r\n",
      "--B\r\n" + part + "\r\n--C--\r\n",
      "--B\r\n" + part,
      "--B\r\nContent-Type: text/plain\r\n\r\n1\r\n--B--\r\n",
      "--B\r\nContent-Disposition: attachment; name=\"a\"\r\n\r\n1\r\n--B--\r\n",
      "--B\r\nContent-Disposition: form-data; name=\"a\"b\"\r\n\r\n1\r\n--B--\r\n",
      "--B\r\nContent-Disposition: form-data; name=\"a\"\r\nX-Extra: 1\r\n\r\n1\r\n--B--\r\n",
      "--B\r\n" + part + "\r\n--Bjunk\r\n" + part + "\r\n--B--\r\n",
  };
  for (const std::string& body : bad) {
    EXPECT_FALSE(FormEndpoints::parseMultipart(DataFromString(body), "B", &why)) << body;
  }
}

TEST(FormEndpointsTest, URLEncodedPairsAreDecoded) {
  // A "+" stays literal, a pair with no "=" still yields a field, and escapes decode to raw bytes
  // in names as well as values.
  auto fields = FormEndpoints::parseURLEncoded(DataFromString("a=1%202&b=&c&%C3%A9=%7E+"));
  ASSERT_EQ(fields.size(), 4u);
  EXPECT_EQ(fields[0].name, "a");
  EXPECT_EQ(fields[0].data, DataFromString("1 2"));
  EXPECT_TRUE(fields[1].data.empty());
  EXPECT_EQ(fields[2].name, "c");
  EXPECT_EQ(fields[3].name, "\xC3\xA9");
  EXPECT_EQ(fields[3].data, DataFromString("~+"));
}

}  // namespace
}  // namespace lumra
