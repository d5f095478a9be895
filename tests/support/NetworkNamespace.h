#pragma once

#include <memory>
#include <string>
#include <vector>

namespace lumra::test {

// Throw-away network namespaces for tests of broadcast discovery: nothing sent inside them
// leaves them. Creating them needs root (CAP_SYS_ADMIN); without it ok() is false and error()
// says so. Names carry the process id, so parallel tests never collide, and every namespace is
// deleted when the lab goes (leftovers of crashed runs are swept at the next creation).
class NetworkNamespaceLab {
 public:
  // Namespaces "a", "b", ... joined pairwise by veth: the first ("a") holds veth0 with
  // 10.203.0.1/24, every other one holds veth0 with 10.203.0.<n>/24 linked to a bridge in "a"
  // when there are more than two, or directly to "a" when there are two.
  explicit NetworkNamespaceLab(int count = 2);
  ~NetworkNamespaceLab();
  NetworkNamespaceLab(const NetworkNamespaceLab&) = delete;
  NetworkNamespaceLab& operator=(const NetworkNamespaceLab&) = delete;

  bool ok() const { return ok_; }
  const std::string& error() const { return error_; }

  // The namespace's name as `ip netns` knows it.
  std::string name(int index) const;
  // The address of veth0 in that namespace.
  std::string address(int index) const;
  // "ip netns exec <name> " for a program run inside it.
  std::string exec(int index) const;
  // Runs an `ip` command inside the namespace ("addr add 10.203.9.2/24 dev veth0").
  bool ip(int index, const std::string& arguments);

 private:
  bool run(const std::string& command);

  std::string prefix_;
  int count_ = 0;
  bool ok_ = false;
  std::string error_;
  std::vector<std::string> created_;
};

// While alive, the calling thread lives in the namespace: sockets it opens and threads it
// starts stay there. The previous namespace is restored at the end.
class NetnsScope {
 public:
  explicit NetnsScope(const std::string& name);
  ~NetnsScope();
  NetnsScope(const NetnsScope&) = delete;
  NetnsScope& operator=(const NetnsScope&) = delete;
  bool entered() const { return entered_; }

 private:
  int previous_ = -1;
  bool entered_ = false;
};

}  // namespace lumra::test
