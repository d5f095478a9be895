/*
 * Tests the text reader's paging. seekListForFile turns a file into a table of page-start byte
 * offsets that ends at the file's size, and it names the file's encoding. pageText renders one
 * page's bytes as escaped HTML in that encoding. The first tests call these static functions on
 * files written into a temporary folder. TextReaderTest then opens readers on served files and
 * turns pages with the buttons. It also checks that the page reached comes back from the
 * read-record store, and that a stale record's table is rebuilt.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "browser/ReaderTextViewController.h"
#include "core/CacheModel.h"
#include "foundation/Hash.h"
#include "platform/Foundation/NSStringEncoding.h"
#include "tests/browser/ReaderTestSupport.h"

namespace lumra::test {
namespace {

Data textFixture(std::size_t size, std::uint8_t fill = 'a') { return Data(size, fill); }

class TextPagesTest : public ::testing::Test {
 protected:
  // Overwrites the same page.txt on each call and closes it before reading, so every byte is on
  // disk; the encoding name is handed back only when asked for.
  std::vector<std::uint64_t> pagesOf(const Data& bytes, std::string* encoding = nullptr) {
    const std::string path = (std::filesystem::path(dir_.root()) / "page.txt").string();
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
    out.close();
    std::string named;
    std::vector<std::uint64_t> list = ReaderTextViewController::seekListForFile(path, &named);
    if (encoding) *encoding = named;
    return list;
  }
  TempSandbox dir_;
};

TEST_F(TextPagesTest, PageTablesFollowTheNewlinesOfEachBlock) {
  struct Case {
    std::string what;
    Data bytes;
    std::vector<std::uint64_t> table;
    std::string encoding;
  };
  auto withNewlines = [](std::size_t size, std::vector<std::size_t> at) {
    Data bytes = textFixture(size);
    for (std::size_t i : at) bytes[i] = '\n';
    return bytes;
  };
  // Zeros after an FF FE mark: UTF-16LE text with no newline unit anywhere.
  Data utf16le = textFixture(5000, 0);
  utf16le[0] = 0xFF;
  utf16le[1] = 0xFE;
  // A surrogate pair (U+1F600) across the break at 2,048.
  Data surrogate = utf16le;
  // Little-endian, so 3D D8 is the high surrogate D83D ending at 2047 and 00 DE the low DE00
  // starting at 2048; a cut at 2048 moves to 2050.
  surrogate[2046] = 0x3D;
  surrogate[2047] = 0xD8;
  surrogate[2048] = 0x00;
  surrogate[2049] = 0xDE;
  // Big-endian text: "上" is 4E 0A, whose second byte is no newline; 00 0A is one.
  Data utf16 = textFixture(6000, 0x4E);
  utf16[0] = 0xFE;
  utf16[1] = 0xFF;
  // These odd bytes make units of 4E0A, none a newline, so the first cut falls just after the 00
  // 0A unit at 2300, at 2302.
  for (std::size_t i = 2049; i < 2200; i += 2) utf16[i] = 0x0A;
  utf16[2300] = 0x00;
  utf16[2301] = 0x0A;
  // One line of "中" after a mark (UTF-8), after an "a" (GBK pairs D6 D0), and UTF-16 with a
  // surrogate pair (U+1F600) across the block's start.
  Data utf8Line{0xEF, 0xBB, 0xBF};
  while (utf8Line.size() < 7002) utf8Line.insert(utf8Line.end(), {0xE4, 0xB8, 0xAD});
  // After the 3-byte mark, UTF-8 characters start at 3 + 3k, so 2048 and 4096 move to 2049 and
  // 4098; one leading 'a' puts every GBK pair at an odd offset, moving them to 2049 and 4097.
  Data gbkLine{'a'};
  while (gbkLine.size() < 7001) gbkLine.insert(gbkLine.end(), {0xD6, 0xD0});
  Data utf16Pair = textFixture(6000, 0x4E);
  utf16Pair[0] = 0xFE;
  utf16Pair[1] = 0xFF;
  // Big-endian: D83D ends at 2047 and DE00 starts at 2048, so the cut moves from 2048 to 2050.
  utf16Pair[2046] = 0xD8;
  utf16Pair[2047] = 0x3D;
  utf16Pair[2048] = 0xDE;
  utf16Pair[2049] = 0x00;
  // The block after 2048 holds no newline, so the cut stays at 2048; the next cut falls just after
  // the newline at 4100, at 4101.
  Data gbk = withNewlines(7000, {100, 4100});
  gbk[10] = 0xD6;
  gbk[11] = 0xD0;
  // Every table starts at 0 and ends at the size. In the last case, the newline at 6149 cuts at
  // 6150, which equals the size, so the size appears twice.
  const std::vector<Case> cases = {
      {"short text", withNewlines(3000, {10, 2500}), {0, 3000}, "GBK"},
      {"up to 4,096 bytes is one page", withNewlines(4096, {3000}), {0, 4096}, "GBK"},
      {"utf-16le", utf16le, {0, 2048, 4096, 5000}, "UTF-16LE"},
      {"utf-16le pair kept whole", surrogate, {0, 2050, 4096, 5000}, "UTF-16LE"},
      {"utf-16 breaks after a 00 0A unit only", utf16, {0, 2302, 6000}, "UTF-16"},
      {"no newline in a block: cut at its start", gbk, {0, 2048, 4101, 7000}, "GBK"},
      {"one line of 7-bit text: a page per block", textFixture(7000), {0, 2048, 4096, 7000}, "GBK"},
      {"one line of utf-8: cuts move past a split character",
       utf8Line,
       {0, 2049, 4098, 7002},
       "UTF-8"},
      {"one line of gbk: cuts keep a pair whole", gbkLine, {0, 2049, 4097, 7001}, "GBK"},
      {"one line of utf-16: a cut keeps a surrogate pair whole",
       utf16Pair,
       {0, 2050, 6000},
       "UTF-16"},
      {"newline as the last byte: size twice",
       withNewlines(6150, {2057, 6149}),
       {0, 2058, 6150, 6150},
       "GBK"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string encoding;
    EXPECT_EQ(pagesOf(c.bytes, &encoding), c.table);
    EXPECT_EQ(encoding, c.encoding);
  }
}

TEST(TextPageDecodeTest, PagesDecodeEscapedInTheirEncoding) {
  auto in = [](const std::string& text, NSStringEncoding encoding) {
    return *DataUsingEncoding(text, encoding);
  };
  // GBK's NSStringEncoding is looked up by its IANA name.
  const NSStringEncoding gbk =
      CFStringConvertEncodingToNSStringEncoding(CFStringConvertIANACharSetNameToEncoding("gbk"));
  // Mark, then 4E0A, newline unit 000A and 003C, which must show as 上, <br> and &lt;.
  Data utf16be{0xFE, 0xFF, 0x4E, 0x0A, 0x00, 0x0A, 0x00, 0x3C};
  Data utf16le{0xFF, 0xFE, 0x0A, 0x4E, 0x0A, 0x00};
  struct Case {
    std::string what;
    Data bytes;
    std::string encoding;
    std::string page;
  };
  // Markup characters become entities, newlines become <br> and a UTF-8 mark is dropped;
  // undecodable bytes give an error marker naming the encoding.
  const std::vector<Case> cases = {
      {"gbk", in("中文\n第二行", gbk), "GBK", "中文<br>第二行"},
      {"code shows as written", DataFromString("#include <stdio.h>\n"), "UTF-8",
       "#include &lt;stdio.h&gt;<br>"},
      {"markup never runs", DataFromString("<script>x('a' & \"b\")</script>"), "UTF-8",
       "&lt;script&gt;x(&#39;a&#39; &amp; &quot;b&quot;)&lt;/script&gt;"},
      {"utf-8 mark dropped", Data{0xEF, 0xBB, 0xBF, 'o', 'k'}, "UTF-8", "ok"},
      {"utf-16 with its mark", utf16be, "UTF-16", "上<br>&lt;"},
      {"utf-16le", utf16le, "UTF-16LE", "上<br>"},
      {"unknown name reads utf-8", DataFromString("é"), "Latin-9", "é"},
      {"undecodable", Data{0xFF, 0x41}, "UTF-8", "<编码识别错误: UTF-8>"},
      {"undecodable gbk", Data{0x81}, "GBK", "<编码识别错误: GBK>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(ReaderTextViewController::pageText(c.bytes, c.encoding), c.page);
  }
  Data block{'a', 'b', '\n', 'c'};
  // The newline at index 2 of "ab\nc" gives 3, the offset just past it; a block without one gives
  // -1.
  EXPECT_EQ(ReaderTextViewController::findNewline(block), 3);
  EXPECT_EQ(ReaderTextViewController::findNewline(Data{'a'}), -1);
}

class TextReaderTest : public ReaderTest {
 protected:
  // A long UTF-8 text: 150 numbered lines.
  static Data longText(const std::string& word = "行") {
    std::string text;
    for (int i = 1; i <= 150; ++i)
      text += "第" + std::to_string(i) + word + "：云端的文件随时可读。\n";
    return DataFromString(text);
  }
  std::shared_ptr<ReaderTextViewController> open(const std::shared_ptr<File>& file) {
    auto reader = std::make_shared<ReaderTextViewController>();
    reader->file = file;
    show(reader);
    EXPECT_TRUE(runUntil([&] { return displayed(*reader); }));
    return reader;
  }
  // The page's display_text ran for the page now shown.
  static bool displayed(const ReaderTextViewController& reader) {
    // A page counts as shown only once its display_text call was the last script run and loading
    // has stopped.
    const auto& scripts = reader.webView->evaluatedScripts();
    return !scripts.empty() && scripts.back().rfind("display_text(", 0) == 0 &&
           !reader.webView->isLoading();
  }
  static std::string shownText(const ReaderTextViewController& reader) {
    return reader.contentText["text"].stringValue();
  }
};

TEST_F(TextReaderTest, PagesTurnWithTheButtonsAndTheRecordBringsThePageBack) {
  Data content = longText();
  auto file = serverFile("长篇.txt", content);
  auto reader = open(file);
  // At least four offsets means at least three pages, which the page turns below need.
  ASSERT_GE(reader->seekList.size(), 4u);
  EXPECT_EQ(reader->encodeString, "UTF-8");
  EXPECT_EQ(reader->page, 0u);
  EXPECT_TRUE(reader->preBtn->hidden);
  EXPECT_FALSE(reader->nextBtn->hidden);
  EXPECT_EQ(shownText(*reader).rfind("第1行：云端的文件随时可读。<br>第2行", 0), 0u);
  EXPECT_NE(reader->webView->evaluatedScripts().back().find("{\"text\":\"第1行"),
            std::string::npos);

  ASSERT_TRUE(Driver::tapText("下一页"));
  // The page number changes before its text is shown, so the wait covers both.
  ASSERT_TRUE(runUntil([&] { return reader->page == 1 && displayed(*reader); }));
  EXPECT_FALSE(reader->preBtn->hidden);
  const std::string second = shownText(*reader);
  EXPECT_EQ(second.find("第1行"), std::string::npos);
  // Every page but the last starts just after a newline.
  EXPECT_EQ(content[reader->seekList[1] - 1], '\n');

  // A tap hides the bars, and the buttons with them.
  reader->webView->simulateNavigation(*NSURL::URLWithString("lumra:touch:tapped"),
                                      UIWebViewNavigationTypeOther);
  EXPECT_TRUE(reader->preBtn->hidden);
  EXPECT_TRUE(reader->nextBtn->hidden);

  // The record lands in the leveldb store; a reopened store shows the same page.
  const std::vector<std::uint64_t> table = reader->seekList;
  nav.reset();
  window.reset();
  // Makes the reopened reader read its record through a fresh store.
  CacheModel::resetCacheModelForTesting();
  auto again = open(file);
  EXPECT_EQ(again->page, 1u);
  EXPECT_EQ(again->seekList, table);
  EXPECT_EQ(shownText(*again), second);

  // The same name with other content (a new SHA-1) starts at the first page.
  Data changed = longText("段");
  // The record key mixes SHA-1 and name, so new content under the same name finds no record.
  auto other = serverFile("长篇.txt", changed);
  other->fileName = "长篇.txt";
  auto fresh = open(other);
  EXPECT_EQ(fresh->page, 0u);
}

TEST_F(TextReaderTest, AShortTextIsOnePageWithoutButtons) {
  auto file = serverFile("short.txt", DataFromString("one line\nand <b>two</b>\n"));
  auto reader = open(file);
  // The second line is 15 bytes after the first line's 9, so 24 bytes make a single page and
  // neither button shows.
  EXPECT_EQ(reader->seekList, (std::vector<std::uint64_t>{0, 24}));
  EXPECT_TRUE(reader->preBtn->hidden);
  EXPECT_TRUE(reader->nextBtn->hidden);
  EXPECT_EQ(shownText(*reader), "one line<br>and &lt;b&gt;two&lt;/b&gt;<br>");
  EXPECT_EQ(reader->encodeString, "GBK");
}

TEST_F(TextReaderTest, AOneLineTextOfTwoMegabytesIsReadAPageAtATime) {
  // A minified JSON document: no line break anywhere.
  std::string json = "[";
  // Appends objects until the text reaches 2 MiB, then turns the trailing comma into the closing
  // bracket.
  for (int i = 0; json.size() < 2 * 1024 * 1024; ++i) {
    json += "{\"id\":" + std::to_string(i) + ",\"name\":\"条目" + std::to_string(i) + "\"},";
  }
  json.back() = ']';
  const Data content = DataFromString(json);
  auto file = serverFile("dump.json.txt", content);
  // What an earlier reading kept: the whole file as one page.
  CacheModel::cacheModel().setCacheData(
      Value(Value::Dictionary{
          {"page", Value(std::uint64_t{0})},
          {"seekList",
           Value(Value::Array{Value(std::uint64_t{0}), Value(std::uint64_t{content.size()})})},
          {"encodeString", Value("UTF-8")}}),
      Hash::md5WithString(*file->fileSHA1 + "_" + *file->fileName),
      ReaderTextViewController::kReadRecordService);
  // The stale one-page record is flushed under the reader's own key, the MD5 of SHA-1, underscore
  // and name.
  CacheModel::cacheModel().flush();

  auto reader = open(file);
  const std::vector<std::uint64_t>& table = reader->seekList;
  // The stale table is not used: every page is at most kMaxPageSize, so there are more offsets
  // than size divided by kMaxPageSize.
  ASSERT_GT(table.size(), content.size() / ReaderTextViewController::kMaxPageSize);
  EXPECT_EQ(table.back(), content.size());
  for (std::size_t i = 0; i + 1 < table.size(); ++i) {
    ASSERT_LE(table[i + 1] - table[i], ReaderTextViewController::kMaxPageSize) << "page " << i;
  }
  // Decodes one page's slice on its own, as the reader must show it.
  auto pageOf = [&](std::size_t i) {
    return ReaderTextViewController::pageText(
        Data(content.begin() + static_cast<long>(table[i]),
             content.begin() + static_cast<long>(table[i + 1])),
        reader->encodeString);
  };
  EXPECT_EQ(reader->encodeString, "UTF-8");
  EXPECT_EQ(shownText(*reader), pageOf(0));
  EXPECT_FALSE(reader->nextBtn->hidden);
  ASSERT_TRUE(Driver::tapText("下一页"));
  ASSERT_TRUE(runUntil([&] { return reader->page == 1 && displayed(*reader); }));
  // Each page decodes on its own: no cut splits a character.
  EXPECT_EQ(shownText(*reader), pageOf(1));
  // A cut inside the multi-byte UTF-8 of 条目 would show the error marker.
  EXPECT_EQ(shownText(*reader).find("编码识别错误"), std::string::npos);
}

}  // namespace
}  // namespace lumra::test
