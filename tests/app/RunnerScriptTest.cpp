/*
 * Tests for RunnerScript, which reads the runner's script language. parseLine turns one line into
 * a Step, filling its kind and whichever of text, input, number, numbers, value, seconds,
 * fieldIsTag and payload that kind uses; it returns false and fills the error otherwise. parse
 * does this for a whole script: it skips blank and comment lines, stamps each step with its line
 * number and the device set by the latest device line, and collects every error as "line N: ...".
 * When any error is found it returns no steps at all. urlToOpen turns an open-url argument, either
 * a URL or an absolute path, into an NSURL.
 */
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "app/RunnerScript.h"

namespace lumra {
namespace {

using Kind = RunnerScript::Kind;

// One accepted line and every Step field it must produce; kinds that ignore a field expect it
// empty, zero or false, so an unused field left filled would fail the test.
struct GoodLine {
  const char* line;
  Kind kind;
  const char* text;
  const char* input;
  long number;
  bool fieldIsTag;
  TimeInterval seconds;
};

// Rows worth tracing: padding outside quotes is dropped, while padding inside is kept and \"
// yields a quote. "type 101 ..." fills both text "101" and number 101 with fieldIsTag set, but a
// placeholder field leaves number 0. The unquoted rest of a type line ("two words ") loses its
// trailing space. A trailing tab after background is ignored. next-reply splits into text (path),
// number (status) and input (body).
TEST(RunnerScriptTest, ReadsEveryStepWithItsArguments) {
  const GoodLine cases[] = {
      {"tap 登 录", Kind::Tap, "登 录", "", 0, false, 0},
      {"  tap   \"  padded \\\"q\\\" \"  ", Kind::Tap, "  padded \"q\" ", "", 0, false, 0},
      {"tap-tag -3", Kind::TapTag, "", "", -3, false, 0},
      {"type 101 demo@lumra.example", Kind::Type, "101", "demo@lumra.example", 101, true, 0},
      {"type \"请输入 密码\" two words ", Kind::Type, "请输入 密码", "two words", 0, false, 0},
      {"type 101 \"\"", Kind::Type, "101", "", 101, true, 0},
      {"return 102", Kind::Return, "102", "", 102, true, 0},
      {"return 请输入密码", Kind::Return, "请输入密码", "", 0, false, 0},
      {"select 文档", Kind::Select, "文档", "", 0, false, 0},
      {"alert 确定", Kind::Alert, "确定", "", 0, false, 0},
      {"tab 4", Kind::Tab, "", "", 4, false, 0},
      {"open-url yaxolumra://com.yaxo.lumra?action=recv_file&fid=7", Kind::OpenURL,
       "yaxolumra://com.yaxo.lumra?action=recv_file&fid=7", "", 0, false, 0},
      {"open-url \"/tmp/My File.pdf\"", Kind::OpenURL, "/tmp/My File.pdf", "", 0, false, 0},
      {"activate", Kind::Activate, "", "", 0, false, 0},
      {"background\t", Kind::Background, "", "", 0, false, 0},
      {"terminate", Kind::Terminate, "", "", 0, false, 0},
      {"reports", Kind::Reports, "", "", 0, false, 0},
      {"wait 0.25", Kind::WaitSeconds, "", "", 0, false, 0.25},
      {"wait gone 正在登录", Kind::WaitGone, "正在登录", "", 0, false, 0},
      {"wait alert", Kind::WaitAlert, "", "", 0, false, 0},
      {"wait-for 我的Lumra", Kind::WaitFor, "我的Lumra", "", 0, false, 0},
      {"dump", Kind::Dump, "", "", 0, false, 0},
      {"list 0", Kind::List, "0", "", 0, false, 0},
      {"long-press Welcome.txt", Kind::LongPress, "Welcome.txt", "", 0, false, 0},
      {"search Plan 2013", Kind::Search, "Plan 2013", "", 0, false, 0},
      {"launch", Kind::Launch, "", "", 0, false, 0},
      {"tap-image VideoPlay.png", Kind::TapImage, "VideoPlay.png", "", 0, false, 0},
      {"page-tap", Kind::PageTap, "", "", 0, false, 0},
      {"tap-toolbar 2", Kind::TapToolbar, "", "", 2, false, 0},
      {"delete-row Plan.txt", Kind::DeleteRow, "Plan.txt", "", 0, false, 0},
      {"wait toolbar 1", Kind::WaitToolbar, "", "", 1, false, 0},
      {"web-nav native://cate/selected?cate_id=3&name=Books", Kind::WebNav,
       "native://cate/selected?cate_id=3&name=Books", "", 0, false, 0},
      {"web-load fail", Kind::WebLoad, "fail", "", 0, false, 0},
      {"contacts clear", Kind::Contacts, "clear", "", 0, false, 0},
      {"contacts print", Kind::Contacts, "print", "", 0, false, 0},
      {"messages", Kind::Messages, "", "", 0, false, 0},
      {R"(next-reply /ios_client_update/ 200 {"version":"9.0"})", Kind::NextReply,
       "/ios_client_update/", R"({"version":"9.0"})", 200, false, 0},
      {"wait file /tmp/lumra gate", Kind::WaitFile, "/tmp/lumra gate", "", 0, false, 0},
      {"wait loaded", Kind::WaitLoaded, "", "", 0, false, 0},
  };
  for (const GoodLine& c : cases) {
    SCOPED_TRACE(c.line);
    RunnerScript::Step step;
    std::string error;
    // ASSERT returns from the whole test, so the first line that fails to parse hides every row
    // after it; SCOPED_TRACE names that line.
    ASSERT_TRUE(RunnerScript::parseLine(c.line, step, &error)) << error;
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.text, c.text);
    EXPECT_EQ(step.input, c.input);
    EXPECT_EQ(step.number, c.number);
    EXPECT_EQ(step.fieldIsTag, c.fieldIsTag);
    EXPECT_EQ(step.seconds, c.seconds);
    // source is the line exactly as given, padding and tab included, not the trimmed form.
    EXPECT_EQ(step.source, c.line);
  }
}

// A file's path and its percent-encoded file URL hand over the same file.
TEST(RunnerScriptTest, OpensAFilePathAsItsFileURL) {
  // The path holds a space and a literal '%'. Encoded as %20 and %25, it must give the same
  // absoluteString as the hand-written file URL, and path() must decode back to the original text.
  std::optional<NSURL> byPath = RunnerScript::urlToOpen("/tmp/My Files/Plan 100%.pdf");
  std::optional<NSURL> byURL = RunnerScript::urlToOpen("file:///tmp/My%20Files/Plan%20100%25.pdf");
  ASSERT_TRUE(byPath && byURL);
  EXPECT_EQ(byPath->absoluteString(), byURL->absoluteString());
  EXPECT_EQ(byURL->path(), "/tmp/My Files/Plan 100%.pdf");
  // A URL with its own scheme is kept as a URL rather than being taken for a path.
  EXPECT_EQ(RunnerScript::urlToOpen("yaxolumra://com.yaxo.lumra?action=recv_file")->scheme(),
            "yaxolumra");
}

// Payloads are parsed as JSON objects and indexed like JSON values: nested arrays and objects are
// reachable with [] and read with stringValue.
TEST(RunnerScriptTest, ReadsPayloadsAsJSONObjects) {
  RunnerScript::Step step;
  std::string error;
  ASSERT_TRUE(RunnerScript::parseLine(
      R"(notify {"_acts":[{"act":1,"data":["f1"]}],"aps":{"alert":"hi there"}})", step, &error))
      << error;
  EXPECT_EQ(step.kind, Kind::Notify);
  EXPECT_EQ(step.payload["aps"]["alert"].stringValue(), "hi there");
  EXPECT_EQ(step.payload["_acts"][0]["data"][0].stringValue(), "f1");

  // The same step object is reused, and only the fields this line sets are checked; launch takes
  // an optional JSON object.
  ASSERT_TRUE(RunnerScript::parseLine(R"(launch {"_acts":[]})", step, &error)) << error;
  EXPECT_EQ(step.kind, Kind::Launch);
  EXPECT_TRUE(step.payload.contains("_acts"));

  // For contacts add, the subcommand goes to text and the JSON object after it goes to payload.
  ASSERT_TRUE(
      RunnerScript::parseLine(R"(contacts add {"firstName":"Ann","phone":"138"})", step, &error))
      << error;
  EXPECT_EQ(step.kind, Kind::Contacts);
  EXPECT_EQ(step.text, "add");
  EXPECT_EQ(step.payload["phone"].stringValue(), "138");
}

// Each message is matched as a substring of the error, so a row pins only the distinctive part.
// "wait -1" and "wait nan" check just that the bad word is quoted, showing that negative and NaN
// seconds are refused. The hand-over rows show that a name with a path separator is refused, and
// that a non-numeric byte count gets the general message.
TEST(RunnerScriptTest, ExplainsWhatEachBadLineLacks) {
  const std::pair<const char*, const char*> cases[] = {
      {"press OK", "unknown step \"press\"; expected one of: launch, tap,"},
      {"tap", "tap expects the text to tap"},
      {"tap \"unclosed", "a quoted argument has no closing quote"},
      {"tap \"OK\" Cancel", "text follows a closing quote"},
      {"tap-tag x", "tap-tag expects a view tag, got \"x\""},
      {"tap-tag 3 4", "tap-tag takes no argument here, got \"4\""},
      {"type 101", "type expects the text to type after the field"},
      {"type", "type expects a field (tag or placeholder) and the text"},
      {"tab -1", "tab expects a tab number from 0, got -1"},
      {"tab", "tab expects a tab number"},
      {"open-url ::", "open-url expects a URL or a file's absolute path, got \"::\""},
      {"open-url \"My File.pdf\"",
       "open-url expects a URL or a file's absolute path, got \"My File.pdf\""},
      {"notify", "notify expects a JSON object"},
      {"notify [1,2]", "notify expects a JSON object (the notification's payload), got \"[1,2]\""},
      {"launch {broken", "launch expects a JSON object"},
      {"dump now", "dump takes no argument here, got \"now\""},
      {"tap-image", "tap-image expects the name of an image"},
      {"page-tap twice", "page-tap takes no argument here, got \"twice\""},
      {"tap-toolbar 0", "tap-toolbar expects a button position from 1, got 0"},
      {"delete-row", "delete-row expects the text of a table row"},
      {"web-nav", "web-nav expects a URL"},
      {"web-load done", "web-load expects finish or fail, got \"done\""},
      {"list", "list expects a folder id (0 is the root)"},
      {"list root", "list expects a folder id (0 is the root), got \"root\""},
      {"wait",
       "wait expects seconds, \"gone <text>\", \"alert\", \"uploads\", \"loaded\", \"toolbar "
       "<n>\" or \"file <path>\""},
      {"wait file", "wait expects a file path after \"file\""},
      {"wait soon",
       "wait expects seconds, \"gone <text>\", \"alert\", \"uploads\", \"loaded\", \"toolbar "
       "<n>\" or \"file <path>\", got \"soon\""},
      {"wait uploads now", "wait takes no argument here"},
      {"hand-over", "hand-over expects a number of bytes and a file name"},
      {"hand-over many a.bin", "hand-over expects a number of bytes and a file name"},
      {"hand-over 10", "hand-over expects a file name after the number of bytes"},
      {"hand-over 10 ../a.bin", "hand-over expects a plain file name, got \"../a.bin\""},
      {"wait -1", "got \"-1\""},
      {"wait nan", "got \"nan\""},
      {"wait gone", "wait expects the text that should go"},
      {"wait alert now", "wait takes no argument here"},
      {"wait loaded now", "wait takes no argument here"},
      {"wait toolbar 0", "wait expects a toolbar button position from 1, got 0"},
      {"contacts", "contacts expects add <json>, clear or print"},
      {"contacts forget", "contacts expects add <json>, clear or print"},
      {"contacts add [1]", "contacts add expects a JSON object (the contact)"},
      {"contacts print all", "contacts takes no argument here"},
      {"next-reply ios_client_update/ 200 {}", "next-reply expects a path, a status and a body"},
      {"next-reply /u 99 {}", "next-reply expects a path, a status and a body"},
      {"next-reply /u 200", "next-reply expects a path, a status and a body"},
      {"wait-for", "wait-for expects the text to wait for"},
      {"tap-nth ELCAsset", "tap-nth expects a position from 1 and a class name"},
      {"tap-nth 0 ELCAsset", "tap-nth expects a position from 1 and a class name"},
      {"tap-nth 2", "tap-nth expects a class name after the position"},
      {"tap-at 10", "tap-at expects x and y"},
      {"swipe 1 2 3 x", "swipe expects x1, y1, x2 and y2"},
      {"pinch 1 2 3", "pinch expects x, y and the two distances"},
      {"double-tap 1 2 3", "double-tap takes no argument here"},
      {"rotate 7", "rotate expects an orientation from 1 to 6, got 7"},
      {"slide", "slide expects the value to put the slider at"},
      {"slide half", "slide expects the value to put the slider at"},
      {"slide 0.5 now", "slide takes no argument here, got \"now\""},
      {"messages 2000202", "messages takes no argument here, got \"2000202\""},
  };
  for (const auto& [line, message] : cases) {
    SCOPED_TRACE(line);
    RunnerScript::Step step;
    std::string error;
    // A bad line must both return false and explain itself; an empty error would fail the find
    // below.
    EXPECT_FALSE(RunnerScript::parseLine(line, step, &error));
    EXPECT_NE(error.find(message), std::string::npos) << error;
  }
}

TEST(RunnerScriptTest, ParsesAScriptAndNamesTheLineOfEveryError) {
  std::vector<std::string> errors;
  auto steps = RunnerScript::parse("# demo\nlaunch\n\n  # signed out\ntab 1\ndump\n", &errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(steps.size(), 3u);
  EXPECT_EQ(steps[0].line, 2);
  EXPECT_EQ(steps[1].line, 5);
  EXPECT_EQ(steps[2].kind, Kind::Dump);
  EXPECT_EQ(steps[2].line, 6);

  // An editor's byte-order mark before the first line is no part of its step; one further on is.
  steps = RunnerScript::parse("\xEF\xBB\xBFlaunch\ntap \xEF\xBB\xBFx\n", &errors);
  EXPECT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].kind, Kind::Launch);
  EXPECT_EQ(steps[0].line, 1);
  EXPECT_EQ(steps[1].text, "\xEF\xBB\xBFx");

  steps = RunnerScript::parse("dump\ntab x\nlaunch\nwait 1\r\nfly\n", &errors);
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(errors, (std::vector<std::string>{
                        "line 2: tab expects a tab number, got \"x\"",
                        "line 3: launch must be the first step",
                        "line 5: unknown step \"fly\"; expected one of: launch, tap, tap-tag, "
                        "type, return, select, alert, tab, open-url, notify, activate, "
                        "background, wait, wait-for, dump, list, long-press, search, terminate, "
                        "reports, hand-over, tap-image, page-tap, tap-nth, tap-at, double-tap, "
                        "swipe, pinch, rotate, slide, tap-toolbar, delete-row, web-nav, web-load, "
                        "contacts, messages, next-reply",
                    }));
}

TEST(RunnerScriptTest, DeviceLinesKeepTheStepsBelowToOneDevice) {
  std::vector<std::string> errors;
  auto steps = RunnerScript::parse(
      "launch\ndevice phone\ntab 1\n# the tablet's tabs\n  device tablet  \ntap 操作\n"
      "device both\ndump\n",
      &errors);
  EXPECT_TRUE(errors.empty());
  ASSERT_EQ(steps.size(), 4u);
  EXPECT_EQ(steps[0].device, "");
  EXPECT_EQ(steps[1].device, "phone");
  EXPECT_EQ(steps[2].device, "tablet");
  EXPECT_EQ(steps[2].line, 6);
  EXPECT_EQ(steps[3].device, "");

  // An unknown device name rejects the whole script, like any other bad line.
  steps = RunnerScript::parse("device watch\ndump\n", &errors);
  EXPECT_TRUE(steps.empty());
  EXPECT_EQ(
      errors,
      (std::vector<std::string>{"line 1: device expects phone, tablet or both, got \"watch\""}));
}

// hand-over reads the byte count into number and takes the rest of the line, spaces included, as
// the file name.
TEST(RunnerScriptTest, ReadsUploadSteps) {
  std::vector<std::string> errors;
  auto steps = RunnerScript::parse("hand-over 300000 demo small.bin\nwait uploads\n", &errors);
  ASSERT_TRUE(errors.empty());
  ASSERT_EQ(steps.size(), 2u);
  EXPECT_EQ(steps[0].kind, Kind::HandOver);
  EXPECT_EQ(steps[0].number, 300000);
  EXPECT_EQ(steps[0].text, "demo small.bin");
  EXPECT_EQ(steps[1].kind, Kind::WaitUploads);
}

// The position goes to number and the class name to text; the bad-line table shows that positions
// start at 1.
TEST(RunnerScriptTest, ReadsTheNthViewOfAClass) {
  RunnerScript::Step step;
  std::string error;
  ASSERT_TRUE(RunnerScript::parseLine("tap-nth 3 ELCAsset", step, &error)) << error;
  EXPECT_EQ(step.kind, Kind::TapNth);
  EXPECT_EQ(step.number, 3);
  EXPECT_EQ(step.text, "ELCAsset");
}

// Finger steps keep their coordinates and distances in numbers, in the order written; fractions
// are allowed. rotate puts its orientation, 1 to 6, in number instead.
TEST(RunnerScriptTest, ReadsFingerSteps) {
  std::vector<std::string> errors;
  auto steps = RunnerScript::parse(
      "tap-at 160 240\ndouble-tap 10.5 20\nswipe 300 240 20 240\npinch 160 240 100 300\n"
      "rotate 3\n",
      &errors);
  ASSERT_TRUE(errors.empty()) << errors.front();
  ASSERT_EQ(steps.size(), 5u);
  EXPECT_EQ(steps[0].numbers, (std::vector<double>{160, 240}));
  EXPECT_EQ(steps[1].kind, Kind::DoubleTap);
  EXPECT_EQ(steps[1].numbers, (std::vector<double>{10.5, 20}));
  EXPECT_EQ(steps[2].numbers, (std::vector<double>{300, 240, 20, 240}));
  EXPECT_EQ(steps[3].kind, Kind::Pinch);
  EXPECT_EQ(steps[4].number, 3);
}

TEST(RunnerScriptTest, ReadsWhereToSlideTheSlider) {
  RunnerScript::Step step;
  std::string error;
  // The slider's position lands in value, compared with EXPECT_DOUBLE_EQ because 0.93 has no exact
  // binary form.
  ASSERT_TRUE(RunnerScript::parseLine("slide 0.93", step, &error)) << error;
  EXPECT_EQ(step.kind, Kind::Slide);
  EXPECT_DOUBLE_EQ(step.value, 0.93);
}

}  // namespace
}  // namespace lumra
