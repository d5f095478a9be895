#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "browser/ReaderWebViewController.h"
#include "platform/Foundation/Data.h"
#include "platform/Foundation/Value.h"
#include "platform/UIKit/UIButton.h"

namespace lumra {

// The reader of plain text and source files: it cuts the fetched file into pages of about
// 2,048 bytes that end at a newline, or at a block's start where the text runs on without one
// (never reading the whole file, never showing more than kMaxPageSize), names the text's encoding
// from the first block, and shows one page at a time through the bundle page
// "html/text_reader.html" with previous and next buttons. The page, the page table and the
// encoding are kept per file (SHA-1 and name) in the cache service "ReadRecord", so a reopened
// file shows the page last read. The page text is HTML-escaped before its line breaks become
// "<br>": what a text says is shown, never run.
class ReaderTextViewController : public ReaderWebViewController {
 public:
  static constexpr std::uint64_t kBlockSize = 2048;
  // No page is larger: a block and the line it ends, or a block cut where no line breaks.
  static constexpr std::uint64_t kMaxPageSize = 2 * kBlockSize;
  static constexpr const char* kReadRecordService = "ReadRecord";

  const char* className() const override { return "ReaderTextViewController"; }

  // Page i is the bytes from seekList[i] up to seekList[i + 1].
  std::vector<std::uint64_t> seekList;
  std::size_t page = 0;
  std::string encodeString;
  std::shared_ptr<UIButton> preBtn;
  std::shared_ptr<UIButton> nextBtn;
  // Set once the file body is on disk.
  bool downloadSuccessFlag = false;
  // {"text": the page as HTML}, handed to the page's display_text.
  Value contentText;

  void viewDidLoad() override;
  void downloadSuccess() override;
  void webViewDidFinishLoad(UIWebView& webView) override;
  void touchTapped() override;
  bool updateFrame() override;

  // Restores the record of the file, or builds a new page table.
  void setSeekList();
  // Shows page `page` and saves the record.
  void reader();
  void preReader();
  void nextReader();
  void saveReadRecord() const;
  void updateFrameOfBtn();
  // The record's key: the MD5 of "<SHA-1>_<name>".
  std::string readRecordKey() const;

  // The bytes up to and including the first newline byte of block, -1 when there is none.
  static long findNewline(const Data& block);
  // The page table of the file at path, naming its encoding in *encoding. "UTF-16LE" files
  // break every 2,048 bytes (2 bytes later where that would split a surrogate pair); other
  // files break after the first newline of each further block of 2,048 bytes ("UTF-16" text
  // after the first 00 0A unit at an even offset), or, when the block holds none, at the
  // block's start (moved past a character it would split). Ends with the file size.
  static std::vector<std::uint64_t> seekListForFile(const std::string& path, std::string* encoding);
  // A page's bytes as HTML text in the encoding named: escaped, line breaks as "<br>";
  // "<编码识别错误: <name>>" when they do not decode.
  static std::string pageText(const Data& bytes, const std::string& encoding);

 private:
  bool onLastPage() const { return seekList.size() < 2 || page + 2 >= seekList.size(); }
};

}  // namespace lumra
