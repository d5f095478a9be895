#pragma once

namespace lumra {

// Flushes a log file to disk and closes it on a serial queue of its own
// ("cocoa.lumberjack.fileLogger.sync"), so that the logger's queue does not wait for the disk. A
// file already removed from its folder (the manager keeps only so many) is just closed: nothing
// of it is left to keep, and the release of its blocks, slow once it has reached the disk,
// happens there. Past a bound of files waiting, the caller does the work itself, so that a disk
// slower than the logging never piles up open descriptors.
void SyncAndCloseLogFileInBackground(int fd);

}  // namespace lumra
