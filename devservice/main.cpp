// lumra-devservice: runs the devservice until SIGINT or SIGTERM, for the runner and for manual
// tests.
//
//   lumra-devservice [--port N] [--tls-port N] [--ca-out DIR]
#include <pthread.h>
#include <signal.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devservice/DevService.h"

namespace {

// Prints the usage line to stderr and returns 2, the exit status for every bad argument.
int usage() {
  std::fprintf(stderr, "usage: lumra-devservice [--port N] [--tls-port N] [--ca-out DIR]\n");
  return 2;
}

// Accepts only text that is entirely a decimal number from 0 to 65535. Empty text, trailing
// characters such as "80x", or values such as "70000" fail and leave `port` unchanged.
bool parsePort(const char* text, std::uint16_t& port) {
  char* end = nullptr;
  long value = std::strtol(text, &end, 10);
  if (*text == '\0' || *end != '\0' || value < 0 || value > 65535) return false;
  port = static_cast<std::uint16_t>(value);
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  lumra::DevService::Options options;
  // Every option takes a value, so a flag given as the last argument is a usage error.
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) return usage();
    const char* value = argv[++i];
    if (arg == "--port") {
      if (!parsePort(value, options.port)) return usage();
    } else if (arg == "--tls-port") {
      if (!parsePort(value, options.tlsPort)) return usage();
    } else if (arg == "--ca-out") {
      options.caDirectory = value;
    } else {
      return usage();
    }
  }

  // Blocked before any thread starts, so only sigwait below receives them.
  sigset_t stopSignals;
  sigemptyset(&stopSignals);
  sigaddset(&stopSignals, SIGINT);
  sigaddset(&stopSignals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stopSignals, nullptr);
  // With SIGPIPE ignored, a write to a closed connection returns an error instead of ending the
  // process.
  signal(SIGPIPE, SIG_IGN);

  lumra::DevService service(options);
  lumra::Error error;
  if (!service.start(&error)) {
    std::fprintf(stderr, "lumra-devservice: %s\n", error.localizedDescription().c_str());
    return 1;
  }
  std::printf("http:  %s\nhttps: %s\nca:    %s\n", service.url("/").c_str(),
              service.httpsUrl("/").c_str(), service.caFile().c_str());
  std::fflush(stdout);

  // The main thread sleeps here until SIGINT or SIGTERM arrives, then stops the service and exits
  // with 0.
  int received = 0;
  sigwait(&stopSignals, &received);
  service.stop();
  return 0;
}
