#include <gtest/gtest.h>

#include "platform/Foundation/PlatformInit.h"

int main(int argc, char** argv) {
  // The test thread is the main thread: its run loop is the one tests pump with runUntil.
  lumra::PlatformInit();
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
