#pragma once

// The server processes that the HTTP server programs measure: ours (the program itself, started
// with --serve and its arguments, which prints its port and ends when its standard input closes)
// and nginx, each a fresh process, pinned to one core when a core is given.

#include <dirent.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "HttpServer/HTTP/HTTPServer.h"
#include "bench/common/BenchSupport.h"
#include "tests/support/FreeLoopbackPort.h"

namespace lumra::bench {

// The serving side of ours: starts the configured server, prints its port for the parent and
// serves until the parent closes standard input; the process's exit status.
inline int ServeUntilInputCloses(HTTPServer& server) {
  Error error;
  if (!server.start(&error)) {
    std::fprintf(stderr, "server: %s\n", error.localizedDescription().c_str());
    return 1;
  }
  std::printf("%u\n", server.listeningPort());
  std::fflush(stdout);
  char byte;
  while (::read(STDIN_FILENO, &byte, 1) > 0) {
  }
  server.stop();
  return 0;
}

inline bool Listening(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

inline bool WaitListening(std::uint16_t port) {
  for (int i = 0; i < 500; ++i) {
    if (Listening(port)) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// The first child of a process (nginx's worker under its master); -1 while it has none.
inline pid_t FirstChild(pid_t pid) {
  std::ifstream children("/proc/" + std::to_string(pid) + "/task/" + std::to_string(pid) +
                         "/children");
  long child = -1;
  children >> child;
  return static_cast<pid_t>(child);
}

inline pid_t Spawn(std::vector<std::string> args, posix_spawn_file_actions_t* actions) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  pid_t pid = -1;
  if (::posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), environ) != 0) return -1;
  return pid;
}

// The descriptors a process holds open; -1 when it is gone.
inline int OpenDescriptors(pid_t pid) {
  DIR* dir = ::opendir(("/proc/" + std::to_string(pid) + "/fd").c_str());
  if (!dir) return -1;
  int count = 0;
  while (dirent* entry = ::readdir(dir)) {
    if (entry->d_name[0] != '.') ++count;
  }
  ::closedir(dir);
  return count;
}

// The command prefix that pins a process to `cpu`; none for a negative cpu.
inline std::vector<std::string> PinnedTo(int cpu) {
  if (cpu < 0) return {};
  return {"taskset", "-c", std::to_string(cpu)};
}

// Stops the nginx that runs from `dir` however the program ends (see CleanUpAfterAnyExit); false
// when that could not be arranged.
inline bool StopNginxAfterAnyExit(const std::string& dir) {
  return CleanUpAfterAnyExit([dir] {
    long pid = 0;
    std::ifstream(dir + "/nginx.pid") >> pid;
    if (pid > 0) ::kill(static_cast<pid_t>(pid), SIGQUIT);
  });
}

// One run of a server, stopped when this goes.
class Served {
 public:
  virtual ~Served() = default;
  virtual bool running() const = 0;
  virtual std::uint16_t port() const = 0;
  // The server's processes (nginx: master and worker).
  virtual std::vector<pid_t> processes() const = 0;

  // A /proc/PID/status figure ("VmRSS", "VmHWM") added up over the processes, in KiB.
  std::optional<double> kilobytes(const char* field) const {
    double sum = 0;
    std::vector<pid_t> pids = processes();
    if (pids.empty()) return std::nullopt;
    for (pid_t pid : pids) {
      auto figure = StatusKilobytes(pid, field);
      if (!figure) return std::nullopt;
      sum += *figure;
    }
    return sum;
  }
  // Descriptors added up over the processes; -1 when one is gone.
  int descriptors() const {
    int sum = 0;
    for (pid_t pid : processes()) {
      int count = OpenDescriptors(pid);
      if (count < 0) return -1;
      sum += count;
    }
    return sum;
  }
};

// Our server in a process of its own: this program with --serve and `arguments`.
class Ours : public Served {
 public:
  Ours(const std::vector<std::string>& arguments, int cpu) {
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
      std::vector<std::string> args = PinnedTo(cpu);
      args.push_back(self);
      args.push_back("--serve");
      args.insert(args.end(), arguments.begin(), arguments.end());
      pid_ = Spawn(args, &actions);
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
  std::vector<pid_t> processes() const override {
    if (pid_ <= 0) return {};
    return {pid_};
  }

 private:
  pid_t pid_ = -1;
  int stdin_ = -1;
  std::uint16_t port_ = 0;
};

// nginx in the foreground with one worker of 1,024 connections, access_log off, sendfile on;
// over TLS when a certificate and key are given; on ::1 as well as 127.0.0.1 when asked.
class Nginx : public Served {
 public:
  Nginx(const std::string& dir, const std::string& root, int cpu,
        const std::string& certificate = {}, const std::string& key = {}, bool bothFamilies = false)
      : port_(lumra::test::FreeLoopbackPort()) {
    std::string conf = dir + "/nginx.conf";
    std::string tls = certificate.empty() ? "" : " ssl";
    std::ofstream(conf) << "worker_processes 1;\n"
                        << "worker_rlimit_nofile 16384;\n"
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
                        << "  server { listen 127.0.0.1:" << port_ << tls << "; "
                        << (bothFamilies ? "listen [::1]:" + std::to_string(port_) + tls + "; "
                                         : "")
                        << "root " << root << ";\n"
                        << (certificate.empty() ? ""
                                                : "    ssl_certificate " + certificate +
                                                      ";\n    ssl_certificate_key " + key + ";\n")
                        << "  }\n"
                        << "}\n";
    std::vector<std::string> args = PinnedTo(cpu);
    for (const char* a : {"nginx", "-p"}) args.push_back(a);
    args.insert(args.end(), {dir, "-c", conf, "-g", "daemon off;"});
    pid_ = Spawn(args, nullptr);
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
  std::vector<pid_t> processes() const override {
    pid_t worker = pid_ > 0 ? FirstChild(pid_) : -1;
    if (worker <= 0) return {};
    return {pid_, worker};
  }

 private:
  std::uint16_t port_;
  pid_t pid_ = -1;
};

}  // namespace lumra::bench
