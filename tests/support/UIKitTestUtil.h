#pragma once

#include <gtest/gtest.h>

namespace lumra::test {

// Base fixture for UIKit tests: puts the device, screen, application, windows, popovers and
// the animation log back to their start state before and after each test, and drains the main
// loop so that nothing queued by one test runs in the next.
class UIKitTest : public ::testing::Test {
 protected:
  void SetUp() override;
  void TearDown() override;
};

}  // namespace lumra::test
