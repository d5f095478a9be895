#pragma once

#include <string>
#include <vector>

namespace lumra {

// The application sandbox: one root folder chosen at launch, holding Documents, Library,
// Library/Caches and tmp, as the phone lays out an app's home.

// Chooses the sandbox root and creates its standard folders. Until it is called the root is
// $LUMRA_HOME, else $HOME/.lumra.
void NSSetHomeDirectory(const std::string& root);
std::string NSHomeDirectory();
// The sandbox's tmp folder, with a trailing slash as on the platform.
std::string NSTemporaryDirectory();

enum NSSearchPathDirectory {
  NSLibraryDirectory = 5,
  NSDocumentDirectory = 9,
  NSCachesDirectory = 13,
};
enum NSSearchPathDomainMask { NSUserDomainMask = 1 };

// The sandbox folder of the given kind (one entry; empty for kinds the sandbox lacks).
std::vector<std::string> NSSearchPathForDirectoriesInDomains(NSSearchPathDirectory directory,
                                                             NSSearchPathDomainMask domains,
                                                             bool expandTilde);

// Joins two path pieces with exactly one slash (stringByAppendingPathComponent:).
std::string StringByAppendingPathComponent(const std::string& path, const std::string& component);
// The last path component, the extension and their opposites, as the platform's NSString path
// methods compute them.
std::string LastPathComponent(const std::string& path);
std::string PathExtension(const std::string& path);
std::string StringByDeletingLastPathComponent(const std::string& path);
std::string StringByDeletingPathExtension(const std::string& path);

// True when candidate, once "." and ".." are resolved lexically, stays inside folder. Paths built
// from outside input (names from a server or a peer) are checked with it.
bool PathStaysInside(const std::string& folder, const std::string& candidate);

}  // namespace lumra
