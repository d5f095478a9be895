/*
 * Turns the text of a runner script into a list of steps. parse goes through the text line by
 * line. It skips blank and comment lines and takes "device" lines as a setting for the steps after
 * them. Every other line goes to parseLine, which finds the command word in kCommands and then
 * reads that kind's arguments into the step's fields: text, input, number, numbers, value, seconds
 * or payload. It reads them with the small readers for words, quoted strings and the rest of the
 * line. Errors are gathered with their line numbers, and any error empties the whole result.
 */
#include "app/RunnerScript.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <optional>
#include <sstream>
#include <string_view>

#include "foundation/NSString_SBJSON.h"
#include "platform/Foundation/NSURL.h"

namespace lumra {

namespace {

using Kind = RunnerScript::Kind;

// Every form of the wait step, for its error.
constexpr const char* kWaitForms =
    "seconds, \"gone <text>\", \"alert\", \"uploads\", \"loaded\", \"toolbar <n>\" or "
    "\"file <path>\"";

// Only these four characters count as space, so any other whitespace character stays part of a
// word.
bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// Moves `pos` in place and stops at the end of the line, so callers still compare `pos` with the
// size.
void SkipSpaces(const std::string& line, std::size_t& pos) {
  while (pos < line.size() && IsSpace(line[pos])) ++pos;
}

// Adds quotes without escaping anything, so a quote inside `text` shows as is in the message.
std::string ScriptQuoted(const std::string& text) { return "\"" + text + "\""; }

// Reads the quoted string that starts at `pos` (on the opening quote) and leaves `pos` after
// the closing one.
bool ReadQuoted(const std::string& line, std::size_t& pos, std::string& out, std::string* error) {
  // Cleared first so the result never keeps text from an earlier word.
  out.clear();
  // The first increment steps over the opening quote.
  for (++pos; pos < line.size(); ++pos) {
    char c = line[pos];
    if (c == '"') {
      ++pos;
      return true;
    }
    if (c == '\\' && pos + 1 < line.size() && (line[pos + 1] == '"' || line[pos + 1] == '\\')) {
      c = line[++pos];
    }
    out += c;
  }
  *error = "a quoted argument has no closing quote";
  // On this path `pos` has reached the end of the line.
  return false;
}

// The next word: a quoted string or a run of other characters than spaces. False at the end
// of the line (with no error) or on a bad quote (with one).
bool ReadWord(const std::string& line, std::size_t& pos, std::string& word, std::string* error) {
  // Returns false here without touching `error`, so callers tell "nothing left" from "bad quote"
  // by whether `error` is empty.
  SkipSpaces(line, pos);
  if (pos >= line.size()) return false;
  if (line[pos] == '"') {
    if (!ReadQuoted(line, pos, word, error)) return false;
    // For example "ab"cd is rejected, while "ab" cd gives ab and leaves cd for the next read.
    if (pos < line.size() && !IsSpace(line[pos])) {
      *error = "a quoted argument must end at a space";
      return false;
    }
    return true;
  }
  // An unquoted word may hold quotes after its first character: ab"cd is one word.
  std::size_t start = pos;
  while (pos < line.size() && !IsSpace(line[pos])) ++pos;
  word = line.substr(start, pos - start);
  return true;
}

// The rest of the line, trimmed, and without its quotes when it is one quoted string. False
// when nothing is left (with no error) or on a bad quote (with one).
bool ReadRest(const std::string& line, std::size_t& pos, std::string& rest, std::string* error) {
  SkipSpaces(line, pos);
  if (pos >= line.size()) return false;
  // `end` leaves out trailing spaces, so a closing quote followed only by spaces still ends the
  // argument.
  std::size_t end = line.size();
  while (end > pos && IsSpace(line[end - 1])) --end;
  if (line[pos] == '"') {
    std::size_t at = pos;
    if (!ReadQuoted(line, at, rest, error)) return false;
    // For example "a b" c fails here, while "a b" with spaces after it passes.
    if (at != end) {
      *error = "text follows a closing quote; quote the whole argument";
      return false;
    }
    pos = line.size();
    return true;
  }
  // An unquoted rest keeps its inner spaces and quotes: `tap Sign  in` gives the text "Sign  in".
  rest = line.substr(pos, end - pos);
  pos = line.size();
  return true;
}

// Takes `pos` by value, so checking what is left does not move the caller's position.
bool NothingLeft(const std::string& line, std::size_t pos, const std::string& command,
                 std::string* error) {
  SkipSpaces(line, pos);
  if (pos == line.size()) return true;
  *error = command + " takes no argument here, got " + ScriptQuoted(line.substr(pos));
  return false;
}

std::optional<long> ParseInteger(const std::string& word) {
  // Without this check an empty word would parse as 0, because strtol would stop at the
  // terminator.
  if (word.empty()) return std::nullopt;
  errno = 0;
  char* end = nullptr;
  long value = std::strtol(word.c_str(), &end, 10);
  // strtol accepts a sign, so "-3" and "+5" pass. It would skip leading spaces, which is why the
  // first character is checked. errno catches values outside long's range.
  if (errno != 0 || *end != '\0' || IsSpace(word[0])) return std::nullopt;
  return value;
}

// Only a JSON object counts: arrays, plain values or text that does not parse give nothing.
std::optional<Value::Dictionary> ParseObject(const std::string& json) {
  std::optional<Value> value = NSString_SBJSON::JSONValue(json);
  if (!value || !value->isDictionary()) return std::nullopt;
  return *value->dictionary();
}

struct Command {
  const char* name;
  Kind kind;
};

// Every name maps to one kind. The wait sub-kinds are absent because "wait" picks them later from
// its first word. The order only matters for the list in the unknown-step error.
constexpr Command kCommands[] = {
    {"launch", Kind::Launch},
    {"tap", Kind::Tap},
    {"tap-tag", Kind::TapTag},
    {"type", Kind::Type},
    {"return", Kind::Return},
    {"select", Kind::Select},
    {"alert", Kind::Alert},
    {"tab", Kind::Tab},
    {"open-url", Kind::OpenURL},
    {"notify", Kind::Notify},
    {"activate", Kind::Activate},
    {"background", Kind::Background},
    {"wait", Kind::WaitSeconds},
    {"wait-for", Kind::WaitFor},
    {"dump", Kind::Dump},
    {"list", Kind::List},
    {"long-press", Kind::LongPress},
    {"search", Kind::Search},
    {"terminate", Kind::Terminate},
    {"reports", Kind::Reports},
    {"hand-over", Kind::HandOver},
    {"tap-image", Kind::TapImage},
    {"page-tap", Kind::PageTap},
    {"tap-nth", Kind::TapNth},
    {"tap-at", Kind::TapAt},
    {"double-tap", Kind::DoubleTap},
    {"swipe", Kind::Swipe},
    {"pinch", Kind::Pinch},
    {"rotate", Kind::Rotate},
    {"slide", Kind::Slide},
    {"tap-toolbar", Kind::TapToolbar},
    {"delete-row", Kind::DeleteRow},
    {"web-nav", Kind::WebNav},
    {"web-load", Kind::WebLoad},
    {"contacts", Kind::Contacts},
    {"messages", Kind::Messages},
    {"next-reply", Kind::NextReply},
};

// Joins the names with ", " in table order.
std::string CommandNames() {
  std::string names;
  for (const Command& command : kCommands) {
    if (!names.empty()) names += ", ";
    names += command.name;
  }
  return names;
}

// The text field in step.text is named by its tag (an integer) or its placeholder.
void ReadFieldTag(RunnerScript::Step& step) {
  // For example "3" sets fieldIsTag with number 3, "Email" clears it with number 0, and "-2" still
  // counts as a tag.
  std::optional<long> tag = ParseInteger(step.text);
  step.fieldIsTag = tag.has_value();
  step.number = tag.value_or(0);
}

// The device a "device <part>" line names (the rest of the line, trimmed); nothing for a step.
std::optional<std::string> DevicePart(const std::string& line) {
  std::size_t pos = 0;
  SkipSpaces(line, pos);
  constexpr std::string_view kWord = "device";
  // The keyword must be followed by a space or the end of the line, so "devices phone" is not a
  // device line and goes to parseLine as an unknown step.
  if (line.compare(pos, kWord.size(), kWord) != 0) return std::nullopt;
  pos += kWord.size();
  if (pos < line.size() && !IsSpace(line[pos])) return std::nullopt;
  SkipSpaces(line, pos);
  std::size_t end = line.size();
  while (end > pos && IsSpace(line[end - 1])) --end;
  // A bare "device" gives an empty part, which parse reports as an error.
  return line.substr(pos, end - pos);
}

}  // namespace

// Any text not starting with "/" is left to URLWithString. When that gives nothing, parseLine
// reports the step as bad.
std::optional<NSURL> RunnerScript::urlToOpen(const std::string& text) {
  // What another app hands over has a scheme; a text from "/" is a path, spaces and all.
  if (text.starts_with("/")) return NSURL::fileURLWithPath(text);
  return NSURL::URLWithString(text);
}

bool RunnerScript::isBlank(const std::string& line) {
  std::size_t pos = 0;
  SkipSpaces(line, pos);
  // A '#' counts only as the first character that is not a space. A '#' later on the line belongs
  // to the step.
  return pos == line.size() || line[pos] == '#';
}

bool RunnerScript::parseLine(const std::string& line, Step& step, std::string* error) {
  std::string ignored;
  // Lets the helpers always write a message, even when the caller passes no error.
  if (!error) error = &ignored;
  // Reset so no field from a previous step stays behind when `step` is reused.
  step = Step();
  step.source = line;
  std::size_t pos = 0;
  std::string name;
  if (!ReadWord(line, pos, name, error)) {
    // An empty error means the line held no word at all; parse filters such lines, but direct
    // callers may not.
    if (error->empty()) *error = "the line holds no step";
    return false;
  }
  const Command* command = nullptr;
  // There is no early exit, but the names are unique, so at most one entry matches.
  for (const Command& candidate : kCommands) {
    if (name == candidate.name) command = &candidate;
  }
  if (!command) {
    *error = "unknown step " + ScriptQuoted(name) + "; expected one of: " + CommandNames();
    return false;
  }
  step.kind = command->kind;
  // Cleared so that an empty error in the helpers below means "the line ran out" and not a
  // leftover message.
  error->clear();

  // A missing rest gives "<name> expects <what>", and a bad quote keeps the reader's own message.
  auto needRest = [&](const char* what) {
    if (ReadRest(line, pos, step.text, error)) return true;
    if (error->empty()) *error = name + " expects " + what;
    return false;
  };
  // Reads one integer word and then requires the end of the line: "tab 2 x" fails with "takes no
  // argument here".
  auto needInteger = [&](const char* what) {
    std::string word;
    if (!ReadWord(line, pos, word, error)) {
      if (error->empty()) *error = name + " expects " + what;
      return false;
    }
    std::optional<long> value = ParseInteger(word);
    if (!value) {
      *error = name + " expects " + what + ", got " + ScriptQuoted(word);
      return false;
    }
    step.number = *value;
    return NothingLeft(line, pos, name, error);
  };
  // With `required` false an empty rest is fine and leaves the payload empty, as for launch. Any
  // text that is there must still be a JSON object.
  auto payload = [&](bool required) {
    std::string json;
    if (!ReadRest(line, pos, json, error)) {
      if (!error->empty()) return false;
      if (!required) return true;
      *error = name + " expects a JSON object (the notification's payload)";
      return false;
    }
    std::optional<Value::Dictionary> object = ParseObject(json);
    if (!object) {
      *error =
          name + " expects a JSON object (the notification's payload), got " + ScriptQuoted(json);
      return false;
    }
    step.payload = std::move(*object);
    return true;
  };

  switch (step.kind) {
    case Kind::Launch:
      return payload(false);
    case Kind::Notify:
      return payload(true);
    case Kind::Tap:
      return needRest("the text to tap");
    case Kind::TapImage:
      return needRest("the name of an image");
    case Kind::PageTap:
      return NothingLeft(line, pos, name, error);
    case Kind::Select:
    case Kind::LongPress:
    case Kind::DeleteRow:
      return needRest("the text of a table row");
    case Kind::TapToolbar:
      // needInteger accepts negative numbers, so each kind checks its own range afterwards.
      if (!needInteger("a button position from 1")) return false;
      if (step.number < 1) {
        *error = "tap-toolbar expects a button position from 1, got " + std::to_string(step.number);
        return false;
      }
      return true;
    case Kind::Search:
      return needRest("the text to search for");
    case Kind::Alert:
      return needRest("the title of an alert button");
    case Kind::WaitFor:
      return needRest("the text to wait for");
    case Kind::TapTag:
      return needInteger("a view tag");
    case Kind::Tab:
      if (!needInteger("a tab number")) return false;
      if (step.number < 0) {
        *error = "tab expects a tab number from 0, got " + std::to_string(step.number);
        return false;
      }
      return true;
    case Kind::OpenURL:
      if (!needRest("a URL or a file's absolute path")) return false;
      if (!urlToOpen(step.text)) {
        *error = "open-url expects a URL or a file's absolute path, got " + ScriptQuoted(step.text);
        return false;
      }
      return true;
    case Kind::Type:
      // The field is one word (quote a placeholder with spaces) and the rest of the line is the
      // input. For example `type "E mail" a b` gives the text "E mail" and the input "a b".
      if (!ReadWord(line, pos, step.text, error)) {
        if (error->empty()) *error = "type expects a field (tag or placeholder) and the text";
        return false;
      }
      ReadFieldTag(step);
      if (!ReadRest(line, pos, step.input, error)) {
        if (error->empty()) *error = "type expects the text to type after the field";
        return false;
      }
      return true;
    case Kind::Return:
      if (!needRest("a field (tag or placeholder)")) return false;
      ReadFieldTag(step);
      return true;
    case Kind::List:
      if (!needRest("a folder id (0 is the root)")) return false;
      // Digits only, so a sign or letters fail. An empty id never gets this far because needRest
      // fails first.
      if (step.text.find_first_not_of("0123456789") != std::string::npos) {
        *error = "list expects a folder id (0 is the root), got \"" + step.text + "\"";
        return false;
      }
      return true;
    case Kind::HandOver: {
      std::string bytes;
      // The count must be plain digits, at most 12 of them, so there is no sign and it is never
      // negative.
      if (!ReadWord(line, pos, bytes, error) || bytes.empty() ||
          bytes.find_first_not_of("0123456789") != std::string::npos || bytes.size() > 12) {
        *error = "hand-over expects a number of bytes and a file name";
        return false;
      }
      step.number = std::stol(bytes);
      if (!needRest("a file name after the number of bytes")) return false;
      // Rejecting ".", ".." and any slash keeps the name from naming a directory or a path.
      if (step.text == "." || step.text == ".." || step.text.find('/') != std::string::npos) {
        *error = "hand-over expects a plain file name, got " + ScriptQuoted(step.text);
        return false;
      }
      return true;
    }
    case Kind::TapNth: {
      std::string position;
      std::optional<long> n;
      // `n` is set inside the condition. Any missing word, non-integer or position below 1 gives
      // the same usage message.
      if (!ReadWord(line, pos, position, error) || !(n = ParseInteger(position)) || *n < 1) {
        *error = "tap-nth expects a position from 1 and a class name";
        return false;
      }
      step.number = *n;
      return needRest("a class name after the position");
    }
    case Kind::TapAt:
    case Kind::DoubleTap:
    case Kind::Swipe:
    case Kind::Pinch: {
      // tap-at and double-tap take two numbers, and swipe and pinch take four. For example "swipe
      // 10 20 30 40" fills numbers with {10, 20, 30, 40}.
      const std::size_t wanted = step.kind == Kind::Swipe || step.kind == Kind::Pinch ? 4 : 2;
      const std::string what = wanted == 2                ? "x and y"
                               : step.kind == Kind::Swipe ? "x1, y1, x2 and y2"
                                                          : "x, y and the two distances";
      for (std::size_t i = 0; i < wanted; ++i) {
        std::string word;
        char* end = nullptr;
        double value = 0;
        // When the word is missing or empty, `end` stays null, so the check below fails with the
        // usage message.
        if (ReadWord(line, pos, word, error) && !word.empty()) {
          value = std::strtod(word.c_str(), &end);
        }
        if (!end || *end != '\0') {
          *error = name + " expects " + what;
          return false;
        }
        step.numbers.push_back(value);
      }
      return NothingLeft(line, pos, name, error);
    }
    case Kind::Rotate:
      if (!needInteger("an orientation from 1 to 6")) return false;
      if (step.number < 1 || step.number > 6) {
        *error = "rotate expects an orientation from 1 to 6, got " + std::to_string(step.number);
        return false;
      }
      return true;
    case Kind::Slide: {
      std::string word;
      char* end = nullptr;
      double value = 0;
      if (ReadWord(line, pos, word, error)) value = std::strtod(word.c_str(), &end);
      // strtod accepts words such as "inf" and "nan", and isfinite turns them away.
      if (word.empty() || !end || *end != '\0' || !std::isfinite(value)) {
        if (error->empty()) *error = "slide expects the value to put the slider at";
        return false;
      }
      step.value = value;
      return NothingLeft(line, pos, name, error);
    }
    case Kind::WebNav:
      if (!needRest("a URL")) return false;
      // Only a URL that URLWithString accepts passes; unlike open-url, a path is not turned into a
      // file URL.
      if (!NSURL::URLWithString(step.text)) {
        *error = "web-nav expects a URL, got " + ScriptQuoted(step.text);
        return false;
      }
      return true;
    case Kind::WebLoad:
      if (!needRest("finish or fail")) return false;
      if (step.text != "finish" && step.text != "fail") {
        *error = "web-load expects finish or fail, got " + ScriptQuoted(step.text);
        return false;
      }
      return true;
    case Kind::Contacts: {
      const char* usage = "contacts expects add <json>, clear or print";
      // The sub-command is stored in step.text. Only "add" goes on to read a JSON contact, and the
      // others must end the line.
      if (!ReadWord(line, pos, step.text, error) ||
          (step.text != "add" && step.text != "clear" && step.text != "print")) {
        *error = usage;
        return false;
      }
      if (step.text != "add") return NothingLeft(line, pos, name, error);
      std::string json;
      std::optional<Value::Dictionary> object;
      if (!ReadRest(line, pos, json, error) || !(object = ParseObject(json))) {
        *error = "contacts add expects a JSON object (the contact)";
        return false;
      }
      step.payload = std::move(*object);
      return true;
    }
    case Kind::NextReply: {
      std::string status;
      std::optional<long> code;
      // In order: a path starting with "/", a status from 100 to 599, then the rest as the body in
      // step.input. Any failure in this chain, a bad quote included, is replaced by the one usage
      // message. Example: `next-reply /files 404 {"e":1}`.
      if (!ReadWord(line, pos, step.text, error) || !step.text.starts_with("/") ||
          !ReadWord(line, pos, status, error) || !(code = ParseInteger(status)) || *code < 100 ||
          *code > 599 || !ReadRest(line, pos, step.input, error)) {
        *error = "next-reply expects a path, a status and a body";
        return false;
      }
      step.number = *code;
      return true;
    }
    case Kind::Activate:
    case Kind::Background:
    case Kind::Terminate:
    case Kind::Reports:
    case Kind::Dump:
    case Kind::Messages:
      return NothingLeft(line, pos, name, error);
    // kCommands maps "wait" only to WaitSeconds. The first word then picks the real kind. The
    // keywords are checked before any number, so "gone" and the rest are never read as seconds.
    case Kind::WaitSeconds:
    case Kind::WaitGone:
    case Kind::WaitAlert:
    case Kind::WaitUploads:
    case Kind::WaitToolbar:
    case Kind::WaitFile:
    case Kind::WaitLoaded: {
      std::string word;
      if (!ReadWord(line, pos, word, error)) {
        if (error->empty()) {
          *error = std::string("wait expects ") + kWaitForms;
        }
        return false;
      }
      if (word == "gone") {
        step.kind = Kind::WaitGone;
        return needRest("the text that should go after \"gone\"");
      }
      if (word == "alert") {
        step.kind = Kind::WaitAlert;
        return NothingLeft(line, pos, name, error);
      }
      if (word == "uploads") {
        step.kind = Kind::WaitUploads;
        return NothingLeft(line, pos, name, error);
      }
      if (word == "loaded") {
        step.kind = Kind::WaitLoaded;
        return NothingLeft(line, pos, name, error);
      }
      if (word == "file") {
        step.kind = Kind::WaitFile;
        return needRest("a file path after \"file\"");
      }
      if (word == "toolbar") {
        step.kind = Kind::WaitToolbar;
        if (!needInteger("a toolbar button position from 1")) return false;
        // needInteger allows 0 and negative numbers, so positions below 1 are turned away here.
        if (step.number >= 1) return true;
        *error =
            "wait expects a toolbar button position from 1, got " + std::to_string(step.number);
        return false;
      }
      char* end = nullptr;
      // Every other word must be a whole finite number of seconds that is not negative: "1.5"
      // gives 1.5, while "-1" and "2s" fail.
      double seconds = std::strtod(word.c_str(), &end);
      if (*end != '\0' || !std::isfinite(seconds) || seconds < 0) {
        *error = std::string("wait expects ") + kWaitForms + ", got " + ScriptQuoted(word);
        return false;
      }
      step.seconds = seconds;
      return NothingLeft(line, pos, name, error);
    }
  }
  // Reached only for a kind that no case above lists.
  return false;
}

std::vector<RunnerScript::Step> RunnerScript::parse(const std::string& text,
                                                    std::vector<std::string>* errors) {
  std::vector<Step> steps;
  std::vector<std::string> found;
  // An editor may start a UTF-8 file with a byte-order mark: it is no part of the first step.
  constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
  // The mark is only removed at the very start of the text.
  std::istringstream lines(text.starts_with(kByteOrderMark) ? text.substr(kByteOrderMark.size())
                                                            : text);
  std::string line;
  std::string device;
  // `number` counts every line, blank and comment lines too, so messages point at the line in the
  // file.
  for (int number = 1; std::getline(lines, line); ++number) {
    if (isBlank(line)) continue;
    if (std::optional<std::string> part = DevicePart(line)) {
      if (*part != "phone" && *part != "tablet" && *part != "both") {
        found.push_back("line " + std::to_string(number) +
                        ": device expects phone, tablet or both, got " + ScriptQuoted(*part));
      }
      // "both" clears the device, leaving the step for any device. The setting holds for every
      // later step until the next device line.
      device = *part == "both" ? "" : *part;
      continue;
    }
    Step step;
    std::string error;
    // Errors are gathered and parsing goes on, so one run of parse reports every bad line.
    if (!parseLine(line, step, &error)) {
      found.push_back("line " + std::to_string(number) + ": " + error);
      continue;
    }
    step.line = number;
    step.device = device;
    // Compares with the steps accepted so far: a launch after any accepted step is an error.
    if (step.kind == Kind::Launch && !steps.empty()) {
      found.push_back("line " + std::to_string(number) + ": launch must be the first step");
      continue;
    }
    steps.push_back(std::move(step));
  }
  if (errors) *errors = found;
  // One error empties the result, so a script is either fully parsed or not run at all. `errors`
  // is optional.
  if (!found.empty()) steps.clear();
  return steps;
}

}  // namespace lumra
