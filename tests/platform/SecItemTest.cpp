/*
 * Tests the generic-password item calls (add, copy-matching, update, delete) against the encrypted
 * on-disk keychain store and its separate key file, each test in a fresh sandbox from the fixture.
 * Helpers build an item query from service and account, add items with a label and data, and read
 * data back as text, so results and status codes compare as strings. Later tests tamper with the
 * store and key, fill the disk or fork child processes. They check that damaged stores are set
 * aside with a one-time notice, that failed writes leave the old store, and that concurrent
 * processes lose no items.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/Foundation/Settings.h"
#include "platform/Security/KeychainStore.h"
#include "platform/Security/SecItem.h"
#include "tests/support/DamagedFiles.h"
#include "tests/support/SmallFileSystem.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

// Service and account identify an item: adding the same pair again answers errSecDuplicateItem,
// while a change in either makes a new item.
Value::Dictionary itemQuery(const std::string& service, const std::string& account) {
  return {{kSecClass, kSecClassGenericPassword},
          {kSecAttrService, service},
          {kSecAttrAccount, account}};
}

// Also sets the label to the service name, so returned attributes include kSecAttrLabel, and
// stores the bytes of value as the item's data.
OSStatus addItem(const std::string& service, const std::string& account, const std::string& value) {
  Value::Dictionary attributes = itemQuery(service, account);
  attributes.set(kSecAttrLabel, service);
  attributes.set(kSecValueData, DataFromString(value));
  return SecItemAdd(attributes);
}

// The item's data as text; "<status N>" or "<no data>" otherwise.
std::string readItem(const std::string& service, const std::string& account) {
  Value::Dictionary query = itemQuery(service, account);
  query.set(kSecReturnData, true);
  Value result;
  OSStatus status = SecItemCopyMatching(query, &result);
  // Failures come back as their number, so a missing item reads "<status -25300>", the platform's
  // errSecItemNotFound.
  if (status != errSecSuccess) return "<status " + std::to_string(status) + ">";
  // A stored empty value reads as "", distinct from "<no data>" for an item added without data.
  return result.data() ? StringFromData(*result.data()) : "<no data>";
}

Data fileData(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return Data(std::istreambuf_iterator<char>(in), {});
}

// Whether the user is to be told of a store set aside; told now.
bool takeNotice() {
  // Reading then clearing counts each notice once: a second call answers false until a store is
  // set aside again.
  const bool notice = KeychainStore::hasDamagedStoreNotice();
  KeychainStore::clearDamagedStoreNotice();
  return notice;
}

void writeBytes(const std::string& path, const Data& bytes) {
  // Truncates first, so the file holds exactly these bytes afterwards; tests use it to plant
  // damaged stores and leftover files.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}

bool contains(const Data& haystack, const std::string& needle) {
  return std::search(haystack.begin(), haystack.end(), needle.begin(), needle.end()) !=
         haystack.end();
}

unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  // Keeps only the permission bits, since 07777 masks off the file-type bits, so a private file
  // compares as 0600.
  return st.st_mode & 07777;
}

class SecItemTest : public ::testing::Test {
 protected:
  // Each test gets its own sandbox root, under which the store and key paths resolve unless a
  // setting overrides them.
  test::TempSandbox sandbox_;
};

TEST_F(SecItemTest, AddFindUpdateDeleteAnswerThePlatformStatuses) {
  EXPECT_EQ(readItem("svc", "alice"), "<status -25300>");
  ASSERT_EQ(addItem("svc", "alice", "one"), errSecSuccess);
  EXPECT_EQ(addItem("svc", "alice", "other"), errSecDuplicateItem);
  EXPECT_EQ(addItem("svc", "bob", "two"), errSecSuccess);
  EXPECT_EQ(addItem("other-svc", "alice", "three"), errSecSuccess);
  EXPECT_EQ(readItem("svc", "alice"), "one");
  EXPECT_EQ(readItem("svc", "bob"), "two");
  EXPECT_EQ(readItem("other-svc", "alice"), "three");

  Value::Dictionary query = itemQuery("svc", "alice");
  query.set(kSecReturnAttributes, true);
  Value attributes;
  ASSERT_EQ(SecItemCopyMatching(query, &attributes), errSecSuccess);
  // Asking only for attributes gives class, service, account and label, without the data.
  EXPECT_EQ(attributes, (Value{{kSecClass, kSecClassGenericPassword},
                               {kSecAttrService, "svc"},
                               {kSecAttrAccount, "alice"},
                               {kSecAttrLabel, "svc"}}));
  // Adding kSecReturnData to the same query makes the result a dictionary that also carries
  // kSecValueData.
  query.set(kSecReturnData, true);
  ASSERT_EQ(SecItemCopyMatching(query, &attributes), errSecSuccess);
  EXPECT_EQ(attributes[kSecValueData], Value(DataFromString("one")));

  Value::Dictionary change{{kSecValueData, DataFromString("uno")}};
  EXPECT_EQ(SecItemUpdate(itemQuery("svc", "alice"), change), errSecSuccess);
  EXPECT_EQ(readItem("svc", "alice"), "uno");
  // Updating an item that is not there answers errSecItemNotFound rather than adding it.
  EXPECT_EQ(SecItemUpdate(itemQuery("svc", "carol"), change), errSecItemNotFound);
  // A label in the query must match too.
  Value::Dictionary labelled = itemQuery("svc", "alice");
  labelled.set(kSecAttrLabel, "another label");
  EXPECT_EQ(SecItemUpdate(labelled, change), errSecItemNotFound);

  EXPECT_EQ(SecItemDelete(itemQuery("svc", "alice")), errSecSuccess);
  EXPECT_EQ(SecItemDelete(itemQuery("svc", "alice")), errSecItemNotFound);
  EXPECT_EQ(readItem("svc", "alice"), "<status -25300>");
  EXPECT_EQ(readItem("svc", "bob"), "two");
}

TEST_F(SecItemTest, QueriesMatchOnTheAttributesTheyGive) {
  ASSERT_EQ(addItem("svc", "a", "1"), errSecSuccess);
  ASSERT_EQ(addItem("svc", "b", "2"), errSecSuccess);
  ASSERT_EQ(addItem("elsewhere", "c", "3"), errSecSuccess);

  Value::Dictionary byService{{kSecClass, kSecClassGenericPassword},
                              {kSecAttrService, "svc"},
                              {kSecReturnData, true},
                              {kSecMatchLimit, kSecMatchLimitAll}};
  Value all;
  ASSERT_EQ(SecItemCopyMatching(byService, &all), errSecSuccess);
  // kSecMatchLimitAll gives an array of the data of each match, here "1" and "2"; the item under
  // another service is left out.
  EXPECT_EQ(all, Value(Value::Array{DataFromString("1"), DataFromString("2")}));

  byService.set(kSecMatchLimit, kSecMatchLimitOne);
  Value one;
  ASSERT_EQ(SecItemCopyMatching(byService, &one), errSecSuccess);
  // kSecMatchLimitOne gives a single value rather than an array, here the data of account "a".
  EXPECT_EQ(one, Value(DataFromString("1")));

  // Without a return key the call only says whether something matches.
  Value nothing = "untouched";
  // The preset string shows the result is overwritten with null; the next call shows a null result
  // pointer is accepted.
  EXPECT_EQ(SecItemCopyMatching(itemQuery("svc", "b"), &nothing), errSecSuccess);
  EXPECT_TRUE(nothing.isNull());
  EXPECT_EQ(SecItemCopyMatching(itemQuery("svc", "c"), nullptr), errSecItemNotFound);

  // A delete query holding only class and service removes every item of that service.
  EXPECT_EQ(SecItemDelete({{kSecClass, kSecClassGenericPassword}, {kSecAttrService, "svc"}}),
            errSecSuccess);
  EXPECT_EQ(readItem("svc", "a"), "<status -25300>");
  EXPECT_EQ(readItem("svc", "b"), "<status -25300>");
  EXPECT_EQ(readItem("elsewhere", "c"), "3");
}

TEST_F(SecItemTest, AnUpdateThatWouldDuplicateAnIdentityChangesNothing) {
  ASSERT_EQ(addItem("svc", "a", "1"), errSecSuccess);
  ASSERT_EQ(addItem("svc", "b", "2"), errSecSuccess);
  // Renaming account a to b would collide with the existing b, so the update fails and both keep
  // their data; renaming to the free name c moves the item with its data.
  EXPECT_EQ(SecItemUpdate(itemQuery("svc", "a"), {{kSecAttrAccount, "b"}}), errSecDuplicateItem);
  EXPECT_EQ(readItem("svc", "a"), "1");
  EXPECT_EQ(readItem("svc", "b"), "2");
  EXPECT_EQ(SecItemUpdate(itemQuery("svc", "a"), {{kSecAttrAccount, "c"}}), errSecSuccess);
  EXPECT_EQ(readItem("svc", "c"), "1");
}

TEST_F(SecItemTest, AnItemMayBeStoredWithoutData) {
  // Adding the bare identity stores an item with no data at all.
  ASSERT_EQ(SecItemAdd(itemQuery("svc", "bare")), errSecSuccess);
  EXPECT_EQ(readItem("svc", "bare"), "<no data>");
  Value::Dictionary query = itemQuery("svc", "bare");
  query.set(kSecReturnAttributes, true);
  query.set(kSecReturnData, true);
  Value attributes;
  ASSERT_EQ(SecItemCopyMatching(query, &attributes), errSecSuccess);
  // With no data stored, asking for data adds no kSecValueData key to the returned attributes.
  EXPECT_FALSE(attributes.dictionary()->contains(kSecValueData));
  EXPECT_EQ(attributes[kSecAttrAccount], Value("bare"));

  // Empty data is data, not its absence.
  ASSERT_EQ(addItem("svc", "empty", ""), errSecSuccess);
  EXPECT_EQ(readItem("svc", "empty"), "");
}

TEST_F(SecItemTest, MalformedDictionariesAnswerErrSecParam) {
  const Value::Dictionary good = itemQuery("svc", "a");
  // Copies the valid query and sets one key, so each bad query differs from a good one by a single
  // entry.
  auto with = [&good](const char* key, Value value) {
    Value::Dictionary d = good;
    d.set(key, std::move(value));
    return d;
  };
  Value::Dictionary noClass = good;
  noClass.erase(kSecClass);
  // One fault each: no class, an unknown class, a number as service, data as account, item data
  // inside a query, an integer where a boolean is due, an unknown match limit and an unknown key.
  const Value::Dictionary badQueries[] = {
      noClass,
      with(kSecClass, "inet"),
      with(kSecAttrService, 7),
      with(kSecAttrAccount, DataFromString("a")),
      with(kSecValueData, DataFromString("x")),
      with(kSecReturnData, 1),
      with(kSecMatchLimit, "m_LimitSome"),
      with("nonsense", true),
  };
  for (const Value::Dictionary& query : badQueries) {
    Value result;
    EXPECT_EQ(SecItemCopyMatching(query, &result), errSecParam);
    EXPECT_EQ(SecItemDelete(query), errSecParam);
    EXPECT_EQ(SecItemUpdate(query, {{kSecValueData, DataFromString("x")}}), errSecParam);
  }
  // Adding also rejects text as the data and a return key; updating rejects an empty change, a
  // change of class and a return key in the change.
  EXPECT_EQ(SecItemAdd(noClass), errSecParam);
  EXPECT_EQ(SecItemAdd(with(kSecValueData, "text, not data")), errSecParam);
  EXPECT_EQ(SecItemAdd(with(kSecReturnData, true)), errSecParam);
  EXPECT_EQ(SecItemUpdate(good, {}), errSecParam);
  EXPECT_EQ(SecItemUpdate(good, {{kSecClass, kSecClassGenericPassword}}), errSecParam);
  EXPECT_EQ(SecItemUpdate(good, {{kSecReturnData, true}}), errSecParam);
  // Nothing malformed reached the store.
  EXPECT_FALSE(std::filesystem::exists(KeychainStore::storePath()));
}

TEST_F(SecItemTest, StoreAndKeyAreReadableOnlyByTheUserAndKeptApart) {
  ASSERT_EQ(addItem("svc", "a", "1"), errSecSuccess);
  std::string store = KeychainStore::storePath();
  std::string key = KeychainStore::keyPath();
  EXPECT_EQ(store, sandbox_.root() + "/Library/Keychains/Keychain.db");
  // Store and key are 0600 and the keychain folder 0700.
  EXPECT_EQ(modeOf(store), 0600u);
  EXPECT_EQ(modeOf(sandbox_.root() + "/Library/Keychains"), 0700u);
  EXPECT_EQ(modeOf(key), 0600u);
  // The key file holds exactly 32 bytes and sits in a different folder from the store.
  EXPECT_EQ(std::filesystem::file_size(key), 32u);
  EXPECT_NE(std::filesystem::path(key).parent_path(), std::filesystem::path(store).parent_path());
  // Only the store and the room kept for its deletes are left in its folder: no temporary file
  // survives a write.
  std::set<std::string> names;
  for (const auto& entry :
       std::filesystem::directory_iterator(sandbox_.root() + "/Library/Keychains")) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"Keychain.db", "Keychain.db.reserve"}));
  const std::string reserve = store + ".reserve";
  EXPECT_EQ(modeOf(reserve), 0600u);
  // The reserve is sized in 4096-byte blocks and is at least the store's size: a 5000-byte store
  // would get 8192 bytes or more.
  EXPECT_EQ(std::filesystem::file_size(reserve) % 4096, 0u);
  EXPECT_GE(std::filesystem::file_size(reserve), std::filesystem::file_size(store));
}

TEST_F(SecItemTest, TheKeyFileLocationIsASetting) {
  test::TempDir elsewhere;
  std::string keyFile = elsewhere.file("keys/keychain.key");
  // Points the key file at another directory; the first add creates it there with mode 0600, and
  // no key appears at the default location.
  Settings::setOverride(kKeychainKeyFile.name, keyFile);
  EXPECT_EQ(KeychainStore::keyPath(), keyFile);
  EXPECT_EQ(addItem("svc", "a", "1"), errSecSuccess);
  EXPECT_EQ(modeOf(keyFile), 0600u);
  EXPECT_FALSE(
      std::filesystem::exists(sandbox_.root() + "/Library/Application Support/KeychainKey"));
  EXPECT_EQ(readItem("svc", "a"), "1");
  Settings::clearOverride(kKeychainKeyFile.name);
  // With the default key, which does not exist, the store cannot be read: it is set aside.
  EXPECT_EQ(readItem("svc", "a"), "<status -25300>");
  // Setting the store aside raises the notice and leaves exactly one kept copy.
  EXPECT_TRUE(takeNotice());
  EXPECT_EQ(test::KeptCopies(KeychainStore::storePath()).size(), 1u);
}

TEST_F(SecItemTest, NothingIsStoredInTheClear) {
  const std::string secret = "correct horse battery staple";
  ASSERT_EQ(addItem("LumraServiceNameUserInfo", "LumraPassword", secret), errSecSuccess);
  Data bytes = fileData(KeychainStore::storePath());
  // Neither the secret nor the service or account names appear in the file's bytes, and the key is
  // not copied into it.
  EXPECT_FALSE(contains(bytes, secret));
  EXPECT_FALSE(contains(bytes, "LumraPassword"));
  EXPECT_FALSE(contains(bytes, "LumraServiceNameUserInfo"));
  Data key = fileData(KeychainStore::keyPath());
  EXPECT_EQ(std::search(bytes.begin(), bytes.end(), key.begin(), key.end()), bytes.end());

  // The same items written twice never give the same bytes: each write has a fresh nonce.
  ASSERT_EQ(SecItemUpdate(itemQuery("LumraServiceNameUserInfo", "LumraPassword"),
                          {{kSecValueData, DataFromString(secret)}}),
            errSecSuccess);
  EXPECT_NE(fileData(KeychainStore::storePath()), bytes);
}

TEST_F(SecItemTest, ADamagedStoreIsKeptOnceAndMadeAnewSoTheNextSignInLasts) {
  ASSERT_EQ(addItem("svc", "a", "secret value"), errSecSuccess);
  const std::string store = KeychainStore::storePath();
  const Data original = fileData(store);
  // Longer than 40 bytes, so offsets 0 to 20 and the last byte all lie inside it and the 10-byte
  // cut is shorter than the store.
  ASSERT_GT(original.size(), 40u);
  // Clears any pending notice so the first case sees only the notice it causes.
  takeNotice();

  struct Tamper {
    const char* what;
    Data bytes;
    bool folder = false;  // a folder stands in the store's place
  };
  // Flips the lowest bit of one byte, keeping the size unchanged.
  auto flipped = [&original](std::size_t at) {
    Data d = original;
    d[at] ^= 0x01;
    return d;
  };
  Data appended = original;
  appended.push_back(0);
  // Each entry damages the part its label names, changes the length, or puts a directory where the
  // file was; the largest is (16 << 20) + 1 = 16777217 bytes, one past 16 MiB.
  const Tamper tampers[] = {
      {"header", flipped(0)},
      {"version", flipped(4)},
      {"nonce", flipped(6)},
      {"ciphertext", flipped(20)},
      {"tag", flipped(original.size() - 1)},
      {"a byte appended", appended},
      {"truncated", Data(original.begin(), original.end() - 1)},
      {"shorter than a tag", Data(original.begin(), original.begin() + 10)},
      {"empty", Data()},
      {"larger than any store", Data((16u << 20) + 1, 0x5a)},
      {"a folder", Data(), true},
  };
  for (const Tamper& tamper : tampers) {
    SCOPED_TRACE(tamper.what);
    // Removes the previous case's store, file or folder, and all its kept copies, so each case can
    // expect exactly one kept copy of its own.
    std::filesystem::remove_all(store);
    for (const std::string& kept : test::KeptCopies(store)) std::filesystem::remove_all(kept);
    if (tamper.folder) {
      std::filesystem::create_directories(store + "/inside");
    } else {
      writeBytes(store, tamper.bytes);
    }
    // Read as holding nothing: the damaged store is kept beside it, and said so once.
    EXPECT_EQ(readItem("svc", "a"), "<status -25300>");
    EXPECT_TRUE(takeNotice());
    EXPECT_EQ(readItem("svc", "a"), "<status -25300>");
    EXPECT_FALSE(takeNotice());
    const std::vector<std::string> kept = test::KeptCopies(store);
    ASSERT_EQ(kept.size(), 1u);
    if (tamper.folder) {
      EXPECT_TRUE(std::filesystem::is_directory(kept[0] + "/inside"));
    } else {
      // The kept copy holds the damaged bytes as planted.
      EXPECT_EQ(fileData(kept[0]), tamper.bytes);
    }
    // The next write makes a new store, which lasts.
    EXPECT_EQ(addItem("svc", "b", "2"), errSecSuccess);
    EXPECT_EQ(readItem("svc", "b"), "2");
    EXPECT_EQ(readItem("svc", "b"), "2");
    EXPECT_FALSE(takeNotice());
    EXPECT_EQ(test::KeptCopies(store).size(), 1u);
  }

  // Damage met by a write first is kept the same way.
  writeBytes(store, flipped(20));
  // The write succeeds on a fresh store and raises the notice, and "b" from the damaged store is
  // gone.
  EXPECT_EQ(addItem("svc", "c", "3"), errSecSuccess);
  EXPECT_TRUE(takeNotice());
  EXPECT_EQ(readItem("svc", "c"), "3");
  EXPECT_EQ(readItem("svc", "b"), "<status -25300>");
}

TEST_F(SecItemTest, AFullDiskOrAKillMidWriteLeavesTheOldStoreAndNoLeftovers) {
  ASSERT_EQ(addItem("svc", "a", "1"), errSecSuccess);
  const std::string store = KeychainStore::storePath();
  const Data original = fileData(store);
  // Inside the full-disk helper the add answers errSecDiskFull, and the store keeps its bytes and
  // its item.
  test::WithFullDisk(1, [&] { EXPECT_EQ(addItem("svc", "b", "2"), errSecDiskFull); });
  EXPECT_EQ(fileData(store), original);
  EXPECT_EQ(readItem("svc", "a"), "1");

  // What writes killed before their rename leave: temporary stores and a temporary key.
  const std::string folder = sandbox_.root() + "/Library/Keychains";
  const std::string keyFolder = sandbox_.root() + "/Library/Application Support";
  const std::vector<std::string> leftovers = {
      folder + "/.Keychain.db.0123456789abcdef.tmp",
      folder + "/.Keychain.db.fedcba9876543210.tmp",
      keyFolder + "/KeychainKey.a1B2c3",
  };
  // Planted files named like a write's temporary store files and temporary key file.
  for (const std::string& leftover : leftovers) writeBytes(leftover, DataFromString("cut"));
  // Files of other names stay.
  writeBytes(keyFolder + "/KeychainKey.notes", DataFromString("mine"));
  // Deletes those leftovers but keeps the file of another name beside them.
  KeychainStore::removeLeftovers();
  for (const std::string& leftover : leftovers) {
    EXPECT_FALSE(std::filesystem::exists(leftover)) << leftover;
  }
  EXPECT_TRUE(std::filesystem::exists(keyFolder + "/KeychainKey.notes"));
  EXPECT_EQ(readItem("svc", "a"), "1");
}

// A delete never needs more room than the store holds: on a disk with no byte free it takes the
// room kept beside the store and keeps it again after. A write that grows the store, or a
// delete from a store kept without that room (written before it was kept), answers
// errSecDiskFull and leaves the store as it was; the next launch gives such a store its room.
TEST_F(SecItemTest, ADeleteOnAFullDiskTakesTheRoomKeptBesideTheStore) {
  // A 64 KiB file system mounted over the keychain folder, so filling it leaves the store no free
  // byte.
  test::SmallFileSystem disk(sandbox_.root() + "/Library/Keychains", 64 * 1024);
  ASSERT_TRUE(disk.mounted()) << disk.error();
  const std::string value(300, 'v');
  // Three 300-byte values give the store content that a later delete can shrink.
  for (const char* account : {"a", "b", "c"}) {
    ASSERT_EQ(addItem("svc", account, value), errSecSuccess);
  }
  const std::string store = KeychainStore::storePath();
  const std::string reserve = store + ".reserve";
  ASSERT_TRUE(disk.fill());

  // With the disk full a growing add fails, while the delete succeeds and the reserve is still
  // there afterwards; emptying b's data shrinks the store and succeeds too.
  EXPECT_EQ(addItem("svc", "d", "4"), errSecDiskFull);
  EXPECT_EQ(SecItemDelete(itemQuery("svc", "a")), errSecSuccess);
  EXPECT_EQ(readItem("svc", "a"), "<status -25300>");
  EXPECT_TRUE(std::filesystem::exists(reserve));
  EXPECT_EQ(SecItemUpdate(itemQuery("svc", "b"), {{kSecValueData, DataFromString("")}}),
            errSecSuccess);
  EXPECT_EQ(readItem("svc", "b"), "");

  // Without the reserve, the same full disk makes a delete fail and leaves both the store's bytes
  // and item c.
  std::filesystem::remove(reserve);
  ASSERT_TRUE(disk.fill());
  const Data before = fileData(store);
  EXPECT_EQ(SecItemDelete(itemQuery("svc", "c")), errSecDiskFull);
  EXPECT_EQ(fileData(store), before);
  EXPECT_EQ(readItem("svc", "c"), value);
  disk.free();
  // Once space is freed, this call restores a reserve at least as large as the store.
  KeychainStore::removeLeftovers();
  EXPECT_GE(std::filesystem::file_size(reserve), std::filesystem::file_size(store));
}

TEST_F(SecItemTest, AStoreWhoseKeyIsLostIsSetAsideAndTheNextWriteMakesBothAnew) {
  const std::string store = KeychainStore::storePath();
  const std::string key = KeychainStore::keyPath();
  struct Loss {
    const char* what;
    std::function<void()> apply;
  };
  const Loss losses[] = {
      {"removed", [&] { std::filesystem::remove(key); }},
      {"cut", [&] { std::filesystem::resize_file(key, 5); }},
      {"grown", [&] { std::filesystem::resize_file(key, 33); }},
      {"emptied", [&] { std::filesystem::resize_file(key, 0); }},
  };
  for (const Loss& loss : losses) {
    SCOPED_TRACE(loss.what);
    // Removing the whole Library folder gives each case a fresh store and key.
    std::filesystem::remove_all(sandbox_.root() + "/Library");
    ASSERT_EQ(addItem("svc", "a", "1"), errSecSuccess);
    const Data original = fileData(store);
    loss.apply();
    const bool keyLeft = std::filesystem::exists(key);
    // Takes the lost key's bytes before the read, which may set that file aside.
    const Data lostKey = keyLeft ? fileData(key) : Data();
    // Read as holding nothing, told once, the store's bytes kept.
    EXPECT_EQ(readItem("svc", "a"), "<status -25300>");
    EXPECT_TRUE(takeNotice());
    EXPECT_FALSE(takeNotice());
    ASSERT_EQ(test::KeptCopies(store).size(), 1u);
    EXPECT_EQ(fileData(test::KeptCopies(store)[0]), original);
    // The next write makes a new store under a new key, and it lasts; a lost key's file is kept.
    EXPECT_EQ(addItem("svc", "b", "2"), errSecSuccess);
    EXPECT_EQ(readItem("svc", "b"), "2");
    // The new key is 32 bytes again; when the old key file was left, exactly one kept copy of it
    // holds its bytes.
    EXPECT_EQ(std::filesystem::file_size(key), 32u);
    EXPECT_FALSE(takeNotice());
    if (keyLeft) {
      ASSERT_EQ(test::KeptCopies(key).size(), 1u);
      EXPECT_EQ(fileData(test::KeptCopies(key)[0]), lostKey);
    }
  }
}

// A child process that runs body once start() is called; body's answer is its exit code.
class Child {
 public:
  // Forks at construction: the child closes its copy of the write end and blocks reading one byte,
  // while the parent keeps only the write end. Throws if the pipe cannot be made.
  template <typename Body>
  explicit Child(Body body) {
    int fds[2];
    if (::pipe(fds) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(fds[1]);
      char c;
      // Only the start byte gives 1; end of file, once every write end is closed, gives exit code
      // 99 without running body.
      bool go = ::read(fds[0], &c, 1) == 1;
      ::_exit(go ? body() : 99);
    }
    ::close(fds[0]);
    start_ = fds[1];
  }
  void start() {
    char c = 1;
    // Closes the write end after the byte, so start can be called once.
    EXPECT_EQ(::write(start_, &c, 1), 1);
    ::close(start_);
  }
  int wait() {
    int status = 0;
    EXPECT_EQ(::waitpid(pid_, &status, 0), pid_);
    // A child ended by a signal gives -1, as the kill test expects.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

 private:
  pid_t pid_ = -1;
  int start_ = -1;
};

TEST_F(SecItemTest, AnotherProcessSeesTheItems) {
  ASSERT_EQ(addItem("svc", "from-parent", "p"), errSecSuccess);
  Child child([] {
    // Distinct exit codes tell which step failed in the child: 1 for reading the parent's item, 2
    // for adding its own.
    if (readItem("svc", "from-parent") != "p") return 1;
    return addItem("svc", "from-child", "c") == errSecSuccess ? 0 : 2;
  });
  child.start();
  ASSERT_EQ(child.wait(), 0);
  EXPECT_EQ(readItem("svc", "from-child"), "c");
}

TEST_F(SecItemTest, TwoProcessesWritingAtOnceLoseNothing) {
  constexpr int kEach = 40;
  Child child([] {
    for (int i = 0; i < kEach; ++i) {
      if (addItem("svc", "child-" + std::to_string(i), "c") != errSecSuccess) return 1;
    }
    return 0;
  });
  child.start();
  // Parent and child add 40 items each under distinct accounts at the same time; 2 × 40 = 80 must
  // be found afterwards, so neither process's add overwrote the other's.
  for (int i = 0; i < kEach; ++i) {
    ASSERT_EQ(addItem("svc", "parent-" + std::to_string(i), "p"), errSecSuccess);
  }
  ASSERT_EQ(child.wait(), 0);
  Value all;
  ASSERT_EQ(SecItemCopyMatching(
                {{kSecClass, kSecClassGenericPassword}, {kSecMatchLimit, kSecMatchLimitAll}}, &all),
            errSecSuccess);
  EXPECT_EQ(all.array()->size(), 2u * kEach);
}

TEST_F(SecItemTest, TheNoticeOfAStoreSetAsideOutlivesAKill) {
  ASSERT_EQ(addItem("svc", "a", "1"), errSecSuccess);
  Data bytes = fileData(KeychainStore::storePath());
  // Flipping one byte makes the store unreadable, as in the ciphertext case above.
  bytes[20] ^= 0x01;
  writeBytes(KeychainStore::storePath(), bytes);
  // The child sets the store aside and dies before anyone is told.
  Child child([] {
    if (readItem("svc", "a") != "<status -25300>") return 1;
    ::kill(::getpid(), SIGKILL);
    return 2;
  });
  child.start();
  EXPECT_EQ(child.wait(), -1);
  EXPECT_EQ(test::KeptCopies(KeychainStore::storePath()).size(), 1u);
  // The parent still sees the notice, exactly once, so it outlives the child that raised it.
  EXPECT_TRUE(takeNotice());
  EXPECT_FALSE(takeNotice());
}

}  // namespace
}  // namespace lumra
