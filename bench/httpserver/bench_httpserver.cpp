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
#include "platform/Foundation/PlatformInit.h"
#include "tests/support/FreeLoopbackPort.h"

namespace {

constexpr const char* kWrkDuration = "5s";
constexpr std::size_t kLargeFile = std::size_t{10} << 20;
constexpr int kLargeFiles = 16;
constexpr const char* kLargeConnections = "256";
constexpr const char* kSmallConnections = "64";

bool Listening(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

bool WaitListening(std::uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    if (Listening(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The first child of a process (nginx's worker under its master); -1 while it has none.
pid_t FirstChild(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  long child = -1;
  children >> child;
  return static_cast<pid_t>(child);
}

pid_t Spawn(std::vector<std::string> args, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// One run of a server: a fresh process pinned to one core, stopped when this goes.
class Served {
 public:
  virtual ~Served() = default;
  virtual bool running() const = 0;
  virtual std::uint16_t port() const = 0;
  // The peak resident memory of the server's processes, in KiB.
  virtual std::optional<double> peakKilobytes() const = 0;
};

// Our server in a process of its own (this program with --serve), which ends when its standard
// input closes.
class Ours : public Served {
 public:
  Ours(const std::string& root, int cpu) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return;
    if (::pipe2(out, O_CLOEXEC) != 0) {
      ::close(in[0]);
      ::close(in[1]);
      return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    char self[4096];
    ssize_t n = ::readlink("/proc/self/exe", self, sizeof self - 1);
    if (n > 0) {
      self[n] = 0;
      pid_ = Spawn({"taskset", "-c", std::to_string(cpu), self, "--serve", root}, &actions);
    }
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    stdin_ = in[1];
    std::string line;
    char c;
    while (pid_ > 0 && ::read(out[0], &c, 1) == 1 && c != '\n') line += c;
    ::close(out[0]);
    if (!line.empty()) port_ = static_cast<std::uint16_t>(std::stoi(line));
  }
  ~Ours() override {
    if (stdin_ >= 0) ::close(stdin_);
    if (pid_ > 0) {
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool running() const override { return pid_ > 0 && port_ != 0 && WaitListening(port_); }
  std::uint16_t port() const override { return port_; }
  std::optional<double> peakKilobytes() const override {
    return lumra::bench::StatusKilobytes(pid_, "VmHWM");
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::uint16_t port_ = 0;
};

// nginx in the foreground with one worker, the pair pinned to one core.
class Nginx : public Served {
 public:
  Nginx(const std::string& dir, const std::string& root, int cpu)
      : port_(lumra::test::FreeLoopbackPort()) {
    std::string conf = dir + "/nginx.conf";
    std::ofstream(conf) << "worker_processes 1;\n"
                        << "error_log " << dir << "/error.log;\n"
                        << "pid " << dir << "/nginx.pid;\n"
                        << "events { worker_connections 1024; }\n"
                        << "http {\n"
                        << "  access_log off;\n"
                        << "  sendfile on;\n"
                        << "  keepalive_requests 1000000;\n"
                        << "  client_body_temp_path " << dir << "/body;\n"
                        << "  proxy_temp_path " << dir << "/proxy;\n"
                        << "  fastcgi_temp_path " << dir << "/fastcgi;\n"
                        << "  uwsgi_temp_path " << dir << "/uwsgi;\n"
                        << "  scgi_temp_path " << dir << "/scgi;\n"
                        << "  server { listen 127.0.0.1:" << port_ << "; root " << root << "; }\n"
                        << "}\n";
    pid_ = Spawn({"taskset", "-c", std::to_string(cpu), "nginx", "-p", dir, "-c", conf, "-g",
                  "daemon off;"},
                 nullptr);
  }
  ~Nginx() override {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool running() const override { return pid_ > 0 && port_ != 0 && WaitListening(port_); }
  std::uint16_t port() const override { return port_; }
  std::optional<double> peakKilobytes() const override {
    pid_t worker = FirstChild(pid_);
    if (worker <= 0) return std::nullopt;
    auto master = lumra::bench::StatusKilobytes(pid_, "VmHWM");
    auto served = lumra::bench::StatusKilobytes(worker, "VmHWM");
    if (!master || !served) return std::nullopt;
    std::printf("nginx peak KiB: master %.0f, worker %.0f\n", *master, *served);
    return *master + *served;
  }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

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
  lumra::Error error;
  if (!server->start(&error)) {
    std::fprintf(stderr, "server: %s\n", error.localizedDescription().c_str());
    return 1;
  }
  std::printf("%u\n", server->listeningPort());
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  server->stop();
  return 0;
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
  if (!lumra::bench::CleanUpAfterAnyExit([nginxDir] {
        long pid = 0;
        std::ifstream(nginxDir + "/nginx.pid") >> pid;
        if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGQUIT);
      })) {
    return 1;
  }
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
  const std::vector<std::string> large = {"-t", "1",          "-c",        kLargeConnections,
                                          "-d", kWrkDuration, "--timeout", "30s",
                                          "-s", script};
  // Figures of one run: peak KiB with 10 MiB files, requests/s with 1 KiB files.
  auto memoryRun = [&](Served& server) -> std::optional<double> {
    if (!server.running()) return std::nullopt;
    auto rps = Wrk(wrkCpu, large, "http://127.0.0.1:" + std::to_string(server.port()));
    if (!rps) return std::nullopt;
    return server.peakKilobytes();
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
        Ours server(root, serverCpu);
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
