// The pages of a damaged user database, read as its remake reads them: the schema's trees, the
// trees no walk reached, and the values of each row that may be a table's. Nothing a file holds
// may make the walk read a page twice for rows or keep more than the file's bytes.
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "core/DatabaseSalvage.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // Wider than any table of the stores: the remake decodes no row wider than this.
  constexpr std::size_t kWidestRow = 32;
  using Salvage = lumra::DatabaseSalvage;
  Salvage salvage(std::string(reinterpret_cast<const char*>(data), size));
  std::vector<Salvage::Tree> trees;
  trees.push_back(salvage.walk(1));
  std::vector<std::uint32_t> roots;
  for (const Salvage::Row& row : trees.front().rows) {
    if (row.valueCount != 5) continue;
    const std::vector<Salvage::Value> values = row.values();
    if (values.size() == 5 && values[3].type == Salvage::Value::Type::kInteger &&
        values[3].integer > 0 && values[3].integer <= UINT32_MAX) {
      roots.push_back(static_cast<std::uint32_t>(values[3].integer));
    }
  }
  for (std::uint32_t root : roots) trees.push_back(salvage.walk(root));
  for (Salvage::Tree& tree : salvage.unreachedTrees()) trees.push_back(std::move(tree));
  std::size_t kept = 0;
  for (const Salvage::Tree& tree : trees) {
    for (const Salvage::Row& row : tree.rows) {
      kept += row.length;
      if (row.valueCount <= kWidestRow && row.values().size() != row.valueCount) __builtin_trap();
    }
  }
  if (kept > size) __builtin_trap();
  salvage.everyPageAccounted();
  return 0;
}
