#pragma once

// The one way a file is replaced whole: the new bytes go to a temporary file beside it, which
// is then renamed over it, so that a reader or a process killed at any point sees the old file
// or the new one, never a mix. Callers choose the new file's mode and whether the replacement
// is durable. Beside it, the two other steps of keeping a file safe: reading one that may be
// damaged or of the wrong kind, and keeping one that could not be read before it is replaced.

#include <sys/types.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Error.h"

namespace lumra {

// Whether the replacement survives a machine crash once made. kYes syncs the new file's bytes
// before the rename (a crash never leaves a file that is neither the old nor the new) and the
// folder after it (a crash after the call returns never brings the old file back). kNo leaves
// both to the system: a kill still sees the old file or the new one, a crash may lose either.
enum class FileSync { kNo, kYes };

struct FileReplaceOptions {
  // The new file's mode, less the process umask, whatever the old one had.
  mode_t mode = 0600;
  FileSync sync = FileSync::kYes;
  // The new file's modification time (seconds since 1970), set before it takes the old one's
  // place, so that no reader ever sees it with another.
  std::optional<double> modified;
};

// Replaces (or creates) the file at path with bytes. On failure the error is a file write error
// (NSCocoaErrorDomain, the POSIX error under it) and the old file is untouched, unless only the
// folder's sync failed: then the new file is in place, but not yet sure to stay.
bool ReplaceFileContents(const std::string& path, std::string_view bytes,
                         const FileReplaceOptions& options, Error* error = nullptr);
bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t mode,
                         FileSync sync, Error* error = nullptr);

// Removes the temporary files that replacements of path cut short by a kill left beside it (and
// path ".tmp", which earlier versions used). Only for a path that no other thread or process is
// replacing at the time.
void RemoveFileReplaceLeftovers(const std::string& path);

// The bytes of the regular file at path, read without following a symbolic link, never more
// than its size, and without waiting on a FIFO or a device; nullopt when it cannot be read, is
// anything but a regular file, or is larger than maxBytes (then nothing is read).
std::optional<Data> ReadRegularFile(const std::string& path,
                                    std::size_t maxBytes = static_cast<std::size_t>(-1));

// path ".kept-N": where the Nth copy of path is kept.
std::string KeptFilePath(const std::string& path, long n);
// The numbers N of the copies of path kept so far (up to nine digits), oldest first.
std::vector<long> KeptFileNumbers(const std::string& path);

// How many kept copies of one path stay; keeping one more removes the oldest.
inline constexpr int kKeptFilesPerPath = 10;

// Keeps what is at path under the name path ".kept-N" (N one more than any kept before) before
// the caller writes over it: a regular file by a second name, so that path is never missing,
// anything else (a folder, a link, a FIFO) by moving it away. A regular file already kept under
// such a name is not kept twice. Nothing at path is nothing to keep. False with a file write
// error when it cannot be kept: the caller must then not write over it.
bool KeepFileBeforeReplacing(const std::string& path, Error* error = nullptr);

}  // namespace lumra
