#include "platform/AddressBook/ABAddressBookStore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <bit>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <map>
#include <random>
#include <tuple>

#include "platform/Foundation/FileReplace.h"
#include "platform/Foundation/NSFileManager.h"
#include "platform/Foundation/NSPathUtilities.h"
#include "platform/Foundation/NSPropertyListSerialization.h"

namespace lumra {

namespace {

// Saves of several opened books go to one file one at a time.
std::mutex abStoreMutex;
// A store found damaged was kept since the user was last told.
std::atomic<bool> abDamageFound{false};

constexpr char kABStoreMagic[8] = {'L', 'U', 'M', 'R', 'A', 'A', 'B', 0x03};
// Stores of earlier versions: frames without sequence numbers, and before them entries without
// sums of their own.
constexpr char kABStoreMagicV2[8] = {'L', 'U', 'M', 'R', 'A', 'A', 'B', 0x02};
constexpr char kABStoreMagicV1[8] = {'L', 'U', 'M', 'R', 'A', 'A', 'B', 0x01};
constexpr std::size_t kABStoreHeaderSize = 16;
// Earlier stores: kind byte and payload length.
constexpr std::size_t kABEntryHeaderSize = 5;
// Kind byte, payload length, the payload's sum and the sum of these 13 bytes.
constexpr std::size_t kABFrameHeaderSize = 17;
// Kind byte, payload length, the save's sequence number, the payload's sum and the sum of these
// 21 bytes.
constexpr std::size_t kABSequencedHeaderSize = 25;
// Values nest as deep as an address map in a list; anything deeper is not a stored contact.
constexpr int kABMaxValueDepth = 16;
// A save appends unless what the file holds beyond its live records would then pass their size
// by more than this.
constexpr std::uint64_t kABStaleSlack = std::uint64_t{1} << 20;

// A fast checksum: each step is a bijection of the state, so any one changed byte changes it.
std::uint64_t abChecksum(std::string_view bytes) {
  std::uint64_t h = 0x243F6A8885A308D3ull ^ bytes.size();
  std::size_t i = 0;
  for (; i + 8 <= bytes.size(); i += 8) {
    std::uint64_t word;
    std::memcpy(&word, bytes.data() + i, 8);
    h = (h ^ word) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 29;
  }
  for (; i < bytes.size(); ++i) {
    h = (h ^ static_cast<std::uint8_t>(bytes[i])) * 0x100000001B3ull;
  }
  return h ^ (h >> 32);
}

class ABStoreWriter {
 public:
  std::string out;
  // The sequence number of the save written.
  std::uint64_t save = 0;

  void u8(std::uint8_t v) { out.push_back(static_cast<char>(v)); }
  template <typename T>
  void little(T v) {
    for (std::size_t i = 0; i < sizeof(T); ++i) u8(static_cast<std::uint8_t>(v >> (8 * i)));
  }
  void u32(std::uint32_t v) { little(v); }
  void u64(std::uint64_t v) { little(v); }
  void f64(double v) { u64(std::bit_cast<std::uint64_t>(v)); }
  void bytes(const void* data, std::size_t size) {
    u32(static_cast<std::uint32_t>(size));
    out.append(static_cast<const char*>(data), size);
  }
  void text(std::string_view s) { bytes(s.data(), s.size()); }

  void value(const Value& v) {
    if (v.isBool()) {
      u8(v.boolValue() ? 't' : 'f');
    } else if (v.isUnsigned()) {
      u8('u');
      u64(v.uint64Value());
    } else if (v.isInteger()) {
      u8('i');
      u64(static_cast<std::uint64_t>(v.int64Value()));
    } else if (v.isNumber()) {
      u8('r');
      f64(v.doubleValue());
    } else if (const std::string* s = v.string()) {
      u8('s');
      text(*s);
    } else if (const Data* d = v.data()) {
      u8('b');
      bytes(d->data(), d->size());
    } else if (const Date* date = v.date()) {
      u8('d');
      f64(date->secondsSince1970);
    } else if (const Value::Array* array = v.array()) {
      u8('a');
      u32(static_cast<std::uint32_t>(array->size()));
      for (const Value& item : *array) value(item);
    } else if (const Value::Dictionary* map = v.dictionary()) {
      u8('m');
      u32(static_cast<std::uint32_t>(map->size()));
      for (const auto& entry : *map) {
        text(entry.key);
        value(entry.value);
      }
    } else {
      u8('n');
    }
  }

  void record(const ABRecord& r) {
    u32(static_cast<std::uint32_t>(r.recordID));
    u32(static_cast<std::uint32_t>(r.values.size()));
    for (const auto& [property, v] : r.values) {
      u32(static_cast<std::uint32_t>(property));
      value(v);
    }
    u32(static_cast<std::uint32_t>(r.multiValues.size()));
    for (const auto& [property, list] : r.multiValues) {
      u32(static_cast<std::uint32_t>(property));
      u32(static_cast<std::uint32_t>(list.entries.size()));
      for (const auto& entry : list.entries) {
        text(entry.label);
        value(entry.value);
      }
    }
    u8(r.imageData ? 1 : 0);
    if (r.imageData) bytes(r.imageData->data(), r.imageData->size());
  }

  // An entry of `kind` ('p', 'd' or 'c') whose payload `fill` writes, framed with the save's
  // sequence number and its sums; answers its size.
  template <typename Fill>
  std::uint64_t entry(char kind, Fill fill) {
    const std::size_t start = out.size();
    out.append(kABSequencedHeaderSize, '\0');
    fill();
    const std::string_view payload = std::string_view(out).substr(start + kABSequencedHeaderSize);
    ABStoreWriter head;
    head.u8(static_cast<std::uint8_t>(kind));
    head.u32(static_cast<std::uint32_t>(payload.size()));
    head.u64(save);
    head.u64(abChecksum(payload));
    head.u32(static_cast<std::uint32_t>(abChecksum(head.out)));
    out.replace(start, kABSequencedHeaderSize, head.out);
    return out.size() - start;
  }

  // Closes a save. Twice, so that one damaged byte in the closing never costs the save.
  void commit(ABRecordID nextID) {
    for (int copy = 0; copy < 2; ++copy) {
      entry('c', [&] { u32(static_cast<std::uint32_t>(nextID)); });
    }
  }
};

// Reads what ABStoreWriter wrote; any length past the end or unknown tag fails the read, never
// more than the input is reserved.
class ABStoreReader {
 public:
  explicit ABStoreReader(std::string_view in) : in_(in) {}

  bool ok() const { return ok_; }
  std::size_t left() const { return in_.size() - at_; }

  std::uint8_t u8() {
    if (!need(1)) return 0;
    return static_cast<std::uint8_t>(in_[at_++]);
  }
  std::uint32_t u32() { return little<std::uint32_t>(); }
  std::uint64_t u64() { return little<std::uint64_t>(); }
  double f64() { return std::bit_cast<double>(u64()); }
  std::string_view bytes() {
    const std::uint32_t size = u32();
    if (!need(size)) return {};
    std::string_view out = in_.substr(at_, size);
    at_ += size;
    return out;
  }
  // A count of items each at least one byte long.
  std::uint32_t count() {
    const std::uint32_t n = u32();
    if (n > left()) ok_ = false;
    return ok_ ? n : 0;
  }

  Value value(int depth = 0) {
    if (depth > kABMaxValueDepth) {
      ok_ = false;
      return {};
    }
    switch (u8()) {
      case 'n':
        return {};
      case 't':
        return Value(true);
      case 'f':
        return Value(false);
      case 'u':
        return Value(static_cast<unsigned long long>(u64()));
      case 'i':
        return Value(static_cast<long long>(u64()));
      case 'r':
        return Value(f64());
      case 's':
        return Value(std::string(bytes()));
      case 'b': {
        std::string_view b = bytes();
        return Value(Data(b.begin(), b.end()));
      }
      case 'd':
        return Value(Date{f64()});
      case 'a': {
        Value::Array array;
        for (std::uint32_t n = count(), i = 0; ok_ && i < n; ++i) array.push_back(value(depth + 1));
        return Value(std::move(array));
      }
      case 'm': {
        Value::Dictionary map;
        for (std::uint32_t n = count(), i = 0; ok_ && i < n; ++i) {
          std::string key(bytes());
          map.set(std::move(key), value(depth + 1));
        }
        return Value(std::move(map));
      }
      default:
        ok_ = false;
        return {};
    }
  }

  ABRecordRef record() {
    auto r = std::make_shared<ABRecord>();
    r->recordID = static_cast<ABRecordID>(u32());
    for (std::uint32_t n = count(), i = 0; ok_ && i < n; ++i) {
      const auto property = static_cast<ABPropertyID>(u32());
      r->values.emplace_back(property, value());
    }
    for (std::uint32_t n = count(), i = 0; ok_ && i < n; ++i) {
      const auto property = static_cast<ABPropertyID>(u32());
      ABMultiValue list;
      for (std::uint32_t m = count(), k = 0; ok_ && k < m; ++k) {
        std::string label(bytes());
        list.add(value(), std::move(label));
      }
      r->multiValues.emplace_back(property, std::move(list));
    }
    if (u8() == 1) {
      std::string_view image = bytes();
      r->imageData = Data(image.begin(), image.end());
    }
    r->changedSinceSave = false;
    return ok_ ? r : nullptr;
  }

 private:
  template <typename T>
  T little() {
    if (!need(sizeof(T))) return 0;
    T v = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      v |= static_cast<T>(static_cast<std::uint8_t>(in_[at_++])) << (8 * i);
    }
    return v;
  }
  bool need(std::size_t n) {
    if (!ok_ || n > left()) ok_ = false;
    return ok_;
  }

  std::string_view in_;
  std::size_t at_ = 0;
  bool ok_ = true;
};

// ---- The store of earlier versions ----

// Property lists cannot hold dates before 1932, and birthdays can be older: dates travelled as
// a one-key map of their seconds since 1970.
constexpr const char* kABEarlierDateKey = "$date";

Value abEarlierValue(const Value& value) {
  if (const Value::Dictionary* map = value.dictionary()) {
    if (map->size() == 1 && map->contains(kABEarlierDateKey)) {
      return Value(Date{(*map)[kABEarlierDateKey].doubleValue()});
    }
    Value::Dictionary out;
    for (const auto& entry : *map) out.set(entry.key, abEarlierValue(entry.value));
    return Value(std::move(out));
  }
  return value;
}

ABRecordRef abEarlierRecord(const Value& stored) {
  auto record = std::make_shared<ABRecord>();
  record->recordID = static_cast<ABRecordID>(stored["id"].int64Value());
  if (const Value::Array* values = stored["values"].array()) {
    for (const Value& v : *values) {
      record->values.emplace_back(static_cast<ABPropertyID>(v["property"].int64Value()),
                                  abEarlierValue(v["value"]));
    }
  }
  if (const Value::Array* lists = stored["lists"].array()) {
    for (const Value& l : *lists) {
      ABMultiValue list;
      if (const Value::Array* entries = l["entries"].array()) {
        for (const Value& e : *entries)
          list.add(abEarlierValue(e["value"]), e["label"].stringValue());
      }
      record->multiValues.emplace_back(static_cast<ABPropertyID>(l["property"].int64Value()),
                                       std::move(list));
    }
  }
  if (const Data* image = stored["image"].data()) record->imageData = *image;
  return record;
}

// ---- Reading a store ----

// A frame of the store whose sums hold. Kinds are given in capitals ('P', 'D', 'C'), whichever
// family the frame is of.
struct ABFrame {
  char kind;
  bool sequenced;
  std::uint64_t save;  // its save's sequence number; by position for unsequenced frames
  std::string_view payload;
  std::size_t offset;
  std::size_t size;
};

// The size of a frame header of `kind`, 0 for a byte that begins no frame.
std::size_t abFrameHeaderSize(char kind) {
  switch (kind) {
    case 'P':
    case 'D':
    case 'C':
      return kABFrameHeaderSize;
    case 'p':
    case 'd':
    case 'c':
      return kABSequencedHeaderSize;
    default:
      return 0;
  }
}

// The frame header at offset whose own sum holds, and the payload length it gives; nullopt
// when there is none, or not all of one.
struct ABFrameHead {
  char kind;
  std::size_t headerSize;
  std::uint32_t length;
  std::uint64_t save;
  std::uint64_t sum;
};
std::optional<ABFrameHead> abFrameHeadAt(std::string_view file, std::size_t offset) {
  const std::size_t headerSize = abFrameHeaderSize(file[offset]);
  if (headerSize == 0 || file.size() - offset < headerSize) return std::nullopt;
  const std::string_view head = file.substr(offset, headerSize);
  ABStoreReader reader(head);
  ABFrameHead out{static_cast<char>(reader.u8()), headerSize, reader.u32(), 0, 0};
  if (headerSize == kABSequencedHeaderSize) out.save = reader.u64();
  out.sum = reader.u64();
  if (reader.u32() != static_cast<std::uint32_t>(abChecksum(head.substr(0, headerSize - 4)))) {
    return std::nullopt;
  }
  return out;
}

std::optional<ABFrame> abFrameAt(std::string_view file, std::size_t offset) {
  // The kind first, without a sum: a search past damage looks at every byte.
  std::optional<ABFrameHead> head = abFrameHeadAt(file, offset);
  if (!head || head->length > file.size() - offset - head->headerSize) return std::nullopt;
  const std::string_view payload = file.substr(offset + head->headerSize, head->length);
  if (abChecksum(payload) != head->sum) return std::nullopt;
  const bool sequenced = head->headerSize == kABSequencedHeaderSize;
  return ABFrame{static_cast<char>(sequenced ? head->kind - 'a' + 'A' : head->kind),
                 sequenced,
                 head->save,
                 payload,
                 offset,
                 head->headerSize + head->length};
}

// Whether what is left from offset is a frame the end of the file cut short: what a write cut
// by a crash leaves, rather than damage.
bool abFrameCutAt(std::string_view file, std::size_t offset) {
  const std::size_t headerSize = abFrameHeaderSize(file[offset]);
  if (headerSize == 0) return false;
  if (file.size() - offset < headerSize) return true;
  std::optional<ABFrameHead> head = abFrameHeadAt(file, offset);
  return head && head->length > file.size() - offset - headerSize;
}

// The whole frames of a store, in the order they lie, and whether anything else lies among
// them. A frame whose sums fail costs that entry alone: the scan looks for the next whole frame
// and goes on. A frame cut by the end of the file is no damage: appends are cut so.
struct ABStoreScan {
  std::vector<ABFrame> frames;
  // Where the last bytes that are no frame (nor a frame cut by the end) begin; 0 for none.
  std::size_t lastDamage = 0;
};

ABStoreScan abScanFrames(std::string_view file) {
  ABStoreScan scan;
  // Unsequenced frames belong to saves by position: each save ends with its closings.
  std::uint64_t save = 1;
  bool closed = false;
  std::size_t offset = kABStoreHeaderSize;
  while (offset < file.size()) {
    std::optional<ABFrame> frame = abFrameAt(file, offset);
    if (!frame) {
      if (abFrameCutAt(file, offset)) break;
      scan.lastDamage = offset;
      ++offset;
      while (offset < file.size() && !abFrameAt(file, offset)) ++offset;
      continue;
    }
    if (!frame->sequenced) {
      if (closed && frame->kind != 'C') ++save;
      closed = frame->kind == 'C';
      frame->save = save;
    }
    scan.frames.push_back(*frame);
    offset += frame->size;
  }
  return scan;
}

// The contacts a store's saves leave, built save by save.
class ABStoreLog {
 public:
  // Records in the order first put; a removed one leaves a null.
  std::vector<ABRecordRef> order;
  std::unordered_map<ABRecordID, std::uint64_t> sizes;
  ABRecordID nextID = 1;

  void put(ABRecordRef record, std::uint64_t size) {
    const ABRecordID id = record->recordID;
    auto found = at_.find(id);
    if (found == at_.end()) {
      at_.emplace(id, order.size());
      order.push_back(std::move(record));
    } else {
      order[found->second] = std::move(record);
    }
    sizes[id] = size;
  }
  void remove(ABRecordID id) {
    if (auto found = at_.find(id); found != at_.end()) {
      order[found->second] = nullptr;
      at_.erase(found);
      sizes.erase(id);
    }
  }

 private:
  std::unordered_map<ABRecordID, std::size_t> at_;
};

// How far the saves of a store reach, and whether anything before that could not be read.
struct ABStoreRead {
  std::uint64_t committed = kABStoreHeaderSize;
  // The sequence number of the last save read.
  std::uint64_t save = 0;
  bool damaged = false;
  // Of frames without sequence numbers, which the next save writes anew.
  bool unsequenced = false;
};

// Reads a store of framed entries. Saves apply in the order of their sequence numbers, wherever
// they lie. A save whose closing reads applies; so does one whose closing is lost but which the
// writer is known to have finished: a later save follows it (appends begin only after the
// closing is on the disk), it is the first save (the file was written whole before it took the
// store's place), or damage lies after it. Only the last save, unclosed and followed by nothing
// but the end of the file, is a save cut short: as if it never happened.
ABStoreRead abReadFrames(std::string_view file, ABStoreLog& log, bool headerRead) {
  ABStoreRead read;
  const ABStoreScan scan = abScanFrames(file);
  read.damaged = !headerRead || scan.lastDamage != 0;
  struct Save {
    std::vector<const ABFrame*> entries;
    std::optional<ABRecordID> next;
    std::size_t first = 0;
    std::size_t end = 0;
  };
  std::map<std::uint64_t, Save> saves;
  std::uint64_t previous = 0;
  for (const ABFrame& frame : scan.frames) {
    read.unsequenced = read.unsequenced || !frame.sequenced;
    // Saves are written one after the other: one out of place is damage, read all the same.
    if (frame.save < previous) read.damaged = true;
    previous = frame.save;
    auto [at, made] = saves.try_emplace(frame.save);
    Save& save = at->second;
    if (made) save.first = frame.offset;
    save.end = std::max(save.end, frame.offset + frame.size);
    if (frame.kind != 'C') {
      save.entries.push_back(&frame);
    } else if (ABStoreReader payload(frame.payload); !save.next) {
      const auto next = static_cast<ABRecordID>(payload.u32());
      if (payload.ok()) save.next = next;
    }
  }
  for (auto it = saves.begin(); it != saves.end(); ++it) {
    const auto& [number, save] = *it;
    if (it != saves.begin() && number != std::prev(it)->first + 1) read.damaged = true;
    if (!save.next) {
      const bool last = std::next(it) == saves.end();
      const bool first = it == saves.begin();
      if (last && !first && scan.lastDamage < save.first) break;
      read.damaged = true;
    }
    for (const ABFrame* frame : save.entries) {
      ABStoreReader payload(frame->payload);
      if (frame->kind == 'P') {
        ABRecordRef record = payload.record();
        if (record && payload.left() == 0) {
          log.put(std::move(record), frame->size);
        } else {
          read.damaged = true;
        }
      } else {
        const auto id = static_cast<ABRecordID>(payload.u32());
        if (payload.ok()) log.remove(id);
      }
    }
    if (save.next) log.nextID = *save.next;
    read.save = number;
    read.committed = std::max<std::uint64_t>(read.committed, save.end);
  }
  return read;
}

// Reads a store of earlier versions, whose saves carry one sum for all their entries: a save
// whose sum fails is skipped whole, and where the entries cannot be followed the reading stops.
ABStoreRead abReadEarlierEntries(std::string_view file, ABStoreLog& log) {
  ABStoreRead read;
  read.unsequenced = true;
  // The entries of the save being read: a put, or a null record for a removal of the ID.
  std::vector<std::tuple<ABRecordRef, ABRecordID, std::uint64_t>> pending;
  std::size_t saveStart = kABStoreHeaderSize;
  std::size_t offset = kABStoreHeaderSize;
  while (offset + kABEntryHeaderSize <= file.size()) {
    ABStoreReader head(file.substr(offset, kABEntryHeaderSize));
    const char kind = static_cast<char>(head.u8());
    const std::uint32_t length = head.u32();
    if (length > file.size() - offset - kABEntryHeaderSize) break;
    ABStoreReader payload(file.substr(offset + kABEntryHeaderSize, length));
    const std::uint64_t size = kABEntryHeaderSize + length;
    if (kind == 'P') {
      ABRecordRef record = payload.record();
      if (record && payload.left() == 0) pending.emplace_back(std::move(record), 0, size);
    } else if (kind == 'D') {
      const auto id = static_cast<ABRecordID>(payload.u32());
      if (payload.ok()) pending.emplace_back(nullptr, id, 0);
    } else if (kind == 'C') {
      const auto next = static_cast<ABRecordID>(payload.u32());
      const std::uint64_t sum = payload.u64();
      if (payload.ok() && sum == abChecksum(file.substr(saveStart, offset - saveStart))) {
        for (auto& [record, removed, recordSize] : pending) {
          if (record) {
            log.put(std::move(record), recordSize);
          } else {
            log.remove(removed);
          }
        }
        log.nextID = next;
        ++read.save;
      } else {
        read.damaged = true;
      }
      pending.clear();
      saveStart = offset + size;
      read.committed = saveStart;
    } else {
      break;
    }
    offset += size;
  }
  // The rest may be a save cut short, or saves past a damaged length: kept to be sure.
  if (read.committed != file.size()) read.damaged = true;
  return read;
}

// ---- Files ----

// Appends a save at `offset`, the end of the last whole save (dropping what a save cut short
// left after it). Its entries are on the disk before its closing is written, so a closing that
// reads back whole always follows whole entries.
bool abAppend(std::string_view bytes, std::size_t entries, const std::string& path,
              std::uint64_t offset, Error* error) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC);
  bool ok = fd >= 0 && ::ftruncate(fd, static_cast<off_t>(offset)) == 0;
  auto writeAt = [&](std::size_t from, std::size_t to) {
    while (ok && from < to) {
      ssize_t n = ::pwrite(fd, bytes.data() + from, to - from, static_cast<off_t>(offset + from));
      if (n < 0 && errno == EINTR) continue;
      ok = n > 0;
      if (ok) from += static_cast<std::size_t>(n);
    }
    if (ok) ok = ::fsync(fd) == 0;
  };
  writeAt(0, entries);
  writeAt(entries, bytes.size());
  const int saved = errno;
  // A save that did not get through leaves the file as it was.
  if (!ok && fd >= 0 && ::ftruncate(fd, static_cast<off_t>(offset)) == 0) ::fsync(fd);
  if (fd >= 0 && ::close(fd) != 0) ok = false;
  if (!ok) SetError(error, NSFileWriteError(path, saved));
  return ok;
}

struct ABStoreIdentity {
  // Whether saves may be appended to it: it is of the present format.
  bool present;
  std::uint64_t storeID;
  std::uint64_t size;
};

// The header of the store at path and its size; nullopt when it is no store of a known kind
// (nor a regular file: a FIFO or a device is never waited on).
std::optional<ABStoreIdentity> abStoreIdentity(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  char header[kABStoreHeaderSize] = {};
  struct stat info {};
  const bool ok = ::fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
                  ::pread(fd, header, sizeof header, 0) == static_cast<ssize_t>(sizeof header);
  ::close(fd);
  if (!ok) return std::nullopt;
  const bool present = std::memcmp(header, kABStoreMagic, sizeof kABStoreMagic) == 0;
  if (!present && std::memcmp(header, kABStoreMagicV2, sizeof kABStoreMagicV2) != 0 &&
      std::memcmp(header, kABStoreMagicV1, sizeof kABStoreMagicV1) != 0) {
    return std::nullopt;
  }
  ABStoreReader reader(std::string_view(header + 8, 8));
  return ABStoreIdentity{present, reader.u64(), static_cast<std::uint64_t>(info.st_size)};
}

// Before a save changes the file at path, what it holds that could not be read is kept under
// another name: a file or folder that is no store of a known kind, and the file the book read
// with damage in it or could not read. False with an error when that fails: the save is refused
// rather than write over it.
bool abKeepWhatCouldNotBeRead(ABAddressBook::Stored& stored, const std::string& path,
                              Error* error) {
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) return true;
    SetError(error, NSFileWriteError(path, errno));
    return false;
  }
  const bool unread =
      stored.keepBeforeWriting && info.st_dev == stored.device && info.st_ino == stored.inode;
  if (!unread && abStoreIdentity(path)) return true;
  if (!KeepFileBeforeReplacing(path, error)) return false;
  stored.keepBeforeWriting = false;
  return true;
}

void abResetBook(ABAddressBook& book) {
  book.people.clear();
  book.positions.clear();
  book.personCount = 0;
  book.nextID = 1;
  book.stored = {};
}

// Fills the book with `people` in order, as the store holds them.
void abFillBook(ABAddressBook& book, std::vector<ABRecordRef> people, ABRecordID nextID) {
  ABRecordID highest = 0;
  for (std::size_t i = 0; i < people.size(); ++i) {
    book.positions[people[i]->recordID] = i;
    highest = std::max(highest, people[i]->recordID);
  }
  book.personCount = people.size();
  book.people = std::move(people);
  book.nextID = std::max({ABRecordID{1}, nextID, highest + 1});
}

void abLoadEarlierStore(ABAddressBook& book) {
  // The earlier store was written without a bound, so it is read with a generous one.
  NSPropertyListReadLimits limits;
  limits.maxBytes = std::size_t{1} << 30;
  limits.maxExpandedBytes = std::size_t{1} << 30;
  limits.maxObjects = std::size_t{1} << 26;
  std::optional<Data> bytes = ReadRegularFile(ABAddressBookEarlierStorePath(), limits.maxBytes);
  if (!bytes) return;
  auto plist = NSPropertyListSerialization::propertyListWithData(*bytes, nullptr, nullptr, limits);
  if (!plist) return;
  std::vector<ABRecordRef> people;
  if (const Value::Array* stored = (*plist)["people"].array()) {
    for (const Value& p : *stored) people.push_back(abEarlierRecord(p));
  }
  abFillBook(book, std::move(people), static_cast<ABRecordID>((*plist)["nextID"].int64Value()));
  book.stored.fromEarlierStore = true;
}

}  // namespace

std::string ABAddressBookEarlierStorePath() {
  return StringByAppendingPathComponent(StringByDeletingLastPathComponent(ABAddressBookStorePath()),
                                        "AddressBook.plist");
}

void ABAddressBookStoreLoad(ABAddressBook& book) {
  std::lock_guard store(abStoreMutex);
  abResetBook(book);
  const std::string path = ABAddressBookStorePath();
  struct stat info {};
  if (::lstat(path.c_str(), &info) != 0) {
    if (errno == ENOENT) abLoadEarlierStore(book);
    return;
  }
  ABAddressBook::Stored& stored = book.stored;
  // Until it is read whole, what is there is one to keep and to write anew.
  stored.keepBeforeWriting = true;
  stored.rewrite = true;
  stored.device = info.st_dev;
  stored.inode = info.st_ino;
  std::optional<Data> bytes = ReadRegularFile(path);
  if (!bytes || bytes->size() < kABStoreHeaderSize) return;
  const std::string_view file(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  const bool earlier = std::memcmp(file.data(), kABStoreMagicV1, sizeof kABStoreMagicV1) == 0;
  // Every frame carries its own sums: a store whose header is damaged still reads by them.
  const bool headerRead = std::memcmp(file.data(), kABStoreMagic, sizeof kABStoreMagic) == 0 ||
                          std::memcmp(file.data(), kABStoreMagicV2, sizeof kABStoreMagicV2) == 0;

  ABStoreLog log;
  const ABStoreRead read =
      earlier ? abReadEarlierEntries(file, log) : abReadFrames(file, log, headerRead);
  std::erase(log.order, nullptr);
  abFillBook(book, std::move(log.order), log.nextID);
  stored.keepBeforeWriting = read.damaged;
  stored.rewrite = read.unsequenced || read.damaged;
  // Kept as it is found, so that the user hears of it once: the same file is never kept twice.
  if (read.damaged) {
    const std::vector<long> before = KeptFileNumbers(path);
    if (KeepFileBeforeReplacing(path) && KeptFileNumbers(path) != before) abDamageFound = true;
  }
  stored.storeID = ABStoreReader(file.substr(8, 8)).u64();
  stored.length = read.committed;
  stored.save = read.save;
  for (const auto& [id, size] : log.sizes) stored.liveBytes += size;
  stored.recordBytes = std::move(log.sizes);
}

bool ABAddressBookStoreSave(ABAddressBook& book, Error* error) {
  std::lock_guard store(abStoreMutex);
  const std::string path = ABAddressBookStorePath();
  ABAddressBook::Stored& stored = book.stored;
  if (!abKeepWhatCouldNotBeRead(stored, path, error)) return false;

  // What changed since the book last read or wrote the file, as one save.
  ABStoreWriter delta;
  delta.save = stored.save + 1;
  std::unordered_map<ABRecordID, std::uint64_t> written;
  std::uint64_t replaced = 0;
  for (ABRecordID id : stored.removed) {
    auto found = stored.recordBytes.find(id);
    if (found == stored.recordBytes.end()) continue;
    replaced += found->second;
    delta.entry('d', [&] { delta.u32(static_cast<std::uint32_t>(id)); });
  }
  for (const ABRecordRef& record : book.people) {
    if (!record || !record->changedSinceSave) continue;
    if (auto found = stored.recordBytes.find(record->recordID); found != stored.recordBytes.end()) {
      replaced += found->second;
    }
    written[record->recordID] = delta.entry('p', [&] { delta.record(*record); });
  }
  const std::size_t deltaEntries = delta.out.size();
  delta.commit(book.nextID);

  std::uint64_t liveAfter = stored.liveBytes - replaced;
  for (const auto& [id, size] : written) liveAfter += size;
  // Appended only to the file as this book left it, and while what it holds beyond its live
  // records stays about their size.
  const auto identity = abStoreIdentity(path);
  const bool append = identity && identity->present && !stored.rewrite && stored.storeID != 0 &&
                      identity->storeID == stored.storeID && identity->size == stored.length &&
                      stored.length + delta.out.size() - kABStoreHeaderSize - liveAfter <=
                          liveAfter + kABStaleSlack;

  if (append) {
    if (!abAppend(delta.out, deltaEntries, path, stored.length, error)) return false;
    for (ABRecordID id : stored.removed) stored.recordBytes.erase(id);
    for (const auto& [id, size] : written) stored.recordBytes[id] = size;
    stored.length += delta.out.size();
    stored.liveBytes = liveAfter;
  } else {
    // Every contact of the book, in its order, under a new identity.
    ABStoreWriter whole;
    whole.save = stored.save + 1;
    whole.out.append(kABStoreMagic, sizeof kABStoreMagic);
    std::random_device random;
    const std::uint64_t storeID = (std::uint64_t{random()} << 32) ^ random();
    whole.u64(storeID);
    std::unordered_map<ABRecordID, std::uint64_t> sizes;
    std::uint64_t live = 0;
    for (const ABRecordRef& record : book.people) {
      if (!record) continue;
      const std::uint64_t size = whole.entry('p', [&] { whole.record(*record); });
      sizes[record->recordID] = size;
      live += size;
    }
    whole.commit(book.nextID);
    // Readable by the user alone, and on the disk before it takes the old store's place.
    if (!NSFileManager().createDirectoryAtPath(StringByDeletingLastPathComponent(path), true, {},
                                               error)) {
      return false;
    }
    RemoveFileReplaceLeftovers(path);
    if (!ReplaceFileContents(path, whole.out, 0600, FileSync::kYes, error)) return false;
    stored.storeID = storeID;
    stored.length = whole.out.size();
    stored.liveBytes = live;
    stored.recordBytes = std::move(sizes);
    stored.rewrite = false;
  }
  stored.save += 1;
  stored.removed.clear();
  for (const ABRecordRef& record : book.people) {
    if (record) record->changedSinceSave = false;
  }
  if (stored.fromEarlierStore) {
    ::unlink(ABAddressBookEarlierStorePath().c_str());
    stored.fromEarlierStore = false;
  }
  return true;
}

bool ABAddressBookTakeDamageNotice() { return abDamageFound.exchange(false); }

}  // namespace lumra
