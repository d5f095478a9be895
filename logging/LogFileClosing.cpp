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
  if (::fstat(fd, &st) != 0 || st.st_nlink > 0) ::fsync(fd);
  ::close(fd);
}

void CloseInBackground(int fd, bool sync) {
  static NoDestructor<dispatch_queue_t> queue(
      dispatch_queue_create("cocoa.lumberjack.fileLogger.sync", DISPATCH_QUEUE_SERIAL));
  static std::atomic<int> waiting{0};
  auto work = [fd, sync] {
    if (sync) {
      SyncAndClose(fd);
    } else {
      ::close(fd);
    }
  };
  if (waiting.fetch_add(1) >= kMaxFilesWaiting) {
    waiting.fetch_sub(1);
    work();
    return;
  }
  dispatch_async(*queue, [work] {
    work();
    waiting.fetch_sub(1);
  });
}

}  // namespace

void SyncAndCloseLogFileInBackground(int fd) { CloseInBackground(fd, true); }

void CloseRemovedLogFileInBackground(int fd) { CloseInBackground(fd, false); }

}  // namespace lumra
