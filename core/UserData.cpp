#include "core/UserData.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstring>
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

namespace lumra {
namespace {

constexpr const char* kUserDatabaseName = "userdata.sqlite";
// Beside the file while the user has not been told of a remake: the tables that lost rows, one
// a line, " partly" after the name of one that kept some.
constexpr const char* kRemadeNoticeName = "userdata.sqlite.remade";
constexpr const char* kPartlySuffix = " partly";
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
  return database;
}

bool isDamage(int code) { return code == SQLITE_CORRUPT || code == SQLITE_NOTADB; }

std::string sqlName(const std::string& name) {
  std::string text = "\"";
  for (char c : name) text += c == '"' ? std::string("\"\"") : std::string(1, c);
  return text + "\"";
}

// The statement's current row equals the other's, value for value and type for type.
bool sameRow(sqlite3_stmt* a, sqlite3_stmt* b) {
  const int columns = sqlite3_column_count(a);
  for (int i = 0; i < columns; ++i) {
    const int type = sqlite3_column_type(a, i);
    if (type != sqlite3_column_type(b, i)) return false;
    switch (type) {
      case SQLITE_NULL:
        break;
      case SQLITE_INTEGER:
        if (sqlite3_column_int64(a, i) != sqlite3_column_int64(b, i)) return false;
        break;
      case SQLITE_FLOAT: {
        const double x = sqlite3_column_double(a, i), y = sqlite3_column_double(b, i);
        if (std::memcmp(&x, &y, sizeof x) != 0) return false;
        break;
      }
      default: {
        const void* x = sqlite3_column_blob(a, i);
        const void* y = sqlite3_column_blob(b, i);
        const int size = sqlite3_column_bytes(a, i);
        if (size != sqlite3_column_bytes(b, i) || (size > 0 && std::memcmp(x, y, size) != 0)) {
          return false;
        }
      }
    }
  }
  return true;
}

// A prepared statement, finalized when it goes.
struct Statement {
  sqlite3_stmt* statement = nullptr;
  ~Statement() { sqlite3_finalize(statement); }
};

// The index's entries as its own pages give them, in the order they are stored, against the
// same columns computed from its table's rows and sorted as the index sorts: how an index is
// compared with its table. Nothing for an index this check cannot compute (an expression or a
// partial index).
std::optional<std::pair<std::string, std::string>> indexComparison(FMDatabase& database,
                                                                   const std::string& table,
                                                                   const std::string& index) {
  std::string columns, order;
  std::unique_ptr<FMResultSet> info =
      database.executeQuery("PRAGMA index_xinfo(" + sqlName(index) + ")");
  while (info && info->next()) {
    if (info->intForColumnIndex(5) == 0) continue;  // the row id every entry ends with
    std::optional<std::string> column = info->stringForColumnIndex(2);
    if (!column || info->intForColumnIndex(1) < 0) return std::nullopt;
    const std::string name = sqlName(*column);
    columns += name + ", ";
    order += name + " COLLATE " + sqlName(info->stringForColumnIndex(4).value_or("BINARY")) +
             (info->intForColumnIndex(3) ? " DESC, " : " ASC, ");
  }
  info.reset();
  if (columns.empty()) return std::nullopt;
  if (std::unique_ptr<FMResultSet> partial = database.executeQuery(
          "SELECT 1 FROM sqlite_master WHERE type = 'index' AND name = ? AND sql LIKE '%WHERE%'",
          index);
      partial && partial->next()) {
    return std::nullopt;
  }
  // Only the index's own columns and the row id are asked for, so they are read from the index
  // itself, in its order; the second reads the table and sorts it.
  const std::string select = "SELECT " + columns + "rowid FROM " + sqlName(table);
  order += "rowid ASC";
  return std::make_pair(select + " INDEXED BY " + sqlName(index) + " ORDER BY " + order,
                        select + " NOT INDEXED ORDER BY " + order);
}

// Whether an index of the file disagrees with its table: the rows the lists read through an
// index, and the order they come in, are those of the table only when the index holds the same
// rows with the same keys in the order of its keys. Each index is read once in its stored order
// and compared, entry for entry, with its table's rows sorted as the index sorts them: leaves
// swapped or copied over each other show there though every count and sum matches. That costs a
// scan and a sort of the table for each index, well below a full integrity check.
bool indexesDisagree(FMDatabase& database) {
  std::vector<std::pair<std::string, std::string>> indexes;  // table, index
  if (std::unique_ptr<FMResultSet> rows =
          database.executeQuery("SELECT tbl_name, name FROM sqlite_master WHERE type = 'index'")) {
    while (rows->next()) {
      indexes.emplace_back(rows->stringForColumnIndex(0).value_or(""),
                           rows->stringForColumnIndex(1).value_or(""));
    }
  }
  if (isDamage(database.lastErrorCode())) return true;
  sqlite3* db = database.sqliteHandle();
  for (const auto& [table, index] : indexes) {
    const std::optional<std::pair<std::string, std::string>> queries =
        indexComparison(database, table, index);
    if (isDamage(database.lastErrorCode())) return true;
    if (!queries) continue;
    Statement byIndex, byTable;
    const int prepared =
        sqlite3_prepare_v2(db, queries->first.c_str(), -1, &byIndex.statement, nullptr);
    if (isDamage(prepared)) return true;
    if (prepared != SQLITE_OK || sqlite3_prepare_v2(db, queries->second.c_str(), -1,
                                                    &byTable.statement, nullptr) != SQLITE_OK) {
      continue;
    }
    for (;;) {
      const int a = sqlite3_step(byIndex.statement);
      const int b = sqlite3_step(byTable.statement);
      if (isDamage(a) || isDamage(b)) return true;
      // Busy, or out of room to sort: not known to be damaged.
      if ((a != SQLITE_ROW && a != SQLITE_DONE) || (b != SQLITE_ROW && b != SQLITE_DONE)) break;
      if (a != b) return true;
      if (a == SQLITE_DONE) break;
      if (!sameRow(byIndex.statement, byTable.statement)) return true;
    }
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

bool fitsLayout(const Layout& layout, const DatabaseSalvage::Row& row) {
  using Type = DatabaseSalvage::Value::Type;
  if (row.rowid <= 0 || row.values.size() > layout.size()) return false;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (i >= row.values.size()) {
      if (!layout[i].mayBeMissing) return false;
      continue;
    }
    const Type type = row.values[i].type;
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
  // The statement the new table is made with: the stored one when it reads, else today's.
  std::string create;
  std::vector<Layout> layouts;
  bool inSchema = false;
  std::uint32_t root = 0;
  // Whether every row of the table is known to have been read back.
  bool whole = false;
  std::map<std::int64_t, std::pair<const Layout*, DatabaseSalvage::Row>> rows;
};

struct Salvage {
  std::vector<SalvagedTable> tables;
  // The stored statements of the tables' indexes, by table.
  std::vector<std::pair<std::string, std::string>> indexes;
  std::optional<std::int64_t> uploadSequence;
};

// The layout of table under which row fits, if any.
const Layout* fittingLayout(const SalvagedTable& table, const DatabaseSalvage::Row& row) {
  for (const Layout& layout : table.layouts) {
    if (fitsLayout(layout, row)) return &layout;
  }
  return nullptr;
}

// Puts row into the first table (preferred first) whose rows it is shaped like; false when none.
bool place(Salvage& salvage, SalvagedTable* preferred, DatabaseSalvage::Row row) {
  std::vector<SalvagedTable*> order;
  if (preferred) order.push_back(preferred);
  for (SalvagedTable& table : salvage.tables) {
    if (&table != preferred) order.push_back(&table);
  }
  for (SalvagedTable* table : order) {
    if (const Layout* layout = fittingLayout(*table, row)) {
      const std::int64_t rowid = row.rowid;
      table->rows.try_emplace(rowid, layout, std::move(row));
      return true;
    }
  }
  return false;
}

Salvage salvageRows(std::string bytes) {
  Salvage salvage;
  DatabaseSalvage pages(std::move(bytes));
  struct Stored {
    std::string sql;
    std::uint32_t root = 0;
  };
  std::map<std::string, Stored> schema;
  const DatabaseSalvage::Tree master = pages.walk(1);
  for (const DatabaseSalvage::Row& row : master.rows) {
    using Type = DatabaseSalvage::Value::Type;
    const auto& v = row.values;
    if (v.size() >= 5 && v[0].type == Type::kText && v[0].bytes == "index" &&
        v[2].type == Type::kText && v[4].type == Type::kText) {
      salvage.indexes.emplace_back(v[2].bytes, v[4].bytes);
      continue;
    }
    if (v.size() < 5 || v[0].type != Type::kText || v[0].bytes != "table" ||
        v[1].type != Type::kText || v[3].type != Type::kInteger || v[3].integer <= 0 ||
        v[3].integer > UINT32_MAX) {
      continue;
    }
    schema[v[1].bytes] = {v[4].type == Type::kText ? v[4].bytes : "",
                          static_cast<std::uint32_t>(v[3].integer)};
  }
  for (const TableShape& shape : tableShapes()) {
    SalvagedTable table;
    table.shape = &shape;
    table.create = shape.create;
    auto stored = schema.find(shape.name);
    if (stored != schema.end()) {
      table.inSchema = true;
      table.root = stored->second.root;
      if (std::optional<Layout> layout = layoutOfStatement(shape, stored->second.sql)) {
        table.layouts.push_back(std::move(*layout));
        table.create = stored->second.sql;
      }
    }
    if (table.layouts.empty()) table.layouts = shape.layouts;
    // A table the schema read whole does not list never existed: nothing of it was lost.
    table.whole = !table.inSchema && master.whole && !master.rows.empty();
    salvage.tables.push_back(std::move(table));
  }
  // Every tree the schema names is walked before the pages nobody reached are looked at.
  for (SalvagedTable& table : salvage.tables) {
    if (!table.inSchema) continue;
    DatabaseSalvage::Tree tree = pages.walk(table.root);
    bool allPlaced = true;
    for (DatabaseSalvage::Row& row : tree.rows) allPlaced &= place(salvage, &table, std::move(row));
    table.whole = tree.whole && allPlaced;
  }
  for (const auto& [name, stored] : schema) {
    if (std::any_of(salvage.tables.begin(), salvage.tables.end(),
                    [&name = name](const SalvagedTable& t) { return name == t.shape->name; })) {
      continue;
    }
    DatabaseSalvage::Tree tree = pages.walk(stored.root);
    if (name != "sqlite_sequence") continue;
    for (const DatabaseSalvage::Row& row : tree.rows) {
      using Type = DatabaseSalvage::Value::Type;
      if (row.values.size() == 2 && row.values[0].type == Type::kText &&
          row.values[0].bytes == UserData::kUploadTable && row.values[1].type == Type::kInteger) {
        salvage.uploadSequence = row.values[1].integer;
      }
    }
  }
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
    if (!owner) continue;
    const bool allOwners = most == tree.rows.size();
    for (DatabaseSalvage::Row& row : tree.rows) place(salvage, owner, std::move(row));
    // A table whose root was lost with the schema is whole when its tree was found whole.
    if (!owner->inSchema && tree.whole && allOwners) owner->whole = true;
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
  std::string names, marks;
  for (std::size_t i = 0; i < layout.size(); ++i) {
    if (i >= row.values.size() && layout[i].kind != Kind::kRowid) continue;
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
    if (i >= row.values.size()) continue;
    const DatabaseSalvage::Value& value = row.values[i];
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
    if (!hasTable(db, table.shape->name) && !createTable(db, table.create) &&
        !createTable(db, table.shape->create)) {
      failed = true;
      break;
    }
    // Columns the table there lacks (one made by an older version); those it has stay.
    for (const char* sql : table.shape->added) exec(db, sql);
    std::map<std::string, sqlite3_stmt*> statements;
    bool whole = table.whole;
    for (const auto& [rowid, entry] : table.rows) {
      bool stored = false;
      if (!writeRow(db, table, rowid, *entry.first, entry.second, statements, stored)) {
        failed = true;
        break;
      }
      if (stored && sqlite3_changes(db) == 0) stored = hasRow(db, table.shape->name, rowid);
      whole &= stored;
    }
    for (auto& [sql, statement] : statements) sqlite3_finalize(statement);
    if (failed) break;
    if (!whole) {
      (hasRows(db, table.shape->name) ? losses.partly : losses.lost).push_back(table.shape->name);
    }
  }
  // The indexes are made once the rows are in: the stored ones, and those the stores read
  // through when the schema was lost. One the file has already stays, as does a damaged one.
  for (const auto& [table, sql] : salvage.indexes) {
    if (!failed && (!only || only->contains(table))) runCreate(db, sql, "CREATE INDEX");
  }
  for (const SalvagedTable& table : salvage.tables) {
    if (failed || (only && !only->contains(table.shape->name))) continue;
    for (const char* sql : table.shape->indexes) runCreate(db, sql, "CREATE INDEX");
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
  std::optional<Data> bytes = ReadRegularFile(path, kMaxSalvagedBytes);
  return salvageRows(bytes
                         ? std::string(reinterpret_cast<const char*>(bytes->data()), bytes->size())
                         : std::string());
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

// What the user has not been told yet.
using Notice = Losses;

Notice noticeAt(const std::string& folder) {
  Notice notice;
  std::ifstream in(folder + "/" + kRemadeNoticeName);
  for (std::string line; std::getline(in, line);) {
    if (line.ends_with(kPartlySuffix)) {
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
  Notice notice{{whole.begin(), whole.end()}, {}};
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
  if (!losses || !writeNotice(folder, {losses->lost, losses->partly})) return;
  if (losses->lost.empty() && losses->partly.empty()) {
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
      unmadePaths().insert(path);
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
  return Remade{std::move(notice.lost), std::move(notice.partly)};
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
