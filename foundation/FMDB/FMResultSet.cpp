/*
 * Wraps a prepared SQLite statement as a cursor over its rows: next steps it, the typed getters
 * read columns of the current row, and close or destruction resets the statement, marks it free
 * for reuse and detaches the set from its parent handle. Detaching either clears a registration
 * entry or calls back resultSetDidClose. Name lookups go through a lower-cased name-to-index map
 * built on first use. Every getter checks hasValueAt first, so before the first row, after the
 * last or with a bad index it answers 0, false, nullptr or an empty optional without reading
 * SQLite.
 */
#include "foundation/FMDB/FMResultSet.h"

#include <sqlite3.h>

#include <utility>

#include "foundation/FMDB/FMBusyRetry.h"
#include "foundation/FMDB/FMDatabase.h"
#include "foundation/FMDB/FMStatement.h"
#include "platform/Foundation/NSString.h"
#include "platform/Foundation/NoDestructor.h"

namespace lumra {

namespace {

// SQLite answers no name only when it runs out of memory.
std::string columnName(sqlite3_stmt* stmt, int index) {
  const char* name = sqlite3_column_name(stmt, index);
  return name ? name : "";
}

// The memory of one result set, kept by its thread for the next (see operator new). Under
// AddressSanitizer nothing is kept, so that a set used after its deletion is still reported.
struct SpareResultSetMemory {
  void* block = nullptr;
  ~SpareResultSetMemory() { ::operator delete(block); }
};
// thread_local, so each thread keeps its own spare without locking, and the destructor frees it
// when the thread ends.
thread_local SpareResultSetMemory spareResultSetMemory;

#if defined(__SANITIZE_ADDRESS__)
constexpr bool kKeepResultSetMemory = false;
#else
constexpr bool kKeepResultSetMemory = true;
#endif

}  // namespace

void* FMResultSet::operator new(std::size_t size) {
  // Only requests of exactly FMResultSet's size take the spare, so a larger derived object never
  // gets too small a block. Example: deleting a set keeps its memory, the next set made on that
  // thread gets it back, and a second deletion while the slot is full frees normally.
  if (kKeepResultSetMemory && size == sizeof(FMResultSet) && spareResultSetMemory.block) {
    return std::exchange(spareResultSetMemory.block, nullptr);
  }
  return ::operator new(size);
}

void FMResultSet::operator delete(void* block, std::size_t size) noexcept {
  if (kKeepResultSetMemory && size == sizeof(FMResultSet) && !spareResultSetMemory.block) {
    spareResultSetMemory.block = block;
    return;
  }
  ::operator delete(block);
}

std::unique_ptr<FMResultSet> FMResultSet::resultSetWithStatement(
    std::shared_ptr<FMStatement> statement, FMDatabase* parentDB) {
  return std::make_unique<FMResultSet>(std::move(statement), parentDB);
}

FMResultSet::FMResultSet(std::shared_ptr<FMStatement> statement, FMDatabase* parentDB)
    : parentDB_(parentDB), statement_(std::move(statement)) {}

FMResultSet::~FMResultSet() { finish(false); }

const std::string& FMResultSet::query() const {
  // query returns a reference, so the empty answer must outlive the call.
  static NoDestructor<std::string> none;
  if (query_) return *query_;
  return statement_ ? statement_->query() : *none;
}

void FMResultSet::setParentDB(FMDatabase* parentDB) {
  // Moving to another parent first clears the registration entry, so the old handle no longer
  // finds this set.
  if (parentDB != parentDB_) unregister();
  parentDB_ = parentDB;
}

void FMResultSet::unregister() {
  if (auto* entry = std::exchange(registration_, nullptr)) {
    FMResultSet* self = this;
    // Clears the entry only while it still names this set; if the handle already took the entry,
    // the exchange fails and changes nothing.
    entry->compare_exchange_strong(self, nullptr, std::memory_order_acq_rel);
  }
}

bool FMResultSet::next() {
  if (!statement_ || !statement_->statement) return false;
  int rc = sqlite3_step(statement_->statement);
  // A busy or locked step is retried with the parent's timeouts, or with the defaults for a set
  // without a parent.
  if (FMBusyRetry::isBusy(rc)) {
    FMBusyRetry retry = parentDB_
                            ? FMBusyRetry(parentDB_->busyRetryTimeout(), parentDB_->busyTimeout())
                            : FMBusyRetry(0, FMDatabase::kDefaultBusyTimeout);
    rc = retry.stepAgainAfter(statement_->statement, rc);
  }
  // SQLITE_DONE and every error both end the set: close drops the statement, so later calls return
  // false without stepping.
  if (rc != SQLITE_ROW) {
    close();
    return false;
  }
  return true;
}

bool FMResultSet::hasAnotherRow() const {
  if (!statement_ || !statement_->statement) return false;
  // Reads the connection's most recent result code instead of stepping, so any later call on the
  // same connection changes the answer.
  return sqlite3_errcode(sqlite3_db_handle(statement_->statement)) == SQLITE_ROW;
}

void FMResultSet::close() { finish(true); }

void FMResultSet::finish(bool keepQuery) {
  if (statement_) {
    // close keeps the query text so query still answers afterwards; the destructor passes false
    // because nothing reads it again.
    if (keepQuery && !query_) query_ = statement_->sharedQuery();
    statement_->reset();
    // Marked free only after reset, so whoever takes the statement next finds it at its start.
    statement_->inUse.store(false, std::memory_order_release);
    statement_.reset();
  }
  // With statement_, parentDB_ and registration_ all cleared, a second close or the destructor
  // does nothing more.
  FMDatabase* parent = std::exchange(parentDB_, nullptr);
  if (auto* entry = std::exchange(registration_, nullptr)) {
    // Only the set's owner closes it, and a handle that detaches its sets takes their entries
    // before it closes them: a store suffices.
    entry->store(nullptr, std::memory_order_release);
  } else if (parent) {
    parent->resultSetDidClose(this);
  }
}

int FMResultSet::columnCount() const {
  if (!statement_ || !statement_->statement) return 0;
  return sqlite3_column_count(statement_->statement);
}

const std::unordered_map<std::string, int>& FMResultSet::columnNameToIndexMap() {
  // Built once: with columns ID and id both keyed as id, the later index 1 wins.
  if (!columnNameToIndexMap_) {
    auto map = std::make_unique<std::unordered_map<std::string, int>>();
    int count = columnCount();
    for (int i = 0; i < count; ++i) {
      (*map)[ASCIILowercase(columnName(statement_->statement, i))] = i;
    }
    columnNameToIndexMap_ = std::move(map);
  }
  return *columnNameToIndexMap_;
}

int FMResultSet::columnIndexForName(std::string_view columnName) {
  const auto& map = columnNameToIndexMap();
  auto it = map.find(ASCIILowercase(columnName));
  // -1 for an unknown name; hasValueAt rejects it, so every name-based getter falls back to its
  // default.
  return it == map.end() ? -1 : it->second;
}

std::optional<std::string> FMResultSet::columnNameForIndex(int columnIdx) const {
  if (columnIdx < 0 || columnIdx >= columnCount()) return std::nullopt;
  return columnName(statement_->statement, columnIdx);
}

bool FMResultSet::hasValueAt(int columnIdx) const {
  // sqlite3_data_count is 0 unless a row is current, which makes every getter answer its default
  // before next or after the end.
  return statement_ && statement_->statement && columnIdx >= 0 &&
         columnIdx < sqlite3_data_count(statement_->statement);
}

std::optional<Value::Dictionary> FMResultSet::resultDictionary() const {
  if (!statement_ || !statement_->statement) return std::nullopt;
  int count = sqlite3_data_count(statement_->statement);
  if (count == 0) return std::nullopt;
  Value::Dictionary row;
  for (int i = 0; i < count; ++i) {
    // Keys keep each column's own case, unlike resultDict.
    row.set(columnName(statement_->statement, i), objectForColumnIndex(i));
  }
  return row;
}

std::optional<Value::Dictionary> FMResultSet::resultDict() const {
  if (!statement_ || !statement_->statement) return std::nullopt;
  int count = sqlite3_data_count(statement_->statement);
  if (count == 0) return std::nullopt;
  Value::Dictionary row;
  // A later column of the same lower-cased name replaces an earlier one.
  for (int i = 0; i < count; ++i) {
    row.set(ASCIILowercase(columnName(statement_->statement, i)), objectForColumnIndex(i));
  }
  return row;
}

void FMResultSet::kvcMagic(
    const std::function<void(const std::string& key, std::string value)>& setValueForKey) const {
  int count = statement_ && statement_->statement ? sqlite3_data_count(statement_->statement) : 0;
  for (int i = 0; i < count; ++i) {
    const char* text = UTF8StringForColumnIndex(i);
    // NULL columns are skipped; the value is built from the C string, so text stops at its first
    // NUL byte, unlike stringForColumnIndex.
    if (text) setValueForKey(columnName(statement_->statement, i), text);
  }
}

int FMResultSet::intForColumn(std::string_view columnName) {
  return intForColumnIndex(columnIndexForName(columnName));
}

int FMResultSet::intForColumnIndex(int columnIdx) const {
  return hasValueAt(columnIdx) ? sqlite3_column_int(statement_->statement, columnIdx) : 0;
}

std::int64_t FMResultSet::longForColumn(std::string_view columnName) {
  return longForColumnIndex(columnIndexForName(columnName));
}

std::int64_t FMResultSet::longForColumnIndex(int columnIdx) const {
  return longLongIntForColumnIndex(columnIdx);
}

std::int64_t FMResultSet::longLongIntForColumn(std::string_view columnName) {
  return longLongIntForColumnIndex(columnIndexForName(columnName));
}

std::int64_t FMResultSet::longLongIntForColumnIndex(int columnIdx) const {
  return hasValueAt(columnIdx) ? sqlite3_column_int64(statement_->statement, columnIdx) : 0;
}

std::uint64_t FMResultSet::unsignedLongLongIntForColumn(std::string_view columnName) {
  return unsignedLongLongIntForColumnIndex(columnIndexForName(columnName));
}

std::uint64_t FMResultSet::unsignedLongLongIntForColumnIndex(int columnIdx) const {
  // A negative integer wraps around: -1 reads as 18446744073709551615.
  return static_cast<std::uint64_t>(longLongIntForColumnIndex(columnIdx));
}

bool FMResultSet::boolForColumn(std::string_view columnName) {
  return boolForColumnIndex(columnIndexForName(columnName));
}

bool FMResultSet::boolForColumnIndex(int columnIdx) const {
  // Goes through SQLite's integer conversion, so a stored 0.5 truncates to 0 and reads as false.
  return longLongIntForColumnIndex(columnIdx) != 0;
}

double FMResultSet::doubleForColumn(std::string_view columnName) {
  return doubleForColumnIndex(columnIndexForName(columnName));
}

double FMResultSet::doubleForColumnIndex(int columnIdx) const {
  return hasValueAt(columnIdx) ? sqlite3_column_double(statement_->statement, columnIdx) : 0;
}

std::optional<std::string> FMResultSet::stringForColumn(std::string_view columnName) {
  return stringForColumnIndex(columnIndexForName(columnName));
}

std::optional<std::string> FMResultSet::stringForColumnIndex(int columnIdx) const {
  const char* text = UTF8StringForColumnIndex(columnIdx);
  if (!text) return std::nullopt;
  // The explicit byte length keeps embedded NUL bytes that a C-string copy would cut off.
  return std::optional<std::string>(std::in_place, text,
                                    sqlite3_column_bytes(statement_->statement, columnIdx));
}

std::optional<Date> FMResultSet::dateForColumn(std::string_view columnName) {
  return dateForColumnIndex(columnIndexForName(columnName));
}

std::optional<Date> FMResultSet::dateForColumnIndex(int columnIdx) const {
  if (columnIndexIsNull(columnIdx)) return std::nullopt;
  // The column is read as a double, so an integer column converts too.
  return Date{doubleForColumnIndex(columnIdx)};
}

std::optional<Data> FMResultSet::dataForColumn(std::string_view columnName) {
  return dataForColumnIndex(columnIndexForName(columnName));
}

std::optional<Data> FMResultSet::dataForColumnIndex(int columnIdx) const {
  auto bytes = dataNoCopyForColumnIndex(columnIdx);
  if (!bytes) return std::nullopt;
  return Data(bytes->begin(), bytes->end());
}

std::optional<std::span<const std::uint8_t>> FMResultSet::dataNoCopyForColumn(
    std::string_view columnName) {
  return dataNoCopyForColumnIndex(columnIndexForName(columnName));
}

std::optional<std::span<const std::uint8_t>> FMResultSet::dataNoCopyForColumnIndex(
    int columnIdx) const {
  if (columnIndexIsNull(columnIdx)) return std::nullopt;
  // The bytes first, then their length, as SQLite asks: the other order may convert the value
  // and move it.
  auto* bytes =
      static_cast<const std::uint8_t*>(sqlite3_column_blob(statement_->statement, columnIdx));
  int length = sqlite3_column_bytes(statement_->statement, columnIdx);
  // A zero-length blob gives a null pointer, answered as an empty span, unlike nullopt for NULL;
  // the span lasts only until the statement steps, resets or converts the column.
  if (!bytes) return std::span<const std::uint8_t>();
  return std::span<const std::uint8_t>(bytes, static_cast<std::size_t>(length));
}

const char* FMResultSet::UTF8StringForColumnIndex(int columnIdx) const {
  // SQLite answers no text for NULL itself: no need to ask for the column's type first.
  if (!hasValueAt(columnIdx)) return nullptr;
  return reinterpret_cast<const char*>(sqlite3_column_text(statement_->statement, columnIdx));
}

const char* FMResultSet::UTF8StringForColumnName(std::string_view columnName) {
  return UTF8StringForColumnIndex(columnIndexForName(columnName));
}

bool FMResultSet::columnIndexIsNull(int columnIdx) const {
  return !hasValueAt(columnIdx) ||
         sqlite3_column_type(statement_->statement, columnIdx) == SQLITE_NULL;
}

bool FMResultSet::columnIsNull(std::string_view columnName) {
  return columnIndexIsNull(columnIndexForName(columnName));
}

Value FMResultSet::objectForColumnIndex(int columnIdx) const {
  if (!hasValueAt(columnIdx)) return Value();
  switch (sqlite3_column_type(statement_->statement, columnIdx)) {
    case SQLITE_INTEGER:
      return Value(static_cast<long long>(longLongIntForColumnIndex(columnIdx)));
    case SQLITE_FLOAT:
      return Value(doubleForColumnIndex(columnIdx));
    // The type is BLOB, so columnIndexIsNull is false and dataForColumnIndex always holds a value
    // here.
    case SQLITE_BLOB:
      return Value(*dataForColumnIndex(columnIdx));
    case SQLITE_TEXT:
      return Value(*stringForColumnIndex(columnIdx));
    default:
      return Value();
  }
}

Value FMResultSet::objectForColumnName(std::string_view columnName) {
  return objectForColumnIndex(columnIndexForName(columnName));
}

}  // namespace lumra
