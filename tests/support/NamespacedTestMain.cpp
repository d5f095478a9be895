#include "tests/support/NamespacedTestMain.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <stdexcept>

#include "platform/Foundation/PlatformInit.h"

namespace lumra::test {

namespace {
NetworkNamespaceLab* namespacedRunLab = nullptr;
}  // namespace

int runAllTestsInNamespaceLab(int argc, char** argv, int namespaces) {
  NetworkNamespaceLab lab(namespaces);
  if (!lab.ok()) {
    std::fprintf(stderr, "cannot make the network namespaces: %s\n", lab.error().c_str());
    return 1;
  }
  NetnsScope inside(lab.name(0));
  if (!inside.entered()) {
    std::fprintf(stderr, "cannot enter the network namespace %s\n", lab.name(0).c_str());
    return 1;
  }
  namespacedRunLab = &lab;
  // No test publishes through a DNS-SD daemon of the machine: the system bus that would reach it
  // is one where nothing listens, unless the suite set its own before (it runs its own daemon).
  setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/lumra-tests-no-bus", 0);
  // As the plain test main: the test thread is the main thread.
  PlatformInit();
  testing::InitGoogleTest(&argc, argv);
  int result = RUN_ALL_TESTS();
  namespacedRunLab = nullptr;
  return result;
}

NetworkNamespaceLab& processNamespaceLab() {
  if (!namespacedRunLab) throw std::logic_error("the suite's main does not run in a namespace lab");
  return *namespacedRunLab;
}

}  // namespace lumra::test
