#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/Foundation/Data.h"
#include "platform/Foundation/Settings.h"
#include "platform/Security/SecBase.h"

namespace lumra {

// Where the key that encrypts the keychain store lives. Empty means
// <home>/Library/Application Support/KeychainKey: a different folder from the store, so a copy of
// the Keychains folder alone (a backup, a bug report) does not carry what decrypts it.
inline constexpr SettingKey kKeychainKeyFile{"keychain.key_file", "", false};

// One keychain item as the store keeps it.
struct KeychainItem {
  std::string itemClass;
  std::string service;
  std::string account;
  std::optional<std::string> label;
  std::optional<Data> data;  // absent for an item stored without data
};

// The file behind the keychain functions: one store per sandbox at
// <home>/Library/Keychains/Keychain.db, in a folder of mode 0700, file mode 0600.
//
// The whole item set is encrypted with AES-256-GCM under a random 256-bit key held in the file
// named by kKeychainKeyFile (made with mode 0600 on the first write). Every write replaces the file
// atomically (temporary file in the same folder, fsync, rename, fsync of the folder), so a kill at
// any instant leaves the whole old item set or the whole new one. Room for that temporary file is
// kept beside the store (Keychain.db.reserve, the store's size in whole 4 KiB blocks): a rewrite
// that does not grow the store (a delete) gives it up on a full disk, so it never needs more room
// than the store already holds; the reserve is made again once there is room. Each call
// holds a process-wide mutex and an flock on the store's folder for its whole read-modify-write,
// so threads and processes sharing a sandbox never interleave. Nothing is cached in memory: each
// call reads the file, so what another process wrote is seen at once.
//
// A store that is damaged (fails authentication, is cut, grown or not a file) or whose key is
// lost (missing, or cut or grown) is kept beside it (Keychain.db.kept-N, as other damaged files
// are kept) and taken out of the way when it is read or written, so it reads as holding nothing
// and the next write makes a new store (and a new key, the lost one kept beside its file); while
// it cannot be kept it answers errSecDecode and stays. A write that finds no room answers
// errSecDiskFull, one refused by the file system (read-only, no permission) errSecWrPerm, any
// other failed file operation errSecIO.
class KeychainStore {
 public:
  // Paths for the current sandbox.
  static std::string storePath();
  static std::string keyPath();

  // Reads every item; an absent store holds none.
  static OSStatus read(std::vector<KeychainItem>* items);

  // Reads the items, lets change edit them, and writes them back when change answers
  // errSecSuccess and sets *changed. Otherwise the store is untouched and change's status is
  // answered.
  static OSStatus modify(
      const std::function<OSStatus(std::vector<KeychainItem>& items, bool* changed)>& change);

  // Removes the temporary files that writes of the store and its key cut short by a kill left,
  // and gives a store without its reserve one where there is room.
  static void removeLeftovers();

  // Test hook: asked before each write of the store; while it answers true the write fails
  // (errSecIO) and leaves the file as it was, as a kill before that write would. Empty: none.
  static void failWritesForTesting(std::function<bool()> shouldFail);

  // Whether a damaged store was set aside and the user not yet told; kept on disk, so a kill
  // before the user was told loses nothing.
  static bool hasDamagedStoreNotice();
  // The user has been told.
  static void clearDamagedStoreNotice();
};

}  // namespace lumra
