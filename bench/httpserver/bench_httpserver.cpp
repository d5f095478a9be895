// Serves the same files from a document root with our HTTP server (the base HTTPConnection) and
// with nginx (one worker, access_log off) on loopback, and measures both with wrk in the same
// run: 1 KiB files over kept-alive connections (requests/s, 64 connections) and one 64 MiB file
// (bytes/s, one connection). Prints each figure and ours / nginx; the goal is at least 0.5.

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <thread>

#include "HttpServer/HTTP/HTTPServer.h"
#include "bench/common/BenchSupport.h"
#include "platform/Foundation/PlatformInit.h"
#include "tests/support/FreeLoopbackPort.h"

namespace {

constexpr const char* kWrkDuration = "8s";
constexpr std::size_t kLargeFile = std::size_t{64} << 20;

bool Listening(std::uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  bool ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  ::close(fd);
  return ok;
}

// nginx in the foreground with a configuration of its own; stopped when this goes.
class Nginx {
 public:
  Nginx(const std::string& dir, const std::string& root, std::uint16_t port) {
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
                        << "  server { listen 127.0.0.1:" << port << "; root " << root << "; }\n"
                        << "}\n";
    std::vector<std::string> args = {"nginx", "-p", dir, "-c", conf, "-g", "daemon off;"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    if (::posix_spawnp(&pid_, "nginx", nullptr, nullptr, argv.data(), environ) != 0) pid_ = -1;
    for (int i = 0; i < 500 && pid_ > 0 && !Listening(port); ++i) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  ~Nginx() {
    if (pid_ > 0) {
      ::kill(pid_, SIGQUIT);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  bool running() const { return pid_ > 0; }

 private:
  pid_t pid_ = -1;
};

// A wrk figure: "Requests/sec:" as a number, or "Transfer/sec:" in bytes.
std::optional<double> Wrk(const std::vector<std::string>& options, const std::string& url,
                          bool bytes) {
  std::vector<std::string> args = {"wrk"};
  args.insert(args.end(), options.begin(), options.end());
  args.push_back(url);
  std::string out;
  if (!lumra::bench::RunCommand(args, &out)) return std::nullopt;
  std::printf("%s", out.c_str());
  std::smatch m;
  if (out.find("Non-2xx") != std::string::npos) return std::nullopt;
  if (!bytes) {
    if (!std::regex_search(out, m, std::regex("Requests/sec:\\s+([0-9.]+)"))) return std::nullopt;
    return std::stod(m[1]);
  }
  if (!std::regex_search(out, m, std::regex("Transfer/sec:\\s+([0-9.]+)([KMG]?B)"))) {
    return std::nullopt;
  }
  double value = std::stod(m[1]);
  std::string unit = m[2];
  double scale = unit == "GB" ? 1 << 30 : unit == "MB" ? 1 << 20 : unit == "KB" ? 1 << 10 : 1;
  return value * scale;
}

}  // namespace

int main() {
  lumra::PlatformInit();
  ::signal(SIGPIPE, SIG_IGN);
  auto& scratch = lumra::bench::Scratch();
  // nginx's worker runs as another user: the files must be readable by it.
  ::chmod(scratch.path().c_str(), 0755);
  std::string root = scratch.fresh("root");
  ::chmod(root.c_str(), 0755);
  std::ofstream(root + "/1k.bin") << std::string(1024, 'k');
  {
    std::ofstream big(root + "/64m.bin", std::ios::binary);
    std::string block(1 << 20, 'm');
    for (std::size_t i = 0; i < kLargeFile / block.size(); ++i) big << block;
  }
  std::string nginxDir = scratch.fresh("nginx");

  auto server = lumra::HTTPServer::create();
  server->setDocumentRoot(root);
  server->setInterface("127.0.0.1");
  lumra::Error error;
  if (!server->start(&error)) {
    std::fprintf(stderr, "server: %s\n", error.localizedDescription().c_str());
    return 1;
  }
  std::uint16_t nginxPort = lumra::test::FreeLoopbackPort();
  Nginx nginx(nginxDir, root, nginxPort);
  if (!nginx.running() || !Listening(nginxPort)) {
    std::fprintf(stderr, "nginx did not start\n");
    return 1;
  }
  auto url = [](std::uint16_t port, const char* path) {
    return "http://127.0.0.1:" + std::to_string(port) + path;
  };
  const std::vector<std::string> small = {"-t", "2", "-c", "64", "-d", kWrkDuration};
  const std::vector<std::string> large = {"-t", "1",          "-c",        "1",
                                          "-d", kWrkDuration, "--timeout", "10s"};
  std::uint16_t ours = server->listeningPort();
  auto oursSmall = Wrk(small, url(ours, "/1k.bin"), false);
  auto nginxSmall = Wrk(small, url(nginxPort, "/1k.bin"), false);
  auto oursLarge = Wrk(large, url(ours, "/64m.bin"), true);
  auto nginxLarge = Wrk(large, url(nginxPort, "/64m.bin"), true);
  server->stop();

  auto line = [](const char* what, std::optional<double> a, std::optional<double> b,
                 const char* unit) {
    if (!a || !b) {
      std::printf("%-34s failed\n", what);
      return false;
    }
    std::printf("%-34s ours %14.0f %s   nginx %14.0f %s   ours/nginx %.2f (goal >= 0.50)\n", what,
                *a, unit, *b, unit, *a / *b);
    return true;
  };
  bool ok = line("1 KiB keep-alive, 64 connections", oursSmall, nginxSmall, "req/s");
  ok = line("64 MiB file, one connection", oursLarge, nginxLarge, "B/s") && ok;
  return ok ? 0 : 1;
}
