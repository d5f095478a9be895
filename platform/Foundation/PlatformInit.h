#pragma once

namespace lumra {

// Process start-up for anything that runs the app or its tests, called first thing in main():
// ignores SIGPIPE (a peer that closes under a send must give EPIPE, not end the process) and
// registers the calling thread as the main thread, whose run loop is the application's; and
// tunes the allocator to keep freed memory for reuse (see the source).
void PlatformInit();

}  // namespace lumra
