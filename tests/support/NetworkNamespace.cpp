/*
 * Creates and deletes throw-away Linux network namespaces by running the ip tool, and moves a
 * thread into one. The lab constructor first sweeps namespaces left by dead processes. It then
 * names its own namespaces after the process id and a serial number, brings up loopback in each,
 * and wires them together with veth pairs, through a bridge when there are three or more. Every
 * namespace it adds is recorded so the destructor can delete it. NetnsScope switches only the
 * calling thread with setns and switches it back at the end.
 */
#include "tests/support/NetworkNamespace.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <sstream>

#include "tests/support/ChildProcess.h"

namespace lumra::test {

namespace {

constexpr const char* kNetnsPrefix = "lumra-upnp-";

// Deletes namespaces left behind by test processes that no longer run.
void netnsSweepLeftovers() {
  // A namespace another test process deletes meanwhile makes ip complain on stderr, which
  // would land amid this test's output.
  CommandResult list = runCommand("ip netns list 2>/dev/null", std::chrono::seconds(10));
  std::istringstream lines(list.output);
  std::string line;
  while (std::getline(lines, line)) {
    // A listed line looks like "lumra-upnp-1234-0-a (id: 3)"; the name ends at the first space,
    // and the text between the prefix and the next '-' is the owning pid, 1234 here.
    std::string name = line.substr(0, line.find(' '));
    if (name.rfind(kNetnsPrefix, 0) != 0) continue;
    std::string rest = name.substr(std::string(kNetnsPrefix).size());
    pid_t pid = static_cast<pid_t>(std::atol(rest.substr(0, rest.find('-')).c_str()));
    // kill with signal 0 only probes the pid; EPERM means the process exists under another user,
    // so its namespaces are kept. A pid that does not parse gives 0, and that namespace is
    // deleted.
    if (pid > 0 && (kill(pid, 0) == 0 || errno == EPERM)) continue;
    runCommand("ip netns del " + name + " 2>/dev/null", std::chrono::seconds(10));
  }
}

}  // namespace

NetworkNamespaceLab::NetworkNamespaceLab(int count) : count_(count) {
  // Shared by all labs of the process, so two labs in one process get distinct prefixes such as
  // "lumra-upnp-1234-0" and "lumra-upnp-1234-1".
  static std::atomic<int> serial{0};
  if (geteuid() != 0) {
    error_ = "network namespace tests need root (CAP_SYS_ADMIN); run them as root";
    return;
  }
  if (count < 1 || count > 8) {
    error_ = "a lab holds 1 to 8 namespaces";
    return;
  }
  netnsSweepLeftovers();
  prefix_ = std::string(kNetnsPrefix) + std::to_string(getpid()) + "-" + std::to_string(serial++);
  for (int i = 0; i < count; ++i) {
    if (!run("ip netns add " + name(i))) return;
    // Recorded right after creation, so a failure later in the constructor still leaves the
    // namespace for the destructor to delete.
    created_.push_back(name(i));
    if (!ip(i, "link set lo up")) return;
  }
  if (count == 2) {
    if (!run("ip link add veth0 netns " + name(0) + " type veth peer name veth0 netns " + name(1)))
      return;
  } else if (count > 2) {
    // With three or more namespaces, "a" holds bridge br0. Each other namespace's veth0 is paired
    // with a portN enslaved to it, and "a"'s own veth0 joins through port0, so all veth0 ends
    // share one link.
    if (!ip(0, "link add br0 type bridge") || !ip(0, "link set br0 up")) return;
    for (int i = 1; i < count; ++i) {
      std::string port = "port" + std::to_string(i);
      if (!run("ip link add " + port + " netns " + name(0) + " type veth peer name veth0 netns " +
               name(i)) ||
          !ip(0, "link set " + port + " master br0") || !ip(0, "link set " + port + " up"))
        return;
    }
    if (!ip(0, "link add veth0 type veth peer name port0") || !ip(0, "link set port0 master br0") ||
        !ip(0, "link set port0 up"))
      return;
  }
  // A single namespace gets no veth0 and keeps only loopback.
  for (int i = 0; i < count; ++i) {
    if (count > 1 &&
        (!ip(i, "addr add " + address(i) + "/24 dev veth0") || !ip(i, "link set veth0 up")))
      return;
  }
  ok_ = true;
}

NetworkNamespaceLab::~NetworkNamespaceLab() {
  for (const std::string& n : created_)
    runCommand("ip netns del " + n + " 2>/dev/null", std::chrono::seconds(10));
}

std::string NetworkNamespaceLab::name(int index) const {
  // Index 0 gives suffix "-a", index 7 (the largest allowed) gives "-h".
  return prefix_ + "-" + std::string(1, char('a' + index));
}

std::string NetworkNamespaceLab::address(int index) const {
  return "10.203.0." + std::to_string(index + 1);
}

std::string NetworkNamespaceLab::exec(int index) const {
  return "ip netns exec " + name(index) + " ";
}

bool NetworkNamespaceLab::ip(int index, const std::string& arguments) {
  return run("ip -n " + name(index) + " " + arguments);
}

bool NetworkNamespaceLab::run(const std::string& command) {
  // Stderr is merged so a failure's message carries ip's complaint; error_ keeps only the latest
  // failure.
  CommandResult result = runCommand(command + " 2>&1", std::chrono::seconds(10));
  if (result.status != 0) {
    error_ = command + ": " + result.output;
    return false;
  }
  return true;
}

NetnsScope::NetnsScope(const std::string& name) {
  // /proc/thread-self names the calling thread's own namespace, which matters because setns moves
  // only this thread. The target is the file that ip netns add creates under /var/run/netns.
  previous_ = open("/proc/thread-self/ns/net", O_RDONLY | O_CLOEXEC);
  int target = open(("/var/run/netns/" + name).c_str(), O_RDONLY | O_CLOEXEC);
  if (previous_ >= 0 && target >= 0 && setns(target, CLONE_NEWNET) == 0) entered_ = true;
  if (target >= 0) close(target);
}

NetnsScope::~NetnsScope() {
  // Only restored when the switch succeeded; previous_ is closed either way.
  if (entered_) setns(previous_, CLONE_NEWNET);
  if (previous_ >= 0) close(previous_);
}

}  // namespace lumra::test
