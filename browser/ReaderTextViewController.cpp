/*
 * Reads a fetched text file one page at a time and shows each page, escaped as HTML, in the
 * bundled text reader page. seekListForFile cuts the file into byte offsets at line breaks or
 * character boundaries. setSeekList restores that table, the page and the encoding from the read
 * record when they still fit the file, and builds them anew otherwise. reader reads the current
 * page, loads the reader page and saves the record, and webViewDidFinishLoad hands the text in
 * once that page has loaded.
 */
#include "browser/ReaderTextViewController.h"

#include <algorithm>
#include <fstream>

#include "core/CacheModel.h"
#include "core/File.h"
#include "core/Static.h"
#include "foundation/Hash.h"
#include "foundation/NSObject_SBJSON.h"
#include "platform/Foundation/NSBundle.h"
#include "platform/Foundation/NSStringEncoding.h"
#include "platform/UIKit/UIImage.h"

namespace lumra {
namespace {

// Reads up to `length` bytes at `offset`. The result is cut to what was actually read, so it is
// shorter near the end of the file and empty on a failed stream. clear() resets the flags left by
// an earlier read, so that the seek can work.
Data readTextBytes(std::ifstream& in, std::uint64_t offset, std::uint64_t length) {
  Data bytes(length);
  in.clear();
  in.seekg(static_cast<std::streamoff>(offset));
  in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(length));
  bytes.resize(static_cast<std::size_t>(std::max<std::streamsize>(in.gcount(), 0)));
  return bytes;
}

// The offset just after the first 00 0A unit at an even offset of a big-endian block.
long findUnitNewline(const Data& block) {
  // Stepping by two only looks at code units at even offsets. Example: bytes 41 00 0A 00 are
  // checked as (41,00) and (0A,00), so the result is -1.
  for (std::size_t i = 0; i + 1 < block.size(); i += 2) {
    if (block[i] == 0x00 && block[i + 1] == 0x0A) return static_cast<long>(i + 2);
  }
  return -1;
}

// The first character boundary at or after `at` in a text named `encoding`, for a cut where a
// block holds no line break. `start` is a boundary at most one block before `at`.
std::uint64_t characterBoundary(std::ifstream& in, const std::string& encoding, std::uint64_t start,
                                std::uint64_t at) {
  if (encoding == "UTF-16") {
    // A low surrogate at the cut belongs to the unit before it.
    const Data unit = readTextBytes(in, at, 2);
    // In big-endian order the first byte of a low surrogate is 0xDC to 0xDF; the cut then moves
    // two bytes on.
    return unit.size() == 2 && unit[0] >= 0xDC && unit[0] <= 0xDF ? at + 2 : at;
  }
  if (encoding == "UTF-8") {
    // Continuation bytes (10xxxxxx) at the cut belong to the character before it, and up to three
    // are skipped. Example: 80 80 41 at `at` gives at + 2.
    const Data next = readTextBytes(in, at, 3);
    std::uint64_t cut = at;
    for (std::uint8_t byte : next) {
      if ((byte & 0xC0) != 0x80) break;
      ++cut;
    }
    return cut;
  }
  // GBK (and GB18030's four-byte forms): a lead byte's pair cannot be told from the bytes after
  // the cut, so the characters are walked from the page's start.
  const Data bytes = readTextBytes(in, start, at - start + 4);
  std::uint64_t i = 0;
  while (start + i < at && i < bytes.size()) {
    const std::uint8_t byte = bytes[i];
    if (byte < 0x81 || byte == 0xFF) {
      i += 1;
    } else if (i + 1 < bytes.size() && bytes[i + 1] >= 0x30 && bytes[i + 1] <= 0x39) {
      i += 4;
    } else {
      i += 2;
    }
  }
  return start + i;
}

NSStringEncoding textPageEncoding(const std::string& name) {
  // Any name that is not matched here is read as UTF-8.
  if (name == "GBK") {
    return CFStringConvertEncodingToNSStringEncoding(
        CFStringConvertIANACharSetNameToEncoding("gbk"));
  }
  if (name == "UTF-16LE") return NSUTF16LittleEndianStringEncoding;
  if (name == "UTF-16") return NSUTF16StringEncoding;
  return NSUTF8StringEncoding;
}

// Only ASCII characters are replaced, and every byte of a multibyte UTF-8 character is 0x80 or
// above, so those characters pass through unchanged.
std::string escapedTextHTML(const std::string& text) {
  std::string html;
  html.reserve(text.size() + text.size() / 8);
  for (char c : text) {
    switch (c) {
      case '&':
        html += "&amp;";
        break;
      case '<':
        html += "&lt;";
        break;
      case '>':
        html += "&gt;";
        break;
      case '"':
        html += "&quot;";
        break;
      case '\'':
        html += "&#39;";
        break;
      case '\n':
        html += "<br>";
        break;
      default:
        html += c;
    }
  }
  return html;
}

std::optional<std::string> textReaderPagePath() {
  return NSBundle::mainBundle()->pathForResource("html/text_reader", "html");
}

}  // namespace

long ReaderTextViewController::findNewline(const Data& block) {
  // Returns the offset just after the first 0A byte. Example: 41 0A 42 gives 2; a block without a
  // 0A gives -1.
  auto it = std::find(block.begin(), block.end(), std::uint8_t{0x0A});
  return it == block.end() ? -1 : static_cast<long>(it - block.begin() + 1);
}

std::vector<std::uint64_t> ReaderTextViewController::seekListForFile(const std::string& path,
                                                                     std::string* encoding) {
  // The table starts at 0 and ends with the file size, and page k covers the bytes from list[k] up
  // to list[k+1].
  std::vector<std::uint64_t> list{0};
  std::ifstream in(path, std::ios::binary);
  in.seekg(0, std::ios::end);
  // An unreadable file counts as size 0, which yields the table {0, 0}.
  const std::uint64_t size = in ? static_cast<std::uint64_t>(in.tellg()) : 0;
  const Data first = readTextBytes(in, 0, kBlockSize);
  const std::string name = Static::textEncoding(first);
  if (encoding) *encoding = name;
  // UTF-16LE text is cut at every block boundary, without searching for line breaks. unit[1] is
  // the high byte of the unit before the cut.
  if (name == "UTF-16LE") {
    for (std::uint64_t k = kBlockSize; k < size; k += kBlockSize) {
      std::uint64_t at = k;
      // A high surrogate just before the break keeps its low half on the same page.
      const Data unit = readTextBytes(in, k - 2, 2);
      if (unit.size() == 2 && unit[1] >= 0xD8 && unit[1] <= 0xDB) at += 2;
      if (at < size) list.push_back(at);
    }
  } else {
    std::uint64_t position = 0;
    std::uint64_t end = std::min<std::uint64_t>(kBlockSize, size);
    // Each page is its own block plus the bytes up to the first break in the block that follows,
    // so it is at most two blocks long. The loop stops once less than a block would remain after
    // `end`, and everything left goes to the final page.
    while (end + kBlockSize < size) {
      const std::uint64_t pageStart = position;
      position += kBlockSize;
      const Data block = readTextBytes(in, position, kBlockSize);
      end = position + block.size();
      const long n = name == "UTF-16" ? findUnitNewline(block) : findNewline(block);
      if (n > 0) {
        position += static_cast<std::uint64_t>(n);
        list.push_back(position);
      } else {
        // No line break in the block: the page ends at the block's start (on a character
        // boundary), so a text without breaks is still read a page at a time.
        position = characterBoundary(in, name, pageStart, position);
        if (position < size) list.push_back(position);
      }
    }
  }
  list.push_back(size);
  return list;
}

std::string ReaderTextViewController::pageText(const Data& bytes, const std::string& encoding) {
  std::optional<std::string> text = StringWithData(bytes, textPageEncoding(encoding));
  // A page that cannot be converted shows a marker naming the encoding in place of its text.
  if (!text) return "<编码识别错误: " + encoding + ">";
  // A byte-order mark at the start of the first page is no character of the text.
  static const std::string kMark = "\xEF\xBB\xBF";
  if (text->rfind(kMark, 0) == 0) text->erase(0, kMark.size());
  return escapedTextHTML(*text);
}

void ReaderTextViewController::viewDidLoad() {
  ReaderWebViewController::viewDidLoad();
  const CGRect bounds = view()->bounds();
  // Both buttons are 80 points wide and centred across the width.
  const CGFloat x = bounds.size.width / 2 - 40;
  std::weak_ptr<UIViewController> weak = weak_from_this();
  auto self = [weak] { return std::static_pointer_cast<ReaderTextViewController>(weak.lock()); };
  auto makeButton = [&](const std::string& title, CGFloat y, std::function<void()> action) {
    auto button = UIButton::buttonWithType(UIButtonTypeCustom);
    button->setFrame(CGRectMake(x, y, 80, 40));
    button->hidden = true;
    button->setTitle(title, UIControlStateNormal);
    button->setBackgroundImage(UIImage::imageNamed("MediumButton_Black.png"), UIControlStateNormal);
    button->setBackgroundImage(UIImage::imageNamed("MediumButton_BlackPressed.png"),
                               UIControlStateHighlighted);
    button->setAlpha(0.7);
    button->addTarget(
        this, [action](UIControl&) { action(); }, UIControlEventTouchUpInside);
    view()->addSubview(button);
    return button;
  };
  // Previous sits at the top and next near the bottom. updateFrameOfBtn later moves next to 45
  // points above the bottom and keeps previous at its y.
  preBtn = makeButton("上一页", 5, [self] {
    if (auto reader = self()) reader->preReader();
  });
  nextBtn = makeButton("下一页", bounds.size.height - 131, [self] {
    if (auto reader = self()) reader->nextReader();
  });
  // While this flag is false, updateFrameOfBtn moves the buttons but never shows them.
  downloadSuccessFlag = false;
}

void ReaderTextViewController::downloadSuccess() {
  downloadSuccessFlag = true;
  ReaderWebViewController::downloadSuccess();
  // The table is built before reader runs, because reader shows nothing without at least two
  // entries.
  setSeekList();
  reader();
}

std::string ReaderTextViewController::readRecordKey() const {
  // The key joins the file's SHA1 with its name, so the same content under another name gets its
  // own record.
  return Hash::md5WithString(file->fileSHA1.value_or("") + "_" + file->fileName.value_or(""));
}

void ReaderTextViewController::setSeekList() {
  const std::string path = file->fileCachePath().value_or("");
  std::optional<Value> record =
      CacheModel::cacheModel().getCacheFromKey(readRecordKey(), kReadRecordService);
  // The record is only used when all three fields are present and of the right kinds.
  if (record && record->isDictionary() && (*record)["page"].isNumber() &&
      (*record)["seekList"].isArray() && (*record)["encodeString"].isString()) {
    std::vector<std::uint64_t> restored;
    for (const Value& entry : *(*record)["seekList"].array())
      restored.push_back(entry.uint64Value());
    const std::size_t restoredPage = static_cast<std::size_t>((*record)["page"].uint64Value());
    std::ifstream in(path, std::ios::binary | std::ios::ate);
    const std::uint64_t size = in ? static_cast<std::uint64_t>(in.tellg()) : 0;
    // A table that does not fit the file on disk (out of order, or with a page larger than a
    // page can be) is built anew.
    const bool pagesFit =
        std::adjacent_find(restored.begin(), restored.end(), [](std::uint64_t a, std::uint64_t b) {
          // The offsets must never decrease, and no page may be longer than kMaxPageSize. Example:
          // {0, 10, 5} is rejected.
          return b < a || b - a > kMaxPageSize;
        }) == restored.end();
    // The table must also start at 0, end at the file's current size and contain the saved page.
    // Example: {0, 4000, 9000} on a 9000-byte file accepts page 0 or 1.
    if (restored.size() >= 2 && restored.front() == 0 && restored.back() == size && pagesFit &&
        restoredPage + 1 < restored.size()) {
      seekList = std::move(restored);
      page = restoredPage;
      encodeString = (*record)["encodeString"].stringValue();
      return;
    }
  }
  page = 0;
  // A table that is built anew brings its encoding from seekListForFile and starts reading at page
  // 0.
  seekList = seekListForFile(path, &encodeString);
}

void ReaderTextViewController::reader() {
  if (seekList.size() < 2) return;
  preBtn->hidden = page == 0;
  nextBtn->hidden = onLastPage();
  std::ifstream in(file->fileCachePath().value_or(""), std::ios::binary);
  const Data bytes = readTextBytes(in, seekList[page], seekList[page + 1] - seekList[page]);
  // The first page detects the encoding again from its own bytes, replacing the restored or
  // computed one.
  if (page == 0) encodeString = Static::textEncoding(bytes);
  // The text is kept until the reader page has loaded, and webViewDidFinishLoad then sends it.
  contentText = Value(Value::Dictionary{{"text", Value(pageText(bytes, encodeString))}});
  if (std::optional<std::string> pagePath = textReaderPagePath()) {
    if (std::optional<NSURL> url = NSURL::fileURLWithPath(*pagePath)) webView->loadRequest(*url);
  }
  // The record is saved after every page shown, so the next open returns to this page.
  saveReadRecord();
}

void ReaderTextViewController::preReader() {
  if (page == 0) return;
  --page;
  reader();
}

void ReaderTextViewController::nextReader() {
  if (onLastPage()) return;
  ++page;
  reader();
}

void ReaderTextViewController::saveReadRecord() const {
  Value::Array table;
  for (std::uint64_t entry : seekList) table.push_back(Value(entry));
  CacheModel::cacheModel().setCacheData(
      Value(Value::Dictionary{{"page", Value(static_cast<std::uint64_t>(page))},
                              {"seekList", Value(std::move(table))},
                              {"encodeString", Value(encodeString)}}),
      readRecordKey(), kReadRecordService);
}

void ReaderTextViewController::webViewDidFinishLoad(UIWebView& web) {
  ReaderWebViewController::webViewDidFinishLoad(web);
  const std::optional<NSURL> loaded = web.request();
  // Only the text page shows the text; the fetched file's own load is replaced by it.
  if (!loaded || loaded->path() != textReaderPagePath()) return;
  web.stringByEvaluatingJavaScriptFromString(
      "display_text(" + NSObject_SBJSON::JSONRepresentation(contentText).value_or("{}") + ")");
}

void ReaderTextViewController::touchTapped() {
  ReaderWebViewController::touchTapped();
  updateFrameOfBtn();
}

bool ReaderTextViewController::updateFrame() {
  ReaderWebViewController::updateFrame();
  updateFrameOfBtn();
  return true;
}

void ReaderTextViewController::updateFrameOfBtn() {
  if (!preBtn || !nextBtn) return;
  const CGRect bounds = view()->bounds();
  const CGFloat x = bounds.size.width / 2 - 40;
  nextBtn->setFrame(CGRectMake(x, bounds.size.height - 45, 80, 40));
  preBtn->setFrame(CGRectMake(x, preBtn->frame().origin.y, 80, 40));
  // Until the download has finished, only the frames change and the buttons stay hidden.
  if (!downloadSuccessFlag) return;
  // Each button is hidden at its end of the text and while the bars are hidden.
  preBtn->hidden = page == 0 || barHidden;
  nextBtn->hidden = onLastPage() || barHidden;
}

}  // namespace lumra
