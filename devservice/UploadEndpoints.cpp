/*
 * Emulates the storage side of a disk service's uploads. Small files go upload_sign, then a signed
 * multipart POST, then upload_back. Large files go big_file_upload, then part_batch, which hands
 * out signed part URLs, then one streamed PUT per part into the upload folder, then merge, which
 * checks the digests and hands the joined file to the disk service. A background joiner thread at
 * idle priority appends parts to the session's joined file in order as they arrive, so merge
 * usually only finishes digests it already has. Sessions, queues and counters are shared under
 * mutex_, with joinWork_ waking the joiner and joinDone_ announcing each appended chunk.
 */
#include "devservice/UploadEndpoints.h"

#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <span>
#include <utility>

#include "devservice/DevService.h"
#include "devservice/FormEndpoints.h"
#include "foundation/FileDescriptor.h"
#include "foundation/Hash.h"
#include "platform/CommonCrypto/CommonDigest.h"
#include "platform/CommonCrypto/CommonHMAC.h"
#include "platform/Foundation/Clock.h"

namespace lumra {
namespace {

// Upper bound on part_total; partBatch refuses a larger total with code 7.
constexpr std::uint64_t kMaxParts = 1'000'000;
constexpr const char* kPartContentType = "application/octet-stream";
// How long a signed part stays valid.
constexpr std::int64_t kPartLifetime = 3600;

// An absent parameter reads as the empty string, so every validator treats absent and empty alike.
std::string uploadParam(const DiskService::Call& call, const std::string& name) {
  auto it = call.params.find(name);
  return it == call.params.end() ? std::string() : it->second;
}

// Only 1 to 19 decimal digits pass, so strtoull cannot overflow: 19 nines stay below 2^64. "007"
// gives 7; "", "-1" and "1e3" give nothing.
std::optional<std::uint64_t> uploadParseNumber(const std::string& text) {
  if (text.empty() || text.size() > 19 ||
      !std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  return std::strtoull(text.c_str(), nullptr, 10);
}

// Exactly 40 lowercase hex characters; an uppercase digest is refused.
bool uploadIsSHA1(const std::string& text) {
  return text.size() == 40 && std::all_of(text.begin(), text.end(), [](unsigned char c) {
           return std::isdigit(c) || (c >= 'a' && c <= 'f');
         });
}

// Refuses empty names, "." and "..", path separators and the other listed characters, and embedded
// NULs.
bool uploadValidName(const std::string& name) {
  return !name.empty() && name != "." && name != ".." &&
         name.find_first_of("\\/:?*<>\"|") == std::string::npos &&
         name.find('\0') == std::string::npos;
}

// Used only for the time from part listing to the last part PUT, which putPhases_ records.
double uploadSteadySeconds() {
  return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Failures carry a non-zero code and a message; success is code 0 with data.
DiskService::Reply uploadFailure(long code, std::string message) {
  return {code, std::move(message), Value(), std::nullopt};
}

DiskService::Reply uploadSuccess(Value data) { return {0, "", std::move(data), std::nullopt}; }

}  // namespace

// MD5 and SHA-1 of a stream of bytes (outside the unnamed namespace: a joined file keeps one).
struct UploadDigests {
  // Each instance digests one stream: update any number of times, then finish once, which
  // finalizes both contexts.
  UploadDigests() {
    CC_MD5_Init(&md5);
    CC_SHA1_Init(&sha1);
  }
  void update(const std::uint8_t* bytes, std::size_t length) {
    CC_MD5_Update(&md5, bytes, length);
    CC_SHA1_Update(&sha1, bytes, length);
  }
  void finish(std::string* md5Hex, std::string* sha1Hex) {
    unsigned char md5Digest[CC_MD5_DIGEST_LENGTH];
    unsigned char sha1Digest[CC_SHA1_DIGEST_LENGTH];
    CC_MD5_Final(md5Digest, &md5);
    CC_SHA1_Final(sha1Digest, &sha1);
    *md5Hex = LowerHex(md5Digest, sizeof md5Digest);
    *sha1Hex = LowerHex(sha1Digest, sizeof sha1Digest);
  }
  CC_MD5_CTX md5;
  CC_SHA1_CTX sha1;
};

namespace {

// Writes the files one after another into path, copied by the kernel (their bytes need not pass
// through here); the length written, nothing when a file cannot be read or path written.
std::optional<std::uint64_t> uploadJoinFiles(const std::vector<std::string>& paths,
                                             const std::string& path) {
  // Mode 0600 and O_TRUNC, so a path written before is replaced. Null offsets make each
  // copy_file_range advance both files' offsets; each call asks for up to 1 GiB, and 0 means the
  // current input is exhausted. On failure the partial file is left at path.
  FileDescriptor out(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
  if (out.get() < 0) return std::nullopt;
  std::uint64_t length = 0;
  for (const std::string& part : paths) {
    FileDescriptor in(::open(part.c_str(), O_RDONLY | O_CLOEXEC));
    if (in.get() < 0) return std::nullopt;
    for (;;) {
      ssize_t n = ::copy_file_range(in.get(), nullptr, out.get(), nullptr, 1 << 30, 0);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::nullopt;
      if (n == 0) break;
      length += static_cast<std::uint64_t>(n);
    }
  }
  // The close result is checked: an error reported at close means the file may be incomplete.
  if (::close(out.release()) != 0) return std::nullopt;
  return length;
}

// Writes bytes to path and digests them; false when the file cannot be written.
bool uploadStoreBody(const std::string& path, const Data& bytes, std::string* md5,
                     std::string* sha1) {
  // The digests come from the bytes in memory, not from the file; only the flush result decides
  // success.
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (!out) return false;
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  UploadDigests digests;
  digests.update(bytes.data(), bytes.size());
  digests.finish(md5, sha1);
  return static_cast<bool>(out.flush());
}

// A PUT body stored as it arrives: into a private file of the upload folder, digested on the
// way, so that a large part is never held whole. The handler moves the file to where the body
// belongs; a body the handler refuses goes with the sink.
class UploadBodyFile : public DevBodySink {
 public:
  // mkstemp makes a unique file. If it fails, path_ stays empty and file_ null, so write sets
  // failed_ and finish returns false. If fdopen fails, path_ is already set, so the destructor
  // still removes the file.
  explicit UploadBodyFile(const std::string& folder) {
    std::string pattern = folder + "/incoming-XXXXXX";
    const int fd = ::mkstemp(pattern.data());
    if (fd < 0) return;
    path_ = pattern;
    file_ = ::fdopen(fd, "wb");
    if (!file_) ::close(fd);
  }
  // The file is removed unless moveTo succeeded, which clears path_.
  ~UploadBodyFile() override {
    if (file_) std::fclose(file_);
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove(path_, ec);
  }
  UploadBodyFile(const UploadBodyFile&) = delete;
  UploadBodyFile& operator=(const UploadBodyFile&) = delete;

  // Digests and length count every byte offered, even after a failed write; failed_ keeps the
  // failure for finish to report.
  void write(std::span<const std::uint8_t> bytes) override {
    if (bytes.empty()) return;
    digests_.update(bytes.data(), bytes.size());
    length_ += bytes.size();
    if (!file_ || std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size()) failed_ = true;
  }

  std::uint64_t length() const { return length_; }

  // Ends the body: its digests, and its file complete on disk; false when it could not be
  // written. Once only.
  bool finish(std::string* md5, std::string* sha1) {
    digests_.finish(md5, sha1);
    const bool closed = file_ && std::fclose(file_) == 0;
    file_ = nullptr;
    return closed && !failed_;
  }

  // Moves the finished file to path (replacing what is there); false when it cannot.
  bool moveTo(const std::string& path) {
    std::error_code ec;
    std::filesystem::rename(path_, path, ec);
    if (ec) return false;
    path_.clear();
    return true;
  }

 private:
  std::string path_;
  std::FILE* file_ = nullptr;
  UploadDigests digests_;
  std::uint64_t length_ = 0;
  bool failed_ = false;
};

std::string uploadBaseURL(const DevRequest& request) {
  return std::string(request.tls ? "https://" : "http://") +
         request.header("Host").value_or("127.0.0.1") + "/";
}

void uploadRefuse(DevResponse& response, int status, const std::string& why) {
  response.setStatus(status);
  response.setHeader("Content-Type", "text/plain");
  response.setBody(why);
}

}  // namespace

// One session's incremental join: the output file, running digests and length, plus the open part
// while it is read.
struct UploadEndpoints::Joined {
  enum class Step { kMore, kPartDone, kFailed };

  // When the open fails, file holds a negative descriptor and every appendChunk returns kFailed.
  explicit Joined(const std::string& path)
      : file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600)) {}

  // Appends the next bytes of the part being joined (as many as chunk holds) and digests them.
  Step appendChunk(std::vector<std::uint8_t>& chunk) {
    // Precondition: part was opened by joinStoredParts; a failed open reads as kFailed, which
    // makes the join stale.
    if (file.get() < 0 || !part || part->get() < 0) return Step::kFailed;
    ssize_t n;
    do {
      n = ::read(part->get(), chunk.data(), chunk.size());
    } while (n < 0 && errno == EINTR);
    if (n < 0) return Step::kFailed;
    // A read of 0 bytes ends the part. Bytes are digested before writing; a write error turns the
    // step into kFailed anyway, and the join is then abandoned.
    if (n == 0) return Step::kPartDone;
    const auto got = static_cast<std::size_t>(n);
    digests.update(chunk.data(), got);
    length += got;
    for (std::size_t done = 0; done < got;) {
      ssize_t w = ::write(file.get(), chunk.data() + done, got - done);
      if (w < 0 && errno == EINTR) continue;
      if (w <= 0) return Step::kFailed;
      done += static_cast<std::size_t>(w);
    }
    return Step::kMore;
  }

  FileDescriptor file;
  UploadDigests digests;
  std::uint64_t length = 0;
  // The part being joined, while it is.
  std::unique_ptr<FileDescriptor> part;
};

// folder_ stays empty when no temporary folder can be made. The thread starts last, after the
// actions are registered and every member it reads is set.
UploadEndpoints::UploadEndpoints(std::shared_ptr<DiskService> disk) : disk_(std::move(disk)) {
  std::error_code ec;
  std::string pattern =
      (std::filesystem::temp_directory_path(ec) / "lumra-uploads-XXXXXX").string();
  if (!ec && mkdtemp(pattern.data())) folder_ = pattern;
  registerActions();
  joiner_ = std::thread([this] { joinerLoop(); });
}

// stopping_ is set under the lock before waking both condition variables, so neither the joiner
// nor a caller waiting in joinStoredParts can miss it. The thread is joined before the folder is
// removed, so it no longer touches files inside it.
UploadEndpoints::~UploadEndpoints() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  joinWork_.notify_all();
  joinDone_.notify_all();
  joiner_.join();
  std::error_code ec;
  if (!folder_.empty()) std::filesystem::remove_all(folder_, ec);
}

void UploadEndpoints::joinerLoop() {
  // The joiner takes only the time the transfers leave: on a machine whose cores the service and
  // its clients share, it would slow the PUTs it follows. A merge waits for one chunk of it at
  // most, and joins the rest itself.
  sched_param none{};
  ::sched_setscheduler(0, SCHED_IDLE, &none);
  // The lock is held while waiting and choosing work; it is released only to remove files and,
  // inside joinStoredParts, to append each chunk.
  std::unique_lock lock(mutex_);
  for (;;) {
    joinWork_.wait(lock,
                   [this] { return stopping_ || !joinQueue_.empty() || !leftoverFiles_.empty(); });
    // Stopping wins over queued work: pending joins and leftover files are dropped, and the
    // destructor's remove_all takes the files.
    if (stopping_) return;
    if (!leftoverFiles_.empty()) {
      std::vector<std::string> files = std::exchange(leftoverFiles_, {});
      lock.unlock();
      for (const std::string& file : files) {
        std::error_code ec;
        std::filesystem::remove(file, ec);
      }
      lock.lock();
      continue;
    }
    // A key queued more than once does no harm: the later call resumes at joinedParts and returns
    // when the next part is not stored.
    std::string key = std::move(joinQueue_.front());
    joinQueue_.pop_front();
    joinStoredParts(lock, key);
  }
}

// Called by the joiner and by merge, both holding lock. The joining flag lets only one caller
// append for a key at a time; the append itself runs unlocked.
void UploadEndpoints::joinStoredParts(std::unique_lock<std::mutex>& lock, const std::string& key) {
  constexpr std::size_t kJoinChunk = std::size_t{256} << 10;
  std::vector<std::uint8_t> chunk;
  // Each turn joins one chunk of a part or ends: the loop ends within the session's bytes.
  for (;;) {
    // Waits while another thread is appending to this key's join.
    joinDone_.wait(lock, [&] {
      auto upload = large_.find(key);
      return stopping_ || upload == large_.end() || !upload->second.joining;
    });
    auto upload = large_.find(key);
    if (stopping_ || upload == large_.end()) return;
    LargeUpload& large = upload->second;
    const std::uint64_t part = large.joinedParts;
    // Stops when the join is stale, complete, or the next part is missing. E.g. partTotal 3 with
    // parts {0,2}: part 0 is joined and the loop returns at part 1; the PUT of part 1 queues the
    // key again, and that run joins 1 and then 2.
    if (large.joinStale || part >= large.partTotal || !large.parts.contains(part)) return;
    // Created at the first part; the output path is the one merge uses for the file.
    if (!large.joined) large.joined = std::make_shared<Joined>(folder_ + "/" + key + ".file");
    std::shared_ptr<Joined> joined = large.joined;
    // Opened under the lock: the part as stored now; storing it again from here on makes the
    // join stale.
    if (!joined->part) {
      joined->part = std::make_unique<FileDescriptor>(
          ::open(partPath(key, part).c_str(), O_RDONLY | O_CLOEXEC));
    }
    // Marks the key busy before unlocking, so a concurrent caller waits at joinDone_.
    large.joining = true;
    lock.unlock();
    chunk.resize(kJoinChunk);
    const Joined::Step step = joined->appendChunk(chunk);
    lock.lock();
    // The part's descriptor is closed when it is finished or failed, so the next turn opens the
    // next part.
    if (step != Joined::Step::kMore) joined->part.reset();
    // forgetSessions may clear large_ while the lock is released, so the session is looked up
    // again instead of through large.
    upload = large_.find(key);
    if (upload != large_.end()) {
      upload->second.joining = false;
      if (step == Joined::Step::kPartDone) ++upload->second.joinedParts;
      if (step == Joined::Step::kFailed) upload->second.joinStale = true;
    }
    // Wakes a caller waiting for this key and waitForJoinedParts.
    joinDone_.notify_all();
  }
}

void UploadEndpoints::registerActions() {
  // Wraps a member function as an action handler bound to this object.
  auto bind = [this](DiskService::Reply (UploadEndpoints::*method)(DiskService::Call&)) {
    return [this, method](DiskService::Call& call) { return (this->*method)(call); };
  };
  disk_->addAction("file", "upload_sign", true, bind(&UploadEndpoints::uploadSign));
  disk_->addAction("file", "upload_back", true, bind(&UploadEndpoints::uploadBack));
  disk_->addAction("file", "big_file_upload", true, bind(&UploadEndpoints::bigFileUpload));
  disk_->addAction("file", "big_file_upload_part_batch", true, bind(&UploadEndpoints::partBatch));
  disk_->addAction("file", "big_file_upload_merge", true, bind(&UploadEndpoints::merge));
}

void UploadEndpoints::registerHandlers(DevService& service) {
  // Every PUT body under both prefixes is streamed into its own UploadBodyFile; storagePut and
  // rawPut reach it through request.bodySink.
  auto bodyFile = [this](const DevRequest&) { return std::make_shared<UploadBodyFile>(folder_); };
  service.streamBodies("PUT", "/storage/part/", bodyFile);
  service.streamBodies("PUT", "/storage/raw/", bodyFile);
  service.handle("POST", "/storage/post", [this](const DevRequest& request, DevResponse& response) {
    storagePost(request, response);
  });
  service.handlePrefix(
      "PUT", "/storage/part/",
      [this](const DevRequest& request, DevResponse& response) { storagePut(request, response); });
  service.handlePrefix(
      "PUT", "/storage/raw/",
      [this](const DevRequest& request, DevResponse& response) { rawPut(request, response); });
  service.handleQuery(
      "POST", "/", "extra&op=domain.json",
      [this](const DevRequest& request, DevResponse& response) { lookup(request, response); });
}

// Callers hold mutex_, which guards nextKey_. With nextKey_ 7 the key is "up7x" plus the first 12
// characters of the hash of "7" followed by folder_, so two instances give different keys.
std::string UploadEndpoints::newKey() {
  std::string number = std::to_string(nextKey_++);
  return "up" + number + "x" + Hash::md5WithString(number + folder_).substr(0, 12);
}

// e.g. folder_/up7x….3.part for part 3.
std::string UploadEndpoints::partPath(const std::string& key, std::uint64_t part) const {
  return folder_ + "/" + key + "." + std::to_string(part) + ".part";
}

std::string UploadEndpoints::signature(const std::string& text) {
  return Hash::hmacWithAlgo(kCCHmacAlgSHA1, text, kSigningSecret).value_or("");
}

// ---- Small files ----

DiskService::Reply UploadEndpoints::uploadSign(DiskService::Call& call) {
  std::string name = uploadParam(call, "file_name");
  std::string sha1 = uploadParam(call, "sha1");
  std::optional<std::uint64_t> dirId = uploadParseNumber(uploadParam(call, "dir_id"));
  if (!uploadValidName(name)) return uploadFailure(3, "bad file name");
  if (!uploadIsSHA1(sha1)) return uploadFailure(5, "bad sha1");
  if (!dirId || !disk_->hasFolder(call.uid, *dirId)) return uploadFailure(2, "no such folder");
  if (std::optional<Value> entry = disk_->copyFileWithSHA1(call.uid, *dirId, name, sha1)) {
    return uploadSuccess(std::move(*entry));
  }
  std::lock_guard lock(mutex_);
  std::string key = newKey();
  small_[key].uid = call.uid;
  // The policy binds the key to the caller's uid; storagePost accepts only this text together with
  // its signature.
  std::string policy = "key=" + key + ";uid=" + call.uid;
  DiskService::Reply reply;
  reply.body = Value{{"key", Value(key)},
                     {"post_url", Value(uploadBaseURL(call.request) + "storage/post")},
                     {"policy", Value(policy)},
                     {"signature", Value(signature(policy))}};
  return reply;
}

void UploadEndpoints::storagePost(const DevRequest& request, DevResponse& response) {
  std::string type = request.header("Content-Type").value_or("");
  std::size_t at = type.find("boundary=");
  if (!type.starts_with("multipart/form-data") || at == std::string::npos) {
    return uploadRefuse(response, 400, "multipart/form-data expected");
  }
  // A quoted boundary loses its quotes: boundary="abc" gives abc.
  std::string boundary = type.substr(at + 9);
  if (boundary.size() >= 2 && boundary.front() == '"')
    boundary = boundary.substr(1, boundary.size() - 2);
  std::string why;
  std::optional<std::vector<FormEndpoints::Field>> fields =
      FormEndpoints::parseMultipart(request.body, boundary, &why);
  if (!fields) return uploadRefuse(response, 400, "malformed body: " + why);
  std::map<std::string, const FormEndpoints::Field*> byName;
  // A field repeated under the same name keeps its last occurrence.
  for (const FormEndpoints::Field& field : *fields) byName[field.name] = &field;
  auto text = [&](const char* name) {
    auto it = byName.find(name);
    return it == byName.end() ? std::string() : StringFromData(it->second->data);
  };
  auto file = byName.find("file");
  if (file == byName.end() || !file->second->fileName) {
    return uploadRefuse(response, 400, "no file part");
  }
  // The file must come after every plain field, as a browser form sends it.
  if (file->second != &fields->back()) return uploadRefuse(response, 400, "file not last");
  if (text("success_action_status") != "201") {
    return uploadRefuse(response, 400, "success_action_status must be 201");
  }
  std::string key = text("key");
  std::string policy = text("policy");
  std::lock_guard lock(mutex_);
  auto upload = small_.find(key);
  // Refuses an unknown key, a policy made for another key or uid, and a signature that does not
  // match the policy.
  if (upload == small_.end() || policy != "key=" + key + ";uid=" + upload->second.uid ||
      text("signature") != signature(policy)) {
    return uploadRefuse(response, 403, "SignatureDoesNotMatch");
  }
  SmallUpload& small = upload->second;
  // Posting again for the same key overwrites the stored body and its digests.
  small.path = folder_ + "/" + key + ".body";
  if (!uploadStoreBody(small.path, file->second->data, &small.md5, &small.sha1)) {
    return uploadRefuse(response, 500, "cannot store");
  }
  small.length = file->second->data.size();
  small.stored = true;
  ++storedBodies_;
  response.setStatus(201);
  response.setBody("");
}

// Requires the body to have been stored by storagePost under the same uid; the session is consumed
// either way once found and stored.
DiskService::Reply UploadEndpoints::uploadBack(DiskService::Call& call) {
  std::string name = uploadParam(call, "file_name");
  std::optional<std::uint64_t> dirId = uploadParseNumber(uploadParam(call, "dir_id"));
  if (!uploadValidName(name)) return uploadFailure(3, "bad file name");
  if (!dirId || !disk_->hasFolder(call.uid, *dirId)) return uploadFailure(2, "no such folder");
  std::lock_guard lock(mutex_);
  auto upload = small_.find(uploadParam(call, "key"));
  if (upload == small_.end() || upload->second.uid != call.uid || !upload->second.stored) {
    return uploadFailure(4, "no such upload");
  }
  // Copied before erase, since erasing ends the map entry that upload refers to.
  SmallUpload small = upload->second;
  small_.erase(upload);
  return uploadSuccess(disk_->addStoredFile(call.uid, *dirId, name, small.path, small.length,
                                            small.sha1, small.md5));
}

// ---- Large files ----

void UploadEndpoints::lookup(const DevRequest& request, DevResponse& response) {
  response.setHeader("Content-Type", "text/plain");
  std::string body(1, '"');
  body += request.header("Host").value_or("127.0.0.1");
  body += "\"\n";
  response.setBody(body);
}

DiskService::Reply UploadEndpoints::bigFileUpload(DiskService::Call& call) {
  std::string name = uploadParam(call, "file_name");
  std::string sha1 = uploadParam(call, "sha1");
  std::optional<std::uint64_t> dirId = uploadParseNumber(uploadParam(call, "dir_id"));
  if (!uploadValidName(name)) return uploadFailure(3, "bad file name");
  if (!uploadIsSHA1(sha1)) return uploadFailure(5, "bad sha1");
  // s3host only has to be present; its value is not used.
  if (uploadParam(call, "s3host").empty()) return uploadFailure(6, "no storage host");
  if (!dirId || !disk_->hasFolder(call.uid, *dirId)) return uploadFailure(2, "no such folder");
  if (std::optional<Value> entry = disk_->copyFileWithSHA1(call.uid, *dirId, name, sha1)) {
    return uploadSuccess(std::move(*entry));
  }
  std::lock_guard lock(mutex_);
  std::string key = newKey();
  LargeUpload& upload = large_[key];
  upload.uid = call.uid;
  upload.dirId = *dirId;
  upload.fileName = name;
  // The SHA-1 declared here is checked again at merge against the joined file.
  upload.sha1 = sha1;
  return uploadSuccess(Value{{"upload_key", Value(key)}});
}

// May be called again for a session, replacing part_total and the expiry. An unknown key gives
// code 4 before a bad total gives code 7.
DiskService::Reply UploadEndpoints::partBatch(DiskService::Call& call) {
  std::optional<std::uint64_t> total = uploadParseNumber(uploadParam(call, "part_total"));
  std::string key = uploadParam(call, "upload_key");
  std::lock_guard lock(mutex_);
  auto upload = large_.find(key);
  if (upload == large_.end() || upload->second.uid != call.uid) {
    return uploadFailure(4, "no such upload");
  }
  if (!total || *total == 0 || *total > kMaxParts) return uploadFailure(7, "bad part_total");
  upload->second.partTotal = *total;
  std::string expires =
      std::to_string(static_cast<std::int64_t>(Clock::shared().now()) + kPartLifetime);
  upload->second.expires = expires;
  upload->second.partListAt = uploadSteadySeconds();
  Value::Array entries;
  for (std::uint64_t part = 0; part < *total; ++part) {
    // Each part signs "key/part\nexpires": with Clock now 1000, part 2 gets Expires=4600 and the
    // signature of "up7x…/2\n4600".
    std::string resource = key + "/" + std::to_string(part);
    std::string uri = "/storage/part/" + resource + "?Expires=" + expires +
                      "&sig=" + signature(resource + "\n" + expires);
    entries.push_back(Value{{"URI", Value(uri)},
                            {"contentType", Value(kPartContentType)},
                            {"Expires", Value(expires)}});
  }
  return uploadSuccess(Value(std::move(entries)));
}

// The signature is checked before the session is looked up, so a well-signed URL for an unknown
// key gets 404, not 403.
void UploadEndpoints::storagePut(const DevRequest& request, DevResponse& response) {
  std::string resource = request.path.substr(std::string_view("/storage/part/").size());
  std::size_t slash = resource.find('/');
  std::optional<std::uint64_t> part =
      slash == std::string::npos ? std::nullopt : uploadParseNumber(resource.substr(slash + 1));
  std::string key = slash == std::string::npos ? std::string() : resource.substr(0, slash);
  std::string expires = request.queryValue("Expires").value_or("");
  if (!part || request.queryValue("sig").value_or("") != signature(resource + "\n" + expires)) {
    return uploadRefuse(response, 403, "SignatureDoesNotMatch");
  }
  // The headers must repeat the content type and expiry the part list gave.
  if (request.header("Content-Type").value_or("") != kPartContentType ||
      request.header("Expires").value_or("") != expires) {
    return uploadRefuse(response, 403, "headers do not match the signature");
  }
  std::lock_guard lock(mutex_);
  auto upload = large_.find(key);
  if (upload == large_.end() || *part >= upload->second.partTotal) {
    return uploadRefuse(response, 404, "NoSuchUpload");
  }
  // The sink made in registerHandlers; moving it to the part path replaces a copy stored earlier.
  auto* body = dynamic_cast<UploadBodyFile*>(request.bodySink.get());
  StoredPart stored;
  std::string sha1;
  if (!body || !body->finish(&stored.md5, &sha1) || !body->moveTo(partPath(key, *part))) {
    return uploadRefuse(response, 500, "cannot store");
  }
  stored.length = body->length();
  LargeUpload& large = upload->second;
  // puts counts this part's PUTs in the session; putHistory_ keeps the count after the session
  // ends.
  stored.puts = ++large.puts[*part];
  large.parts[*part] = stored;
  large.lastPartAt = uploadSteadySeconds();
  // The joined file holds the part as it was before.
  if (*part < large.joinedParts ||
      (*part == large.joinedParts && large.joined && large.joined->part)) {
    // Re-storing a part already joined, or the one whose old file the joiner has open, makes the
    // join stale.
    large.joinStale = true;
  }
  // Only the part next in line wakes the joiner; a later part waits until its predecessors are
  // joined.
  if (*part == large.joinedParts && !large.joinStale) {
    joinQueue_.push_back(key);
    joinWork_.notify_one();
  }
  ++putHistory_[key][*part];
  ++storedBodies_;
  response.setHeader("ETag", "\"" + stored.md5 + "\"");
  response.setBody("");
}

// Parts still to join are joined here first, then the session and the md5 list are checked. The
// joined file is reused when complete and not stale; otherwise it is rebuilt from the part files.
DiskService::Reply UploadEndpoints::merge(DiskService::Call& call) {
  std::string key = uploadParam(call, "upload_key");
  std::string name = uploadParam(call, "file_name");
  std::optional<std::uint64_t> dirId = uploadParseNumber(uploadParam(call, "dir_id"));
  std::string list = uploadParam(call, "md5s");
  std::unique_lock lock(mutex_);
  // Parts the joiner has not reached yet (it may be just behind the last PUT) are joined here.
  joinStoredParts(lock, key);
  auto upload = large_.find(key);
  if (upload == large_.end()) {
    // A session merged already, asked again with the same digests (its answer was lost): the
    // file it made, not a second one.
    auto merged = merged_.find(key);
    if (merged != merged_.end() && merged->second.uid == call.uid && merged->second.md5s == list) {
      return uploadSuccess(merged->second.entry);
    }
  }
  if (upload == large_.end() || upload->second.uid != call.uid) {
    return uploadFailure(4, "no such upload");
  }
  if (!uploadValidName(name)) return uploadFailure(3, "bad file name");
  if (!dirId || !disk_->hasFolder(call.uid, *dirId)) return uploadFailure(2, "no such folder");
  LargeUpload& large = upload->second;
  std::vector<std::string> md5s;
  // Splits on commas, keeping empty items: "a,b" gives [a, b], "" gives [""], and "a," gives [a,
  // ""].
  for (std::size_t start = 0; start <= list.size();) {
    std::size_t comma = std::min(list.find(',', start), list.size());
    md5s.push_back(list.substr(start, comma - start));
    start = comma + 1;
  }
  // Without part_batch partTotal is 0, while the list always has at least one item, so code 8.
  if (md5s.size() != large.partTotal) return uploadFailure(8, "md5s do not match part_total");
  for (std::uint64_t part = 0; part < large.partTotal; ++part) {
    auto stored = large.parts.find(part);
    if (stored == large.parts.end()) return uploadFailure(9, "part missing");
    if (stored->second.md5 != md5s[part]) return uploadFailure(10, "part digest mismatch");
  }
  std::vector<std::string> partFiles;
  for (std::uint64_t part = 0; part < large.partTotal; ++part)
    partFiles.push_back(partPath(key, part));
  std::string path = folder_ + "/" + key + ".file";
  std::optional<std::uint64_t> length;
  std::optional<std::string> md5Digest, sha1Digest;
  std::shared_ptr<Joined> joined = std::exchange(large.joined, nullptr);
  // Reused only when every part was joined and none was stored again since.
  if (joined && !large.joinStale && large.joinedParts == large.partTotal) {
    std::string md5Hex, sha1Hex;
    joined->digests.finish(&md5Hex, &sha1Hex);
    // A failed close leaves length empty, which takes the failure path below.
    if (::close(joined->file.release()) == 0) {
      length = joined->length;
      md5Digest = md5Hex;
      sha1Digest = sha1Hex;
    }
  } else {
    // The same path is rewritten from the start by uploadJoinFiles.
    joined.reset();
    // The joined file's digests are those of its parts read in turn: the MD5, the slowest of
    // the three passes, goes beside the join and the SHA-1.
    constexpr std::size_t kChunk = 1 << 20;
    // partFiles is captured by reference; get() returns before it goes out of scope.
    std::future<std::optional<std::string>> md5Pass = std::async(
        std::launch::async, [&partFiles] { return Hash::filesMD5Hash(partFiles, kChunk); });
    length = uploadJoinFiles(partFiles, path);
    sha1Digest = Hash::filesSHA1Hash(partFiles, kChunk);
    md5Digest = md5Pass.get();
  }
  const std::string md5 = md5Digest.value_or(""), sha1 = sha1Digest.value_or("");
  std::string wantSHA1 = uploadParam(call, "sha1");
  // A sha1 parameter, when given, decides; otherwise the md5 parameter is compared, even when
  // empty.
  bool matches = !wantSHA1.empty() ? wantSHA1 == sha1 : uploadParam(call, "md5") == md5;
  // The file must also match the SHA-1 declared at big_file_upload.
  if (!length || !md5Digest || !sha1Digest || !matches || sha1 != large.sha1) {
    std::error_code ec;
    std::filesystem::remove(path, ec);
    // A merge asked again joins the stored parts anew.
    large.joinStale = true;
    return uploadFailure(11, "file digest mismatch");
  }
  // The parts go on the joiner's thread: removing them held the answer.
  leftoverFiles_.insert(leftoverFiles_.end(), partFiles.begin(), partFiles.end());
  joinWork_.notify_one();
  // Recorded only when both times exist: seconds from the part list to the last part PUT.
  if (large.partListAt && large.lastPartAt) putPhases_[key] = *large.lastPartAt - *large.partListAt;
  // The session is erased before the file is handed over; large is not used after this.
  large_.erase(upload);
  Value entry = disk_->addStoredFile(call.uid, *dirId, name, path, *length, sha1, md5);
  // Kept so that a repeated merge with the same digests gets this entry.
  merged_[key] = MergedUpload{call.uid, list, entry};
  // A scripted answer replaces one successful reply; the file is added all the same.
  if (std::optional<DiskService::Reply> answer = std::exchange(nextMergeAnswer_, std::nullopt)) {
    return std::move(*answer);
  }
  return uploadSuccess(std::move(entry));
}

// ---- Peer check ----

void UploadEndpoints::rawPut(const DevRequest& request, DevResponse& response) {
  // The body is stored as it arrived; the sink removes its file when the request is done.
  auto* body = dynamic_cast<UploadBodyFile*>(request.bodySink.get());
  std::string md5, sha1;
  if (!body || !body->finish(&md5, &sha1)) return uploadRefuse(response, 500, "cannot store");
  std::lock_guard lock(mutex_);
  ++storedBodies_;
  response.setHeader("Content-Type", "application/json");
  response.setBody("{\"length\":" + std::to_string(body->length()) + ",\"md5\":\"" + md5 +
                   "\",\"sha1\":\"" + sha1 + "\"}");
}

// ---- Test views ----

void UploadEndpoints::forgetSessions() {
  std::lock_guard lock(mutex_);
  for (const auto& [key, upload] : large_) {
    for (const auto& [part, stored] : upload.parts) {
      std::error_code ec;
      std::filesystem::remove(partPath(key, part), ec);
    }
    // A part being joined goes on into a file no longer named.
    std::error_code ec;
    std::filesystem::remove(folder_ + "/" + key + ".file", ec);
  }
  large_.clear();
  joinDone_.notify_all();
}

// Used by the next merge that succeeds; failed merges return before reaching it.
void UploadEndpoints::answerNextMergeWith(DiskService::Reply answer) {
  std::lock_guard lock(mutex_);
  nextMergeAnswer_ = std::move(answer);
}

std::optional<double> UploadEndpoints::putPhase(const std::string& uploadKey) const {
  std::lock_guard lock(mutex_);
  auto it = putPhases_.find(uploadKey);
  if (it == putPhases_.end()) return std::nullopt;
  return it->second;
}

// Returns joinedParts, or 0 once the session is gone; after a minute it returns whatever count was
// reached.
std::uint64_t UploadEndpoints::waitForJoinedParts(const std::string& uploadKey,
                                                  std::uint64_t parts) {
  std::unique_lock lock(mutex_);
  auto joined = [&]() -> std::optional<std::uint64_t> {
    auto it = large_.find(uploadKey);
    return it == large_.end() ? std::optional<std::uint64_t>{} : it->second.joinedParts;
  };
  // Each chunk the joiner adds is told on joinDone_.
  joinDone_.wait_for(lock, std::chrono::minutes(1), [&] {
    std::optional<std::uint64_t> n = joined();
    return stopping_ || !n || *n >= parts;
  });
  return joined().value_or(0);
}

// A copy of the session's stored parts; empty for an unknown or merged key.
std::map<std::uint64_t, UploadEndpoints::StoredPart> UploadEndpoints::partsOf(
    const std::string& uploadKey) const {
  std::lock_guard lock(mutex_);
  auto it = large_.find(uploadKey);
  return it == large_.end() ? std::map<std::uint64_t, StoredPart>{} : it->second.parts;
}

std::map<std::uint64_t, int> UploadEndpoints::putCounts(const std::string& uploadKey) const {
  std::lock_guard lock(mutex_);
  auto it = putHistory_.find(uploadKey);
  return it == putHistory_.end() ? std::map<std::uint64_t, int>{} : it->second;
}

// Live sessions first, then ended ones; an ended session shows up only if it received a part PUT.
std::vector<std::string> UploadEndpoints::sessionKeys() const {
  std::lock_guard lock(mutex_);
  std::vector<std::string> keys;
  for (const auto& [key, upload] : large_) keys.push_back(key);
  for (const auto& [key, history] : putHistory_) {
    if (!large_.contains(key)) keys.push_back(key);
  }
  return keys;
}

// Counts posted small bodies, stored parts and raw PUTs alike.
std::uint64_t UploadEndpoints::storedBodies() const {
  std::lock_guard lock(mutex_);
  return storedBodies_;
}

}  // namespace lumra
