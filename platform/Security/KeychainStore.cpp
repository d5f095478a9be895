#include "platform/Security/KeychainStore.h"

#include <fcntl.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>

#include "platform/Foundation/FileReplace.h"
#include "platform/Foundation/NSPathUtilities.h"

namespace lumra {

namespace {

constexpr const char* kStoreFolder = "Library/Keychains";
constexpr const char* kStoreName = "Keychain.db";
constexpr const char* kDefaultKeyFile = "Library/Application Support/KeychainKey";
// Beside the store while the user has not been told that a damaged one was set aside.
constexpr const char* kNoticeName = "Keychain.db.set-aside";
// Room kept beside the store for the rewrites that do not grow it (a sign-out's deletes): on a
// full disk it is given up for such a rewrite, which then has the room its temporary file needs.
constexpr const char* kReserveName = "Keychain.db.reserve";
// What the file systems allocate by; the reserve is whole blocks of it.
constexpr std::size_t kReserveBlock = 4096;

// Magic and format version; authenticated with the contents, so an altered header fails too.
constexpr std::uint8_t kHeader[] = {'L', 'K', 'C', 'H', 1};
constexpr std::size_t kHeaderSize = sizeof(kHeader);
constexpr std::size_t kKeySize = 32;
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
// Far above any real item set; keeps a damaged or foreign file from being read whole.
constexpr std::size_t kMaxStoreSize = 16u << 20;

std::mutex& storeMutex() {
  static std::mutex m;
  return m;
}

// Asked before each write of the store, under the store's mutex; see failWritesForTesting.
std::function<bool()>& writeFailureHook() {
  static std::function<bool()> hook;
  return hook;
}

// The status of a write that failed with the POSIX error err.
OSStatus writeFailure(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT:
    case EFBIG:
      return errSecDiskFull;
    case EROFS:
    case EACCES:
    case EPERM:
      return errSecWrPerm;
    default:
      return errSecIO;
  }
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() {
    if (fd_ >= 0) ::close(fd_);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  void reset(int fd) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  int get() const { return fd_; }
  // Closes now; false when close reports a deferred write error.
  bool close() {
    int fd = fd_;
    fd_ = -1;
    return ::close(fd) == 0;
  }

 private:
  int fd_;
};

// Key material and plaintext: wiped when dropped. Sized once, so no stale copy is left behind by
// a reallocation.
struct Secret {
  Data bytes;
  Secret() = default;
  Secret(const Secret&) = delete;
  Secret& operator=(const Secret&) = delete;
  ~Secret() { OPENSSL_cleanse(bytes.data(), bytes.size()); }
};

using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, decltype(&EVP_CIPHER_CTX_free)>;

std::string parentOf(const std::string& path) { return StringByDeletingLastPathComponent(path); }

// Creates path and any missing parents with mode 0700 (existing folders are left as they are).
bool makeFolders(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) == 0) return S_ISDIR(st.st_mode);
  if (errno != ENOENT) return false;
  std::string parent = parentOf(path);
  if (!parent.empty() && parent != path && !makeFolders(parent)) return false;
  if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool fsyncFolder(const std::string& path) {
  Fd dir(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  return dir.get() >= 0 && ::fsync(dir.get()) == 0;
}

bool writeAll(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Reads a whole file; errSecDecode when it is larger than any store or key could be.
OSStatus readAll(int fd, Data* out) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return errSecIO;
  if (!S_ISREG(st.st_mode)) return errSecDecode;
  if (static_cast<std::uint64_t>(st.st_size) > kMaxStoreSize) return errSecDecode;
  out->resize(static_cast<std::size_t>(st.st_size));
  std::size_t got = 0;
  while (got < out->size()) {
    ssize_t r = ::read(fd, out->data() + got, out->size() - got);
    if (r < 0) {
      if (errno == EINTR) continue;
      return errSecIO;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out->resize(got);
  return errSecSuccess;
}

// Opens (creating it, mode 0700) the sandbox's store folder and takes its flock.
OSStatus openStoreFolder(int lockOperation, std::string* path, Fd* dir) {
  *path = StringByAppendingPathComponent(NSHomeDirectory(), kStoreFolder);
  if (!makeFolders(*path)) return errSecIO;
  dir->reset(::open(path->c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (dir->get() < 0) return errSecIO;
  struct stat st;
  if (::fstat(dir->get(), &st) != 0) return errSecIO;
  if ((st.st_mode & 07777) != 0700 && ::fchmod(dir->get(), 0700) != 0) return errSecIO;
  while (::flock(dir->get(), lockOperation) != 0) {
    if (errno != EINTR) return errSecIO;
  }
  return errSecSuccess;
}

// Loads the key; *found is false when the key file does not exist. *lost (when given) says
// whether the key is gone for good: missing, or a file of the wrong size (cut, or grown).
OSStatus loadKey(Secret* key, bool* found, bool* lost = nullptr) {
  *found = false;
  if (lost) *lost = false;
  Fd fd(::open(KeychainStore::keyPath().c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) {
    if (lost) *lost = errno == ENOENT;
    return errno == ENOENT ? errSecSuccess : errSecIO;
  }
  OSStatus status = readAll(fd.get(), &key->bytes);
  if (status != errSecSuccess) return status;
  if (key->bytes.size() != kKeySize) {
    if (lost) *lost = true;
    return errSecDecode;
  }
  *found = true;
  return errSecSuccess;
}

// Loads the key, making a new random one (mode 0600) when there is none yet. The new file is
// linked into place only once complete, so no reader ever sees a partial key, and a key that
// appears meanwhile (a settings-given path shared by two sandboxes) is used rather than replaced.
OSStatus loadOrCreateKey(Secret* key) {
  bool found = false;
  bool lost = false;
  OSStatus status = loadKey(key, &found, &lost);
  std::string path = KeychainStore::keyPath();
  // A key of the wrong size encrypts nothing that can be read: it is kept, and a new one made.
  if (status == errSecDecode && lost) {
    if (!KeepFileBeforeReplacing(path) || (::unlink(path.c_str()) != 0 && errno != ENOENT)) {
      return errSecIO;
    }
    status = errSecSuccess;
  }
  if (status != errSecSuccess || found) return status;

  std::string folder = parentOf(path);
  if (!makeFolders(folder)) return errSecIO;
  key->bytes.assign(kKeySize, 0);
  if (RAND_bytes(key->bytes.data(), static_cast<int>(kKeySize)) != 1) {
    return errSecInternalComponent;
  }
  std::string temp = path + ".XXXXXX";
  Fd fd(::mkostemp(temp.data(), O_CLOEXEC));
  if (fd.get() < 0) return writeFailure(errno);
  bool written = ::fchmod(fd.get(), 0600) == 0 &&
                 writeAll(fd.get(), key->bytes.data(), key->bytes.size()) &&
                 ::fsync(fd.get()) == 0 && fd.close();
  const int writeError = errno;
  int linkError = written && ::link(temp.c_str(), path.c_str()) != 0 ? errno : 0;
  ::unlink(temp.c_str());
  if (!written) return writeFailure(writeError);
  if (linkError == EEXIST) {
    status = loadKey(key, &found);
    return status != errSecSuccess ? status : found ? errSecSuccess : errSecIO;
  }
  if (linkError != 0) return writeFailure(linkError);
  return fsyncFolder(folder) ? errSecSuccess : errSecIO;
}

OSStatus seal(const Secret& key, const Secret& plain, Data* out) {
  std::size_t size = plain.bytes.size();
  out->assign(kHeaderSize + kNonceSize + size + kTagSize, 0);
  std::memcpy(out->data(), kHeader, kHeaderSize);
  std::uint8_t* nonce = out->data() + kHeaderSize;
  std::uint8_t* cipher = nonce + kNonceSize;
  // A fresh random nonce per write: the key stays the same for the life of the store.
  if (RAND_bytes(nonce, static_cast<int>(kNonceSize)) != 1) return errSecInternalComponent;
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  int tail = 0;
  if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_EncryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_EncryptUpdate(ctx.get(), nullptr, &len, kHeader, kHeaderSize) != 1 ||
      EVP_EncryptUpdate(ctx.get(), cipher, &len, plain.bytes.data(), static_cast<int>(size)) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), cipher + len, &tail) != 1 ||
      static_cast<std::size_t>(len + tail) != size ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, cipher + size) != 1) {
    return errSecInternalComponent;
  }
  return errSecSuccess;
}

OSStatus unseal(const Secret& key, const Data& sealed, Secret* plain) {
  if (sealed.size() < kHeaderSize + kNonceSize + kTagSize ||
      std::memcmp(sealed.data(), kHeader, kHeaderSize) != 0) {
    return errSecDecode;
  }
  std::size_t size = sealed.size() - kHeaderSize - kNonceSize - kTagSize;
  const std::uint8_t* nonce = sealed.data() + kHeaderSize;
  const std::uint8_t* cipher = nonce + kNonceSize;
  std::uint8_t tag[kTagSize];
  std::memcpy(tag, cipher + size, kTagSize);
  plain->bytes.assign(size, 0);
  CipherContext ctx(EVP_CIPHER_CTX_new(), EVP_CIPHER_CTX_free);
  int len = 0;
  if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, nullptr, nullptr) != 1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, kNonceSize, nullptr) != 1 ||
      EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, key.bytes.data(), nonce) != 1 ||
      EVP_DecryptUpdate(ctx.get(), nullptr, &len, kHeader, kHeaderSize) != 1 ||
      EVP_DecryptUpdate(ctx.get(), plain->bytes.data(), &len, cipher, static_cast<int>(size)) !=
          1 ||
      EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize, tag) != 1) {
    return errSecInternalComponent;
  }
  int tail = 0;
  if (EVP_DecryptFinal_ex(ctx.get(), plain->bytes.data() + len, &tail) != 1) return errSecDecode;
  return errSecSuccess;
}

// The plaintext layout: a little-endian u32 item count, then per item a flags byte (1: has a
// label, 2: has data) and u32-length-prefixed class, service, account, [label], [data].
constexpr std::uint8_t kHasLabel = 1;
constexpr std::uint8_t kHasData = 2;

void putU32(Data& out, std::size_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

template <typename Bytes>
void putBytes(Data& out, const Bytes& b) {
  putU32(out, b.size());
  out.insert(out.end(), b.begin(), b.end());
}

// Answers errSecParam when the set is too large for a store this code would read back.
OSStatus serialize(const std::vector<KeychainItem>& items, Secret* out) {
  std::size_t size = 4;
  for (const KeychainItem& item : items) {
    size += 1 + 12 + item.itemClass.size() + item.service.size() + item.account.size();
    if (item.label) size += 4 + item.label->size();
    if (item.data) size += 4 + item.data->size();
  }
  if (size + kHeaderSize + kNonceSize + kTagSize > kMaxStoreSize) return errSecParam;
  Data& b = out->bytes;
  b.reserve(size);
  putU32(b, items.size());
  for (const KeychainItem& item : items) {
    b.push_back(
        static_cast<std::uint8_t>((item.label ? kHasLabel : 0) | (item.data ? kHasData : 0)));
    putBytes(b, item.itemClass);
    putBytes(b, item.service);
    putBytes(b, item.account);
    if (item.label) putBytes(b, *item.label);
    if (item.data) putBytes(b, *item.data);
  }
  return errSecSuccess;
}

class KeychainReader {
 public:
  explicit KeychainReader(const Data& d) : p_(d.data()), end_(d.data() + d.size()) {}
  bool u8(std::uint8_t* v) {
    if (end_ - p_ < 1) return false;
    *v = *p_++;
    return true;
  }
  bool u32(std::size_t* v) {
    if (end_ - p_ < 4) return false;
    *v = 0;
    for (int i = 0; i < 4; ++i) *v |= static_cast<std::size_t>(*p_++) << (8 * i);
    return true;
  }
  template <typename Bytes>
  bool bytes(Bytes* out) {
    std::size_t n = 0;
    if (!u32(&n) || static_cast<std::size_t>(end_ - p_) < n) return false;
    out->assign(p_, p_ + n);
    p_ += n;
    return true;
  }
  bool atEnd() const { return p_ == end_; }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
};

OSStatus parse(const Data& plain, std::vector<KeychainItem>* items) {
  KeychainReader in(plain);
  std::size_t count = 0;
  if (!in.u32(&count)) return errSecDecode;
  items->clear();
  for (std::size_t i = 0; i < count; ++i) {
    KeychainItem item;
    std::uint8_t flags = 0;
    if (!in.u8(&flags) || (flags & ~(kHasLabel | kHasData)) != 0 || !in.bytes(&item.itemClass) ||
        !in.bytes(&item.service) || !in.bytes(&item.account)) {
      return errSecDecode;
    }
    if ((flags & kHasLabel) && !in.bytes(&item.label.emplace())) return errSecDecode;
    if ((flags & kHasData) && !in.bytes(&item.data.emplace())) return errSecDecode;
    items->push_back(std::move(item));
  }
  return in.atEnd() ? errSecSuccess : errSecDecode;
}

// How the store of the locked folder read.
struct Loaded {
  bool keyLoaded = false;  // *key holds the store's key
  bool damaged = false;    // the store is there, its key too, and it does not read as a store
};

// Reads the store of the locked folder. *key receives its key when the store exists; an absent
// store holds no items.
OSStatus load(int dir, std::vector<KeychainItem>* items, Secret* key, Loaded* loaded) {
  items->clear();
  *loaded = Loaded{};
  Fd fd(::openat(dir, kStoreName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return errno == ENOENT ? errSecSuccess : errSecIO;
  Data sealed;
  OSStatus status = readAll(fd.get(), &sealed);
  loaded->damaged = status == errSecDecode;
  if (status != errSecSuccess) return status;
  bool found = false;
  bool lost = false;
  status = loadKey(key, &found, &lost);
  // Without its key the store can never be read: it is damaged like one whose bytes are.
  loaded->damaged = lost;
  if (status != errSecSuccess) return status;
  if (!found) return errSecDecode;
  loaded->keyLoaded = true;
  Secret plain;
  status = unseal(*key, sealed, &plain);
  if (status == errSecSuccess) status = parse(plain.bytes, items);
  loaded->damaged = status == errSecDecode;
  return status;
}

// Set aside in this run while the notice could not be stored (a full disk): told in this run.
std::atomic<bool>& damagedStoreSetAside() {
  static std::atomic<bool> setAside{false};
  return setAside;
}

std::string noticePath() {
  return StringByAppendingPathComponent(
      StringByAppendingPathComponent(NSHomeDirectory(), kStoreFolder), kNoticeName);
}

// Keeps a damaged store beside it (Keychain.db.kept-N) and takes it out of the way, so that the
// next write makes a new one and what signs in next lasts. The notice is stored first, so a kill
// at any point leaves it to be told. Answers false, leaving the store in place, when it cannot
// be kept.
bool setDamagedStoreAside(int dir, const std::string& folder) {
  const std::string path = StringByAppendingPathComponent(folder, kStoreName);
  if (!KeepFileBeforeReplacing(path)) return false;
  if (!ReplaceFileContents(noticePath(), "", 0600, FileSync::kYes)) damagedStoreSetAside() = true;
  if (::unlinkat(dir, kStoreName, 0) != 0 && errno != ENOENT) return false;
  fsyncFolder(folder);
  return true;
}

// The temporary names writes of the store and of its key leave behind when cut short.
void removeLeftoversOf(const std::string& folder) {
  RemoveFileReplaceLeftovers(StringByAppendingPathComponent(folder, kStoreName));
  RemoveFileReplaceLeftovers(noticePath());
  const std::string key = KeychainStore::keyPath();
  const std::string prefix = LastPathComponent(key) + ".";
  std::error_code ec;
  for (const auto& entry : std::filesystem::directory_iterator(parentOf(key), ec)) {
    const std::string name = entry.path().filename().string();
    // mkostemp's six characters after the key's own name.
    if (name.size() == prefix.size() + 6 && name.starts_with(prefix) &&
        std::all_of(name.begin() + static_cast<long>(prefix.size()), name.end(),
                    [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; })) {
      ::unlink(entry.path().c_str());
    }
  }
}

OSStatus writeStore(const std::string& folder, const Data& sealed) {
  if (writeFailureHook() && writeFailureHook()()) return errSecIO;
  Error error;
  if (ReplaceFileContents(
          StringByAppendingPathComponent(folder, kStoreName),
          std::string_view(reinterpret_cast<const char*>(sealed.data()), sealed.size()), 0600,
          FileSync::kYes, &error)) {
    return errSecSuccess;
  }
  return error.underlying ? writeFailure(static_cast<int>(error.underlying->code)) : errSecIO;
}

// The size of the file name in the locked folder; 0 when there is none.
std::size_t fileSize(int dir, const char* name) {
  struct stat st;
  if (::fstatat(dir, name, &st, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<std::size_t>(st.st_size);
}

// Makes the reserve at least as large as a store of storeSize bytes, in whole blocks, where
// there is room for it; written out, so that its blocks are really held. Not synced: a reserve a
// crash cut short is made whole again at the next write.
void keepReserve(int dir, std::size_t storeSize) {
  const std::size_t wanted = std::max<std::size_t>(
      kReserveBlock, (storeSize + kReserveBlock - 1) / kReserveBlock * kReserveBlock);
  std::size_t size = fileSize(dir, kReserveName);
  if (size >= wanted) return;
  Fd fd(::openat(dir, kReserveName, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
  if (fd.get() < 0) return;
  static const std::uint8_t zeros[kReserveBlock] = {};
  while (size < wanted) {
    ssize_t n =
        ::pwrite(fd.get(), zeros, std::min(kReserveBlock, wanted - size), static_cast<off_t>(size));
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    size += static_cast<std::size_t>(n);
  }
}

// Writes the store; a rewrite no larger than the store it replaces that finds the disk full
// gives up the reserve and writes again, so that a delete never needs more room than the store
// already holds. The reserve is made again after any write that landed.
OSStatus writeStoreWithReserve(int dir, const std::string& folder, const Data& sealed) {
  OSStatus status = writeStore(folder, sealed);
  if (status == errSecDiskFull && sealed.size() <= fileSize(dir, kStoreName) &&
      fileSize(dir, kReserveName) > 0 && ::unlinkat(dir, kReserveName, 0) == 0) {
    status = writeStore(folder, sealed);
  }
  if (status == errSecSuccess) keepReserve(dir, sealed.size());
  return status;
}

}  // namespace

std::string KeychainStore::storePath() {
  return StringByAppendingPathComponent(
      StringByAppendingPathComponent(NSHomeDirectory(), kStoreFolder), kStoreName);
}

std::string KeychainStore::keyPath() {
  std::string configured = Settings::value(kKeychainKeyFile);
  if (!configured.empty()) return configured;
  return StringByAppendingPathComponent(NSHomeDirectory(), kDefaultKeyFile);
}

OSStatus KeychainStore::read(std::vector<KeychainItem>* items) {
  std::lock_guard lock(storeMutex());
  std::string folder;
  Fd dir;
  OSStatus status = openStoreFolder(LOCK_SH, &folder, &dir);
  if (status != errSecSuccess) return status;
  Secret key;
  Loaded loaded;
  status = load(dir.get(), items, &key, &loaded);
  if (!loaded.damaged) return status;
  // Set aside under the exclusive lock, unless another process has already done it.
  dir.reset(-1);
  if ((status = openStoreFolder(LOCK_EX, &folder, &dir)) != errSecSuccess) return status;
  status = load(dir.get(), items, &key, &loaded);
  if (!loaded.damaged || !setDamagedStoreAside(dir.get(), folder)) return status;
  items->clear();
  return errSecSuccess;
}

OSStatus KeychainStore::modify(
    const std::function<OSStatus(std::vector<KeychainItem>& items, bool* changed)>& change) {
  std::lock_guard lock(storeMutex());
  std::string folder;
  Fd dir;
  OSStatus status = openStoreFolder(LOCK_EX, &folder, &dir);
  if (status != errSecSuccess) return status;
  std::vector<KeychainItem> items;
  Secret key;
  Loaded loaded;
  status = load(dir.get(), &items, &key, &loaded);
  if (loaded.damaged && setDamagedStoreAside(dir.get(), folder)) {
    items.clear();
    status = errSecSuccess;
  }
  if (status != errSecSuccess) return status;
  bool changed = false;
  status = change(items, &changed);
  if (status != errSecSuccess || !changed) return status;
  if (!loaded.keyLoaded && (status = loadOrCreateKey(&key)) != errSecSuccess) return status;
  Secret plain;
  if ((status = serialize(items, &plain)) != errSecSuccess) return status;
  Data sealed;
  if ((status = seal(key, plain, &sealed)) != errSecSuccess) return status;
  return writeStoreWithReserve(dir.get(), folder, sealed);
}

void KeychainStore::removeLeftovers() {
  std::lock_guard lock(storeMutex());
  std::string folder;
  Fd dir;
  if (openStoreFolder(LOCK_EX, &folder, &dir) != errSecSuccess) return;
  removeLeftoversOf(folder);
  // A store written before the reserve was kept gets one while there is room.
  if (std::size_t size = fileSize(dir.get(), kStoreName)) keepReserve(dir.get(), size);
}

void KeychainStore::failWritesForTesting(std::function<bool()> shouldFail) {
  std::lock_guard lock(storeMutex());
  writeFailureHook() = std::move(shouldFail);
}

bool KeychainStore::hasDamagedStoreNotice() {
  std::lock_guard lock(storeMutex());
  struct stat st;
  return damagedStoreSetAside() || ::stat(noticePath().c_str(), &st) == 0;
}

void KeychainStore::clearDamagedStoreNotice() {
  std::lock_guard lock(storeMutex());
  damagedStoreSetAside() = false;
  if (::unlink(noticePath().c_str()) == 0) fsyncFolder(parentOf(noticePath()));
}

}  // namespace lumra
