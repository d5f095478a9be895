#pragma once

namespace lumra {

// Process start-up for anything that runs the app or its tests, called first thing in main():
// ignores SIGPIPE (a peer that closes under a send must give EPIPE, not end the process) and
// registers the calling thread as the main thread, whose run loop is the application's; sets
// libcrypto up before any other thread uses it (LibcryptoSetUp).
void PlatformInit();

}  // namespace lumra
