#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "foundation/FMDB/FMBusyRetry.h"
#include "foundation/FMDB/FMResultSet.h"
#include "foundation/FMDB/FMStatement.h"
#include "platform/Foundation/Error.h"
#include "platform/Foundation/Value.h"

struct sqlite3;
struct sqlite3_context;
struct sqlite3_stmt;
struct sqlite3_value;

namespace lumra {

// One SQLite connection. Statements run with bound arguments only: values never become part of
// the SQL text. Queries hand out forward-only result sets; prepared statements can be cached per
// query text. Failures answer nullptr, false or 0; the error operations then tell why.
//
// A handle and its result sets are used by one thread at a time (a queue or a pool shares it
// between threads). A call that overlaps a statement already running on the handle fails at once
// instead of waiting.
//
// Arguments bind by their kind: null as NULL; data as a blob; a date as REAL seconds since
// 1970-01-01 UTC; a boolean as INTEGER 1 or 0; a signed integer as INTEGER; an unsigned one as
// INTEGER of the same 64 bits (read it back with unsignedLongLongIntForColumn); a double or a
// decimal number as REAL; a string as TEXT; an array or dictionary as TEXT of its description.
class FMDatabase {
 public:
  // Error domain of lastError and errorWithMessage.
  static constexpr const char* kErrorDomain = "FMDatabase";
  // How long a statement keeps retrying while another connection holds a lock, in seconds.
  static constexpr TimeInterval kDefaultBusyTimeout = 10.0;

  using SQLFunction = std::function<void(sqlite3_context* context, int argc, sqlite3_value** argv)>;

  // A closed handle on path; without a path, open makes an in-memory database.
  static std::shared_ptr<FMDatabase> databaseWithPath(std::optional<std::string> path);
  explicit FMDatabase(std::optional<std::string> path = std::nullopt);
  // Closes the connection.
  ~FMDatabase();
  FMDatabase(const FMDatabase&) = delete;
  FMDatabase& operator=(const FMDatabase&) = delete;

  // True when already open; otherwise opens the path read-write, creating the file if needed.
  bool open();
  // Opens with the given SQLITE_OPEN_* flags.
  bool openWithFlags(int flags);
  // Closes every open result set, drops the statement cache and closes the connection. The
  // connection goes at once, or, if someone still holds one of its statements, when that is
  // finalized. False (the connection is kept) when SQLite refuses or a statement is running.
  bool close();
  // Whether the connection answers a query on its schema.
  bool goodConnection();
  // Whether a connection is held.
  bool databaseExists() const { return db_.load() != nullptr; }
  const std::optional<std::string>& databasePath() const { return databasePath_; }
  sqlite3* sqliteHandle() const { return db_.load(); }
  static std::string sqliteLibVersion();
  static bool isSQLiteThreadSafe();
  // Encryption keys are not supported: always false.
  bool setKey(std::string_view key);
  bool rekey(std::string_view key);

  // Busy or locked answers from SQLite are retried, 20 microseconds apart at first, until either
  // limit is reached. busyRetryTimeout N > 0 allows at most N + 2 attempts; 0 (the default) sets
  // no count limit. busyTimeout is in seconds; at 0 or below nothing is retried.
  int busyRetryTimeout() const { return busyRetryTimeout_.load(); }
  void setBusyRetryTimeout(int retries) { busyRetryTimeout_.store(retries); }
  TimeInterval busyTimeout() const { return busyTimeout_.load(); }
  void setBusyTimeout(TimeInterval seconds) { busyTimeout_.store(seconds); }

  // Queries: SQL with `?` parameters, then one argument per parameter (further arguments are
  // ignored; too few fail). nullptr on failure.
  template <typename... Args>
  std::unique_ptr<FMResultSet> executeQuery(std::string_view sql, const Args&... args) {
    const std::array<Value, sizeof...(Args)> arguments{Value(args)...};
    return executeQueryWithArgumentsInArrayOrDictionary(sql, arguments, nullptr);
  }
  std::unique_ptr<FMResultSet> executeQueryWithArgumentsInArray(std::string_view sql,
                                                                const Value::Array& arguments);
  // SQL with `:name` parameters; every key names a parameter and every parameter gets a key.
  std::unique_ptr<FMResultSet> executeQueryWithParameterDictionary(
      std::string_view sql, const Value::Dictionary& arguments);
  // A printf-like format whose specifiers (%@ %c %s %d %D %i %u %U %hi %hu %qi %qu %ld %lu %lld
  // %llu %f %g) each become a `?` bound to the next argument, converted as the specifier says;
  // "%%" is a percent sign. Fails when the arguments run out.
  template <typename... Args>
  std::unique_ptr<FMResultSet> executeQueryWithFormat(std::string_view format,
                                                      const Args&... args) {
    return queryWithFormat(format, std::array<Value, sizeof...(Args)>{Value(args)...});
  }
  // The core of every query: named arguments from dictionary when it is given, else positional
  // ones from array.
  std::unique_ptr<FMResultSet> executeQueryWithArgumentsInArrayOrDictionary(
      std::string_view sql, std::span<const Value> array, const Value::Dictionary* dictionary);

  // Updates run the first statement of the text to its end; true when it finished without error.
  // A statement that yields rows answers false. Arguments as for the query forms.
  template <typename... Args>
  bool executeUpdate(std::string_view sql, const Args&... args) {
    const std::array<Value, sizeof...(Args)> arguments{Value(args)...};
    return executeUpdateErrorWithArgumentsInArrayOrDictionary(sql, nullptr, arguments, nullptr);
  }
  bool executeUpdateWithArgumentsInArray(std::string_view sql, const Value::Array& arguments);
  bool executeUpdateWithParameterDictionary(std::string_view sql,
                                            const Value::Dictionary& arguments);
  template <typename... Args>
  bool executeUpdateWithFormat(std::string_view format, const Args&... args) {
    return updateWithFormat(format, std::array<Value, sizeof...(Args)>{Value(args)...});
  }
  // As executeUpdate, storing the reason of a failure in error.
  template <typename... Args>
  bool update(std::string_view sql, Error* error, const Args&... args) {
    const std::array<Value, sizeof...(Args)> arguments{Value(args)...};
    return executeUpdateErrorWithArgumentsInArrayOrDictionary(sql, error, arguments, nullptr);
  }
  // The core of every update.
  bool executeUpdateErrorWithArgumentsInArrayOrDictionary(std::string_view sql, Error* error,
                                                          std::span<const Value> array,
                                                          const Value::Dictionary* dictionary);

  // The state of the last call: SQLite's code and message for the connection, or the reason
  // this layer refused a call (SQLITE_RANGE when arguments and parameters do not match,
  // SQLITE_MISUSE for a text without a statement), or why the last open failed.
  std::string lastErrorMessage() const;
  int lastErrorCode() const;
  // Whether the last code is an error (1 to 99; "row" and "done" are not).
  bool hadError() const;
  // Domain kErrorDomain, the last code, the last message as localized description.
  Error lastError() const;
  Error errorWithMessage(std::string message) const;
  // Row id of the last insert and rows changed by the last statement; 0 while a statement runs.
  std::int64_t lastInsertRowId() const;
  int changes() const;

  bool beginTransaction();          // "begin exclusive transaction"
  bool beginDeferredTransaction();  // "begin deferred transaction"
  bool commit();
  bool rollback();
  // Set by a successful begin; cleared by a successful commit or rollback, or by close.
  bool inTransaction() const { return inTransaction_.load(); }

  bool startSavePointWithName(std::string_view name, Error* error = nullptr);
  bool releaseSavePointWithName(std::string_view name, Error* error = nullptr);
  bool rollbackToSavePointWithName(std::string_view name, Error* error = nullptr);
  // Runs block inside a fresh savepoint, rolled back when the block sets *rollback, else
  // released. Answers the error of starting or ending the savepoint.
  std::optional<Error> inSavePoint(const std::function<void(bool* rollback)>& block);

  // Off by default. Turning it off drops the cache; each statement is finalized once no open
  // result set uses it.
  bool shouldCacheStatements() const;
  void setShouldCacheStatements(bool value);
  std::unordered_map<std::string, std::shared_ptr<FMStatement>> cachedStatements() const;
  std::shared_ptr<FMStatement> cachedStatementForQuery(std::string_view query) const;
  // Stores statement under query (also recorded as the statement's query text).
  void setCachedStatement(std::shared_ptr<FMStatement> statement, std::string_view query);
  void clearCachedStatements();

  bool hasOpenResultSets() const;
  void closeOpenResultSets();
  // Unregisters a set; a set registered by this handle's own queries clears its entry itself.
  void resultSetDidClose(FMResultSet* resultSet);

  // Registers a UTF-8 SQL function; SQLite keeps the block until the connection closes or the
  // name is registered again. Nothing happens without a connection.
  void makeFunctionNamed(std::string_view name, int maximumArguments, SQLFunction block);

  // Convenience reads: the first column of the first row, or nothing (0) without a row.
  template <typename... Args>
  std::optional<std::string> stringForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRowForQuery(sql, std::array<Value, sizeof...(Args)>{Value(args)...});
    return rs ? rs->stringForColumnIndex(0) : std::nullopt;
  }
  template <typename... Args>
  int intForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRowForQuery(sql, std::array<Value, sizeof...(Args)>{Value(args)...});
    return rs ? rs->intForColumnIndex(0) : 0;
  }
  template <typename... Args>
  std::int64_t longForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRowForQuery(sql, std::array<Value, sizeof...(Args)>{Value(args)...});
    return rs ? rs->longForColumnIndex(0) : 0;
  }
  template <typename... Args>
  bool boolForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRowForQuery(sql, std::array<Value, sizeof...(Args)>{Value(args)...});
    return rs ? rs->boolForColumnIndex(0) : false;
  }
  template <typename... Args>
  double doubleForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRowForQuery(sql, std::array<Value, sizeof...(Args)>{Value(args)...});
    return rs ? rs->doubleForColumnIndex(0) : 0;
  }
  template <typename... Args>
  std::optional<Data> dataForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRowForQuery(sql, std::array<Value, sizeof...(Args)>{Value(args)...});
    return rs ? rs->dataForColumnIndex(0) : std::nullopt;
  }
  template <typename... Args>
  std::optional<Date> dateForQuery(std::string_view sql, const Args&... args) {
    auto rs = firstRowForQuery(sql, std::array<Value, sizeof...(Args)>{Value(args)...});
    return rs ? rs->dateForColumnIndex(0) : std::nullopt;
  }

  // Whether a table of that name (compared case-insensitively) exists.
  bool tableExists(std::string_view tableName);
  // Rows (type, name, tbl_name, rootpage, sql) of every user table, index, view and trigger.
  std::unique_ptr<FMResultSet> getSchema();
  // Rows (cid, name, type, notnull, dflt_value, pk) of each column of the table.
  std::unique_ptr<FMResultSet> getTableSchema(std::string_view tableName);
  bool columnExists(std::string_view tableName, std::string_view columnName);
  // Whether sql compiles; on failure error gets domain "NSCocoaErrorDomain", SQLite's code and
  // message.
  bool validateSQL(std::string_view sql, Error* error = nullptr);

  // Stored for callers that read them back; they change nothing.
  std::atomic<bool> logsErrors{false};
  std::atomic<bool> crashOnErrors{false};
  std::atomic<bool> traceExecution{false};
  std::atomic<bool> checkedOut{false};

 private:
  // Why this layer refused or failed the last call, where SQLite's own state does not show it.
  struct LayerError {
    int code;
    std::string message;
  };
  // Holds the "executing" flag for one call; refused when another call holds it.
  class ExecutingScope;

  FMBusyRetry busyRetry() const;
  // The statement for sql: a cached one that no open result set uses (in *cached), else a
  // freshly prepared one (in *fresh). False when preparing failed.
  bool statementForQuery(std::string_view sql, std::shared_ptr<FMStatement>* cached,
                         sqlite3_stmt** fresh);
  // The cache entry for sql when its statement is free to run, else nullptr. Under mutex_.
  const std::pair<const std::string, std::shared_ptr<FMStatement>>* usableCachedEntry(
      std::string_view sql);
  // Prepares sql into *fresh, retrying while the database is busy; false when that failed.
  bool prepareStatement(std::string_view sql, sqlite3_stmt** fresh);
  static void countUse(FMStatement& statement);
  // Gives resultSet an entry in openResultSets_. Under mutex_.
  void registerResultSet(FMResultSet* resultSet);
  // Binds the arguments; false (with the layer error set) when they do not fit the parameters.
  bool bindArguments(sqlite3_stmt* stmt, std::span<const Value> array,
                     const Value::Dictionary* dictionary);
  void setLayerError(int code, std::string message);
  void clearLayerError();
  std::unique_ptr<FMResultSet> queryWithFormat(std::string_view format,
                                               std::span<const Value> values);
  bool updateWithFormat(std::string_view format, std::span<const Value> values);
  // Turns a format and its values into SQL with `?` parameters and the arguments to bind.
  static bool convertFormat(std::string_view format, std::span<const Value> values,
                            std::string* sql, Value::Array* arguments);
  // A result set positioned on the first row, or nullptr when there is none.
  std::unique_ptr<FMResultSet> firstRowForQuery(std::string_view sql,
                                                std::span<const Value> arguments);
  bool runSavePointStatement(const char* pattern, std::string_view name, Error* error);

  const std::optional<std::string> databasePath_;
  std::atomic<sqlite3*> db_{nullptr};
  std::atomic<bool> isExecutingStatement_{false};
  std::atomic<bool> inTransaction_{false};
  std::atomic<int> busyRetryTimeout_{0};
  std::atomic<TimeInterval> busyTimeout_{kDefaultBusyTimeout};

  // Looks up cached statements by a string_view of the query without copying it.
  struct QueryHash {
    using is_transparent = void;
    std::size_t operator()(std::string_view s) const { return std::hash<std::string_view>{}(s); }
  };

  // Mutual exclusion for the bookkeeping below. Its sections are a few instructions long and
  // every query passes through one, where a mutex's own locking would cost more than the
  // bookkeeping; a waiter spins briefly, then yields its time slice.
  class BookkeepingLock {
   public:
    void lock() noexcept {
      if (held_.exchange(true, std::memory_order_acquire)) lockContended();
    }
    void unlock() noexcept { held_.store(false, std::memory_order_release); }

   private:
    void lockContended() noexcept;
    std::atomic<bool> held_{false};
  };
  mutable BookkeepingLock mutex_;
  bool shouldCacheStatements_ = false;
  std::unordered_map<std::string, std::shared_ptr<FMStatement>, QueryHash, std::equal_to<>>
      cachedStatements_;
  // The entry of the last cache look-up, or nullptr. Entries stay in place while the cache
  // grows; only dropping the cache removes them.
  const std::pair<const std::string, std::shared_ptr<FMStatement>>* lastCachedEntry_ = nullptr;
  // One entry per open result set, handed out and reused under mutex_. A set clears its own
  // entry as it closes, with a plain store: closing takes no lock. Entries never move.
  std::deque<std::atomic<FMResultSet*>> openResultSets_;
  std::optional<LayerError> layerError_;
  // Whether layerError_ is set, so that the common case clears it without taking the lock.
  std::atomic<bool> hasLayerError_{false};
};

}  // namespace lumra
