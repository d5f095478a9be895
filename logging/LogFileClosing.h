#pragma once

namespace lumra {

// Closing log files on a serial queue of its own ("cocoa.lumberjack.fileLogger.sync"), so that
// the logger's queue does not wait for the disk. Past a bound of files waiting, the caller does
// the work itself, so that a disk slower than the logging never piles up open descriptors.

// Flushes a rolled file to disk and closes it. A file that was deleted meanwhile (the manager
// keeps only so many) is just closed: nothing of it is left to keep.
void SyncAndCloseLogFileInBackground(int fd);

// Closes the last descriptor of a file already removed from its folder: the release of its
// blocks, slow once the file has reached the disk, happens there.
void CloseRemovedLogFileInBackground(int fd);

}  // namespace lumra
