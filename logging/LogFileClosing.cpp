/*
 * Hands a descriptor to a shared serial queue that syncs and closes it, and does that work on the
 * caller's thread once kMaxFilesWaiting files are queued.
 */
#include "logging/LogFileClosing.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "platform/Foundation/NoDestructor.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {

namespace {

constexpr int kMaxFilesWaiting = 16;

void SyncAndClose(int fd) {
  struct stat st;
  // A link count of zero means the file was unlinked, so it is only closed; if fstat fails, fsync
  // is still tried.
  if (::fstat(fd, &st) != 0 || st.st_nlink > 0) ::fsync(fd);
  ::close(fd);
}

}  // namespace

void SyncAndCloseLogFileInBackground(int fd) {
  static NoDestructor<dispatch_queue_t> queue(
      dispatch_queue_create("cocoa.lumberjack.fileLogger.sync", DISPATCH_QUEUE_SERIAL));
  static std::atomic<int> waiting{0};
  // The counter is raised before the check, so a caller over the bound must lower it again itself.
  if (waiting.fetch_add(1) >= kMaxFilesWaiting) {
    waiting.fetch_sub(1);
    SyncAndClose(fd);
    return;
  }
  dispatch_async(*queue, [fd] {
    SyncAndClose(fd);
    waiting.fetch_sub(1);
  });
}

}  // namespace lumra
