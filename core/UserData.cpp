#include "core/UserData.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <string_view>

#include "core/DatabaseSalvage.h"
#include "core/LumraEngine.h"
#include "core/Static.h"
#include "foundation/FMDB/FMDatabase.h"
#include "foundation/FMDB/FMResultSet.h"
#include "platform/Foundation/FileReplace.h"
#include "platform/dispatch/dispatch.h"

namespace lumra {
namespace {

constexpr const char* kUserDatabaseName = "userdata.sqlite";
// Beside the file while the user has not been told of a remake: the tables that lost rows, one
// a line, " partly" after the name of one that kept some.
constexpr const char* kRemadeNoticeName = "userdata.sqlite.remade";
constexpr const char* kPartlySuffix = " partly";
constexpr const char* kRestoredPrefix = "uploads restored ";
// Where the new file is made before it replaces the damaged one.
constexpr const char* kRemakeSuffix = ".remake";
// "userdata.sqlite.whole-<n>" beside kept copy n once its rows were all carried over: it holds
// nothing more than its replacement, and may go once it is no longer among the newest.
constexpr const char* kWholeMarkSuffix = ".whole-";
constexpr int kKeptCopies = 2;
// A file past this is not read into memory to be salvaged.
constexpr std::size_t kMaxSalvagedBytes = std::size_t{1} << 30;

std::mutex& checkMutex() {
  static std::mutex m;
  return m;
}

std::set<std::string>& checkedPaths() {
  static std::set<std::string> paths;
  return paths;
}

// Files found damaged that could not be made anew in this run: they stay closed until the next.
std::set<std::string>& unmadePaths() {
  static std::set<std::string> paths;
  return paths;
}

std::shared_ptr<FMDatabase> openUserDatabaseAt(const std::string& path) {
  auto database = FMDatabase::databaseWithPath(path);
  if (!database->open()) return nullptr;
  database->setBusyTimeout(UserData::kBusyTimeoutSeconds);
  // Deleted rows are overwritten, whatever this build of the library does by default: the salvage
  // takes a page that reads as a b-tree page for live, on the free list or not.
  sqlite3_exec(database->sqliteHandle(), "PRAGMA secure_delete = ON", nullptr, nullptr, nullptr);
  return database;
}

bool isDamage(int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

std::string sqlName(const std::string& name) {
  std::string text = "\"";
  for (char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return text + "\"";
}

// A prepared statement, finalized when it goes.
struct Statement {
  sqlite3_stmt* statement = nullptr;
  ~Statement() { sqlite3_finalize(statement); }
};

// One key column of an index: where the table query reads it, and how the index sorts it.
struct KeyColumn {
  std::string name;
  bool descending = false;
  // Sorted by plain byte and number order, which this check can follow; otherwise only the
  // entries are compared, not their order.
  bool binary = true;
};

struct IndexShape {
  std::string name;
  std::vector<KeyColumn> columns;
  std::vector<int> tableSlots;  // where each key column is in the table's query
};

// An order-blind digest of a set of entries: two sums of independent hashes of each entry and
// the count. Equal digests mean the same entries, whatever order they came in.
struct Digest {
  std::uint64_t count = 0, first = 0, second = 0;
  bool operator==(const Digest&) const = default;
};

std::uint64_t mix(std::uint64_t x) {
  x += 0x9e3779b97f4a7c15ull;
  x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ull;
  x = (x ^ (x >> 27)) * 0x94d049bb133111ebull;
  return x ^ (x >> 31);
}

// Folds the value, type included, into a running hash.
std::uint64_t hashValue(std::uint64_t h, sqlite3_value* value) {
  const int type = sqlite3_value_type(value);
  h = mix(h ^ static_cast<std::uint64_t>(type));
  switch (type) {
    case SQLITE_NULL:
      return h;
    case SQLITE_INTEGER:
      return mix(h ^ static_cast<std::uint64_t>(sqlite3_value_int64(value)));
    case SQLITE_FLOAT: {
      const double real = sqlite3_value_double(value);
      std::uint64_t bits = 0;
      std::memcpy(&bits, &real, sizeof bits);
      return mix(h ^ bits);
    }
    default: {
      const auto* bytes = static_cast<const unsigned char*>(sqlite3_value_blob(value));
      const int size = sqlite3_value_bytes(value);
      for (int i = 0; i + 8 <= size; i += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, bytes + i, 8);
        h = mix(h ^ word);
      }
      std::uint64_t tail = static_cast<std::uint64_t>(size);
      for (int i = size & ~7; i < size; ++i) tail = (tail << 8) | bytes[i];
      return mix(h ^ tail);
    }
  }
}

void addEntry(Digest& digest, std::uint64_t hash) {
  ++digest.count;
  digest.first += mix(hash);
  digest.second += mix(hash ^ 0xd6e8feb86659fd93ull);
}

// A key value kept to compare the next entry with.
struct KeyValue {
  int type = SQLITE_NULL;
  std::int64_t integer = 0;
  double real = 0;
  std::string bytes;
};

// Reads the value into key, reusing what key already holds.
void readKeyValue(sqlite3_value* value, KeyValue& key) {
  key.type = sqlite3_value_type(value);
  if (key.type == SQLITE_INTEGER) key.integer = sqlite3_value_int64(value);
  if (key.type == SQLITE_FLOAT) key.real = sqlite3_value_double(value);
  if (key.type == SQLITE_TEXT || key.type == SQLITE_BLOB) {
    const void* bytes = sqlite3_value_blob(value);
    key.bytes.assign(static_cast<const char*>(bytes ? bytes : ""),
                     static_cast<std::size_t>(sqlite3_value_bytes(value)));
  }
}

// Negative, zero or positive as a sorts before, with or after b in the plain order of keys:
// nulls, then numbers by value, then texts, then blobs, each by its bytes.
int compareKeys(const KeyValue& a, const KeyValue& b) {
  auto rank = [](int type) {
    return type == SQLITE_NULL                              ? 0
           : type == SQLITE_INTEGER || type == SQLITE_FLOAT ? 1
           : type == SQLITE_TEXT                            ? 2
                                                            : 3;
  };
  if (rank(a.type) != rank(b.type)) return rank(a.type) < rank(b.type) ? -1 : 1;
  if (a.type == SQLITE_NULL) return 0;
  if (a.type == SQLITE_INTEGER && b.type == SQLITE_INTEGER) {
    return a.integer < b.integer ? -1 : a.integer > b.integer ? 1 : 0;
  }
  if (rank(a.type) == 1) {
    const long double x = a.type == SQLITE_INTEGER ? a.integer : a.real;
    const long double y = b.type == SQLITE_INTEGER ? b.integer : b.real;
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const int order = a.bytes.compare(b.bytes);
  return order < 0 ? -1 : order > 0 ? 1 : 0;
}

// The indexes of the file by table, with the key columns this check reads; an index whose keys
// are expressions, or that holds only some rows, is left to the quick check.
std::map<std::string, std::vector<IndexShape>> indexShapes(FMDatabase& database) {
  std::map<std::string, std::vector<IndexShape>> tables;
  std::vector<std::pair<std::string, std::string>> listed;  // table, index
  if (std::unique_ptr<FMResultSet> rows =
          database.executeQuery("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index' AND "
                                "(sql IS NULL OR sql NOT LIKE '%WHERE%')")) {
    while (rows->next()) {
      listed.emplace_back(rows->stringForColumnIndex(0).value_or(""),
                          rows->stringForColumnIndex(1).value_or(""));
    }
  }
  for (const auto& [table, index] : listed) {
    IndexShape shape{index, {}, {}};
    bool readable = true;
    std::unique_ptr<FMResultSet> info =
        database.executeQuery("PRAGMA index_xinfo(" + sqlName(index) + ")");
    while (info && info->next()) {
      if (info->intForColumnIndex(5) == 0) continue;  // the row id every entry ends with
      std::optional<std::string> column = info->stringForColumnIndex(2);
      readable &= column && info->intForColumnIndex(1) >= 0;
      if (!readable) break;
      shape.columns.push_back({*column, info->intForColumnIndex(3) != 0,
                               info->stringForColumnIndex(4).value_or("BINARY") == "BINARY"});
    }
    if (readable && !shape.columns.empty()) tables[table].push_back(std::move(shape));
  }
  return tables;
}

// What the scans of one table and its indexes gather, entry by entry, as SQLite reads them.
struct TableScan {
  std::vector<IndexShape> indexes;
  std::vector<Digest> expected;  // by index: its columns over the table's rows
  // The index being read: its entries' digest and whether each came after the one before.
  const IndexShape* index = nullptr;
  Digest found;
  std::vector<KeyValue> previous, entry;
  bool first = true;
  bool outOfOrder = false;
};

// lumra_table_row(rowid, columns...): adds the row to each index's expected digest.
void tableRowFunction(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* scan = static_cast<TableScan*>(sqlite3_user_data(context));
  for (std::size_t i = 0; i < scan->indexes.size(); ++i) {
    std::uint64_t hash = 0;
    for (int slot : scan->indexes[i].tableSlots) {
      if (slot < count) hash = hashValue(hash, values[slot]);
    }
    addEntry(scan->expected[i], hashValue(hash, values[0]));
  }
  sqlite3_result_int(context, 1);
}

// lumra_index_entry(keys..., rowid): adds the entry to the index's digest and checks that it comes
// after the one before: its keys in their order, then the row id.
void indexEntryFunction(sqlite3_context* context, int count, sqlite3_value** values) {
  auto* scan = static_cast<TableScan*>(sqlite3_user_data(context));
  const std::vector<KeyColumn>& columns = scan->index->columns;
  const int keys = static_cast<int>(columns.size());
  if (count != keys + 1) {
    sqlite3_result_error(context, "wrong entry", -1);
    return;
  }
  std::uint64_t hash = 0;
  for (int k = 0; k <= keys; ++k) {
    readKeyValue(values[k], scan->entry[k]);
    hash = hashValue(hash, values[k]);
  }
  addEntry(scan->found, hash);
  int order = scan->first ? -1 : 0;
  for (int k = 0; order == 0 && k <= keys; ++k) {
    // Past a key sorted by another collation the order is not followed.
    if (k < keys && !columns[k].binary) {
      order = -1;
      break;
    }
    order = compareKeys(scan->previous[k], scan->entry[k]);
    if (k < keys && columns[k].descending) order = -order;
  }
  scan->outOfOrder |= order >= 0;
  scan->previous.swap(scan->entry);
  scan->first = false;
  sqlite3_result_int(context, 1);
}

// Runs a query of one row over the scan's functions; SQLITE_DONE once it ran, else its failure.
int runScan(sqlite3* db, const std::string& sql) {
  Statement statement;
  int step = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement.statement, nullptr);
  if (step != SQLITE_OK) return step;
  while ((step = sqlite3_step(statement.statement)) == SQLITE_ROW) {
  }
  return step;
}

// Whether an index of the file disagrees with its table: the rows the lists read through an
// index, and the order they come in, are those of the table only when the index holds the same
// rows with the same keys, in the order of its keys. Each index is read once in its stored order,
// each entry checked to come after the one before, and its entries' digest compared with the
// digest of the same columns over one scan of the table: leaves swapped or copied over each other
// show, though every count and sum matches. No sorting, and each entry is looked at inside the
// scan: it costs about what those sums did, well below a full integrity check.
bool indexesDisagree(FMDatabase& database) {
  std::map<std::string, std::vector<IndexShape>> tables = indexShapes(database);
  if (isDamage(database.lastErrorCode())) return true;
  sqlite3* db = database.sqliteHandle();
  for (auto& [table, indexes] : tables) {
    TableScan scan;
    scan.indexes = std::move(indexes);
    scan.expected.resize(scan.indexes.size());
    // One scan of the table gives every index's digest: the row id, then each key column once.
    std::vector<std::string> names;
    for (IndexShape& index : scan.indexes) {
      for (const KeyColumn& column : index.columns) {
        auto found = std::find(names.begin(), names.end(), column.name);
        index.tableSlots.push_back(static_cast<int>(found - names.begin()) + 1);
        if (found == names.end()) names.push_back(column.name);
      }
    }
    std::string arguments = "rowid";
    for (const std::string& name : names) arguments += ", " + sqlName(name);
    sqlite3_create_function(db, "lumra_table_row", -1, SQLITE_UTF8, &scan, tableRowFunction,
                            nullptr, nullptr);
    sqlite3_create_function(db, "lumra_index_entry", -1, SQLITE_UTF8, &scan, indexEntryFunction,
                            nullptr, nullptr);
    bool damaged = false;
    int step = runScan(db, "SELECT count(*) FROM " + sqlName(table) +
                               " NOT INDEXED WHERE lumra_table_row(" + arguments + ")");
    damaged = isDamage(step);
    // Busy, or another failure: not known to be damaged.
    for (std::size_t i = 0; step == SQLITE_DONE && !damaged && i < scan.indexes.size(); ++i) {
      const IndexShape& index = scan.indexes[i];
      std::string columns;
      for (const KeyColumn& column : index.columns) columns += sqlName(column.name) + ", ";
      scan.index = &index;
      scan.found = Digest{};
      scan.previous.assign(index.columns.size() + 1, KeyValue{});
      scan.entry.assign(index.columns.size() + 1, KeyValue{});
      scan.first = true;
      scan.outOfOrder = false;
      // Only the key columns and the row id are asked for, so they come from the index's own
      // entries, in the order it stores them.
      const int read =
          runScan(db, "SELECT count(*) FROM " + sqlName(table) + " INDEXED BY " +
                          sqlName(index.name) + " WHERE lumra_index_entry(" + columns + "rowid)");
      damaged = isDamage(read) ||
                (read == SQLITE_DONE && (scan.outOfOrder || scan.found != scan.expected[i]));
    }
    sqlite3_create_function(db, "lumra_table_row", -1, SQLITE_UTF8, nullptr, nullptr, nullptr,
                            nullptr);
    sqlite3_create_function(db, "lumra_index_entry", -1, SQLITE_UTF8, nullptr, nullptr, nullptr,
                            nullptr);
    if (damaged) return true;
  }
  return false;
}

// Whether the file reports damage: its quick check finds faults, an index disagrees with its
// table, or reading it says it is malformed. A file busy or unreadable for another reason is not
// damaged.
bool reportsDamage(FMDatabase& database) {
  std::unique_ptr<FMResultSet> rows = database.executeQuery("PRAGMA quick_check");
  if (!rows) return isDamage(database.lastErrorCode());
  bool ok = false;
  bool any = false;
  while (rows->next()) {
    ok = !any && rows->stringForColumnIndex(0).value_or("") == "ok";
    any = true;
  }
  rows.reset();
  if (isDamage(database.lastErrorCode())) return true;
  if (any && !ok) return true;
  return indexesDisagree(database);
}

// ---- What a row of each table is ----

enum class Kind { kRowid, kInteger, kNumber, kText, kTextOrNull, kAny };

struct Column {
  std::string name;
  Kind kind;
  // Whether a row may end before it (a column added later, or one that may be null).
  bool mayBeMissing;
};
using Layout = std::vector<Column>;

struct TableShape {
  const char* name;
  const char* create;
  std::vector<const char*> indexes;
  // The statements adding the columns later versions added, run on a table made anew.
  std::vector<const char*> added;
  // The layouts its rows may have, today's first.
  std::vector<Layout> layouts;
};

// The upload table as made today (the columns added later last), and as an older version made
// it, without the photo-library address, which was then added after the others.
std::vector<Layout> uploadLayouts() {
  const Column id{"id", Kind::kRowid, false}, fileName{"file_name", Kind::kText, false},
      dirId{"dir_id", Kind::kInteger, false}, time{"time", Kind::kNumber, false},
      assetsURL{"assets_url", Kind::kText, true}, task{"task", Kind::kText, false},
      uid{"uid", Kind::kInteger, false}, status{"status", Kind::kInteger, false},
      copyLength{"copy_length", Kind::kInteger, true}, copySHA1{"copy_sha1", Kind::kText, true};
  return {{id, fileName, dirId, time, assetsURL, task, uid, status, copyLength, copySHA1},
          {id, fileName, dirId, time, task, uid, status, assetsURL, copyLength, copySHA1}};
}

const std::vector<TableShape>& tableShapes() {
  static const std::vector<TableShape> shapes = [] {
    std::vector<const char*> uploadAdded;
    for (const auto& column : UserData::kUploadAddedColumns) uploadAdded.push_back(column[1]);
    return std::vector<TableShape>{
        {UserData::kFavoritesTable,
         UserData::kFavoritesTableCreate,
         {UserData::kFavoritesSortIndexCreate, UserData::kFavoritesSHA1IndexCreate},
         {},
         {{{"fid", Kind::kRowid, false},
           {"name", Kind::kText, false},
           {"dir_id", Kind::kInteger, false},
           {"ctime", Kind::kNumber, false},
           {"ltime", Kind::kNumber, false},
           {"size", Kind::kText, false},
           {"length", Kind::kInteger, false},
           {"type", Kind::kText, false},
           {"md5", Kind::kText, false},
           {"sha1", Kind::kText, false},
           {"uid", Kind::kInteger, false},
           {"sort", Kind::kInteger, true},
           {"w", Kind::kInteger, true},
           {"h", Kind::kInteger, true},
           {"source", Kind::kInteger, true},
           {"download_status", Kind::kInteger, true}}}},
        {UserData::kUploadTable, UserData::kUploadTableCreate, {}, uploadAdded, uploadLayouts()},
        {UserData::kWifiHistoryTable,
         UserData::kWifiHistoryTableCreate,
         {},
         {},
         {{{"id", Kind::kRowid, false},
           {"name", Kind::kText, false},
           {"ctime", Kind::kNumber, false},
           {"length", Kind::kInteger, false},
           {"uid", Kind::kInteger, false},
           {"udn", Kind::kTextOrNull, true},
           {"friendlyName", Kind::kTextOrNull, true},
           {"modelName", Kind::kTextOrNull, true}}}},
    };
  }();
  return shapes;
}

// Runs sql when it is one statement that begins with `kind` ("CREATE TABLE", "CREATE INDEX"),
// and nothing else.
bool runCreate(sqlite3* db, const std::string& sql, std::string_view kind) {
  if (!std::string_view(sql).starts_with(kind)) return false;
  sqlite3_stmt* statement = nullptr;
  const char* tail = nullptr;
  const bool made =
      sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &statement, &tail) ==
          SQLITE_OK &&
      statement && std::string_view(tail).find_first_not_of(" \t\r\n;") == std::string_view::npos &&
      sqlite3_step(statement) == SQLITE_DONE;
  sqlite3_finalize(statement);
  return made;
}

bool createTable(sqlite3* db, const std::string& sql) { return runCreate(db, sql, "CREATE TABLE"); }

// The layout a table's stored statement gives (read by the library from the statement alone,
// in a database of its own), each column judged as the table's own column of that name.
std::optional<Layout> layoutOfStatement(const TableShape& shape, const std::string& sql) {
  sqlite3* scratch = nullptr;
  if (sqlite3_open_v2(":memory:", &scratch, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    sqlite3_close(scratch);
    return std::nullopt;
  }
  std::optional<Layout> layout;
  sqlite3_stmt* info = nullptr;
  if (createTable(scratch, sql) &&
      sqlite3_prepare_v2(scratch, ("PRAGMA table_info(" + sqlName(shape.name) + ")").c_str(), -1,
                         &info, nullptr) == SQLITE_OK) {
    layout.emplace();
    int keys = 0;
    std::string rowidColumn;
    while (sqlite3_step(info) == SQLITE_ROW) {
      auto text = [&](int i) {
        const unsigned char* value = sqlite3_column_text(info, i);
        return value ? std::string(reinterpret_cast<const char*>(value)) : std::string();
      };
      Column column{
          text(1), Kind::kAny,
          sqlite3_column_int(info, 3) == 0 || sqlite3_column_type(info, 4) != SQLITE_NULL};
      for (const Column& known : shape.layouts.front()) {
        if (known.name == column.name && known.kind != Kind::kRowid) column.kind = known.kind;
      }
      if (sqlite3_column_int(info, 5) > 0) {
        ++keys;
        std::string type = text(2);
        std::transform(type.begin(), type.end(), type.begin(),
                       [](unsigned char c) { return std::toupper(c); });
        if (type == "INTEGER") rowidColumn = column.name;
      }
      layout->push_back(std::move(column));
    }
    for (Column& column : *layout) {
      if (keys == 1 && column.name == rowidColumn) column.kind = Kind::kRowid;
    }
    if (layout->empty()) layout.reset();
  }
  sqlite3_finalize(info);
  sqlite3_close(scratch);
  return layout;
}

// Whether a stored table's columns are those of one of its own layouts, in order, the row id
// column included (an older version's table may lack the columns added later).
bool sameColumns(const Layout& stored, const Layout& own) {
  if (stored.size() > own.size()) return false;
  for (std::size_t i = 0; i < stored.size(); ++i) {
    if (stored[i].name != own[i].name ||
        (stored[i].kind == Kind::kRowid) != (own[i].kind == Kind::kRowid)) {
      return false;
    }
  }
  return true;
}

bool fitsLayout(const Layout& layout, const DatabaseSalvage::Row& row) {
  using Type = DatabaseSalvage::Value::Type;
  if (row.rowid <= 0 || row.valueCount > layout.size()) return false;
  const std::vector<DatabaseSalvage::Value> values = row.values();
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (i >= values.size()) {
      if (!layout[i].mayBeMissing) return false;
      continue;
    }
    const Type type = values[i].type;
    bool fits = true;
    switch (layout[i].kind) {
      case Kind::kRowid:
        fits = type == Type::kNull;
        break;
      case Kind::kInteger:
        fits = type == Type::kInteger;
        break;
      case Kind::kNumber:
        fits = type == Type::kInteger || type == Type::kReal;
        break;
      case Kind::kText:
        fits = type == Type::kText;
        break;
      case Kind::kTextOrNull:
        fits = type == Type::kText || type == Type::kNull;
        break;
      case Kind::kAny:
        break;
    }
    if (!fits) return false;
  }
  return true;
}

// ---- The remake ----

struct SalvagedTable {
  const TableShape* shape = nullptr;
  // The layouts its rows may have, the one its stored statement gives first when that is one of
  // them.
  std::vector<Layout> layouts;
  bool inSchema = false;
  std::uint32_t root = 0;
  // Whether every row of the table is known to have been read back.
  bool whole = false;
  // A walk that brought rows of the table lost something (judged so for a table the schema does
  // not list).
  bool damaged = false;
  // The pages the walk from its root was sent to.
  std::vector<DatabaseSalvage::Reference> references;
  // Its rows by row id, the first found of an id only, once the salvage is done.
  std::deque<DatabaseSalvage::Row> rows;
};

// A table leaf read by some walk: the table most of its rows went to, whether every cell it
// holds became a row of that table, and the least and greatest of their row ids.
struct LeafPage {
  std::uint32_t page = 0;
  const SalvagedTable* owner = nullptr;
  bool whole = false;
  std::int64_t low = 0, high = 0;
};

struct Salvage {
  // The file's pages, which the rows point into.
  std::unique_ptr<DatabaseSalvage> pages;
  std::vector<SalvagedTable> tables;
  std::map<std::uint32_t, LeafPage> leafPages;
  std::optional<std::int64_t> uploadSequence;
};

// The layout of table under which row fits, if any.
const Layout* fittingLayout(const SalvagedTable& table, const DatabaseSalvage::Row& row) {
  for (const Layout& layout : table.layouts) {
    if (fitsLayout(layout, row)) return &layout;
  }
  return nullptr;
}

// The table row is shaped like, the preferred one first; nothing when none.
SalvagedTable* fittingTable(Salvage& salvage, SalvagedTable* preferred,
                            const DatabaseSalvage::Row& row) {
  if (preferred && fittingLayout(*preferred, row)) return preferred;
  for (SalvagedTable& table : salvage.tables) {
    if (&table != preferred && fittingLayout(table, row)) return &table;
  }
  return nullptr;
}

// Takes row as an entry of sqlite_sequence when it has that shape, wherever it was found (the
// sequence's page may have traded places with a table's root).
bool takeSequence(Salvage& salvage, const DatabaseSalvage::Row& row) {
  if (row.valueCount != 2) return false;
  const std::vector<DatabaseSalvage::Value> v = row.values();
  using Type = DatabaseSalvage::Value::Type;
  if (v.size() != 2 || v[0].type != Type::kText || v[1].type != Type::kInteger) return false;
  if (v[0].bytes == UserData::kUploadTable) {
    salvage.uploadSequence = std::max(salvage.uploadSequence.value_or(v[1].integer), v[1].integer);
  }
  return true;
}

// Moves the rows of a tree into the tables whose rows they are shaped like (preferred first).
// What the tree lost is charged to the tables that got its rows, and to preferred; a tree that
// lost something and fed no table at all is the caller's to judge (the result: false).
bool absorb(Salvage& salvage, SalvagedTable* preferred, DatabaseSalvage::Tree& tree) {
  std::set<SalvagedTable*> fed;
  bool misfit = false;
  // The table the row went to, if any.
  auto take = [&](const DatabaseSalvage::Row& row) -> SalvagedTable* {
    if (takeSequence(salvage, row)) return nullptr;
    SalvagedTable* table = fittingTable(salvage, preferred, row);
    if (!table) {
      misfit = true;
      return nullptr;
    }
    table->rows.push_back(row);
    fed.insert(table);
    return table;
  };
  // The tree's rows go as they are taken, so that they are not held twice.
  if (tree.leaves.empty()) {
    for (; !tree.rows.empty(); tree.rows.pop_front()) take(tree.rows.front());
  }
  // Each leaf is its table's by the most of its rows, and whole for it when every cell it says it
  // holds became one of them. The leaves hold the rows in order.
  for (const DatabaseSalvage::Leaf& leaf : tree.leaves) {
    std::map<SalvagedTable*, std::size_t> counts;
    LeafPage page{leaf.page, nullptr, false, 0, 0};
    for (std::size_t i = 0; i < leaf.rowCount && !tree.rows.empty(); ++i, tree.rows.pop_front()) {
      const DatabaseSalvage::Row& row = tree.rows.front();
      if (SalvagedTable* table = take(row)) ++counts[table];
      page.low = i == 0 ? row.rowid : std::min(page.low, row.rowid);
      page.high = i == 0 ? row.rowid : std::max(page.high, row.rowid);
    }
    std::size_t most = 0;
    for (const auto& [table, count] : counts) {
      if (count > most) {
        most = count;
        page.owner = table;
      }
    }
    // An empty leaf (a table of no rows) is its walk's table's, and whole.
    if (leaf.cells == 0) page.owner = preferred;
    page.whole = page.owner && most == leaf.cells;
    salvage.leafPages[leaf.page] = page;
  }
  if (tree.whole && !misfit) return true;
  if (preferred) fed.insert(preferred);
  for (SalvagedTable* table : fed) table->damaged = true;
  return !fed.empty();
}

// Whether every row the table held came back: each leaf whose rows are mostly the table's gave
// every cell as one of them, and every page its tree names holds the table's rows of that place.
// A page the tree names that does not (unreadable, another table's, an index's, or the table's
// own rows of another place) lost them, unless a leaf of the table holding row ids of that place
// was found elsewhere and no page of the file is unknown: then the page was an interior one, or
// its leaf stood elsewhere.
bool everyRowRead(const Salvage& salvage, const SalvagedTable& table, bool everyPageKnown) {
  using Reference = DatabaseSalvage::Reference;
  auto within = [](const LeafPage& leaf, const Reference& ref) {
    return (!ref.low || leaf.low > *ref.low) && (!ref.high || leaf.high <= *ref.high);
  };
  auto inPlace = [&](const Reference& ref) {
    auto leaf = salvage.leafPages.find(ref.page);
    return ref.read != Reference::Read::kInterior && leaf != salvage.leafPages.end() &&
           leaf->second.owner == &table && within(leaf->second, ref);
  };
  std::set<std::uint32_t> placed;
  for (const Reference& ref : table.references) {
    if (inPlace(ref)) placed.insert(ref.page);
  }
  // The table's other leaves, by their least row id.
  std::vector<const LeafPage*> elsewhere;
  for (const auto& [number, leaf] : salvage.leafPages) {
    if (leaf.owner != &table) continue;
    if (!leaf.whole) return false;
    if (!placed.contains(number) && leaf.high > 0) elsewhere.push_back(&leaf);
  }
  std::sort(elsewhere.begin(), elsewhere.end(),
            [](const LeafPage* a, const LeafPage* b) { return a->low < b->low; });
  auto foundElsewhere = [&](const Reference& ref) {
    auto first = ref.low ? std::upper_bound(elsewhere.begin(), elsewhere.end(), *ref.low,
                                            [](std::int64_t low, const LeafPage* leaf) {
                                              return low < leaf->low;
                                            })
                         : elsewhere.begin();
    return everyPageKnown && first != elsewhere.end() && within(**first, ref);
  };
  for (const Reference& ref : table.references) {
    if (ref.read == Reference::Read::kInterior || inPlace(ref)) continue;
    if (!foundElsewhere(ref)) return false;
  }
  return true;
}

Salvage salvageRows(std::string bytes) {
  Salvage salvage;
  salvage.pages = std::make_unique<DatabaseSalvage>(std::move(bytes));
  DatabaseSalvage& pages = *salvage.pages;
  struct Stored {
    std::string sql;
    std::uint32_t root = 0;
  };
  std::map<std::string, Stored> schema;
  // The roots of the schema's other trees (indexes, sqlite_sequence, tables of no store), and
  // whether each is an index's.
  std::vector<std::pair<std::uint32_t, bool>> otherRoots;
  DatabaseSalvage::Tree master = pages.walk(1);
  const bool masterWhole = master.whole && !master.rows.empty();
  // Rows that are no schema entry, with the leaves that held them: a page of a table may stand
  // where the schema's should, and is then that table's leaf like any other.
  DatabaseSalvage::Tree strayTree;
  for (const DatabaseSalvage::Leaf& leaf : master.leaves) {
    std::size_t strays = 0;
    for (std::size_t i = leaf.firstRow; i < leaf.firstRow + leaf.rowCount; ++i) {
      DatabaseSalvage::Row& row = master.rows[i];
      using Type = DatabaseSalvage::Value::Type;
      const std::vector<DatabaseSalvage::Value> v =
          row.valueCount == 5 ? row.values() : std::vector<DatabaseSalvage::Value>();
      if (v.size() != 5 || v[0].type != Type::kText || v[1].type != Type::kText) {
        strayTree.rows.push_back(std::move(row));
        ++strays;
        continue;
      }
      const bool rootRead =
          v[3].type == Type::kInteger && v[3].integer > 0 && v[3].integer <= UINT32_MAX;
      const auto root = rootRead ? static_cast<std::uint32_t>(v[3].integer) : 0;
      if (v[0].bytes == "table" && rootRead) {
        schema[v[1].bytes] = {v[4].type == Type::kText ? v[4].bytes : "", root};
      } else if (rootRead) {
        otherRoots.emplace_back(root, v[0].bytes == "index");
      }
    }
    if (strays > 0) strayTree.leaves.push_back({leaf.page, leaf.cells, 0, strays});
  }
  for (const TableShape& shape : tableShapes()) {
    SalvagedTable table;
    table.shape = &shape;
    table.layouts = shape.layouts;
    auto stored = schema.find(shape.name);
    if (stored != schema.end()) {
      table.inSchema = true;
      table.root = stored->second.root;
      // The stored statement may be damaged like any other byte: it only says which of the
      // table's own layouts to try first.
      if (std::optional<Layout> layout = layoutOfStatement(shape, stored->second.sql)) {
        auto known = std::find_if(table.layouts.begin(), table.layouts.end(),
                                  [&](const Layout& own) { return sameColumns(*layout, own); });
        if (known != table.layouts.end()) std::rotate(table.layouts.begin(), known, known + 1);
      }
    }
    // A table the schema read whole does not list never existed: nothing of it was lost.
    table.whole = !table.inSchema && masterWhole;
    salvage.tables.push_back(std::move(table));
  }
  for (const auto& [name, stored] : schema) {
    if (std::none_of(salvage.tables.begin(), salvage.tables.end(),
                     [&name = name](const SalvagedTable& t) { return name == t.shape->name; })) {
      otherRoots.emplace_back(stored.root, false);
    }
  }
  // Every tree the schema names is walked before the pages nobody reached are looked at; the rows
  // of each go to the tables they are shaped like, whichever root they were reached from.
  for (SalvagedTable& table : salvage.tables) {
    if (!table.inSchema) continue;
    DatabaseSalvage::Tree tree = pages.walk(table.root);
    if (tree.index) {
      // An index's pages hold none of the table's rows: its own root is lost.
      table.references = {{table.root}};
      continue;
    }
    table.references = std::move(tree.references);
    if (!tree.rootLost) absorb(salvage, &table, tree);
  }
  // Rows lost where no table can be told: a lost root is then not known to have been interior.
  bool unknownLoss = false;
  for (const auto& [root, index] : otherRoots) {
    DatabaseSalvage::Tree tree = pages.walk(root);
    // What an index loses costs no rows; the schema's word counts only for a root that did not
    // read.
    const bool ofIndex = tree.rootLost ? index : tree.index;
    if (!absorb(salvage, nullptr, tree) && !ofIndex) unknownLoss = true;
  }
  absorb(salvage, nullptr, strayTree);
  for (DatabaseSalvage::Tree& tree : pages.unreachedTrees()) {
    // The tree belongs to the table most of its rows are shaped like.
    SalvagedTable* owner = nullptr;
    std::size_t most = 0;
    for (SalvagedTable& table : salvage.tables) {
      const auto fits = static_cast<std::size_t>(std::count_if(
          tree.rows.begin(), tree.rows.end(),
          [&](const DatabaseSalvage::Row& row) { return fittingLayout(table, row); }));
      if (fits > most) {
        most = fits;
        owner = &table;
      }
    }
    if (tree.index) continue;
    const bool allOwners = most == tree.rows.size();
    if (!absorb(salvage, owner, tree)) unknownLoss = true;
    if (!owner) continue;
    // A table whose root was lost with the schema is whole when its tree was found whole.
    if (!owner->inSchema && tree.whole && allOwners) owner->whole = true;
  }
  const bool everyPageKnown = !unknownLoss && pages.everyPageAccounted();
  for (SalvagedTable& table : salvage.tables) {
    if (!table.inSchema) {
      if (table.damaged) table.whole = false;
      continue;
    }
    table.whole = everyRowRead(salvage, table, everyPageKnown);
  }
  for (SalvagedTable& table : salvage.tables) {
    // The first row found of an id stands; a later one is a stale copy.
    std::stable_sort(table.rows.begin(), table.rows.end(),
                     [](const DatabaseSalvage::Row& a, const DatabaseSalvage::Row& b) {
                       return a.rowid < b.rowid;
                     });
    table.rows.erase(std::unique(table.rows.begin(), table.rows.end(),
                                 [](const DatabaseSalvage::Row& a, const DatabaseSalvage::Row& b) {
                                   return a.rowid == b.rowid;
                                 }),
                     table.rows.end());
    // A row whose overflow pages another cell names may wear that one's bytes: it is lost, and
    // so is any stale copy of its id.
    const std::size_t found = table.rows.size();
    std::erase_if(table.rows, [&](const DatabaseSalvage::Row& row) { return !pages.trusted(row); });
    if (table.rows.size() != found) table.whole = false;
  }
  return salvage;
}

// Closes a database handle when it goes.
struct Handle {
  sqlite3* db = nullptr;
  ~Handle() { sqlite3_close_v2(db); }
};

bool exec(sqlite3* db, const std::string& sql) {
  return sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr) == SQLITE_OK;
}

bool isDiskFailure(int code) {
  code &= 0xff;
  return code == SQLITE_FULL || code == SQLITE_IOERR || code == SQLITE_NOMEM ||
         code == SQLITE_CANTOPEN || code == SQLITE_READONLY || code == SQLITE_BUSY ||
         code == SQLITE_LOCKED;
}

bool hasTable(sqlite3* db, const char* name) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, "SELECT 1 FROM sqlite_master WHERE type = 'table' AND name = ?", -1,
                     &statement, nullptr);
  sqlite3_bind_text(statement, 1, name, -1, SQLITE_STATIC);
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  return found;
}

bool hasRows(sqlite3* db, const char* table) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, ("SELECT 1 FROM " + sqlName(table) + " LIMIT 1").c_str(), -1, &statement,
                     nullptr);
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  return found;
}

// The tables that lost every row and those that lost only some.
struct Losses {
  std::vector<std::string> lost;
  std::vector<std::string> partly;
};

// Writes one salvaged row, unless a row of that id is there; false when the disk failed.
bool writeRow(sqlite3* db, const SalvagedTable& table, std::int64_t rowid, const Layout& layout,
              const DatabaseSalvage::Row& row, std::map<std::string, sqlite3_stmt*>& statements,
              bool& stored) {
  stored = false;
  const std::vector<DatabaseSalvage::Value> values = row.values();
  std::string names, marks;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (i >= values.size() && layout[i].kind != Kind::kRowid) continue;
    names += (names.empty() ? "" : ", ") + sqlName(layout[i].name);
    marks += marks.empty() ? "?" : ", ?";
  }
  const std::string sql = "INSERT OR IGNORE INTO " + sqlName(table.shape->name) + " (" + names +
                          ") VALUES (" + marks + ")";
  sqlite3_stmt*& statement = statements[sql];
  if (!statement) {
    const int prepared = sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr);
    // A column the table there does not have: the row is lost.
    if (prepared != SQLITE_OK) return !isDiskFailure(prepared);
  }
  sqlite3_reset(statement);
  int slot = 1;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (layout[i].kind == Kind::kRowid) {
      sqlite3_bind_int64(statement, slot++, rowid);
      continue;
    }
    if (i >= values.size()) continue;
    const DatabaseSalvage::Value& value = values[i];
    using Type = DatabaseSalvage::Value::Type;
    switch (value.type) {
      case Type::kNull:
        sqlite3_bind_null(statement, slot++);
        break;
      case Type::kInteger:
        sqlite3_bind_int64(statement, slot++, value.integer);
        break;
      case Type::kReal:
        sqlite3_bind_double(statement, slot++, value.real);
        break;
      case Type::kText:
        sqlite3_bind_text(statement, slot++, value.bytes.data(),
                          static_cast<int>(value.bytes.size()), SQLITE_TRANSIENT);
        break;
      case Type::kBlob:
        sqlite3_bind_blob(statement, slot++, value.bytes.data(),
                          static_cast<int>(value.bytes.size()), SQLITE_TRANSIENT);
        break;
    }
  }
  const int step = sqlite3_step(statement);
  stored = step == SQLITE_DONE;
  return stored || !isDiskFailure(step);
}

// Whether a row of that id is in table.
bool hasRow(sqlite3* db, const char* table, std::int64_t rowid) {
  sqlite3_stmt* statement = nullptr;
  sqlite3_prepare_v2(db, ("SELECT 1 FROM " + sqlName(table) + " WHERE rowid = ?").c_str(), -1,
                     &statement, nullptr);
  sqlite3_bind_int64(statement, 1, rowid);
  const bool found = sqlite3_step(statement) == SQLITE_ROW;
  sqlite3_finalize(statement);
  return found;
}

// Writes the salvaged rows of the tables named in `only` (all when null) into db in one
// transaction, a missing table made first, a row whose id is there already left as it is; the
// tables that lost rows. Nothing when the disk failed: then nothing was written.
std::optional<Losses> writeRows(sqlite3* db, const Salvage& salvage,
                                const std::set<std::string>* only) {
  if (!exec(db, "BEGIN IMMEDIATE")) return std::nullopt;
  Losses losses;
  bool failed = false;
  for (const SalvagedTable& table : salvage.tables) {
    if (only && !only->contains(table.shape->name)) continue;
    if (!hasTable(db, table.shape->name) && !createTable(db, table.shape->create)) {
      failed = true;
      break;
    }
    // Columns the table there lacks (one made by an older version); those it has stay.
    for (const char* sql : table.shape->added) exec(db, sql);
    std::map<std::string, sqlite3_stmt*> statements;
    bool whole = table.whole;
    for (const DatabaseSalvage::Row& row : table.rows) {
      bool stored = false;
      // Each row was taken for the layout it fits.
      const Layout* layout = fittingLayout(table, row);
      if (layout && !writeRow(db, table, row.rowid, *layout, row, statements, stored)) {
        failed = true;
        break;
      }
      if (stored && sqlite3_changes(db) == 0) stored = hasRow(db, table.shape->name, row.rowid);
      whole &= stored;
    }
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    if (failed) break;
    if (!whole) {
      (hasRows(db, table.shape->name) ? losses.partly : losses.lost).push_back(table.shape->name);
    }
  }
  // The indexes the stores read through are made once the rows are in, by the app's own
  // statements. One the file has already stays, as does a damaged one.
  for (const SalvagedTable& table : salvage.tables) {
    if (failed || (only && !only->contains(table.shape->name))) continue;
    for (const char* sql : table.shape->indexes) runCreate(db, sql, "CREATE INDEX");
  }
  const bool uploadsLost =
      std::count(losses.lost.begin(), losses.lost.end(), UserData::kUploadTable) +
          std::count(losses.partly.begin(), losses.partly.end(), UserData::kUploadTable) >
      0;
  if (!failed && !salvage.uploadSequence && uploadsLost && hasTable(db, "sqlite_sequence")) {
    // The last id handed out is unknown: the rows written must not pass for all there were.
    failed = !exec(db, std::string("DELETE FROM sqlite_sequence WHERE name = '") +
                           UserData::kUploadTable + "'");
  }
  if (!failed && salvage.uploadSequence && hasTable(db, "sqlite_sequence")) {
    // Ids of lost tasks are never handed out again: their work folders may still be there.
    const std::string seq = std::to_string(*salvage.uploadSequence);
    const std::string table = std::string("'") + UserData::kUploadTable + "'";
    failed =
        !exec(db, "UPDATE sqlite_sequence SET seq = max(seq, " + seq + ") WHERE name = " + table) ||
        (sqlite3_changes(db) == 0 &&
         !exec(db, "INSERT INTO sqlite_sequence (name, seq) VALUES (" + table + ", " + seq + ")"));
  }
  if (failed || !exec(db, "COMMIT")) {
    exec(db, "ROLLBACK");
    return std::nullopt;
  }
  return losses;
}

bool passesCheck(sqlite3* db) {
  sqlite3_stmt* check = nullptr;
  const bool ok =
      sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &check, nullptr) == SQLITE_OK &&
      sqlite3_step(check) == SQLITE_ROW && sqlite3_column_text(check, 0) &&
      std::string(reinterpret_cast<const char*>(sqlite3_column_text(check, 0))) == "ok";
  sqlite3_finalize(check);
  return ok;
}

// The salvaged rows of the file at path.
Salvage salvageFile(const std::string& path) {
  std::string bytes;
  {
    // One copy of the file in memory while it is salvaged.
    std::optional<Data> read = ReadRegularFile(path, kMaxSalvagedBytes);
    if (read) bytes.assign(reinterpret_cast<const char*>(read->data()), read->size());
  }
  return salvageRows(std::move(bytes));
}

void removeWithCompanions(const std::string& path) {
  std::error_code ec;
  for (const char* suffix : {"", "-journal", "-wal", "-shm"}) {
    std::filesystem::remove(path + suffix, ec);
  }
}

// Keeps the damaged file under the next kept name by a second name (it stays in place until its
// replacement is whole); a file already kept is not kept twice. The kept copy's number, or
// nothing.
std::optional<long> keepDamaged(const std::string& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::nullopt;
  const std::vector<long> numbers = KeptFileNumbers(path);
  for (long number : numbers) {
    struct stat other {};
    if (::stat(KeptFilePath(path, number).c_str(), &other) == 0 && other.st_dev == info.st_dev &&
        other.st_ino == info.st_ino) {
      return number;
    }
  }
  const long number = numbers.empty() ? 1 : numbers.back() + 1;
  if (::link(path.c_str(), KeptFilePath(path, number).c_str()) != 0) return std::nullopt;
  return number;
}

// Drops kept copies past the newest few. A copy whose remake lost rows outlives copies that
// lost nothing, but only the newest of those older ones stays: a file damaged again and again
// costs a few copies, not the disk.
void pruneKeptCopies(const std::string& path) {
  const std::vector<long> numbers = KeptFileNumbers(path);
  std::error_code ec;
  bool lossyKept = false;
  for (std::size_t i = numbers.size(); i-- > 0;) {
    const std::string mark = path + kWholeMarkSuffix + std::to_string(numbers[i]);
    const bool whole = std::filesystem::exists(mark, ec);
    if (i + kKeptCopies >= numbers.size() || (!whole && !lossyKept)) {
      lossyKept |= !whole && i + kKeptCopies < numbers.size();
      continue;
    }
    removeWithCompanions(KeptFilePath(path, numbers[i]));
    std::filesystem::remove(mark, ec);
  }
}

// What the user has not been told yet: the losses, and how many uploads their work copies gave
// back (a kill before the alert was seen must not turn those into silence).
struct Notice : Losses {
  int restoredUploads = 0;
};

Notice noticeAt(const std::string& folder) {
  Notice notice;
  std::ifstream in(folder + "/" + kRemadeNoticeName);
  for (std::string line; std::getline(in, line);) {
    if (line.starts_with(kRestoredPrefix)) {
      notice.restoredUploads += std::atoi(line.c_str() + std::strlen(kRestoredPrefix));
    } else if (line.ends_with(kPartlySuffix)) {
      notice.partly.push_back(line.substr(0, line.size() - std::strlen(kPartlySuffix)));
    } else if (!line.empty()) {
      notice.lost.push_back(line);
    }
  }
  return notice;
}

bool hasNoticeAt(const std::string& folder) {
  std::error_code ec;
  return std::filesystem::exists(folder + "/" + kRemadeNoticeName, ec);
}

bool writeNotice(const std::string& folder, const Notice& notice) {
  std::string text;
  for (const std::string& name : notice.lost) text += name + "\n";
  for (const std::string& name : notice.partly) text += name + kPartlySuffix + "\n";
  if (notice.restoredUploads > 0) {
    text += kRestoredPrefix + std::to_string(notice.restoredUploads) + "\n";
  }
  return ReplaceFileContents(folder + "/" + kRemadeNoticeName, text, 0600, FileSync::kYes);
}

// Adds a remake's losses to what the user has not yet been told; false when it cannot be
// stored.
bool addToNotice(const std::string& folder, const Losses& losses) {
  const Notice earlier = noticeAt(folder);
  std::set<std::string> whole(earlier.lost.begin(), earlier.lost.end());
  whole.insert(losses.lost.begin(), losses.lost.end());
  std::set<std::string> some(earlier.partly.begin(), earlier.partly.end());
  some.insert(losses.partly.begin(), losses.partly.end());
  Notice notice;
  notice.lost.assign(whole.begin(), whole.end());
  notice.restoredUploads = earlier.restoredUploads;
  for (const std::string& name : some) {
    if (!whole.contains(name)) notice.partly.push_back(name);
  }
  return writeNotice(folder, notice);
}

// A remake the user has not been told of yet may have been cut short before it carried every
// row over (a kill or a full disk while an earlier version made the new file in place): the
// rows of the newest kept copy that the file lacks are written into it, and what is told is
// what is still lost. Tried again at the next opening when it cannot be done now.
void finishFromKept(const std::string& folder) {
  const Notice notice = noticeAt(folder);
  if (notice.lost.empty() && notice.partly.empty()) return;
  const std::string path = folder + "/" + kUserDatabaseName;
  const std::vector<long> numbers = KeptFileNumbers(path);
  if (numbers.empty()) return;
  const std::string kept = KeptFilePath(path, numbers.back());
  const std::string mark = path + kWholeMarkSuffix + std::to_string(numbers.back());
  std::set<std::string> tables(notice.lost.begin(), notice.lost.end());
  tables.insert(notice.partly.begin(), notice.partly.end());
  const Salvage salvage = salvageFile(kept);
  Handle handle;
  if (sqlite3_open_v2(path.c_str(), &handle.db, SQLITE_OPEN_READWRITE, nullptr) != SQLITE_OK) {
    return;
  }
  sqlite3_busy_timeout(handle.db, static_cast<int>(UserData::kBusyTimeoutSeconds * 1000));
  std::optional<Losses> losses = writeRows(handle.db, salvage, &tables);
  if (!losses) return;
  Notice still;
  static_cast<Losses&>(still) = std::move(*losses);
  still.restoredUploads = notice.restoredUploads;
  if (!writeNotice(folder, still)) return;
  if (still.lost.empty() && still.partly.empty()) {
    ReplaceFileContents(mark, "", 0600, FileSync::kNo);
  }
}

// Makes the damaged file at path anew from the rows that read back; false when it stays as it
// is (it could not be kept, read or replaced: a full disk), to be made anew at the next opening.
bool remake(const std::string& folder) {
  const std::string path = folder + "/" + kUserDatabaseName;
  const std::string fresh = path + kRemakeSuffix;
  removeWithCompanions(fresh);
  const std::optional<long> number = keepDamaged(path);
  if (!number) return false;
  const std::string kept = KeptFilePath(path, *number);
  const Salvage salvage = salvageFile(path);
  std::optional<Losses> losses;
  {
    Handle handle;
    if (sqlite3_open_v2(fresh.c_str(), &handle.db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE,
                        nullptr) == SQLITE_OK &&
        exec(handle.db, "PRAGMA synchronous = FULL")) {
      losses = writeRows(handle.db, salvage, nullptr);
      // The new file replaces the damaged one only when it passes the check itself.
      if (losses && !passesCheck(handle.db)) losses.reset();
    }
  }
  if (!losses || !addToNotice(folder, *losses)) {
    removeWithCompanions(fresh);
    return false;
  }
  // The damaged file's journal and write-ahead log belong to its kept copy, never to the new
  // file.
  std::error_code ec;
  for (const char* suffix : {"-journal", "-wal"}) {
    if (std::filesystem::exists(path + suffix, ec)) {
      std::filesystem::rename(path + suffix, kept + suffix, ec);
    }
  }
  std::filesystem::remove(path + "-shm", ec);
  std::filesystem::rename(fresh, path, ec);
  if (ec) {
    removeWithCompanions(fresh);
    return false;
  }
  if (losses->lost.empty() && losses->partly.empty()) {
    ReplaceFileContents(path + kWholeMarkSuffix + std::to_string(*number), "", 0600, FileSync::kNo);
  }
  pruneKeptCopies(path);
  return true;
}

// The file at path, checked once a run: a damaged one is made anew.
std::shared_ptr<FMDatabase> openChecked(const std::string& folder) {
  const std::string path = folder + "/" + kUserDatabaseName;
  std::lock_guard lock(checkMutex());
  if (unmadePaths().contains(path)) return nullptr;
  std::shared_ptr<FMDatabase> database = openUserDatabaseAt(path);
  if (!database || checkedPaths().contains(path)) return database;
  // A remake cut short by a kill left its unfinished file; the damaged one is still in place.
  removeWithCompanions(path + kRemakeSuffix);
  if (reportsDamage(*database)) {
    database->close();
    if (!remake(folder)) {
      // Told once a run: the lists stay empty until the next launch can make the file anew.
      unmadePaths().insert(path);
      dispatch_async(dispatch_get_main_queue(), [] {
        Static::alertTitle(Static::kLocalDataDamagedTitle, UserData::kNotRemadeNotice);
      });
      return nullptr;
    }
    database = openUserDatabaseAt(path);
    if (!database) return nullptr;
  } else {
    finishFromKept(folder);
  }
  checkedPaths().insert(path);
  return database;
}

}  // namespace

std::optional<std::string> UserData::userID() {
  std::optional<Value> value = LumraEngine::accountInfoOfKey("userID");
  if (!value) return std::nullopt;
  std::string uid = value->stringValue();
  if (uid.empty() || uid.size() > 20 ||
      !std::all_of(uid.begin(), uid.end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  return uid;
}

std::optional<std::string> UserData::relativeFolder() {
  std::optional<std::string> uid = userID();
  if (!uid) return std::nullopt;
  return "userdata/" + *uid;
}

std::optional<std::string> UserData::folderPath() {
  std::optional<std::string> folder = relativeFolder();
  if (!folder) return std::nullopt;
  return Static::documentsPath() + "/" + *folder;
}

std::shared_ptr<FMDatabase> UserData::openDatabase() {
  std::optional<std::string> folder = relativeFolder();
  if (!folder || !Static::createDirectory(*folder)) return nullptr;
  return openChecked(*folderPath());
}

std::optional<std::set<std::string>> UserData::favoriteSHA1s() {
  std::set<std::string> sha1s;
  if (!relativeFolder()) return sha1s;
  std::shared_ptr<FMDatabase> database = openDatabase();
  if (!database) return std::nullopt;
  if (!database->tableExists(kFavoritesTable)) {
    return isDamage(database->lastErrorCode()) ? std::nullopt : std::make_optional(sha1s);
  }
  Statement rows;
  const std::string sql =
      std::string("SELECT sha1 FROM ") + sqlName(kFavoritesTable) + " NOT INDEXED";
  if (sqlite3_prepare_v2(database->sqliteHandle(), sql.c_str(), -1, &rows.statement, nullptr) !=
      SQLITE_OK) {
    return std::nullopt;
  }
  int step = SQLITE_ROW;
  while ((step = sqlite3_step(rows.statement)) == SQLITE_ROW) {
    if (const unsigned char* text = sqlite3_column_text(rows.statement, 0)) {
      sha1s.emplace(reinterpret_cast<const char*>(text),
                    static_cast<std::size_t>(sqlite3_column_bytes(rows.statement, 0)));
    }
  }
  if (step != SQLITE_DONE) return std::nullopt;
  return sha1s;
}

std::optional<UserData::Remade> UserData::remadeDatabase() {
  std::optional<std::string> folder = folderPath();
  if (!folder || !hasNoticeAt(*folder)) return std::nullopt;
  Notice notice = noticeAt(*folder);
  return Remade{std::move(notice.lost), std::move(notice.partly), notice.restoredUploads};
}

bool UserData::addRestoredUploads(int count) {
  std::optional<std::string> folder = folderPath();
  if (!folder || !hasNoticeAt(*folder)) return false;
  Notice notice = noticeAt(*folder);
  notice.restoredUploads += count;
  return writeNotice(*folder, notice);
}

void UserData::clearRemadeDatabase() {
  if (std::optional<std::string> folder = folderPath()) {
    std::error_code ec;
    std::filesystem::remove(*folder + "/" + kRemadeNoticeName, ec);
  }
}

void UserData::forgetCheckedDatabasesForTesting() {
  std::lock_guard lock(checkMutex());
  checkedPaths().clear();
  unmadePaths().clear();
}

}  // namespace lumra
