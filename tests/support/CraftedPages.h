#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// Pages of an SQLite file made by hand, as a hostile or damaged file may hold them, for the tests
// and the benchmark of the salvage of damaged databases. Pages of 4,096 bytes.

namespace lumra::test {

constexpr std::size_t kCraftedPageSize = 4096;

inline void Put32(std::string& bytes, std::size_t at, std::uint32_t value) {
  for (std::size_t i = 0; i < 4; ++i) bytes[at + i] = static_cast<char>(value >> (24 - 8 * i));
}

// The least of a row's payload a table leaf holds when the rest overflows.
constexpr std::size_t kLeastLocalPayload = (kCraftedPageSize - 12) * 32 / 255 - 23;

// The size of a payload whose page holds kLeastLocalPayload and whose overflow fills
// `overflowPages` pages.
inline std::uint64_t ChainPayload(std::uint64_t overflowPages) {
  return kLeastLocalPayload + overflowPages * (kCraftedPageSize - 4);
}

inline void Put16(std::string& bytes, std::size_t at, std::size_t value) {
  bytes[at] = static_cast<char>(value >> 8);
  bytes[at + 1] = static_cast<char>(value & 0xff);
}

// Writes at `at` the cell of row `rowid` whose record claims `payload` bytes (below 2^28) and
// continues at page `overflow`; the record's header is the whole payload, so every byte of it
// after the header's size is a NULL value. The cell takes kCellOfChainBytes.
constexpr std::size_t kCellOfChainBytes = 4 + 1 + kLeastLocalPayload + 4;
inline void PutCellOfChain(std::string& leaf, std::size_t at, int rowid, std::uint64_t payload,
                           std::uint32_t overflow) {
  auto putSize = [&] {
    for (int shift : {21, 14, 7})
      leaf[at++] = static_cast<char>(0x80 | ((payload >> shift) & 0x7f));
    leaf[at++] = static_cast<char>(payload & 0x7f);
  };
  putSize();
  leaf[at++] = static_cast<char>(rowid);
  const std::size_t start = at;
  putSize();
  Put32(leaf, start + kLeastLocalPayload, overflow);
}

// A table leaf of `cells` cell pointers that all name one such cell (row id 1).
inline std::string CraftedLeaf(int cells, std::uint64_t payload, std::uint32_t overflow) {
  std::string leaf(kCraftedPageSize, '\0');
  const auto count = static_cast<std::size_t>(cells);
  const std::size_t cell = 8 + 2 * count + 16;
  leaf[0] = 13;
  Put16(leaf, 3, count);
  Put16(leaf, 5, cell);
  for (std::size_t i = 0; i < count; ++i) Put16(leaf, 8 + 2 * i, cell);
  PutCellOfChain(leaf, cell, 1, payload, overflow);
  return leaf;
}

// A table leaf of `cells` such cells apart (row ids 1, 2, ...; at most 8).
inline std::string CraftedLeafOfCells(int cells, std::uint64_t payload, std::uint32_t overflow) {
  std::string leaf(kCraftedPageSize, '\0');
  const auto count = static_cast<std::size_t>(cells);
  leaf[0] = 13;
  Put16(leaf, 3, count);
  std::size_t at = kCraftedPageSize;
  for (std::size_t i = 0; i < count; ++i) {
    at -= kCellOfChainBytes;
    Put16(leaf, 8 + 2 * i, at);
    PutCellOfChain(leaf, at, static_cast<int>(i + 1), payload, overflow);
  }
  Put16(leaf, 5, at);
  return leaf;
}

// An overflow page of zeros (NULL types, in a record's header) that goes on to page `next`.
inline std::string ZeroOverflowPage(std::uint32_t next) {
  std::string page(kCraftedPageSize, '\0');
  Put32(page, 0, next);
  return page;
}

}  // namespace lumra::test
