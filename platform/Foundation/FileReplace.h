#pragma once

// The one way a file is replaced whole: the new bytes go to a temporary file beside it, which
// is then renamed over it, so that a reader or a process killed at any point sees the old file
// or the new one, never a mix. Callers choose the new file's mode and whether its bytes reach
// the disk before the rename (what a machine crash may still lose).

#include <sys/types.h>

#include <string>
#include <string_view>

#include "platform/Foundation/Error.h"

namespace lumra {

// Whether the new file's bytes are synced to the disk before it takes the old one's place.
enum class FileSync { kNo, kYes };

// Replaces (or creates) the file at path with bytes. The new file is created with mode (less
// the process umask) whatever the old one had. On failure the old file is untouched and the
// error is a file write error (NSCocoaErrorDomain, the POSIX error under it).
bool ReplaceFileContents(const std::string& path, std::string_view bytes, mode_t mode,
                         FileSync sync, Error* error = nullptr);

// Removes the temporary files that replacements of path cut short by a kill left beside it (and
// path ".tmp", which earlier versions used). Only for a path that no other thread or process is
// replacing at the time.
void RemoveFileReplaceLeftovers(const std::string& path);

}  // namespace lumra
