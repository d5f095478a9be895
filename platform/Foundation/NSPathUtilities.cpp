/*
 * Keeps one sandbox root folder for the process and derives every standard folder and temporary
 * path from it. The root lives in a mutex-guarded state that is made on first use;
 * NSSetHomeDirectory replaces it, and NSHomeDirectory fills it from the environment if nothing was
 * set. The pure string helpers split, join and trim paths by slashes and dots without touching the
 * disk. PathStaysInside resolves "." and ".." lexically to decide whether a path stays inside a
 * folder.
 */
#include "platform/Foundation/NSPathUtilities.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace fs = std::filesystem;

namespace {

// The process-wide sandbox root; an empty root means none has been chosen yet.
struct HomeState {
  // Guards root, because any thread may set or read the sandbox root.
  std::mutex mutex;
  std::string root;
};

// Background writers (report lines, log files) may still ask for paths while the process exits.
HomeState& home() {
  static NoDestructor<HomeState> h;
  return *h;
}

// A non-empty LUMRA_HOME is returned exactly as given, not made absolute. Otherwise "/.lumra" is
// appended to HOME, or to "/tmp" when HOME is unset or empty.
std::string defaultRoot() {
  if (const char* env = std::getenv("LUMRA_HOME"); env && *env) return env;
  const char* h = std::getenv("HOME");
  return std::string(h && *h ? h : "/tmp") + "/.lumra";
}

// Failures are swallowed through the error_code, so a read-only root still yields paths; callers
// find out only when they use them.
void createStandardFolders(const std::string& root) {
  std::error_code ec;
  for (const char* sub : {"Documents", "Library/Caches", "tmp"}) {
    fs::create_directories(fs::path(root) / sub, ec);
  }
}

}  // namespace

void NSSetHomeDirectory(const std::string& root) {
  // lexically_normal keeps a trailing separator ("/x/y/" stays "/x/y/"), so the loop below strips
  // it to keep the joins in this file single-slashed.
  std::string absolute = fs::absolute(root).lexically_normal().string();
  while (absolute.size() > 1 && absolute.back() == '/') absolute.pop_back();
  // The folders are created before taking the lock, so disk work does not block readers of the
  // root.
  createStandardFolders(absolute);
  HomeState& h = home();
  std::lock_guard lock(h.mutex);
  h.root = absolute;
}

std::string NSHomeDirectory() {
  HomeState& h = home();
  std::lock_guard lock(h.mutex);
  // The default is chosen and its folders are created once, under the lock, so concurrent first
  // callers agree on one root.
  if (h.root.empty()) {
    h.root = defaultRoot();
    createStandardFolders(h.root);
  }
  return h.root;
}

std::string NSTemporaryDirectory() { return NSHomeDirectory() + "/tmp/"; }

// The domain mask and the tilde flag are ignored; an enumerator outside the three cases falls
// through to an empty list.
std::vector<std::string> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                              NSSearchPathDomainMask,
                                                              bool) {
  switch (directory) {
    case NSLibraryDirectory: return {NSHomeDirectory() + "/Library"};
    case NSDocumentDirectory: return {NSHomeDirectory() + "/Documents"};
    case NSCachesDirectory: return {NSHomeDirectory() + "/Library/Caches"};
  }
  return {};
}

// Example: ("a//", "/b") gives "a/b", and ("/", "x") gives "/x" because the root keeps its single
// slash. An empty path returns the component unchanged, leading slashes included.
std::string StringByAppendingPathComponent(const std::string& path,
                                           const std::string& component) {
  if (path.empty()) return component;
  std::string out = path;
  while (out.size() > 1 && out.back() == '/') out.pop_back();
  std::size_t start = 0;
  while (start < component.size() && component[start] == '/') ++start;
  if (out != "/") out += '/';
  out.append(component, start);
  return out;
}

namespace {

std::string trimTrailingSlashes(const std::string& path) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  return p;
}

}  // namespace

// Example: "/a/b.txt/" trims to "/a/b.txt" and gives "b.txt"; a path with no slash is returned
// whole.
std::string LastPathComponent(const std::string& path) {
  std::string p = trimTrailingSlashes(path);
  if (p == "/") return p;
  std::size_t slash = p.rfind('/');
  return slash == std::string::npos ? p : p.substr(slash + 1);
}

std::string PathExtension(const std::string& path) {
  std::string last = LastPathComponent(path);
  std::size_t dot = last.rfind('.');
  // A dot at position 0 marks a hidden name, not an extension: ".bashrc" gives "", while
  // "a.tar.gz" gives "gz".
  if (dot == std::string::npos || dot == 0) return {};
  return last.substr(dot + 1);
}

// Example: "/a" gives "/", "a/b" gives "a", and "a" gives "".
std::string StringByDeletingLastPathComponent(const std::string& path) {
  std::string p = trimTrailingSlashes(path);
  if (p == "/") return p;
  std::size_t slash = p.rfind('/');
  if (slash == std::string::npos) return {};
  if (slash == 0) return "/";
  return p.substr(0, slash);
}

std::string StringByDeletingPathExtension(const std::string& path) {
  std::string p = trimTrailingSlashes(path);
  std::string ext = PathExtension(p);
  if (ext.empty()) return p;
  // Drops the extension and its dot: "a.tar.gz" becomes "a.tar".
  return p.substr(0, p.size() - ext.size() - 1);
}

// Example with folder "/a": "/a/b/../c" gives true, "/a" itself gives false (rel is "."), and
// "../x" is joined to "/a" and normalizes to "/x", giving false. An empty rel, which occurs when
// lexically_relative cannot relate the two paths (for example a relative folder against an
// absolute candidate), also gives false.
bool PathStaysInside(const std::string& folder, const std::string& candidate) {
  fs::path base = fs::path(folder).lexically_normal();
  fs::path target = fs::path(candidate).lexically_normal();
  if (target.is_relative()) target = (base / target).lexically_normal();
  fs::path rel = target.lexically_relative(base);
  if (rel.empty()) return false;
  auto first = rel.begin();
  return *first != ".." && rel != ".";
}

}  // namespace lumra
