#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

namespace lumra {

// Reads the rows of an SQLite file straight from its pages, for a file the library itself
// refuses to read whole. Each b-tree is walked from its root; a page that cannot be read costs
// only its own rows (and those below it), and the pages no walk reached are walked too, from the
// roots among them, so that rows under a lost interior page, or of a table whose schema page is
// lost, still come back. What a row is and which table it belongs to is for the caller to judge:
// a page may have been swapped with another table's.
//
// Every page is read for rows at most once, whichever walk reaches it, and every overflow page
// belongs to at most one row: the cost is linear in the file, and the rows kept hold no more
// bytes than the file. A page's damaged cell count is mended only where the page's own account of
// its bytes (cells, free blocks and fragments filling its content area) proves the mend.
class DatabaseSalvage {
 public:
  struct Value {
    enum class Type { kNull, kInteger, kReal, kText, kBlob };
    Type type = Type::kNull;
    std::int64_t integer = 0;
    double real = 0;
    std::string bytes;  // text (valid UTF-8) or blob
  };
  // A row found, kept small: a file packed with short rows costs a small multiple of its size.
  struct Row {
    std::int64_t rowid = 0;
    // The record as stored (its header, then its values), checked when it was read: in the
    // file's bytes, or in the salvage's copy of a record that went on onto overflow pages. Valid
    // while the salvage lives.
    const char* data = nullptr;
    std::uint32_t length = 0;
    std::uint32_t valueCount = 0;
    std::string_view record() const { return {data, length}; }
    // The record's values, decoded anew on each call.
    std::vector<Value> values() const;
  };
  // A page a walk was sent to, by its root or by an interior page: what the walk made of it, and
  // the row ids an intact tree holds under it.
  struct Reference {
    static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
    enum class Read {
      kInterior,  // read by this walk as an interior page of the tree's kind
      kLeaf,      // read by this walk as a leaf of the tree's kind
      kNot,       // not read by this walk: unreadable, of the other kind, or reached before
    };
    std::uint32_t page = 0;
    std::size_t parent = kNone;  // the reference of the interior page that named it
    // Its rows' ids are above low and up to high (unbounded when not known).
    std::optional<std::int64_t> low, high;
    Read read = Read::kNot;
  };
  // A table leaf a walk read: how many cells it says it holds, and the rows of the tree that
  // came from it.
  struct Leaf {
    std::uint32_t page = 0;
    std::size_t cells = 0;
    std::size_t firstRow = 0;
    std::size_t rowCount = 0;
  };
  // The rows of one b-tree, in the order of its pages (in blocks: a tree of many rows is never
  // copied to grow).
  struct Tree {
    std::uint32_t root = 0;
    std::deque<Row> rows;
    // Every page the walk was sent to, each after the one that named it.
    std::vector<Reference> references;
    std::vector<Leaf> leaves;
    // Every page under the root was a b-tree page of the root's kind, read whole, and reached by
    // no other walk first.
    bool whole = true;
    // The root itself did not read as a b-tree page: nothing under it was reached.
    bool rootLost = false;
    // The root is an index page: the tree holds keys, no rows.
    bool index = false;
  };

  // bytes: the whole file.
  explicit DatabaseSalvage(std::string bytes);
  // The rows found point into it.
  DatabaseSalvage(const DatabaseSalvage&) = delete;
  DatabaseSalvage& operator=(const DatabaseSalvage&) = delete;

  std::uint32_t pageCount() const { return pageCount_; }
  // The tree rooted at page root (1 is the schema). Pages an earlier walk reached are not read
  // again.
  Tree walk(std::uint32_t root);
  // The trees made of pages no walk has reached so far, each from its root.
  std::vector<Tree> unreachedTrees();
  // Whether every page of the file is one a walk reached (as a b-tree or an overflow page), or
  // on the free list, or of the pointer map: then no page that may have held rows is unknown.
  bool everyPageAccounted() const;
  // Whether a row found may be trusted so far: not when a cell read later names one of the
  // overflow pages the row was put together from (one of the two pointers is damaged, and which
  // cannot be told). Ask once every walk is done.
  bool trusted(const Row& row) const;

 private:
  struct Page {
    const unsigned char* bytes = nullptr;  // the page's first byte
    std::size_t header = 0;                // where its b-tree header starts (100 on page 1)
  };
  std::optional<Page> page(std::uint32_t number) const;
  // The page's type byte when it has a b-tree header that reads, with its cell offsets.
  std::optional<unsigned char> readHeader(std::uint32_t number,
                                          std::vector<std::size_t>* cells) const;
  // The children of an interior page, its right-most last.
  std::vector<std::uint32_t> children(std::uint32_t number, unsigned char type,
                                      const std::vector<std::size_t>& cells) const;
  // Where a cell's payload starts and how much of it the page holds.
  struct Cell {
    std::size_t offset = 0;
    std::uint64_t payload = 0;
    std::uint64_t rowid = 0;
    std::size_t start = 0;  // first payload byte
    std::size_t local = 0;
    std::size_t end = 0;  // past the cell, its overflow pointer included
  };
  std::optional<Cell> readCell(const Page& p, unsigned char type, std::size_t offset) const;
  // The cells of a page that read, each once; false when some did not.
  bool readCells(std::uint32_t number, unsigned char type, const std::vector<std::size_t>& offsets,
                 std::vector<Cell>& cells) const;
  // The first pointers of the page's array, as many as make their cells fill its content area
  // (see below), whatever its cell count says; nothing when no number of them does.
  std::optional<std::vector<std::size_t>> pointersFillingPage(const Page& p,
                                                              unsigned char type) const;
  // Whether the cells at offsets read and, with the page's free blocks and fragments, fill its
  // content area to the byte, as the file format keeps it: then no other cell fits on the page.
  bool cellsFillContentArea(const Page& p, unsigned char type,
                            const std::vector<std::size_t>& offsets) const;
  // Appends the overflow of a cell to *payload (when not null), claiming its pages; false when
  // the chain breaks or names a page that is not free to be one. A page another cell claimed
  // makes the row put together from it untrusted. The claim's number goes to *claim.
  bool readOverflow(const Page& p, const Cell& cell, std::string* payload,
                    std::uint32_t* claim = nullptr);
  std::optional<Row> leafRow(const Page& p, const Cell& cell);
  void markFreePages();
  void markPointerMapPages();

  std::string bytes_;
  // The records that went on onto overflow pages, each put together once.
  std::deque<std::string> overflowRecords_;
  std::size_t pageSize_ = 4096;
  std::size_t usable_ = 4096;
  std::uint32_t pageCount_ = 0;
  // Pages walked as b-tree pages (or tried as such), and pages taken as some cell's overflow, by
  // the number of the claim that took them (0: none).
  std::vector<bool> reached_;
  std::vector<std::uint32_t> claimedBy_;
  // Per claim, the record of the row put together from it (null for an index cell or a record
  // that did not read), and the records of rows whose pages another cell named.
  std::vector<const char*> claimRecords_;
  std::unordered_set<const char*> disputed_;
  std::vector<bool> free_;
  std::vector<bool> pointerMap_;
};

}  // namespace lumra
