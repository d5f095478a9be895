#pragma once

#include <memory>
#include <string>
#include <vector>

#include "platform/Foundation/Error.h"

namespace lumra {

// The error domain of every error the JSON parser and writer report.
inline constexpr const char* SBJSONErrorDomain = "org.quellomar.JSON.ErrorDomain";

// The error codes of the JSON parser and writer.
enum SBJsonErrorCode : long {
  SBJsonErrorUnsupported = 1,       // a value the writer cannot write
  SBJsonErrorBadNumber = 2,         // a malformed number
  SBJsonErrorParse = 3,             // a syntax error (also invalid UTF-8 in a string)
  SBJsonErrorFragment = 4,          // a valid value that is not an object or array
  SBJsonErrorControlCharacter = 5,  // an unescaped control character in a string
  SBJsonErrorUnicode = 6,           // a malformed \u escape
  SBJsonErrorDepth = 7,             // nested too deep
  SBJsonErrorEscape = 8,            // an unknown escape
  SBJsonErrorTrailingComma = 9,     // a comma before a closing bracket or brace
  SBJsonErrorTrailingGarbage = 10,  // text after the value
  SBJsonErrorEndOfInput = 11,       // the input ended inside a value
  SBJsonErrorInputMissing = 12,     // no input at all
};

// What the JSON parser and writer share: the nesting limit and the trace of errors of the last
// run. One instance serves one caller at a time.
class SBJsonBase {
 public:
  // The nesting depth beyond which a run fails with SBJsonErrorDepth. 0 sets no limit of this
  // object's own; kHardDepthLimit still applies then (and to any larger value), so that deep input
  // can never exhaust the stack.
  unsigned maxDepth = 512;
  static constexpr unsigned kHardDepthLimit = 10000;

  SBJsonBase(const SBJsonBase&) = delete;
  SBJsonBase& operator=(const SBJsonBase&) = delete;

  // The errors of the last run, oldest first; empty when it succeeded. Each error after the
  // first carries the one before it as its underlying error.
  const std::vector<std::shared_ptr<const Error>>& errorTrace() const { return errorTrace_; }
  // Forgets the errors of the last run.
  void clearErrorTrace();
  // Appends an error in SBJSONErrorDomain with the description as its localized description,
  // chained to the previous last error of the trace.
  void addErrorWithCodeDescription(long code, std::string description);

 protected:
  SBJsonBase() = default;
  ~SBJsonBase();

  // The limit a run enforces: maxDepth, bounded by kHardDepthLimit.
  unsigned effectiveMaxDepth() const {
    return maxDepth == 0 || maxDepth > kHardDepthLimit ? kHardDepthLimit : maxDepth;
  }
  // Stores the last error of the trace through error, when both exist.
  void reportLastError(Error* error) const;

  // The nesting depth during a run; reset to 0 at the start of each.
  unsigned depth = 0;

 private:
  std::vector<std::shared_ptr<const Error>> errorTrace_;
};

}  // namespace lumra
