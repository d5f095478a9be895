#pragma once

#include <mutex>
#include <optional>

#include "core/ReportAction.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/NSOperation.h"

namespace lumra {

// Appends one report action as a JSON line to the day's report file. Runs on the report's
// one-at-a-time write queue.
class WriteOperation : public NSOperation {
 public:
  WriteOperation() = default;

  void setDict(ReportAction dict);
  // Writes the action given to setDict (nothing without one).
  void main() override;
  // The error of creating the report folder; absent when there was none.
  std::optional<Error> error() const;

  // Appends dict's JSON text and "\n" to today's file, creating the folder and file as needed.
  void writeToFileWithDict(const ReportAction& dict);

 private:
  mutable std::mutex mutex_;
  std::optional<ReportAction> dict_;
  std::optional<Error> error_;
};

}  // namespace lumra
