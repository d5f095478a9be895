#include "core/DatabaseSalvage.h"

#include <algorithm>
#include <cstring>

namespace lumra {
namespace {

// B-tree page types of the file format.
constexpr unsigned char kIndexInterior = 2;
constexpr unsigned char kTableInterior = 5;
constexpr unsigned char kIndexLeaf = 10;
constexpr unsigned char kTableLeaf = 13;
// Deeper than any tree of a file that fits a disk: the rest is a loop of damaged pages.
constexpr int kMaxDepth = 32;

std::uint32_t be16(const unsigned char* p) { return static_cast<std::uint32_t>(p[0]) << 8 | p[1]; }

std::uint32_t be32(const unsigned char* p) {
  return static_cast<std::uint32_t>(p[0]) << 24 | static_cast<std::uint32_t>(p[1]) << 16 |
         static_cast<std::uint32_t>(p[2]) << 8 | p[3];
}

bool varint(const unsigned char* p, std::size_t end, std::size_t& pos, std::uint64_t& out) {
  out = 0;
  for (int i = 0; i < 9; ++i) {
    if (pos >= end) return false;
    const unsigned char byte = p[pos++];
    if (i == 8) {
      out = out << 8 | byte;
      return true;
    }
    out = out << 7 | (byte & 0x7f);
    if (!(byte & 0x80)) return true;
  }
  return true;
}

bool validUTF8(const std::string& text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto c = static_cast<unsigned char>(text[i]);
    const std::size_t more = c < 0x80             ? 0
                             : (c & 0xe0) == 0xc0 ? 1
                             : (c & 0xf0) == 0xe0 ? 2
                             : (c & 0xf8) == 0xf0 ? 3
                                                  : 4;
    if (more == 4 || text.size() - i <= more) return false;
    for (std::size_t k = 1; k <= more; ++k) {
      if ((static_cast<unsigned char>(text[i + k]) & 0xc0) != 0x80) return false;
    }
    i += more + 1;
  }
  return true;
}

// The values of a record (the payload of a table row), or nothing when it does not read whole.
std::optional<std::vector<DatabaseSalvage::Value>> readRecord(const std::string& payload) {
  using Value = DatabaseSalvage::Value;
  const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
  std::size_t pos = 0;
  std::uint64_t headerSize = 0;
  if (!varint(p, payload.size(), pos, headerSize) || headerSize > payload.size() ||
      headerSize < pos) {
    return std::nullopt;
  }
  std::vector<std::uint64_t> types;
  while (pos < headerSize) {
    std::uint64_t type = 0;
    if (!varint(p, headerSize, pos, type)) return std::nullopt;
    types.push_back(type);
  }
  std::vector<Value> values;
  std::size_t body = headerSize;
  for (std::uint64_t type : types) {
    Value value;
    std::size_t length = 0;
    if (type >= 1 && type <= 7) {
      static constexpr std::size_t kLengths[] = {0, 1, 2, 3, 4, 6, 8, 8};
      length = kLengths[type];
      if (body + length > payload.size()) return std::nullopt;
      std::uint64_t bits = 0;
      for (std::size_t i = 0; i < length; ++i) bits = bits << 8 | p[body + i];
      if (type == 7) {
        value.type = Value::Type::kReal;
        std::memcpy(&value.real, &bits, sizeof bits);
      } else {
        // Sign-extend from the stored width.
        const unsigned shift = static_cast<unsigned>(64 - 8 * length);
        value.type = Value::Type::kInteger;
        value.integer = static_cast<std::int64_t>(bits << shift) >> shift;
      }
    } else if (type == 8 || type == 9) {
      value.type = Value::Type::kInteger;
      value.integer = type == 9 ? 1 : 0;
    } else if (type >= 12) {
      length = static_cast<std::size_t>((type - 12) / 2);
      if (length > payload.size() || body + length > payload.size()) return std::nullopt;
      value.type = type % 2 ? Value::Type::kText : Value::Type::kBlob;
      value.bytes.assign(payload, body, length);
      if (value.type == Value::Type::kText && !validUTF8(value.bytes)) return std::nullopt;
    } else if (type != 0) {
      return std::nullopt;
    }
    body += length;
    values.push_back(std::move(value));
  }
  if (body != payload.size()) return std::nullopt;
  return values;
}

}  // namespace

DatabaseSalvage::DatabaseSalvage(std::string bytes) : bytes_(std::move(bytes)) {
  bool headerRead = false;
  if (bytes_.size() >= 100 && std::memcmp(bytes_.data(), "SQLite format 3", 16) == 0) {
    const auto* header = reinterpret_cast<const unsigned char*>(bytes_.data());
    std::size_t size = be16(header + 16);
    if (size == 1) size = 65536;
    const std::size_t reserved = header[20];
    if (size >= 512 && size <= 65536 && (size & (size - 1)) == 0 && size - reserved >= 480) {
      pageSize_ = size;
      usable_ = size - reserved;
      headerRead = true;
    }
  }
  if (!headerRead) {
    // The header is lost: the size under which most pages read as table pages.
    std::size_t chosen = 4096;
    std::size_t chosenCount = 0;
    for (std::size_t size : {4096, 1024, 2048, 8192, 16384, 32768, 65536, 512}) {
      pageSize_ = usable_ = size;
      pageCount_ = static_cast<std::uint32_t>(bytes_.size() / size);
      std::size_t readable = 0;
      for (std::uint32_t n = 2; n <= pageCount_; ++n) {
        std::optional<unsigned char> type = readHeader(n, nullptr);
        readable += type && (*type == kTableLeaf || *type == kTableInterior);
      }
      if (readable > chosenCount) {
        chosen = size;
        chosenCount = readable;
      }
    }
    pageSize_ = usable_ = chosen;
  }
  pageCount_ = static_cast<std::uint32_t>(bytes_.size() / pageSize_);
  reached_.assign(pageCount_ + 1, false);
  free_.assign(pageCount_ + 1, false);
  if (headerRead) markFreePages();
}

std::optional<DatabaseSalvage::Page> DatabaseSalvage::page(std::uint32_t number) const {
  if (number < 1 || number > pageCount_) return std::nullopt;
  return Page{reinterpret_cast<const unsigned char*>(bytes_.data()) + (number - 1) * pageSize_,
              number == 1 ? std::size_t{100} : std::size_t{0}};
}

std::optional<unsigned char> DatabaseSalvage::readHeader(std::uint32_t number,
                                                         std::vector<std::size_t>* cells) const {
  std::optional<Page> p = page(number);
  if (!p || p->header + 12 > usable_) return std::nullopt;
  const unsigned char* b = p->bytes;
  const unsigned char type = b[p->header];
  if (type != kIndexInterior && type != kTableInterior && type != kIndexLeaf &&
      type != kTableLeaf) {
    return std::nullopt;
  }
  const std::size_t headerSize = type == kIndexInterior || type == kTableInterior ? 12 : 8;
  const std::size_t count = be16(b + p->header + 3);
  const std::size_t start = p->header + headerSize;
  if (start + 2 * count > usable_) return std::nullopt;
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t offset = be16(b + start + 2 * i);
    if (offset < start + 2 * count || offset >= usable_) return std::nullopt;
    if (cells) cells->push_back(offset);
  }
  return type;
}

std::vector<std::uint32_t> DatabaseSalvage::children(std::uint32_t number,
                                                     const std::vector<std::size_t>& cells) const {
  std::vector<std::uint32_t> kids;
  std::optional<Page> p = page(number);
  if (!p) return kids;
  for (std::size_t offset : cells)
    kids.push_back(offset + 4 <= usable_ ? be32(p->bytes + offset) : 0);
  kids.push_back(be32(p->bytes + p->header + 8));
  return kids;
}

std::optional<DatabaseSalvage::Row> DatabaseSalvage::leafCell(
    std::uint32_t number, std::size_t offset, std::vector<std::uint32_t>* overflow) const {
  std::optional<Page> p = page(number);
  if (!p) return std::nullopt;
  std::size_t pos = offset;
  std::uint64_t payload = 0, rowid = 0;
  if (!varint(p->bytes, usable_, pos, payload) || !varint(p->bytes, usable_, pos, rowid) ||
      payload > bytes_.size()) {
    return std::nullopt;
  }
  // How much of the payload the page itself holds, as the file format lays it out.
  const std::size_t u = usable_;
  const std::size_t most = u - 35;
  std::size_t local = payload;
  if (payload > most) {
    const std::size_t least = (u - 12) * 32 / 255 - 23;
    const std::size_t k = least + (payload - least) % (u - 4);
    local = k <= most ? k : least;
  }
  if (pos + local > u) return std::nullopt;
  std::string data(reinterpret_cast<const char*>(p->bytes + pos), local);
  if (local < payload) {
    if (pos + local + 4 > u) return std::nullopt;
    std::uint32_t next = be32(p->bytes + pos + local);
    while (data.size() < payload) {
      std::optional<Page> more = page(next);
      if (!more || overflow->size() >= pageCount_ || free_[next]) return std::nullopt;
      overflow->push_back(next);
      const std::size_t take = std::min<std::size_t>(u - 4, payload - data.size());
      data.append(reinterpret_cast<const char*>(more->bytes + 4), take);
      next = be32(more->bytes);
    }
  }
  std::optional<std::vector<Value>> values = readRecord(data);
  if (!values) return std::nullopt;
  return Row{static_cast<std::int64_t>(rowid), std::move(*values)};
}

DatabaseSalvage::Tree DatabaseSalvage::walk(std::uint32_t root) {
  Tree tree;
  tree.root = root;
  std::vector<bool> seen(pageCount_ + 1, false);
  std::vector<std::pair<std::uint32_t, int>> stack{{root, 0}};
  while (!stack.empty()) {
    const auto [number, depth] = stack.back();
    stack.pop_back();
    if (number < 1 || number > pageCount_ || seen[number] || free_[number] || depth > kMaxDepth) {
      tree.whole = false;
      continue;
    }
    seen[number] = true;
    reached_[number] = true;
    std::vector<std::size_t> cells;
    std::optional<unsigned char> type = readHeader(number, &cells);
    if (type == kTableInterior) {
      std::vector<std::uint32_t> kids = children(number, cells);
      for (auto kid = kids.rbegin(); kid != kids.rend(); ++kid) stack.emplace_back(*kid, depth + 1);
    } else if (type == kTableLeaf) {
      for (std::size_t offset : cells) {
        std::vector<std::uint32_t> overflow;
        std::optional<Row> row = leafCell(number, offset, &overflow);
        if (!row) {
          tree.whole = false;
          continue;
        }
        for (std::uint32_t n : overflow) reached_[n] = true;
        tree.rows.push_back(std::move(*row));
      }
    } else {
      tree.whole = false;
    }
  }
  return tree;
}

std::vector<DatabaseSalvage::Tree> DatabaseSalvage::unreachedTrees() {
  std::vector<std::uint32_t> candidates;
  std::vector<bool> isChild(pageCount_ + 1, false);
  for (std::uint32_t n = 1; n <= pageCount_; ++n) {
    if (reached_[n] || free_[n]) continue;
    std::vector<std::size_t> cells;
    std::optional<unsigned char> type = readHeader(n, &cells);
    if (type != kTableInterior && type != kTableLeaf) continue;
    candidates.push_back(n);
    if (type == kTableInterior) {
      for (std::uint32_t kid : children(n, cells)) {
        if (kid >= 1 && kid <= pageCount_) isChild[kid] = true;
      }
    }
  }
  std::vector<Tree> trees;
  // Roots first; what is left is a loop of damaged pages, each walked on its own.
  for (bool roots : {true, false}) {
    for (std::uint32_t n : candidates) {
      if (reached_[n] || (roots && isChild[n])) continue;
      trees.push_back(walk(n));
    }
  }
  return trees;
}

void DatabaseSalvage::markFreePages() {
  const auto* header = reinterpret_cast<const unsigned char*>(bytes_.data());
  std::uint32_t trunk = be32(header + 32);
  for (std::uint32_t steps = 0; steps < pageCount_ && trunk != 0; ++steps) {
    std::optional<Page> p = page(trunk);
    if (!p || free_[trunk]) return;
    free_[trunk] = true;
    const std::uint32_t count = be32(p->bytes + 4);
    if (count > usable_ / 4 - 2) return;
    for (std::uint32_t i = 0; i < count; ++i) {
      const std::uint32_t leaf = be32(p->bytes + 8 + 4 * i);
      if (leaf >= 1 && leaf <= pageCount_) free_[leaf] = true;
    }
    trunk = be32(p->bytes);
  }
}

}  // namespace lumra
