/*
 * Tests the terminal logger that writes to standard error: how the environment picks the colour
 * escape codes, how colours snap to the nearest palette entry, and how lines are prefixed,
 * filtered and coloured. The logger tests point descriptor 2 at a temporary file with
 * StderrCapture and set TERM and XcodeColors through ScopedEnv. They also reset the shared logger
 * before and after each test, so colours and formatters set by one test do not reach the next.
 * Each test logs, calls DDLog::flushLog so queued messages reach the file, and only then reads the
 * captured text. The context filter formatters are tested on their own at the end.
 */
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string>

#include "logging/ContextBlacklistFilterLogFormatter.h"
#include "logging/ContextWhitelistFilterLogFormatter.h"
#include "logging/DDLog.h"
#include "logging/DDTTYLogger.h"
#include "tests/logging/LoggingTestUtil.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Opaque colour from components in 0..1; the profiles below scale each component to a byte.
UIColor Rgb(double r, double g, double b) {
  return UIColor::colorWithRedGreenBlueAlpha(r, g, b, 1);
}

TEST(DDTTYTerminalTest, EnvironmentDecidesTheCodes) {
  struct Case {
    const char* term;
    const char* xcodeColors;
    const char* fgCode;
    const char* bgCode;
    const char* resetCode;
  };
  // Foreground pure red, background pure blue.
  const Case cases[] = {
      {"xterm-256color", nullptr, "\033[38;5;196m", "\033[48;5;21m", "\033[0m"},
      {"XTERM-256COLOR", "YES", "\033[38;5;196m", "\033[48;5;21m", "\033[0m"},
      {"xterm-color", nullptr, "\033[1;31m", "\033[44m", "\033[0m"},
      {"xterm", nullptr, "", "", ""},
      {"xterm", "YES", "", "", ""},  // XcodeColors counts only without TERM
      {nullptr, "YES", "\033[fg255,0,0;", "\033[bg0,0,255;", "\033[;"},
      {nullptr, "yes", "", "", ""},
      {nullptr, nullptr, "", "", ""},
  };
  for (const Case& c : cases) {
    // TERM is matched without regard to case, while XcodeColors must be exactly "YES" and is
    // consulted only when TERM is unset; a plain "xterm" gets no colour, so every code stays
    // empty.
    DDTTYTerminal terminal = DDTTYTerminal::fromEnvironment(c.term, c.xcodeColors);
    // With 256 colours the codes take the 38;5;N and 48;5;N forms, with 16 colours the basic SGR
    // forms, and under XcodeColors its own fgR,G,B; form.
    DDTTYLoggerColorProfile profile(Rgb(1, 0, 0), Rgb(0, 0, 1), LOG_FLAG_ERROR, 0, terminal);
    std::string where = std::string(c.term ? c.term : "(unset)") + " / " +
                        (c.xcodeColors ? c.xcodeColors : "(unset)");
    EXPECT_EQ(profile.fgCode, c.fgCode) << where;
    EXPECT_EQ(profile.bgCode, c.bgCode) << where;
    EXPECT_EQ(profile.resetCode, c.resetCode) << where;
  }
}

TEST(DDTTYTerminalTest, NearestColourAndProfileFields) {
  DDTTYTerminal basic = DDTTYTerminal::fromEnvironment("xterm-color", nullptr);
  // xterm-color gives the 16 basic colours; index 0 is black and 15 white, as the exact matches
  // here show.
  ASSERT_EQ(basic.colors.size(), 16u);
  EXPECT_EQ(basic.codeIndexForColor(0, 0, 0), 0u);
  EXPECT_EQ(basic.codeIndexForColor(194 / 255.0, 54 / 255.0, 33 / 255.0), 1u);
  EXPECT_EQ(basic.codeIndexForColor(1, 1, 1), 15u);
  DDTTYTerminal palette = DDTTYTerminal::fromEnvironment("screen-256color", nullptr);
  // A 256-colour TERM yields 240 entries, entry i carrying code 16 + i, so entry 0 is 38;5;16m and
  // entry 239 is 48;5;255m.
  ASSERT_EQ(palette.colors.size(), 240u);
  EXPECT_EQ(palette.colors[0].fgCode, "38;5;16m");
  EXPECT_EQ(palette.colors[239].bgCode, "48;5;255m");
  // A colour that is not exactly an entry still maps to the nearest one.
  EXPECT_EQ(palette.codeIndexForColor(47 / 255.0, 49 / 255.0, 49 / 255.0), 0u);

  // Components are truncated to bytes; a missing colour gives no code.
  DDTTYLoggerColorProfile profile(Rgb(0.999, 0.5, 0.25), std::nullopt, LOG_FLAG_WARN, 80, basic);
  // Each component is multiplied by 255 and truncated: 0.999 gives 254.745, kept as 254; 0.5 gives
  // 127.5, kept as 127; 0.25 gives 63.75, kept as 63.
  EXPECT_EQ(profile.fg_r, 254);
  EXPECT_EQ(profile.fg_g, 127);
  EXPECT_EQ(profile.fg_b, 63);
  // With no background the background code is empty, yet a reset still follows because there is a
  // foreground.
  EXPECT_EQ(profile.bgCode, "");
  EXPECT_EQ(profile.resetCode, "\033[0m");
  // The description shows the flag mask (2 for warnings), the context and both colours, with a
  // missing background shown as 0,0,0.
  EXPECT_NE(profile.description().find("mask:2 ctxt:80 fg:254,127,63 bg:0,0,0"), std::string::npos);
}

// Sends standard error to a file while it lives.
class StderrCapture {
 public:
  // dir_ is declared before path_, so it is already built when path_ is taken from it; swapping
  // the two fields would read an unconstructed directory.
  StderrCapture() : path_(dir_.file("stderr")) {
    ::fflush(stderr);
    // stderr was flushed just before this so text buffered earlier does not land in the file; the
    // duplicate kept here is what restore puts back on descriptor 2.
    saved_ = ::dup(STDERR_FILENO);
    // O_TRUNC starts each capture from an empty file; once dup2 points descriptor 2 at it, the
    // descriptor from open is no longer needed.
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, STDERR_FILENO);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  // Everything written so far; standard error is back afterwards.
  std::string text() {
    // Restoring before reading keeps later writes out of the file.
    restore();
    return test::ReadFile(path_);
  }

 private:
  void restore() {
    // saved_ is -1 once restored, so calls from both text() and the destructor put descriptor 2
    // back only once.
    if (saved_ < 0) return;
    ::dup2(saved_, STDERR_FILENO);
    ::close(saved_);
    saved_ = -1;
  }
  test::TempDir dir_;
  std::string path_;
  int saved_ = -1;
};

// Sets an environment variable (or unsets it for null) while it lives.
class ScopedEnv {
 public:
  // Only the pointer to the name is kept, so it must outlive this object, as a string literal
  // does.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    // The old value is copied because the pointer from getenv may not stay valid after the setenv
    // below.
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  // A variable that was unset before is unset again rather than set to an empty string.
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

class DDTTYLoggerTest : public test::LoggingTest {
 protected:
  // Field initialisers run before this body, so TERM and XcodeColors are already set when the
  // shared logger is reset and the next sharedInstance call sees them; the destructor body
  // likewise runs before the fields restore the environment.
  DDTTYLoggerTest() { DDTTYLogger::resetSharedInstanceForTesting(); }
  ~DDTTYLoggerTest() override { DDTTYLogger::resetSharedInstanceForTesting(); }

  static void log(int flag, int context, const Value& tag, const char* text) {
    // Passing the text through "%s" keeps percent signs in it from being read as directives;
    // context and tag go straight into the message so tests can pick them.
    DDLog::log(true, appLogLevel, flag, context, __FILE__, __func__, __LINE__, tag, "%s", text);
  }

  // A 256-colour terminal without XcodeColors, so the colour test expects the 38;5;N codes.
  ScopedEnv term_{"TERM", "xterm-256color"};
  ScopedEnv xcode_{"XcodeColors", nullptr};
};

TEST_F(DDTTYLoggerTest, PlainTextGetsTheDateProcessAndThreadInFront) {
  auto logger = DDTTYLogger::sharedInstance();
  EXPECT_EQ(logger->loggerName(), "cocoa.lumberjack.ttyLogger");
  DDLog::addLogger(logger);
  StderrCapture capture;
  DDLogInfo("hello");
  // The message's own newline is not doubled: two messages give exactly two lines.
  DDLogInfo("ends in a newline\n");
  // Messages may still be queued; flushing before capture.text() makes sure both have been
  // written.
  DDLog::flushLog();
  // "<time> <process>[<pid>:<thread id>] <text>\n" for each.
  std::vector<std::string> lines = test::SplitLines(capture.text());
  ASSERT_EQ(lines.size(), 2u);
  const std::string process =
      " " + std::string(program_invocation_short_name) + "[" + std::to_string(::getpid()) + ":";
  const char* texts[] = {"hello", "ends in a newline"};
  for (int i = 0; i < 2; ++i) {
    const std::string& line = lines[i];
    EXPECT_TRUE(test::StartsWithMillisecondTime(line)) << line;
    // The time takes 23 characters, yyyy-MM-dd HH:mm:ss:SSS, so the space, program name, bracket
    // and pid start at offset 23.
    ASSERT_EQ(line.substr(23, process.size()), process) << line;
    std::size_t close = line.find("] ", 23 + process.size());
    ASSERT_NE(close, std::string::npos) << line;
    // Whatever lies between the colon after the pid and "] " is the thread id, expected to be up
    // to eight lowercase hex digits.
    std::string threadID = line.substr(23 + process.size(), close - 23 - process.size());
    EXPECT_TRUE(!threadID.empty() && threadID.size() <= 8 &&
                threadID.find_first_not_of("0123456789abcdef") == std::string::npos)
        << line;
    EXPECT_EQ(line.substr(close + 2), texts[i]);
  }
}

TEST_F(DDTTYLoggerTest, FormattedLinesStandAloneAndFiltersKeepThePrefix) {
  auto logger = DDTTYLogger::sharedInstance();
  DDLog::addLogger(logger);
  StderrCapture capture;
  // With a formatter of its own the logger writes the formatted text alone, without the time and
  // process prefix.
  logger->setLogFormatter(std::make_shared<test::PlainFormatter>());
  DDLogInfo("formatted");
  auto blacklist = std::make_shared<ContextBlacklistFilterLogFormatter>();
  blacklist->addToBlacklist(DDLogContextHTTPServer);
  // The blacklist filter returns other contexts' text unchanged and the logger still adds its
  // prefix, as the "] " before "passed" shows; for a blacklisted context it returns nothing and no
  // line is written.
  logger->setLogFormatter(blacklist);
  log(LOG_FLAG_INFO, DDLogContextHTTPServer, Value(), "dropped");
  DDLogInfo("passed");
  DDLog::flushLog();
  std::string text = capture.text();
  EXPECT_TRUE(text.starts_with("0|4|formatted\n")) << text;
  EXPECT_TRUE(text.ends_with("] passed\n")) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST_F(DDTTYLoggerTest, ColoursByTagThenByFlagAndContext) {
  auto logger = DDTTYLogger::sharedInstance();
  logger->setLogFormatter(std::make_shared<test::PlainFormatter>());
  DDLog::addLogger(logger);
  logger->setColorsEnabled(true);  // the defaults: error red, warning orange
  // A flag/context profile with no background, so only a foreground code is emitted for it.
  logger->setForegroundColorBackgroundColorForFlagContext(Rgb(0, 0, 1), std::nullopt, LOG_FLAG_INFO,
                                                          DDLogContextHTTPServer);
  // A tag profile outranks flag and context; the later message with an unknown tag falls back to
  // the context profile.
  logger->setForegroundColorBackgroundColorForTag(Rgb(0, 1, 0), Rgb(0, 0, 0), Value("net"));
  EXPECT_TRUE(logger->colorsEnabled());

  StderrCapture capture;
  log(LOG_FLAG_INFO, DDLogContextHTTPServer, Value(), "blue");
  log(LOG_FLAG_INFO, 0, Value(), "plain");  // no profile for this context
  log(LOG_FLAG_INFO, 0, Value("net"), "green");
  log(LOG_FLAG_INFO, DDLogContextHTTPServer, Value("other"), "blue again");  // unknown tag
  log(LOG_FLAG_ERROR, 0, Value(), "red");
  // After both profiles are cleared, a message matching each of them comes out uncoloured; after
  // colours are turned off, errors lose their red as well.
  logger->clearColorsForFlagContext(LOG_FLAG_INFO, DDLogContextHTTPServer);
  logger->clearColorsForTag(Value("net"));
  log(LOG_FLAG_INFO, DDLogContextHTTPServer, Value("net"), "cleared");
  logger->setColorsEnabled(false);
  log(LOG_FLAG_ERROR, 0, Value(), "off");
  DDLog::flushLog();

  // The expected error code comes from the logger's own nearest-colour lookup plus 16, because
  // palette entry 0 is code 16, rather than from a fixed number.
  std::string red = "\033[38;5;" +
                    std::to_string(16 + DDTTYLogger::codeIndexForColor(
                                            Rgb(214 / 255.0, 57 / 255.0, 30 / 255.0))) +
                    "m";
  // Codes wrap the whole formatted line including its newline, so the reset comes after the \n.
  EXPECT_EQ(capture.text(),
            "\033[38;5;21m80|4|blue\n\033[0m"
            "0|4|plain\n"
            "\033[38;5;46m\033[48;5;232m0|4|green\n\033[0m"
            "\033[38;5;21m80|4|blue again\n\033[0m" +
                red +
                "0|1|red\n\033[0m"
                "80|4|cleared\n"
                "0|1|off\n");
}

TEST(ContextFilterTest, WhitelistPassesOnlyItsContextsAndBlacklistTheOthers) {
  auto message = [](int context) {
    return std::make_shared<DDLogMessage>("text", appLogLevel, LOG_FLAG_INFO, context, __FILE__,
                                          __func__, __LINE__, Value(), 0);
  };
  ContextWhitelistFilterLogFormatter whitelist;
  ContextBlacklistFilterLogFormatter blacklist;
  // With empty lists the whitelist passes nothing and the blacklist everything, negative contexts
  // included.
  for (int context : {0, 80, -1}) {
    EXPECT_EQ(whitelist.formatLogMessage(*message(context)), std::nullopt);
    EXPECT_EQ(blacklist.formatLogMessage(*message(context)), "text");
  }
  whitelist.addToWhitelist(80);
  whitelist.addToWhitelist(3);
  blacklist.addToBlacklist(80);
  // whitelist() comes back sorted, not in the order contexts were added.
  EXPECT_EQ(whitelist.whitelist(), (std::vector<int>{3, 80}));
  EXPECT_TRUE(blacklist.isOnBlacklist(80));
  EXPECT_EQ(whitelist.formatLogMessage(*message(80)), "text");
  EXPECT_EQ(whitelist.formatLogMessage(*message(0)), std::nullopt);
  EXPECT_EQ(blacklist.formatLogMessage(*message(80)), std::nullopt);
  EXPECT_EQ(blacklist.formatLogMessage(*message(0)), "text");
  whitelist.removeFromWhitelist(80);
  EXPECT_FALSE(whitelist.isOnWhitelist(80));
  EXPECT_EQ(whitelist.formatLogMessage(*message(80)), std::nullopt);
}

}  // namespace
}  // namespace lumra
