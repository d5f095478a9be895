#include <gtest/gtest.h>

#include <cstdlib>

#include "platform/Foundation/PlatformInit.h"

int main(int argc, char** argv) {
  // No test publishes through a DNS-SD daemon of the machine: the system bus that would reach it
  // is one where nothing listens, unless the suite set its own before (it runs its own daemon).
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumra-tests-no-bus", 0);
  // The test thread is the main thread: its run loop is the one tests pump with runUntil.
  lumra::PlatformInit();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
