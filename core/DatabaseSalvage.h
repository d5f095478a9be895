#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace lumra {

// Reads the rows of an SQLite file straight from its pages, for a file the library itself
// refuses to read whole. Each table b-tree is walked from its root; a page that cannot be read
// costs only its own rows (and those below it), and the table pages no walk reached are walked
// too, from the roots among them, so that rows under a lost interior page, or of a table whose
// schema page is lost, still come back. Pages on the free list are never read for rows. What a
// row is and which table it belongs to is for the caller to judge: a page may have been swapped
// with another table's.
class DatabaseSalvage {
 public:
  struct Value {
    enum class Type { kNull, kInteger, kReal, kText, kBlob };
    Type type = Type::kNull;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  // text (valid UTF-8) or blob
  };
  struct Row {
    std::int64_t rowid = 0;
    std::vector<Value> values;
  };
  // The rows of one table b-tree, in the order of its pages.
  struct Tree {
    std::uint32_t root = 0;
    std::vector<Row> rows;
    // Every page under the root was a table page and read whole.
    bool whole = true;
  };

  // bytes: the whole file.
  explicit DatabaseSalvage(std::string bytes);

  std::uint32_t pageCount() const { return pageCount_; }
  // The tree rooted at page root (1 is the schema).
  Tree walk(std::uint32_t root);
  // The table trees made of pages no walk has reached so far, each from its root.
  std::vector<Tree> unreachedTrees();

 private:
  struct Page {
    const unsigned char* bytes = nullptr;  // the page's first byte
    std::size_t header = 0;                // where its b-tree header starts (100 on page 1)
  };
  std::optional<Page> page(std::uint32_t number) const;
  // The page's type byte when it has a b-tree header that reads, with its cell offsets.
  std::optional<unsigned char> readHeader(std::uint32_t number,
                                          std::vector<std::size_t>* cells) const;
  // The children of an interior table page, its right-most last.
  std::vector<std::uint32_t> children(std::uint32_t number,
                                      const std::vector<std::size_t>& cells) const;
  std::optional<Row> leafCell(std::uint32_t number, std::size_t offset,
                              std::vector<std::uint32_t>* overflow) const;
  void markFreePages();

  std::string bytes_;
  std::size_t pageSize_ = 4096;
  std::size_t usable_ = 4096;
  std::uint32_t pageCount_ = 0;
  std::vector<bool> reached_;
  std::vector<bool> free_;
};

}  // namespace lumra
