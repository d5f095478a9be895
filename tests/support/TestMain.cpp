#include <csignal>

#include <gtest/gtest.h>

int main(int argc, char** argv) {
  // Sockets that close under a send must report EPIPE, never kill the test process.
  std::signal(SIGPIPE, SIG_IGN);
  testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
