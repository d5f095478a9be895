// Serves the same files from a document root with our HTTP server (the base HTTPConnection) and
// with nginx (one worker, access_log off, sendfile on) on loopback, each a fresh process pinned
// to one core per run, loaded by wrk pinned to another core. Two cases, the two sides taking
// turns in every round (ours first in even rounds, nginx first in odd ones):
// - 10 MiB files over 256 connections: peak resident memory, of our one process against nginx's
//   master and worker together (each process's peak; the worker's alone is printed too); goal
//   ours / nginx at most 2.
// - 1 KiB files over 64 kept-alive connections: requests/s; goal ours / nginx at least 0.6.
// Printed at the end: each case's median ratio over the rounds with its spread.
//
//   bench_httpserver [--turns=N] [--server-cpu=C] [--wrk-cpu=C]
//
// The cores default to the last two this process may run on. The program runs itself with
// --serve ROOT as our server's process.

#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "HttpServer/HTTP/HTTPServer.h"
#include "bench/common/BenchSupport.h"
#include "bench/httpserver/ServedProcess.h"
#include "platform/Foundation/PlatformInit.h"

namespace {

constexpr const char* kWrkDuration = "5s";
constexpr std::size_t kLargeFile = std::size_t{10} << 20;
constexpr int kLargeFiles = 16;
constexpr const char* kLargeConnections = "256";
constexpr const char* kSmallConnections = "64";

using lumra::bench::Nginx;
using lumra::bench::Ours;
using lumra::bench::Served;

// The peak resident memory of the server's processes, in KiB (nginx's worker's alone printed too).
std::optional<double> PeakKilobytes(const Served& server) {
  std::vector<pid_t> pids = server.processes();
  if (pids.size() > 1) {
    auto master = lumra::bench::StatusKilobytes(pids[0], "VmHWM");
    auto worker = lumra::bench::StatusKilobytes(pids[1], "VmHWM");
    if (master && worker)
      std::printf("nginx peak KiB: master %.0f, worker %.0f\n", *master, *worker);
  }
  return server.kilobytes("VmHWM");
}

// wrk's "Requests/sec:" figure, after checking that every reply was a success.
std::optional<double> Wrk(int cpu, const std::vector<std::string>& options,
                          const std::string& url) {
  std::vector<std::string> args = {"taskset", "-c", std::to_string(cpu), "wrk"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(url);
  std::string out;
  if (!lumra::bench::RunCommand(args, &out)) return std::nullopt;
  std::printf("%s", out.c_str());
  std::smatch m;
  if (out.find("Non-2xx") != std::string::npos) return std::nullopt;
  if (!std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) return std::nullopt;
  return std::stod(m[1]);
}

// A Lua script for wrk that spreads the requests over the large files.
std::string LargeFilesScript(const std::string& dir) {
  std::string path = dir + "/large.lua";
  std::ofstream(path) << "local n = 0\n"
                      << "request = function()\n"
                      << "  n = n + 1\n"
                      << "  return wrk.format(nil, '/10m-' .. (n % " << kLargeFiles
                      << ") .. '.bin')\n"
                      << "end\n";
  return path;
}

int Serve(const std::string& root) {
  lumra::PlatformInit();
  ::signal(SIGPIPE, SIG_IGN);
  auto server = lumra::HTTPServer::create();
  server->setDocumentRoot(root);
  server->setInterface("127.0.0.1");
  return lumra::bench::ServeUntilInputCloses(*server);
}

// The last two cores this process may run on, as server and wrk cores.
std::pair<int, int> DefaultCpus() {
  const std::vector<int> cpus = lumra::bench::AllowedCpus();
  if (cpus.size() < 2) return {0, 0};
  return {cpus[cpus.size() - 2], cpus.back()};
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::string(argv[1]) == "--serve") return Serve(argv[2]);
  const int turns = lumra::bench::TurnsFromCommandLine(&argc, argv, 5);
  if (turns == 0) return 1;
  // Plain variables, not structured bindings: lambdas below capture them, which clang 14 cannot
  // do with a structured binding.
  const auto defaultCpus = DefaultCpus();
  int serverCpu = defaultCpus.first;
  int wrkCpu = defaultCpus.second;
  for (int i = 1; i < argc; ++i) {
    std::string argument = argv[i];
    if (argument.rfind("--server-cpu=", 0) == 0) {
      serverCpu = std::stoi(argument.substr(13));
    } else if (argument.rfind("--wrk-cpu=", 0) == 0) {
      wrkCpu = std::stoi(argument.substr(10));
    } else {
      std::fprintf(stderr, "usage: %s [--turns=N] [--server-cpu=C] [--wrk-cpu=C]\n", argv[0]);
      return 1;
    }
  }
  auto& scratch = lumra::bench::Scratch();
  const std::string nginxDir = scratch.fresh("nginx");
  // nginx goes with the run however it ends.
  if (!lumra::bench::StopNginxAfterAnyExit(nginxDir)) return 1;
  ::signal(SIGPIPE, SIG_IGN);
  // nginx's worker runs as another user: the files must be readable by it.
  ::chmod(scratch.path().c_str(), 0755);
  std::string root = scratch.fresh("root");
  ::chmod(root.c_str(), 0755);
  std::ofstream(root + "/1k.bin") << std::string(1024, 'k');
  {
    std::string block(1 << 20, 'm');
    for (int f = 0; f < kLargeFiles; ++f) {
      std::ofstream big(root + "/10m-" + std::to_string(f) + ".bin", std::ios::binary);
      for (std::size_t i = 0; i < kLargeFile / block.size(); ++i) big << block;
    }
  }
  const std::string script = LargeFilesScript(scratch.path());
  std::printf("server on cpu %d, wrk on cpu %d\n", serverCpu, wrkCpu);

  const std::vector<std::string> small = {"-t", "1", "-c", kSmallConnections, "-d", kWrkDuration};
  const std::vector<std::string> large = {
      "-t", "1", "-c", kLargeConnections, "-d", kWrkDuration, "--timeout", "30s", "-s", script};
  // Figures of one run: peak KiB with 10 MiB files, requests/s with 1 KiB files.
  auto memoryRun = [&](Served& server) -> std::optional<double> {
    if (!server.running()) return std::nullopt;
    auto rps = Wrk(wrkCpu, large, "http://127.0.0.1:" + std::to_string(server.port()));
    if (!rps) return std::nullopt;
    return PeakKilobytes(server);
  };
  auto speedRun = [&](Served& server) -> std::optional<double> {
    if (!server.running()) return std::nullopt;
    return Wrk(wrkCpu, small, "http://127.0.0.1:" + std::to_string(server.port()) + "/1k.bin");
  };
  using Run = std::function<std::optional<double>(Served&)>;
  struct Case {
    std::string label;
    Run run;
  };
  const std::vector<Case> cases = {{"peak KiB, 10 MiB files x 256 connections", memoryRun},
                                   {"requests/s, 1 KiB files x 64 connections", speedRun}};
  lumra::bench::Rounds rounds;
  for (int round = 0; round < turns; ++round) {
    for (const Case& c : cases) {
      std::optional<double> ours, nginx;
      auto runOurs = [&] {
        Ours server({root}, serverCpu);
        ours = c.run(server);
        std::printf("round %d, %s, ours: %.0f\n", round, c.label.c_str(), ours.value_or(-1));
      };
      auto runNginx = [&] {
        Nginx server(nginxDir, root, serverCpu);
        nginx = c.run(server);
        std::printf("round %d, %s, nginx: %.0f\n", round, c.label.c_str(), nginx.value_or(-1));
      };
      if (round % 2 == 0) {
        runOurs();
        runNginx();
      } else {
        runNginx();
        runOurs();
      }
      if (ours && nginx) rounds[c.label].emplace_back(*ours, *nginx);
    }
  }

  std::printf("\nours / nginx by round\n");
  bool complete = true;
  const char* goals[] = {"goal <= 2.0", "goal >= 0.6"};
  for (std::size_t i = 0; i < cases.size(); ++i) {
    auto ratio = lumra::bench::RatioOfTurns(rounds, cases[i].label);
    if (!ratio || ratio->rounds != static_cast<std::size_t>(turns)) complete = false;
    if (!ratio) {
      std::printf("%-44s no round completed\n", cases[i].label.c_str());
      continue;
    }
    std::printf(
        "%-44s median %.2f, spread %.2f .. %.2f over %zu of %d rounds (medians %.0f / %.0f; %s)\n",
        cases[i].label.c_str(), ratio->median, ratio->low, ratio->high, ratio->rounds, turns,
        ratio->oursMedian, ratio->peerMedian, goals[i]);
  }
  return complete ? 0 : 1;
}
