#include "core/DatabaseSalvage.h"

#include <algorithm>
#include <cstring>
#include <string_view>
#include <utility>

namespace lumra {
namespace {

// B-tree page types of the file format.
constexpr unsigned char kIndexInterior = 2;
constexpr unsigned char kTableInterior = 5;
constexpr unsigned char kIndexLeaf = 10;
constexpr unsigned char kTableLeaf = 13;
// Deeper than any tree of a file that fits a disk: the rest is a loop of damaged pages.
constexpr int kMaxDepth = 32;

bool isIndexPage(unsigned char type) { return type == kIndexInterior || type == kIndexLeaf; }
bool isInterior(unsigned char type) { return type == kIndexInterior || type == kTableInterior; }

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

bool validUTF8(std::string_view text) {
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

// Whether payload is a record that reads whole, with the number of its values; the values go to
// *out when it is not null. The header's serial types are read alongside the values they
// describe, so a header of any length costs nothing beyond its own bytes.
bool readRecord(std::string_view payload, std::uint32_t& count,
                std::vector<DatabaseSalvage::Value>* out) {
  using Value = DatabaseSalvage::Value;
  const auto* p = reinterpret_cast<const unsigned char*>(payload.data());
  std::size_t pos = 0;
  std::uint64_t headerSize = 0;
  count = 0;
  if (!varint(p, payload.size(), pos, headerSize) || headerSize > payload.size() ||
      headerSize < pos) {
    return false;
  }
  std::size_t body = headerSize;
  while (pos < headerSize) {
    std::uint64_t type = 0;
    if (!varint(p, headerSize, pos, type)) return false;
    Value value;
    std::size_t length = 0;
    if (type >= 1 && type <= 7) {
      static constexpr std::size_t kLengths[] = {0, 1, 2, 3, 4, 6, 8, 8};
      length = kLengths[type];
      if (length > payload.size() - body) return false;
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
      if ((type - 12) / 2 > payload.size() - body) return false;
      length = static_cast<std::size_t>((type - 12) / 2);
      value.type = type % 2 ? Value::Type::kText : Value::Type::kBlob;
      const std::string_view bytes(payload.data() + body, length);
      if (value.type == Value::Type::kText && !validUTF8(bytes)) return false;
      if (out) value.bytes.assign(bytes);
    } else if (type != 0) {
      return false;
    }
    body += length;
    ++count;
    if (out) out->push_back(std::move(value));
  }
  return body == payload.size();
}

}  // namespace

std::vector<DatabaseSalvage::Value> DatabaseSalvage::Row::values() const {
  std::vector<Value> values;
  values.reserve(valueCount);
  std::uint32_t count = 0;
  if (!readRecord(record(), count, &values)) values.clear();
  return values;
}

DatabaseSalvage::DatabaseSalvage(std::string bytes) : bytes_(std::move(bytes)) {
  const bool headerRead =
      bytes_.size() >= 100 && std::memcmp(bytes_.data(), "SQLite format 3", 16) == 0;
  std::size_t reserved = 0;
  std::optional<std::size_t> field;
  if (headerRead) {
    const auto* header = reinterpret_cast<const unsigned char*>(bytes_.data());
    std::size_t size = be16(header + 16);
    if (size == 1) size = 65536;
    reserved = header[20];
    if (size >= 512 && size <= 65536 && (size & (size - 1)) == 0) field = size;
  }
  // The page size is the one under which most pages read as table pages: one damaged field must
  // not make every page unreadable. The field wins a tie.
  std::size_t chosen = field.value_or(4096);
  std::size_t chosenCount = 0;
  std::vector<std::size_t> sizes{chosen};
  for (std::size_t size : {4096, 1024, 2048, 8192, 16384, 32768, 65536, 512}) {
    if (size != chosen) sizes.push_back(size);
  }
  for (std::size_t size : sizes) {
    pageSize_ = size;
    usable_ = size - reserved >= 480 ? size - reserved : size;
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
  pageSize_ = chosen;
  usable_ = chosen - reserved >= 480 ? chosen - reserved : chosen;
  pageCount_ = static_cast<std::uint32_t>(bytes_.size() / pageSize_);
  reached_.assign(pageCount_ + 1, false);
  claimedBy_.assign(pageCount_ + 1, 0);
  free_.assign(pageCount_ + 1, false);
  pointerMap_.assign(pageCount_ + 1, false);
  if (headerRead) {
    markFreePages();
    markPointerMapPages();
  }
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
  const std::size_t headerSize = isInterior(type) ? 12 : 8;
  const std::size_t count = be16(b + p->header + 3);
  const std::size_t start = p->header + headerSize;
  // Whether the first n pointers name places past the pointer array of n on the page; they go
  // to *out when it is not null.
  auto pointers = [&](std::size_t n, std::vector<std::size_t>* out) {
    if (start + 2 * n > usable_) return false;
    for (std::size_t i = 0; i < n; ++i) {
      const std::size_t offset = be16(b + start + 2 * i);
      if (offset < start + 2 * n || offset >= usable_) return false;
      if (out) out->push_back(offset);
    }
    return true;
  };
  if (pointers(count, cells)) return type;
  // A raised count names pointers past the array, where anything may stand (zeros, or the first
  // bytes of a cell): the page is still one when the cells of the others fill it.
  std::optional<std::vector<std::size_t>> filling = pointersFillingPage(*p, type);
  if (!filling) return std::nullopt;
  if (cells) *cells = std::move(*filling);
  return type;
}

std::vector<std::uint32_t> DatabaseSalvage::children(std::uint32_t number, unsigned char type,
                                                     const std::vector<std::size_t>& cells) const {
  std::vector<std::uint32_t> kids;
  std::optional<Page> p = page(number);
  if (!p || !isInterior(type)) return kids;
  for (std::size_t offset : cells)
    kids.push_back(offset + 4 <= usable_ ? be32(p->bytes + offset) : 0);
  kids.push_back(be32(p->bytes + p->header + 8));
  return kids;
}

std::optional<DatabaseSalvage::Cell> DatabaseSalvage::readCell(const Page& p, unsigned char type,
                                                               std::size_t offset) const {
  Cell cell;
  cell.offset = offset;
  std::size_t pos = offset + (isInterior(type) ? 4 : 0);
  if (pos > usable_) return std::nullopt;
  if (type == kTableInterior) {
    if (!varint(p.bytes, usable_, pos, cell.rowid)) return std::nullopt;
    cell.start = cell.end = pos;
    return cell;
  }
  if (!varint(p.bytes, usable_, pos, cell.payload) ||
      (type == kTableLeaf && !varint(p.bytes, usable_, pos, cell.rowid)) ||
      cell.payload > bytes_.size()) {
    return std::nullopt;
  }
  // How much of the payload the page itself holds, as the file format lays it out.
  const std::size_t u = usable_;
  const std::size_t most = type == kTableLeaf ? u - 35 : (u - 12) * 64 / 255 - 23;
  const std::size_t least = (u - 12) * 32 / 255 - 23;
  const auto payload = static_cast<std::size_t>(cell.payload);
  std::size_t local = payload;
  if (payload > most) {
    const std::size_t k = least + (payload - least) % (u - 4);
    local = k <= most ? k : least;
  }
  cell.start = pos;
  cell.local = local;
  cell.end = pos + local + (local < payload ? 4 : 0);
  if (cell.end > u) return std::nullopt;
  return cell;
}

bool DatabaseSalvage::readCells(std::uint32_t number, unsigned char type,
                                const std::vector<std::size_t>& offsets,
                                std::vector<Cell>& cells) const {
  std::optional<Page> p = page(number);
  if (!p) return offsets.empty();
  bool whole = true;
  // A cell pointer given twice hides the cell it replaced, and a cell that runs over the start of
  // another is damaged: each cell is read once and cells never overlap, so a page costs no more
  // than its own bytes.
  std::vector<std::size_t> starts(offsets);
  std::sort(starts.begin(), starts.end());
  const bool repeated = std::adjacent_find(starts.begin(), starts.end()) != starts.end();
  starts.erase(std::unique(starts.begin(), starts.end()), starts.end());
  std::vector<bool> taken(starts.size(), false);
  for (std::size_t offset : offsets) {
    const std::size_t i = static_cast<std::size_t>(
        std::lower_bound(starts.begin(), starts.end(), offset) - starts.begin());
    if (taken[i]) continue;
    taken[i] = true;
    std::optional<Cell> cell = readCell(*p, type, offset);
    if (!cell || (i + 1 < starts.size() && cell->end > starts[i + 1])) {
      whole = false;
      continue;
    }
    cells.push_back(*cell);
  }
  return whole && !repeated;
}

std::optional<std::vector<std::size_t>> DatabaseSalvage::pointersFillingPage(
    const Page& p, unsigned char type) const {
  const unsigned char* b = p.bytes;
  const std::size_t start = p.header + (isInterior(type) ? 12 : 8);
  std::size_t contentStart = be16(b + p.header + 5);
  if (contentStart == 0) contentStart = 65536;
  // The bytes the cells must take: the content area less its free blocks and fragments.
  std::size_t free = b[p.header + 7];
  std::size_t last = 0;
  for (std::size_t block = be16(b + p.header + 1); block != 0; block = be16(b + block)) {
    if (block <= last || block + 4 > usable_) return std::nullopt;
    free += be16(b + block + 2);
    last = block;
  }
  if (contentStart > usable_ || free > usable_ - contentStart) return std::nullopt;
  const std::size_t taken = usable_ - contentStart - free;
  // Each cell takes some bytes, so one count at most makes the cells of the array's first
  // pointers take exactly that many: the only count the page's account allows.
  std::vector<std::size_t> offsets;
  std::size_t sum = 0;
  while (sum < taken && start + 2 * (offsets.size() + 1) <= contentStart) {
    const std::size_t offset = be16(b + start + 2 * offsets.size());
    std::optional<Cell> cell = offset < usable_ ? readCell(p, type, offset) : std::nullopt;
    if (!cell) return std::nullopt;
    sum += std::max<std::size_t>(cell->end - offset, 4);
    offsets.push_back(offset);
  }
  if (sum != taken) return std::nullopt;
  for (std::size_t offset : offsets) {
    if (offset < start + 2 * offsets.size()) return std::nullopt;
  }
  if (!cellsFillContentArea(p, type, offsets)) return std::nullopt;
  return offsets;
}

bool DatabaseSalvage::cellsFillContentArea(const Page& p, unsigned char type,
                                           const std::vector<std::size_t>& offsets) const {
  const unsigned char* b = p.bytes;
  std::size_t contentStart = be16(b + p.header + 5);
  if (contentStart == 0) contentStart = 65536;
  // Each cell's bytes, then each free block's, as [start, end).
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  spans.reserve(offsets.size());
  for (std::size_t offset : offsets) {
    std::optional<Cell> cell = readCell(p, type, offset);
    if (!cell) return false;
    // The file format gives every cell four bytes at least.
    spans.emplace_back(offset, std::max(cell->end, offset + 4));
  }
  // Free blocks stand in ascending order, so the chain ends within the page.
  std::size_t last = 0;
  for (std::size_t block = be16(b + p.header + 1); block != 0; block = be16(b + block)) {
    if (block <= last || block + 4 > usable_) return false;
    const std::size_t size = be16(b + block + 2);
    if (size < 4) return false;
    spans.emplace_back(block, block + size);
    last = block;
  }
  std::sort(spans.begin(), spans.end());
  std::size_t at = contentStart;
  std::size_t fragments = 0;
  for (const auto& [first, end] : spans) {
    if (first < at || end > usable_) return false;
    fragments += first - at;
    at = end;
  }
  if (at > usable_) return false;
  fragments += usable_ - at;
  return fragments == b[p.header + 7];
}

bool DatabaseSalvage::readOverflow(const Page& p, const Cell& cell, std::string* payload,
                                   std::uint32_t* claim) {
  if (cell.local >= cell.payload) return true;
  claimRecords_.push_back(nullptr);
  const auto self = static_cast<std::uint32_t>(claimRecords_.size());
  if (claim) *claim = self;
  std::uint64_t remaining = cell.payload - cell.local;
  std::uint32_t next = be32(p.bytes + cell.start + cell.local);
  while (remaining > 0) {
    std::optional<Page> more = page(next);
    // Two cells naming one overflow page: one pointer is damaged, and the row put together from
    // the page earlier may wear this one's bytes. Neither is trusted.
    if (more && claimedBy_[next] != 0 && claimedBy_[next] != self) {
      if (const char* other = claimRecords_[claimedBy_[next] - 1]) disputed_.insert(other);
    }
    // An overflow page belongs to one row, and is never a b-tree page or a free one. It begins
    // with the number of the next (0 at the end), where a b-tree page begins with its type and a
    // page of a file this size cannot be named: an unreached leaf is never taken for overflow.
    if (!more || claimedBy_[next] != 0 || reached_[next] || free_[next] || pointerMap_[next] ||
        be32(more->bytes) > pageCount_) {
      return false;
    }
    claimedBy_[next] = self;
    const std::size_t take =
        static_cast<std::size_t>(std::min<std::uint64_t>(usable_ - 4, remaining));
    if (payload) payload->append(reinterpret_cast<const char*>(more->bytes + 4), take);
    remaining -= take;
    next = be32(more->bytes);
  }
  return true;
}

std::optional<DatabaseSalvage::Row> DatabaseSalvage::leafRow(const Page& p, const Cell& cell) {
  Row row;
  row.rowid = static_cast<std::int64_t>(cell.rowid);
  if (cell.payload > UINT32_MAX) return std::nullopt;
  row.length = static_cast<std::uint32_t>(cell.payload);
  row.data = reinterpret_cast<const char*>(p.bytes + cell.start);
  std::uint32_t claim = 0;
  if (cell.local < cell.payload) {
    std::string record(row.data, cell.local);
    if (!readOverflow(p, cell, &record, &claim)) return std::nullopt;
    overflowRecords_.push_back(std::move(record));
    row.data = overflowRecords_.back().data();
  }
  if (!readRecord(row.record(), row.valueCount, nullptr)) {
    if (claim != 0) overflowRecords_.pop_back();
    return std::nullopt;
  }
  if (claim != 0) claimRecords_[claim - 1] = row.data;
  return row;
}

DatabaseSalvage::Tree DatabaseSalvage::walk(std::uint32_t root) {
  Tree tree;
  tree.root = root;
  struct Pending {
    std::uint32_t number;
    int depth;
    std::size_t parent;
    std::optional<std::int64_t> low, high;
  };
  std::vector<Pending> stack{{root, 0, Reference::kNone, std::nullopt, std::nullopt}};
  while (!stack.empty()) {
    const Pending next = stack.back();
    const auto [number, depth, parent, low, high] = next;
    stack.pop_back();
    const std::size_t self = tree.references.size();
    tree.references.push_back({number, parent, low, high, Reference::Read::kNot});
    if (number < 1 || number > pageCount_ || depth > kMaxDepth || reached_[number] ||
        claimedBy_[number] != 0 || pointerMap_[number]) {
      tree.whole = false;
      continue;
    }
    std::vector<std::size_t> offsets;
    std::optional<unsigned char> type = readHeader(number, &offsets);
    if (!type) {
      // A page that does not read is this tree's loss (and no one else's).
      reached_[number] = true;
      tree.whole = false;
      tree.rootLost = depth == 0;
      continue;
    }
    if (depth == 0) tree.index = isIndexPage(*type);
    // A page of the other kind belongs to another tree: left for that one's walk. A page on the
    // free list that reads as a b-tree page is live: freed pages are zeroed.
    if (isIndexPage(*type) != tree.index) {
      tree.whole = false;
      continue;
    }
    reached_[number] = true;
    tree.references[self].read =
        isInterior(*type) ? Reference::Read::kInterior : Reference::Read::kLeaf;
    const Page p = *page(number);
    // A damaged cell count names stale pointers past the array, or leaves the last cells unnamed
    // while their pointers still stand there: the page's cells are the ones that fill it.
    if (!cellsFillContentArea(p, *type, offsets)) {
      if (std::optional<std::vector<std::size_t>> filling = pointersFillingPage(p, *type)) {
        offsets = std::move(*filling);
      }
    }
    std::vector<Cell> cells;
    if (!readCells(number, *type, offsets, cells)) tree.whole = false;
    std::vector<std::uint32_t> kids = children(number, *type, offsets);
    // The row ids under each child: above the key before it, up to its own key.
    std::vector<std::optional<std::int64_t>> bounds(kids.size() + 1);
    bounds.front() = low;
    bounds.back() = high;
    if (*type == kTableInterior) {
      for (std::size_t i = 0; i + 1 < kids.size(); ++i) {
        std::optional<Cell> key = readCell(p, *type, offsets[i]);
        bounds[i + 1] = key ? std::make_optional(static_cast<std::int64_t>(key->rowid)) : bounds[i];
      }
    }
    for (std::size_t i = kids.size(); i-- > 0;) {
      stack.push_back({kids[i], depth + 1, self, bounds[i], bounds[i + 1]});
    }
    const std::size_t firstRow = tree.rows.size();
    for (const Cell& cell : cells) {
      if (*type == kTableInterior) continue;
      if (*type != kTableLeaf) {
        // An index's overflow holds no rows, but is claimed so that no row takes it.
        if (!readOverflow(p, cell, nullptr)) tree.whole = false;
        continue;
      }
      std::optional<Row> row = leafRow(p, cell);
      if (!row) {
        tree.whole = false;
        continue;
      }
      tree.rows.push_back(std::move(*row));
    }
    if (*type == kTableLeaf) {
      tree.leaves.push_back({number, offsets.size(), firstRow, tree.rows.size() - firstRow});
    }
  }
  return tree;
}

std::vector<DatabaseSalvage::Tree> DatabaseSalvage::unreachedTrees() {
  std::vector<std::uint32_t> candidates;
  std::vector<bool> isChild(pageCount_ + 1, false);
  for (std::uint32_t n = 1; n <= pageCount_; ++n) {
    if (reached_[n] || claimedBy_[n] != 0 || free_[n] || pointerMap_[n]) continue;
    std::vector<std::size_t> cells;
    std::optional<unsigned char> type = readHeader(n, &cells);
    if (!type) continue;
    candidates.push_back(n);
    for (std::uint32_t kid : children(n, *type, cells)) {
      if (kid >= 1 && kid <= pageCount_) isChild[kid] = true;
    }
  }
  std::vector<Tree> trees;
  // Roots first; what is left is a loop of damaged pages, each walked on its own.
  for (bool roots : {true, false}) {
    for (std::uint32_t n : candidates) {
      if (reached_[n] || claimedBy_[n] != 0 || (roots && isChild[n])) continue;
      trees.push_back(walk(n));
    }
  }
  return trees;
}

bool DatabaseSalvage::everyPageAccounted() const {
  for (std::uint32_t n = 1; n <= pageCount_; ++n) {
    if (!reached_[n] && claimedBy_[n] == 0 && !free_[n] && !pointerMap_[n]) return false;
  }
  return true;
}

bool DatabaseSalvage::trusted(const Row& row) const { return !disputed_.contains(row.data); }

void DatabaseSalvage::markFreePages() {
  // The free list is taken only when it reads whole and holds as many pages as the header says:
  // a damaged head pointer would otherwise name live pages free.
  const auto* header = reinterpret_cast<const unsigned char*>(bytes_.data());
  const std::uint32_t expected = be32(header + 36);
  if (expected > pageCount_) return;
  std::vector<std::uint32_t> pages;
  std::vector<bool> listed(pageCount_ + 1, false);
  auto list = [&](std::uint32_t n) {
    if (n < 2 || n > pageCount_ || listed[n] || pages.size() >= expected) return false;
    listed[n] = true;
    pages.push_back(n);
    return true;
  };
  for (std::uint32_t trunk = be32(header + 32); trunk != 0;) {
    if (!list(trunk)) return;
    const unsigned char* p = page(trunk)->bytes;
    const std::uint32_t count = be32(p + 4);
    if (count > usable_ / 4 - 2) return;
    for (std::uint32_t i = 0; i < count; ++i) {
      if (!list(be32(p + 8 + 4 * i))) return;
    }
    trunk = be32(p);
  }
  if (pages.size() != expected) return;
  for (std::uint32_t n : pages) free_[n] = true;
}

void DatabaseSalvage::markPointerMapPages() {
  // An auto-vacuumed file keeps a pointer map on page 2 and after every run of pages it maps. The
  // header's flag alone does not make a page one: only a page whose every entry reads as a map
  // entry (a page type and a parent where that type has one) is taken for it, so a live b-tree
  // page is never dropped for a damaged flag.
  const auto* header = reinterpret_cast<const unsigned char*>(bytes_.data());
  if (be32(header + 52) == 0) return;
  const std::size_t mapped = usable_ / 5;
  for (std::size_t n = 2; n <= pageCount_; n += mapped + 1) {
    const unsigned char* p = page(static_cast<std::uint32_t>(n))->bytes;
    const std::size_t entries = std::min<std::size_t>(mapped, pageCount_ - n);
    bool map = true;
    for (std::size_t i = 0; i < entries && map; ++i) {
      const unsigned char type = p[5 * i];
      const std::uint32_t parent = be32(p + 5 * i + 1);
      // Roots and free pages have no parent; overflow and other b-tree pages have one.
      map = type >= 1 && type <= 5 && (type <= 2) == (parent == 0) && parent <= pageCount_;
    }
    // An empty map is all zeros: a page that reads as a b-tree page is not one.
    pointerMap_[n] = map && (entries > 0 || !readHeader(static_cast<std::uint32_t>(n), nullptr));
  }
}

}  // namespace lumra
