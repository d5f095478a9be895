/*
 * Appends one report action per run as a single JSON line. setDict stores the action under the
 * mutex, and main copies it out under the same lock so that the file write does not hold the
 * mutex. Only a failure to create the folder records an error for error(); a failed encoding or an
 * unopened file ends the write without one.
 */
#include "core/WriteOperation.h"

#include <filesystem>
#include <fstream>
#include <system_error>
#include <utility>

#include "core/LumraReport.h"
#include "foundation/SBJsonWriter.h"

namespace lumra {

void WriteOperation::setDict(ReportAction dict) {
  std::lock_guard lock(mutex_);
  dict_ = std::move(dict);
}

void WriteOperation::main() {
  std::optional<ReportAction> dict;
  {
    std::lock_guard lock(mutex_);
    dict = dict_;
  }
  if (dict) writeToFileWithDict(*dict);
}

std::optional<Error> WriteOperation::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

void WriteOperation::writeToFileWithDict(const ReportAction& dict) {
  std::string directory = LumraReport::reportDirectory();
  std::error_code ec;
  std::filesystem::create_directories(directory, ec);
  if (ec) {
    std::lock_guard lock(mutex_);
    error_ = Error::withDescription("NSCocoaErrorDomain", ec.value(), ec.message());
    return;
  }
  std::optional<std::string> json = SBJsonWriter().stringWithObject(Value(dict));
  if (!json) return;
  std::string path = directory + "/" + LumraReport::reportFileNameForDate(Date::now());
  // Opened for appending, so each run adds its line after the earlier ones in the file named for
  // the current date.
  std::ofstream out(path, std::ios::binary | std::ios::app);
  if (!out) return;
  out << *json << '\n';
}

}  // namespace lumra
