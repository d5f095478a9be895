#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>

#include "platform/Foundation/Value.h"

namespace lumra {

class FMDatabase;
class FMStatement;

// A forward-only cursor over the rows of a query. No row is current until the first next. The
// set closes itself after its last row, on a step error, when its database closes, and when it
// is destroyed; a closed set reads as empty.
//
// Getters come by index (...ForColumnIndex) and by column name (...ForColumn, compared
// case-insensitively). An index out of range, an unknown name or no current row reads as 0,
// false or nothing.
class FMResultSet {
 public:
  // A set over statement, registered with parentDB by the caller.
  static std::unique_ptr<FMResultSet> resultSetWithStatement(std::shared_ptr<FMStatement> statement,
                                                             FMDatabase* parentDB);
  FMResultSet(std::shared_ptr<FMStatement> statement, FMDatabase* parentDB);
  ~FMResultSet();
  FMResultSet(const FMResultSet&) = delete;
  FMResultSet& operator=(const FMResultSet&) = delete;
  // A set is made and dropped for every query: each thread keeps the memory of its last one for
  // the next rather than going through the allocator each time.
  static void* operator new(std::size_t size);
  static void operator delete(void* block, std::size_t size) noexcept;

  // Steps to the next row (retrying while the database is busy, within the parent's limits);
  // true when a row is current. Closes the set when no row follows.
  bool next();
  // Whether the connection's last step produced a row.
  bool hasAnotherRow() const;
  // Resets and releases the statement and tells the database; the set is then detached.
  void close();

  int columnCount() const;
  // -1 for an unknown name.
  int columnIndexForName(std::string_view columnName);
  std::optional<std::string> columnNameForIndex(int columnIdx) const;
  // Each column's exact name to its value; nothing when no row is current.
  std::optional<Value::Dictionary> resultDictionary() const;
  // Each column's lower-cased name to its value; nothing when no row is current.
  std::optional<Value::Dictionary> resultDict() const;
  // Hands every column whose text is not NULL to setValueForKey(column name, text).
  void kvcMagic(
      const std::function<void(const std::string& key, std::string value)>& setValueForKey) const;

  int intForColumn(std::string_view columnName);
  int intForColumnIndex(int columnIdx) const;
  std::int64_t longForColumn(std::string_view columnName);
  std::int64_t longForColumnIndex(int columnIdx) const;
  std::int64_t longLongIntForColumn(std::string_view columnName);
  std::int64_t longLongIntForColumnIndex(int columnIdx) const;
  // The stored 64 bits read as unsigned.
  std::uint64_t unsignedLongLongIntForColumn(std::string_view columnName);
  std::uint64_t unsignedLongLongIntForColumnIndex(int columnIdx) const;
  // Whether the integer value is not 0.
  bool boolForColumn(std::string_view columnName);
  bool boolForColumnIndex(int columnIdx) const;
  double doubleForColumn(std::string_view columnName);
  double doubleForColumnIndex(int columnIdx) const;
  // Nothing for NULL.
  std::optional<std::string> stringForColumn(std::string_view columnName);
  std::optional<std::string> stringForColumnIndex(int columnIdx) const;
  // From REAL seconds since 1970-01-01 UTC; nothing for NULL.
  std::optional<Date> dateForColumn(std::string_view columnName);
  std::optional<Date> dateForColumnIndex(int columnIdx) const;
  // A copy of the bytes; nothing for NULL.
  std::optional<Data> dataForColumn(std::string_view columnName);
  std::optional<Data> dataForColumnIndex(int columnIdx) const;
  // The bytes in place, valid until the next step or close; nothing for NULL.
  std::optional<std::span<const std::uint8_t>> dataNoCopyForColumn(std::string_view columnName);
  std::optional<std::span<const std::uint8_t>> dataNoCopyForColumnIndex(int columnIdx) const;
  // The raw UTF-8 text, valid until the next step or close; nullptr for NULL.
  const char* UTF8StringForColumnIndex(int columnIdx) const;
  const char* UTF8StringForColumnName(std::string_view columnName);
  // Whether the value is NULL (also true when there is no such column).
  bool columnIndexIsNull(int columnIdx) const;
  bool columnIsNull(std::string_view columnName);
  // By storage class: integer, double, data, string or null.
  Value objectForColumnIndex(int columnIdx) const;
  Value objectForColumnName(std::string_view columnName);

  // The query text the set was made for: its statement's while the set is open, kept when it
  // closes. Empty for a set made without a statement.
  const std::string& query() const;
  void setQuery(std::shared_ptr<const std::string> query) { query_ = std::move(query); }
  std::shared_ptr<FMStatement> statement() const { return statement_; }
  // Lower-cased column name to index, built on first use.
  const std::unordered_map<std::string, int>& columnNameToIndexMap();
  FMDatabase* parentDB() const { return parentDB_; }
  // A set moved to another handle (or detached) leaves its entry in the old one.
  void setParentDB(FMDatabase* parentDB);

 private:
  friend class FMDatabase;  // hands out and reclaims registration_

  // Whether columnIdx names a column of the current row.
  bool hasValueAt(int columnIdx) const;
  // close, keeping the query text only when the set lives on to be asked for it.
  void finish(bool keepQuery);
  // Clears the parent's entry for this set, if it still names this set.
  void unregister();

  FMDatabase* parentDB_;
  std::shared_ptr<FMStatement> statement_;
  // Set when the set closes (or by setQuery); until then the statement holds the text, which
  // spares every query a shared count.
  std::shared_ptr<const std::string> query_;
  // The parent's entry for this set while it is open and registered there.
  std::atomic<FMResultSet*>* registration_ = nullptr;
  // Made on the first look-up by name: most sets are read by index only.
  std::unique_ptr<std::unordered_map<std::string, int>> columnNameToIndexMap_;
};

}  // namespace lumra
