#include "platform/Foundation/PlatformInit.h"

#include <csignal>

#include "platform/Foundation/NSThread.h"

namespace lumra {

void PlatformInit() {
  std::signal(SIGPIPE, SIG_IGN);
  NSThread::setMainThread();
}

}  // namespace lumra
