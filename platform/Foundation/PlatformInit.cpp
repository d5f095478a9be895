#include "platform/Foundation/PlatformInit.h"

#include <csignal>

#include "platform/CommonCrypto/LibcryptoSetup.h"
#include "platform/Foundation/NSThread.h"

namespace lumra {

void PlatformInit() {
  std::signal(SIGPIPE, SIG_IGN);
  NSThread::setMainThread();
  LibcryptoSetUp();
}

}  // namespace lumra
