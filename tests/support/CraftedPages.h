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

// A table leaf of `cells` cell pointers that all name one cell (row id 1), whose record claims
// `payload` bytes (below 2^28) and continues at page `overflow`; the record's header is the whole
// payload, so every byte of it after the header's size is a NULL value.
inline std::string CraftedLeaf(int cells, std::uint64_t payload, std::uint32_t overflow) {
  std::string leaf(kCraftedPageSize, '\0');
  const auto count = static_cast<std::size_t>(cells);
  const std::size_t cell = 8 + 2 * count + 16;
  auto put16 = [&leaf](std::size_t at, std::size_t value) {
    leaf[at] = static_cast<char>(value >> 8);
    leaf[at + 1] = static_cast<char>(value & 0xff);
  };
  leaf[0] = 13;
  put16(3, count);
  put16(5, cell);
  for (std::size_t i = 0; i < count; ++i) put16(8 + 2 * i, cell);
  std::size_t at = cell;
  auto putSize = [&] {
    for (int shift : {21, 14, 7})
      leaf[at++] = static_cast<char>(0x80 | ((payload >> shift) & 0x7f));
    leaf[at++] = static_cast<char>(payload & 0x7f);
  };
  putSize();
  leaf[at++] = 1;
  const std::size_t start = at;
  putSize();
  Put32(leaf, start + kLeastLocalPayload, overflow);
  return leaf;
}

// A table leaf of `cells` cells apart (row ids 1, 2, ...; at most 8), each a record claiming
// `payload` bytes (below 2^28) that continue at page `overflow`, its header the whole payload.
inline std::string CraftedLeafOfCells(int cells, std::uint64_t payload, std::uint32_t overflow) {
  std::string leaf(kCraftedPageSize, '\0');
  const auto count = static_cast<std::size_t>(cells);
  auto put16 = [&leaf](std::size_t at, std::size_t value) {
    leaf[at] = static_cast<char>(value >> 8);
    leaf[at + 1] = static_cast<char>(value & 0xff);
  };
  leaf[0] = 13;
  put16(3, count);
  const std::size_t cellSize = 4 + 1 + kLeastLocalPayload + 4;
  std::size_t at = kCraftedPageSize;
  for (std::size_t i = 0; i < count; ++i) {
    at -= cellSize;
    put16(8 + 2 * i, at);
    std::size_t pos = at;
    auto putSize = [&] {
      for (int shift : {21, 14, 7})
        leaf[pos++] = static_cast<char>(0x80 | ((payload >> shift) & 0x7f));
      leaf[pos++] = static_cast<char>(payload & 0x7f);
    };
    putSize();
    leaf[pos++] = static_cast<char>(i + 1);
    const std::size_t start = pos;
    putSize();
    Put32(leaf, start + kLeastLocalPayload, overflow);
  }
  put16(5, at);
  return leaf;
}

// An overflow page of zeros (NULL types, in a record's header) that goes on to page `next`.
inline std::string ZeroOverflowPage(std::uint32_t next) {
  std::string page(kCraftedPageSize, '\0');
  Put32(page, 0, next);
  return page;
}

}  // namespace lumra::test
