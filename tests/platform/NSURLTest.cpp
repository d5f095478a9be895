#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "platform/Foundation/NSURL.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

using std::nullopt;
using OptString = std::optional<std::string>;

NSURL parse(std::string_view text) {
  std::optional<NSURL> url = NSURL::URLWithString(text);
  EXPECT_TRUE(url) << text;
  return url ? *url : *NSURL::URLWithString("invalid:");
}

TEST(NSURLTest, SplitsAURLIntoItsParts) {
  const NSURL url = parse("HTTP://us%20er:p%40ss@Example.COM:8080/a%20b/c.tar.gz?x=1&y=%2F#frag/?");
  EXPECT_EQ(url.scheme(), "HTTP");
  EXPECT_EQ(url.user(), "us er");
  EXPECT_EQ(url.password(), "p@ss");
  EXPECT_EQ(url.host(), "example.com");
  EXPECT_EQ(url.port(), 8080);
  EXPECT_EQ(url.path(), "/a b/c.tar.gz");
  EXPECT_EQ(url.percentEncodedPath(), "/a%20b/c.tar.gz");
  EXPECT_EQ(url.query(), "x=1&y=%2F");
  EXPECT_EQ(url.fragment(), "frag/?");
  EXPECT_EQ(url.lastPathComponent(), "c.tar.gz");
  EXPECT_EQ(url.pathExtension(), "gz");
  EXPECT_FALSE(url.isFileURL());
  EXPECT_EQ(url.absoluteString(),
            "HTTP://us%20er:p%40ss@Example.COM:8080/a%20b/c.tar.gz?x=1&y=%2F#frag/?");
}

TEST(NSURLTest, PartsOfOtherShapes) {
  struct Row {
    const char* text;
    OptString scheme, host;
    std::optional<int> port;
    OptString path, query, fragment, user, password;
  } rows[] = {
      {"http://h", "http", "h", nullopt, "", nullopt, nullopt, nullopt, nullopt},
      {"http://h:/x/", "http", "h", nullopt, "/x", nullopt, nullopt, nullopt, nullopt},
      {"http://h/?", "http", "h", nullopt, "/", "", nullopt, nullopt, nullopt},
      {"http://h#", "http", "h", nullopt, "", nullopt, "", nullopt, nullopt},
      {"https://[::1]:443/", "https", "::1", 443, "/", nullopt, nullopt, nullopt, nullopt},
      {"http://[2001:DB8::A]/", "http", "2001:db8::a", nullopt, "/", nullopt, nullopt, nullopt,
       nullopt},
      {"http://10.0.0.1:0", "http", "10.0.0.1", 0, "", nullopt, nullopt, nullopt, nullopt},
      {"ftp://anon@h/", "ftp", "h", nullopt, "/", nullopt, nullopt, "anon", nullopt},
      {"ftp://:@h/", "ftp", "h", nullopt, "/", nullopt, nullopt, "", ""},
      {"file:///tmp/dir/", "file", nullopt, nullopt, "/tmp/dir", nullopt, nullopt, nullopt,
       nullopt},
      {"mailto:someone@example.com", "mailto", nullopt, nullopt, "someone@example.com", nullopt,
       nullopt, nullopt, nullopt},
      {"a/b%C3%A9?q#f", nullopt, nullopt, nullopt, "a/b\xC3\xA9", "q", "f", nullopt, nullopt},
      {"//h/x", nullopt, "h", nullopt, "/x", nullopt, nullopt, nullopt, nullopt},
      {"?q", nullopt, nullopt, nullopt, "", "q", nullopt, nullopt, nullopt},
  };
  for (const auto& r : rows) {
    const NSURL url = parse(r.text);
    EXPECT_EQ(url.scheme(), r.scheme) << r.text;
    EXPECT_EQ(url.host(), r.host) << r.text;
    EXPECT_EQ(url.port(), r.port) << r.text;
    EXPECT_EQ(url.path(), r.path) << r.text;
    EXPECT_EQ(url.query(), r.query) << r.text;
    EXPECT_EQ(url.fragment(), r.fragment) << r.text;
    EXPECT_EQ(url.user(), r.user) << r.text;
    EXPECT_EQ(url.password(), r.password) << r.text;
  }
  EXPECT_TRUE(parse("FILE:///x").isFileURL());
  EXPECT_EQ(parse("http://h/").lastPathComponent(), "/");
  EXPECT_EQ(parse("http://h").lastPathComponent(), "");
  EXPECT_EQ(parse("http://h/dir.d/").pathExtension(), "d");
}

TEST(NSURLTest, RefusesTextThatIsNoURL) {
  const char* rows[] = {
      "",
      "http://a b/",
      "http://h/a b",
      " http://h/",
      "http://h/\x01",
      "http://h/\x7F",
      "http://h/\xC3\xBC",  // non-ASCII
      "http://h/%",
      "http://h/%2",
      "http://h/%zz",
      "http://h/?%G0",
      "http://h/a#b#c",
      "http://h/\"",
      "http://h/<x>",
      "http://h/a|b",
      "http://h/{x}",
      "http://h/a\\b",
      "http://h/a^b",
      "http://h/`",
      "http://h/[x]",
      "http://h/?[",
      "http://h:99999/",
      "http://h:65536/",
      "http://h:-1/",
      "http://h:8a/",
      "http://h:+80/",
      "http://[::1/",
      "http://[zz]/",
      "http://[::1]x/",
      "http://[::1]]:80/",
      "http://a@b@c/",
      "http://h[1]/",
      "1http://h/",
      "ht_tp://h/",
      ":nothing",
      "1a:b",  // a colon in the first segment is read as a scheme, and "1a" is none
  };
  for (const char* text : rows) {
    EXPECT_EQ(NSURL::URLWithString(text), nullopt) << testing::PrintToString(std::string(text));
  }
}

TEST(NSURLTest, BoundsTheLength) {
  const std::string prefix = "http://h/";
  const std::string longest = prefix + std::string(NSURL::kMaxLength - prefix.size(), 'a');
  EXPECT_TRUE(NSURL::URLWithString(longest));
  EXPECT_EQ(NSURL::URLWithString(longest + "a"), nullopt);
  const NSURL base = parse("http://h/dir/");
  EXPECT_EQ(NSURL::URLWithStringRelativeToURL(std::string(NSURL::kMaxLength, 'a'), base), nullopt);
}

TEST(NSURLTest, PercentDecodingOfPathAndCredentials) {
  EXPECT_EQ(parse("http://h/caf%C3%A9/x%2Fy").path(), "/caf\xC3\xA9/x/y");
  // Escapes that are not UTF-8: no path, though the raw form is still there.
  const NSURL bad = parse("http://u%FF:p%C3@h/a%FF/b%E4%B8");
  EXPECT_EQ(bad.path(), nullopt);
  EXPECT_EQ(bad.percentEncodedPath(), "/a%FF/b%E4%B8");
  EXPECT_EQ(bad.lastPathComponent(), "");
  EXPECT_EQ(bad.user(), nullopt);
  EXPECT_EQ(bad.password(), nullopt);
  EXPECT_EQ(bad.host(), "h");
  // An escaped NUL decodes; callers that hand paths to the OS must check for it.
  EXPECT_EQ(parse("http://h/a%00").path(), std::string("/a\0", 3));
}

// RFC 3986 section 5.4: every example, normal and abnormal, against its base.
TEST(NSURLTest, ResolvesReferencesAsRFC3986Does) {
  const NSURL base = parse("http://a/b/c/d;p?q");
  struct Row {
    const char* reference;
    const char* expected;
  } rows[] = {
      // 5.4.1 normal examples
      {"g:h", "g:h"},
      {"g", "http://a/b/c/g"},
      {"./g", "http://a/b/c/g"},
      {"g/", "http://a/b/c/g/"},
      {"/g", "http://a/g"},
      {"//g", "http://g"},
      {"?y", "http://a/b/c/d;p?y"},
      {"g?y", "http://a/b/c/g?y"},
      {"#s", "http://a/b/c/d;p?q#s"},
      {"g#s", "http://a/b/c/g#s"},
      {"g?y#s", "http://a/b/c/g?y#s"},
      {";x", "http://a/b/c/;x"},
      {"g;x", "http://a/b/c/g;x"},
      {"g;x?y#s", "http://a/b/c/g;x?y#s"},
      {"", "http://a/b/c/d;p?q"},
      {".", "http://a/b/c/"},
      {"./", "http://a/b/c/"},
      {"..", "http://a/b/"},
      {"../", "http://a/b/"},
      {"../g", "http://a/b/g"},
      {"../..", "http://a/"},
      {"../../", "http://a/"},
      {"../../g", "http://a/g"},
      // 5.4.2 abnormal examples
      {"../../../g", "http://a/g"},
      {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},
      {"/../g", "http://a/g"},
      {"g.", "http://a/b/c/g."},
      {".g", "http://a/b/c/.g"},
      {"g..", "http://a/b/c/g.."},
      {"..g", "http://a/b/c/..g"},
      {"./../g", "http://a/b/g"},
      {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},
      {"g/../h", "http://a/b/c/h"},
      {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"g;x=1/../y", "http://a/b/c/y"},
      {"g?y/./x", "http://a/b/c/g?y/./x"},
      {"g?y/../x", "http://a/b/c/g?y/../x"},
      {"g#s/./x", "http://a/b/c/g#s/./x"},
      {"g#s/../x", "http://a/b/c/g#s/../x"},
      {"http:g", "http:g"},
  };
  for (const auto& r : rows) {
    std::optional<NSURL> url = NSURL::URLWithStringRelativeToURL(r.reference, base);
    ASSERT_TRUE(url) << r.reference;
    EXPECT_EQ(url->absoluteString(), r.expected) << r.reference;
  }
}

TEST(NSURLTest, ResolutionDetails) {
  // A base without a path merges as if its path were "/"; the base's fragment never carries.
  const NSURL bare = parse("https://Host:81#top");
  EXPECT_EQ(NSURL::URLWithStringRelativeToURL("x/y", bare)->absoluteString(),
            "https://Host:81/x/y");
  EXPECT_EQ(NSURL::URLWithStringRelativeToURL("", bare)->absoluteString(), "https://Host:81");
  const std::optional<NSURL> redirected =
      NSURL::URLWithStringRelativeToURL("/login?next=%2F", parse("http://h:8080/a/b"));
  ASSERT_TRUE(redirected);
  EXPECT_EQ(redirected->host(), "h");
  EXPECT_EQ(redirected->port(), 8080);
  EXPECT_EQ(redirected->query(), "next=%2F");
  // The reference is held to the same strict syntax.
  EXPECT_EQ(NSURL::URLWithStringRelativeToURL("a b", bare), nullopt);
  EXPECT_EQ(NSURL::URLWithStringRelativeToURL("//h:99999/", bare), nullopt);
}

TEST(NSURLTest, FileURLsFromPaths) {
  test::TempDir dir;
  std::ofstream(dir.file("a b#1%.txt")) << "x";
  const std::optional<NSURL> file = NSURL::fileURLWithPath(dir.file("a b#1%.txt"));
  ASSERT_TRUE(file);
  EXPECT_TRUE(file->isFileURL());
  EXPECT_EQ(file->absoluteString(), "file://" + dir.path() + "/a%20b%231%25.txt");
  EXPECT_EQ(file->path(), dir.file("a b#1%.txt"));
  EXPECT_EQ(file->pathExtension(), "txt");

  // A directory gets its trailing slash from the file system.
  EXPECT_EQ(NSURL::fileURLWithPath(dir.path())->absoluteString(), "file://" + dir.path() + "/");
  EXPECT_EQ(NSURL::fileURLWithPath("/\xE6\x96\x87")->absoluteString(), "file:///%E6%96%87");

  const std::string cwd = std::filesystem::current_path().string();
  EXPECT_EQ(NSURL::fileURLWithPath("no-such-file")->path(), cwd + "/no-such-file");
}

TEST(NSURLTest, AppendsPathComponents) {
  struct Row {
    const char* base;
    const char* component;
    const char* expected;
  } rows[] = {
      {"http://h/a?q=1#f", "b c?d", "http://h/a/b%20c%3Fd?q=1#f"},
      {"http://h/a/", "x/y", "http://h/a/x/y"},
      {"http://h", "x", "http://h/x"},
      {"file:///tmp/", "100%#", "file:///tmp/100%25%23"},
      {"http://h/", "\xE4\xB8\xAD", "http://h/%E4%B8%AD"},
  };
  for (const auto& r : rows) {
    std::optional<NSURL> url = parse(r.base).URLByAppendingPathComponent(r.component);
    ASSERT_TRUE(url) << r.base;
    EXPECT_EQ(url->absoluteString(), r.expected);
  }
}

TEST(NSURLTest, AddsPercentEscapes) {
  EXPECT_EQ(StringByAddingPercentEscapesUsingEncoding("a b\"%<>\\^`{|}[]#?/:&\xC3\xA9",
                                                      NSUTF8StringEncoding),
            "a%20b%22%25%3C%3E%5C%5E%60%7B%7C%7D%5B%5D#?/:&%C3%A9");
  EXPECT_EQ(StringByAddingPercentEscapesUsingEncoding("\t\n\x7F", NSUTF8StringEncoding),
            "%09%0A%7F");

  const char* kQueryReserved = "!*'();:@&=+$,/?%#[]";
  EXPECT_EQ(CFURLCreateStringByAddingPercentEscapes("a+b/c d~", "", kQueryReserved,
                                                    kCFStringEncodingUTF8),
            "a%2Bb%2Fc%20d~");
  // Characters are converted to the encoding before they are escaped.
  EXPECT_EQ(CFURLCreateStringByAddingPercentEscapes("\xE4\xB8\xAD\xE6\x96\x87 /", "",
                                                    kQueryReserved, kCFStringEncodingGBK_95),
            "%D6%D0%CE%C4%20%2F");
  EXPECT_EQ(
      CFURLCreateStringByAddingPercentEscapes("caf\xC3\xA9", "", "", kCFStringEncodingISOLatin1),
      "caf%E9");
  // Listed characters stay unescaped.
  EXPECT_EQ(CFURLCreateStringByAddingPercentEscapes("a b[c]", " []", "", kCFStringEncodingUTF8),
            "a b[c]");

  // No form in the encoding, bad input or an unknown encoding: nothing.
  EXPECT_EQ(
      CFURLCreateStringByAddingPercentEscapes("\xF0\x9F\x98\x80", "", "", kCFStringEncodingGBK_95),
      nullopt);
  EXPECT_EQ(StringByAddingPercentEscapesUsingEncoding("\xC3\x28", NSUTF8StringEncoding), nullopt);
  EXPECT_EQ(StringByAddingPercentEscapesUsingEncoding("a", 3), nullopt);
}

TEST(NSURLTest, ReplacesPercentEscapes) {
  struct Row {
    const char* text;
    NSStringEncoding encoding;
    OptString expected;
  } rows[] = {
      {"a%20b%C3%A9+c", NSUTF8StringEncoding, "a b\xC3\xA9+c"},
      {"%e4%b8%ad", NSUTF8StringEncoding, "\xE4\xB8\xAD"},
      {"plain", NSUTF8StringEncoding, "plain"},
      {"%D6%D0%CE%C4", CFStringConvertEncodingToNSStringEncoding(kCFStringEncodingGBK_95),
       "\xE4\xB8\xAD\xE6\x96\x87"},
      {"%FF", NSISOLatin1StringEncoding, "\xC3\xBF"},
      // Escapes that are not UTF-8 (a lone byte, a split sequence, an overlong form).
      {"%FF", NSUTF8StringEncoding, nullopt},
      {"%E4%B8x%AD", NSUTF8StringEncoding, nullopt},
      {"%C0%AF", NSUTF8StringEncoding, nullopt},
      {"%ED%A0%80", NSUTF8StringEncoding, nullopt},
      // Malformed escapes.
      {"100%", NSUTF8StringEncoding, nullopt},
      {"%2", NSUTF8StringEncoding, nullopt},
      {"%zz", NSUTF8StringEncoding, nullopt},
      {"a", 3, nullopt},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(StringByReplacingPercentEscapesUsingEncoding(r.text, r.encoding), r.expected)
        << r.text;
  }
  EXPECT_EQ(CFURLCreateStringByReplacingPercentEscapesUsingEncoding("a%2Fb%20c%2f", "/",
                                                                    kCFStringEncodingUTF8),
            "a%2Fb c%2f");
}

}  // namespace
}  // namespace lumra
