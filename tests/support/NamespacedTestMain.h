#pragma once

#include "tests/support/NetworkNamespace.h"

namespace lumra::test {

// The main of a suite whose every thread must live in one network namespace. A platform thread
// (the HTTP request thread, a dispatch queue's worker) opens its sockets in the namespace it was
// started in, and a NetnsScope moves only the calling thread; so the lab is made and its first
// namespace entered on the main thread before the platform starts any thread, and every thread
// of the process inherits it. Returns the tests' result; fails at once when the lab cannot be
// made or entered (it needs root).
int runAllTestsInNamespaceLab(int argc, char** argv, int namespaces = 2);

// The lab of that run; the process lives in its first namespace.
NetworkNamespaceLab& processNamespaceLab();

}  // namespace lumra::test
