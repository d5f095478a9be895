/*
 * Wraps one SQLite connection: it opens and closes it, runs updates to their end, and prepares
 * queries that FMResultSet then steps. Every execution first takes isExecutingStatement_ through
 * ExecutingScope, which fails instead of waiting, so a second statement on the same database is
 * refused while one is being prepared, bound or, for an update, stepped. Prepared statements are
 * cached by SQL text under mutex_, and a cached statement handed to a result set is marked inUse
 * and skipped until it comes back. Errors found in this layer are kept as a layer error that the
 * error operations prefer over the connection's own, and each execution clears it first.
 */
#include "foundation/FMDB/FMDatabase.h"

#include <sqlite3.h>

#include <algorithm>
#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <exception>
#include <iterator>
#include <thread>

#include "platform/Foundation/NSString.h"

namespace lumra {

namespace {

// Used only for validateSQL's errors; the other operations report in kErrorDomain.
constexpr const char* kCocoaErrorDomain = "NSCocoaErrorDomain";

// Inside a collection's description a string is quoted unless it is a plain word.
std::string describeNestedString(const std::string& s) {
  // Example: user_id.2 stays bare, but an empty string becomes "" and a b becomes "a b". Quotes
  // and backslashes get a backslash before them, and a newline is written as \n.
  bool plain = !s.empty();
  for (char c : s) {
    bool word = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                c == '_' || c == '.' || c == '$';
    plain = plain && word;
  }
  if (plain) return s;
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') out.push_back('\\');
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out.push_back(c);
  }
  return out + "\"";
}

// The platform's description of a value: the text stored for kinds that have no column type.
std::string describe(const Value& value, int indent, bool nested) {
  // indent is the depth in spaces of the enclosing bracket, and each level indents its items by
  // four more. Nested values pass nested as true, so their strings are quoted.
  const std::string pad(static_cast<std::size_t>(indent), ' ');
  const std::string innerPad(static_cast<std::size_t>(indent + 4), ' ');
  switch (value.type()) {
    case Value::Type::Null:
      return "<null>";
    case Value::Type::String:
      return nested ? describeNestedString(*value.string()) : *value.string();
    case Value::Type::Data: {
      static const char kHex[] = "0123456789abcdef";
      std::string out = "<";
      const Data& bytes = *value.data();
      for (std::size_t i = 0; i < bytes.size(); ++i) {
        // Bytes 01 02 03 04 05 describe as <01020304 05>, with a space after every fourth byte.
        if (i > 0 && i % 4 == 0) out.push_back(' ');
        out.push_back(kHex[bytes[i] >> 4]);
        out.push_back(kHex[bytes[i] & 0xF]);
      }
      return out + ">";
    }
    case Value::Type::Date: {
      // Fractional seconds are dropped by floor, and the time is printed in UTC.
      std::time_t seconds = static_cast<std::time_t>(std::floor(value.date()->secondsSince1970));
      std::tm parts{};
      gmtime_r(&seconds, &parts);
      char text[40];
      std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &parts);
      return text;
    }
    case Value::Type::Array: {
      std::string out = "(\n";
      const Value::Array& items = *value.array();
      for (std::size_t i = 0; i < items.size(); ++i) {
        out += innerPad + describe(items[i], indent + 4, true);
        out += i + 1 < items.size() ? ",\n" : "\n";
      }
      return out + pad + ")";
    }
    case Value::Type::Dictionary: {
      std::string out = "{\n";
      for (const auto& entry : *value.dictionary()) {
        out += innerPad + describeNestedString(entry.key) + " = " +
               describe(entry.value, indent + 4, true) + ";\n";
      }
      return out + pad + "}";
    }
    default:
      // Kinds with no case here fall back to the value's own string form.
      return value.stringValue();
  }
}

// Answers SQLite's code for the bind. Blobs and text are bound with SQLITE_TRANSIENT, so SQLite
// copies the bytes and the Value need not outlive the statement.
int bindValue(sqlite3_stmt* stmt, int index, const Value& value) {
  switch (value.type()) {
    case Value::Type::Null:
      return sqlite3_bind_null(stmt, index);
    case Value::Type::Data: {
      const Data& bytes = *value.data();
      // An empty vector may have no storage, and a null pointer would bind NULL.
      if (bytes.empty()) return sqlite3_bind_zeroblob(stmt, index, 0);
      return sqlite3_bind_blob64(stmt, index, bytes.data(), bytes.size(), SQLITE_TRANSIENT);
    }
    case Value::Type::Date:
      return sqlite3_bind_double(stmt, index, value.date()->secondsSince1970);
    case Value::Type::Bool:
      return sqlite3_bind_int64(stmt, index, value.boolValue() ? 1 : 0);
    // An unsigned value of 2^64 − 1 is stored as the signed integer -1, which has the same 64
    // bits.
    case Value::Type::Integer:
      // Unsigned values above the signed range keep their 64 bits.
      return sqlite3_bind_int64(stmt, index,
                                value.isUnsigned() ? static_cast<sqlite3_int64>(value.uint64Value())
                                                   : value.int64Value());
    case Value::Type::Double:
      return sqlite3_bind_double(stmt, index, value.doubleValue());
    case Value::Type::String: {
      const std::string& text = *value.string();
      return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    }
    // Arrays, dictionaries and any other remaining kind are stored as their description text.
    default: {
      std::string text = describe(value, 0, false);
      return sqlite3_bind_text64(stmt, index, text.data(), text.size(), SQLITE_TRANSIENT,
                                 SQLITE_UTF8);
    }
  }
}

// The user data is the SQLFunction that makeFunctionNamed gave SQLite. A length of -1 makes SQLite
// read the message up to its NUL.
void callFunction(sqlite3_context* context, int argc, sqlite3_value** argv) {
  auto* block = static_cast<FMDatabase::SQLFunction*>(sqlite3_user_data(context));
  // An exception must not unwind through SQLite's C frames.
  try {
    (*block)(context, argc, argv);
  } catch (const std::exception& e) {
    sqlite3_result_error(context, e.what(), -1);
  } catch (...) {
    sqlite3_result_error(context, "SQL function failed", -1);
  }
}

void destroyFunction(void* block) {
  // Takes ownership back so the block is deleted when this scope ends; SQLite calls this as the
  // function's destructor.
  std::unique_ptr<FMDatabase::SQLFunction> owned(static_cast<FMDatabase::SQLFunction*>(block));
}

// Rounds to float precision, as a float argument to %g would: 0.1 becomes 0.100000001490116…, and
// a finite value beyond FLT_MAX, such as 1e39, becomes infinity with its sign.
double asFloat(double d) {
  if (std::isfinite(d) && std::fabs(d) > FLT_MAX) return d > 0 ? HUGE_VAL : -HUGE_VAL;
  return static_cast<double>(static_cast<float>(d));
}

}  // namespace

// A try-lock on isExecutingStatement_. It holds the flag only if the flag was clear and never
// waits, and the destructor clears only a flag it took, so a refused scope leaves the holder's
// flag set.
class FMDatabase::ExecutingScope {
 public:
  explicit ExecutingScope(std::atomic<bool>& flag)
      : flag_(flag), held_(!flag.exchange(true, std::memory_order_acquire)) {}
  ~ExecutingScope() {
    if (held_) flag_.store(false, std::memory_order_release);
  }
  ExecutingScope(const ExecutingScope&) = delete;
  ExecutingScope& operator=(const ExecutingScope&) = delete;
  explicit operator bool() const { return held_; }

 private:
  std::atomic<bool>& flag_;
  bool held_;
};

// First a relaxed read, so that waiting threads do not keep writing the flag, then the acquiring
// exchange. After 64 turns, every failed turn yields the thread.
void FMDatabase::BookkeepingLock::lockContended() noexcept {
  for (int spins = 0;; ++spins) {
    if (!held_.load(std::memory_order_relaxed) &&
        !held_.exchange(true, std::memory_order_acquire)) {
      return;
    }
    if (spins >= 64) std::this_thread::yield();
  }
}

void FMDatabase::countUse(FMStatement& statement) {
  // Only the caller holding the executing flag counts, so a plain load and store suffice where
  // a locked increment would cost every query.
  statement.useCount.store(statement.useCount.load(std::memory_order_relaxed) + 1,
                           std::memory_order_relaxed);
}

std::shared_ptr<FMDatabase> FMDatabase::databaseWithPath(std::optional<std::string> path) {
  return std::make_shared<FMDatabase>(std::move(path));
}

FMDatabase::FMDatabase(std::optional<std::string> path) : databasePath_(std::move(path)) {
  // Handles are shared between threads through queues and pools; a library built without
  // locking would corrupt its state.
  if (!sqlite3_threadsafe()) std::terminate();
}

FMDatabase::~FMDatabase() { close(); }

std::string FMDatabase::sqliteLibVersion() { return sqlite3_libversion(); }

bool FMDatabase::isSQLiteThreadSafe() { return sqlite3_threadsafe() != 0; }

// Always false: no key is applied. rekey below does the same.
bool FMDatabase::setKey(std::string_view) { return false; }

bool FMDatabase::rekey(std::string_view) { return false; }

bool FMDatabase::open() {
  if (db_.load()) return true;
  return openWithFlags(SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE);
}

bool FMDatabase::openWithFlags(int flags) {
  if (db_.load()) return true;
  // An absent path opens SQLite's in-memory database, which is private to this connection.
  const char* path = databasePath_ ? databasePath_->c_str() : ":memory:";
  sqlite3* db = nullptr;
  int rc = sqlite3_open_v2(path, &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    // The failed connection goes, but its reason stays readable through the error operations.
    std::string message = db ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    // close_v2 accepts the null handle left when the open failed before making one.
    sqlite3_close_v2(db);
    setLayerError(rc, std::move(message));
    return false;
  }
  sqlite3* none = nullptr;
  // If another thread opened the database meanwhile, its connection is kept and this one is
  // closed; both calls answer true.
  if (!db_.compare_exchange_strong(none, db)) sqlite3_close_v2(db);
  clearLayerError();
  return true;
}

bool FMDatabase::close() {
  ExecutingScope executing(isExecutingStatement_);
  // While another statement is executing, the database stays open and the answer is false.
  if (!executing) return false;
  // Result sets and cached statements go first, so their statements are finalized before the
  // connection closes.
  closeOpenResultSets();
  clearCachedStatements();
  sqlite3* db = db_.load();
  if (!db) return true;
  // close_v2 lets a statement that someone still holds finish first; the connection then goes
  // when that statement is finalized.
  if (sqlite3_close_v2(db) != SQLITE_OK) return false;
  db_.store(nullptr);
  inTransaction_.store(false);
  clearLayerError();
  return true;
}

bool FMDatabase::goodConnection() {
  if (!db_.load()) return false;
  // True when the catalog query yields a result set; the set is dropped at once.
  return executeQuery("select name from sqlite_master where type='table'") != nullptr;
}

FMBusyRetry FMDatabase::busyRetry() const {
  // Each operation gets its own deadline and count. busyRetryTimeout_ is the retry limit and
  // busyTimeout_ is the time-out in seconds.
  return FMBusyRetry(busyRetryTimeout_.load(), busyTimeout_.load());
}

void FMDatabase::setLayerError(int code, std::string message) {
  // Until the next execution clears it, the layer error takes precedence over the connection's
  // error in lastErrorCode and lastErrorMessage.
  std::lock_guard lock(mutex_);
  layerError_ = LayerError{code, std::move(message)};
  hasLayerError_.store(true);
}

void FMDatabase::clearLayerError() {
  // The atomic flag lets the usual case, with no layer error, skip the mutex.
  if (!hasLayerError_.load()) return;
  std::lock_guard lock(mutex_);
  layerError_.reset();
  hasLayerError_.store(false);
}

// Yields either a shared cached statement, or through fresh a newly prepared one that the caller
// must finalize or cache. It does not mark the cached one inUse, because its only caller holds the
// executing flag and resets the statement before letting go of it.
bool FMDatabase::statementForQuery(std::string_view sql, std::shared_ptr<FMStatement>* cached,
                                   sqlite3_stmt** fresh) {
  {
    std::lock_guard lock(mutex_);
    if (const auto* entry = usableCachedEntry(sql)) *cached = entry->second;
  }
  if (*cached) return true;  // cached statements are always put back reset
  return prepareStatement(sql, fresh);
}

// Caller holds mutex_. Answers null when caching is off, the text is not cached, the statement has
// a null handle, or a result set is still stepping it.
const std::pair<const std::string, std::shared_ptr<FMStatement>>* FMDatabase::usableCachedEntry(
    std::string_view sql) {
  if (!shouldCacheStatements_) return nullptr;
  // A caller mostly repeats its last query: one comparison of the text spares the hashing.
  if (!lastCachedEntry_ || lastCachedEntry_->first != sql) {
    auto it = cachedStatements_.find(sql);
    // Pointers to unordered_map elements survive rehashing, so the remembered entry stays valid
    // across inserts; clearing or swapping the map resets it.
    lastCachedEntry_ = it == cachedStatements_.end() ? nullptr : &*it;
  }
  if (lastCachedEntry_ && lastCachedEntry_->second->statement &&
      !lastCachedEntry_->second->inUse.load(std::memory_order_acquire)) {
    return lastCachedEntry_;
  }
  return nullptr;
}

bool FMDatabase::prepareStatement(std::string_view sql, sqlite3_stmt** fresh) {
  if (sql.size() > INT_MAX) {
    setLayerError(SQLITE_TOOBIG, "the SQL text is too long");
    return false;
  }
  sqlite3* db = db_.load();
  FMBusyRetry retry = busyRetry();
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), fresh, nullptr);
  while (FMBusyRetry::isBusy(rc) && retry.waitForAnotherAttempt()) {
    // A failed prepare leaves the handle null, so finalizing before the next attempt does nothing
    // harmful.
    sqlite3_finalize(*fresh);
    rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), fresh, nullptr);
  }
  // No layer error is recorded here: the connection's own code and message are what lastError
  // reports.
  if (rc != SQLITE_OK) {
    sqlite3_finalize(*fresh);
    *fresh = nullptr;
    return false;
  }
  // Text that is only white space or comments prepares without error but yields no statement.
  if (!*fresh) {
    setLayerError(SQLITE_MISUSE, "the text holds no SQL statement");
    return false;
  }
  return true;
}

bool FMDatabase::bindArguments(sqlite3_stmt* stmt, std::span<const Value> array,
                               const Value::Dictionary* dictionary) {
  // Example: keys a and b with "where x = :a and y = :b" bind both. A third key, or a key that
  // matches no :name parameter, leaves the counts unequal and the call fails. Only the colon form
  // of a name is looked up.
  const int count = sqlite3_bind_parameter_count(stmt);
  if (dictionary) {
    int bound = 0;
    for (const auto& entry : *dictionary) {
      int index = sqlite3_bind_parameter_index(stmt, (":" + entry.key).c_str());
      if (index <= 0) continue;
      // A failed bind leaves its reason in the connection's error, not in a layer error.
      if (bindValue(stmt, index, entry.value) != SQLITE_OK) return false;
      ++bound;
    }
    // Every parameter needs a key and every key a parameter: an unbound parameter would keep
    // whatever a cached statement was bound to before.
    if (bound != count || dictionary->size() != static_cast<std::size_t>(count)) {
      setLayerError(SQLITE_RANGE, std::to_string(dictionary->size()) + " key(s) for " +
                                      std::to_string(count) + " parameter(s), " +
                                      std::to_string(bound) + " matched");
      return false;
    }
    return true;
  }
  const std::size_t given = array.size();
  // Positional arguments beyond the parameter count are ignored.
  if (given < static_cast<std::size_t>(count)) {
    setLayerError(SQLITE_RANGE, std::to_string(given) + " argument(s) for " +
                                    std::to_string(count) + " parameter(s)");
    return false;
  }
  for (int i = 0; i < count; ++i) {
    if (bindValue(stmt, i + 1, array[static_cast<std::size_t>(i)]) != SQLITE_OK) return false;
  }
  return true;
}

std::unique_ptr<FMResultSet> FMDatabase::executeQueryWithArgumentsInArray(
    std::string_view sql, const Value::Array& arguments) {
  return executeQueryWithArgumentsInArrayOrDictionary(sql, arguments, nullptr);
}

std::unique_ptr<FMResultSet> FMDatabase::executeQueryWithParameterDictionary(
    std::string_view sql, const Value::Dictionary& arguments) {
  return executeQueryWithArgumentsInArrayOrDictionary(sql, {}, &arguments);
}

// Prepares and binds only; the result set does the stepping. The executing flag is released on
// return, so it is not held while the set is read.
std::unique_ptr<FMResultSet> FMDatabase::executeQueryWithArgumentsInArrayOrDictionary(
    std::string_view sql, std::span<const Value> array, const Value::Dictionary* dictionary) {
  if (!db_.load()) return nullptr;
  ExecutingScope executing(isExecutingStatement_);
  if (!executing) return nullptr;
  clearLayerError();

  // The common case, a cached statement, is claimed and its result set registered under one
  // lock; the set puts the statement back and unregisters itself if binding fails.
  std::unique_ptr<FMResultSet> resultSet;
  FMStatement* cached = nullptr;
  {
    std::lock_guard lock(mutex_);
    if (const auto* entry = usableCachedEntry(sql)) {
      cached = entry->second.get();
      // The statement is marked inUse before the lock is released, so no other lookup hands it out
      // while this set holds it.
      cached->inUse.store(true, std::memory_order_release);
      resultSet = FMResultSet::resultSetWithStatement(entry->second, this);
      registerResultSet(resultSet.get());
    }
  }
  if (cached) {
    // The set holds the statement from here on.
    if (!bindArguments(cached->statement, array, dictionary)) return nullptr;
    countUse(*cached);
    return resultSet;
  }

  sqlite3_stmt* fresh = nullptr;
  if (!prepareStatement(sql, &fresh)) return nullptr;
  if (!bindArguments(fresh, array, dictionary)) {
    sqlite3_finalize(fresh);
    return nullptr;
  }
  // It starts inUse because the result set about to wrap it will step it.
  auto statement = std::make_shared<FMStatement>(fresh, std::string(sql));
  statement->inUse.store(true, std::memory_order_release);
  countUse(*statement);
  resultSet = FMResultSet::resultSetWithStatement(statement, this);
  std::lock_guard lock(mutex_);
  // insert_or_assign replaces an entry for the same text, such as one still held by another open
  // set. That statement leaves the cache but lives on through the set's shared pointer.
  if (shouldCacheStatements_) cachedStatements_.insert_or_assign(statement->query(), statement);
  registerResultSet(resultSet.get());
  return resultSet;
}

bool FMDatabase::executeUpdateWithArgumentsInArray(std::string_view sql,
                                                   const Value::Array& arguments) {
  return executeUpdateErrorWithArgumentsInArrayOrDictionary(sql, nullptr, arguments, nullptr);
}

bool FMDatabase::executeUpdateWithParameterDictionary(std::string_view sql,
                                                      const Value::Dictionary& arguments) {
  return executeUpdateErrorWithArgumentsInArrayOrDictionary(sql, nullptr, {}, &arguments);
}

// The steps run in a fixed order: open check, executing flag, cleared layer error, cached or fresh
// statement, binding, a step with busy retries, then the statement goes back to the cache reset or
// is finalized. Failures are reported both through error and through lastError.
bool FMDatabase::executeUpdateErrorWithArgumentsInArrayOrDictionary(
    std::string_view sql, Error* error, std::span<const Value> array,
    const Value::Dictionary* dictionary) {
  sqlite3* db = db_.load();
  if (!db) {
    SetError(error,
             Error::withDescription(kErrorDomain, SQLITE_MISUSE, "the database is not open"));
    return false;
  }
  ExecutingScope executing(isExecutingStatement_);
  if (!executing) {
    SetError(error, Error::withDescription(kErrorDomain, SQLITE_MISUSE,
                                           "another statement is executing on this database"));
    return false;
  }
  clearLayerError();

  std::shared_ptr<FMStatement> statement;
  sqlite3_stmt* fresh = nullptr;
  if (!statementForQuery(sql, &statement, &fresh)) {
    SetError(error, lastError());
    return false;
  }
  sqlite3_stmt* stmt = statement ? statement->statement : fresh;
  if (!bindArguments(stmt, array, dictionary)) {
    SetError(error, lastError());
    // A cached statement goes back reset; a fresh one is finalized and never cached.
    if (statement) {
      statement->reset();
    } else {
      sqlite3_finalize(fresh);
    }
    return false;
  }

  int rc = sqlite3_step(stmt);
  // A retry state is built only after a busy answer.
  if (FMBusyRetry::isBusy(rc)) rc = busyRetry().stepAgainAfter(stmt, rc);
  // SQLITE_ROW, which a query run through here answers, counts as failure: only its first row was
  // stepped, and the statement is reset below.
  const bool done = rc == SQLITE_DONE || rc == SQLITE_OK;
  if (!done) {
    // Resetting the statement below may clear the connection's error; keep the step's reason.
    int code = rc == SQLITE_ROW ? SQLITE_ROW : sqlite3_errcode(db);
    setLayerError(code, rc == SQLITE_ROW ? sqlite3_errstr(SQLITE_ROW) : sqlite3_errmsg(db));
    SetError(error, lastError());
  }

  if (statement) {
    // Counted whether or not the step succeeded; the reset makes the statement ready for the next
    // lookup.
    countUse(*statement);
    statement->reset();
  } else {
    std::unique_lock lock(mutex_);
    if (shouldCacheStatements_) {
      // Reset before caching, so every cached statement that is not in use is ready to bind.
      sqlite3_reset(fresh);
      cachedStatements_.insert_or_assign(std::string(sql),
                                         std::make_shared<FMStatement>(fresh, std::string(sql)));
    } else {
      // The lock is dropped first, so that finalizing runs outside mutex_.
      lock.unlock();
      sqlite3_finalize(fresh);
    }
  }
  return done;
}

// Example: "select * from t where a = %d and b = %@" with the values 7 and "x" runs "select * from
// t where a = ? and b = ?" bound to 7 and "x". Values are bound, never spliced into the text.
std::unique_ptr<FMResultSet> FMDatabase::queryWithFormat(std::string_view format,
                                                         std::span<const Value> values) {
  std::string sql;
  Value::Array arguments;
  if (!convertFormat(format, values, &sql, &arguments)) {
    setLayerError(SQLITE_RANGE, "the format has more specifiers than arguments");
    return nullptr;
  }
  return executeQueryWithArgumentsInArray(sql, arguments);
}

bool FMDatabase::updateWithFormat(std::string_view format, std::span<const Value> values) {
  std::string sql;
  Value::Array arguments;
  if (!convertFormat(format, values, &sql, &arguments)) {
    setLayerError(SQLITE_RANGE, "the format has more specifiers than arguments");
    return false;
  }
  return executeUpdateWithArgumentsInArray(sql, arguments);
}

// Copies ordinary characters and turns each recognised specifier into ? with its converted value
// appended. %% gives %, a lone % at the end is dropped, and % before any other character emits
// just that character. Answers false only when there are more specifiers than values; extra values
// are ignored.
bool FMDatabase::convertFormat(std::string_view format, std::span<const Value> values,
                               std::string* sql, Value::Array* arguments) {
  std::size_t nextValue = 0;
  for (std::size_t i = 0; i < format.size(); ++i) {
    if (format[i] != '%') {
      sql->push_back(format[i]);
      continue;
    }
    if (i + 1 >= format.size()) break;  // a lone percent sign at the end
    char conversion = format[++i];
    if (conversion == '%') {
      sql->push_back('%');
      continue;
    }
    // Length modifiers: h, q, l and ll before i, u or d.
    std::string modifier;
    std::size_t j = i;
    if (conversion == 'h' || conversion == 'q') {
      modifier = conversion;
      ++j;
    } else if (conversion == 'l') {
      modifier = (j + 1 < format.size() && format[j + 1] == 'l') ? "ll" : "l";
      j += modifier.size();
    }
    if (!modifier.empty()) {
      char last = j < format.size() ? format[j] : '\0';
      // h and q must come before i or u, and l and ll before d or u. Otherwise the modifier is
      // copied as text and the scan goes on, so "%hd" becomes "hd".
      bool valid = modifier == "h" || modifier == "q" ? (last == 'i' || last == 'u')
                                                      : (last == 'd' || last == 'u');
      if (!valid) {
        sql->push_back(conversion);
        continue;
      }
      i = j;
      conversion = last;
    } else if (std::string_view("@csdDiuUfg").find(conversion) == std::string_view::npos) {
      sql->push_back(conversion);
      continue;
    }

    if (nextValue >= values.size()) return false;
    const Value& v = values[nextValue++];
    Value argument;
    // %hi and %hu keep the low 16 bits: 70000 becomes 4464 either way.
    if (modifier == "h") {
      argument = conversion == 'i'
                     ? Value(static_cast<int>(static_cast<short>(v.int64Value())))
                     : Value(static_cast<int>(static_cast<unsigned short>(v.uint64Value())));
    } else if (!modifier.empty()) {
      // %qi, %ld and %lld keep 64 signed bits; %qu, %lu and %llu keep 64 unsigned bits.
      argument = conversion == 'u' ? Value(static_cast<unsigned long long>(v.uint64Value()))
                                   : Value(static_cast<long long>(v.int64Value()));
    } else {
      switch (conversion) {
        case '@':
          argument = v;
          break;
        case 'c':
          // %c takes the first character of a string (an empty string gives an empty one), or else
          // the character from the number's low byte.
          argument = v.isString() ? Value(v.string()->substr(0, 1))
                                  : Value(std::string(1, static_cast<char>(v.int64Value())));
          break;
        case 's':
          argument = v.isString() ? v : Value(v.stringValue());
          break;
        case 'u':
        case 'U':
          argument = Value(static_cast<unsigned int>(v.uint64Value()));
          break;
        case 'f':
          argument = Value(v.doubleValue());
          break;
        case 'g':
          argument = Value(asFloat(v.doubleValue()));
          break;
        default:  // d, D, i
          argument = Value(static_cast<int>(v.int64Value()));
          break;
      }
    }
    sql->push_back('?');
    arguments->push_back(std::move(argument));
  }
  return true;
}

// Gives the layer error first, then the open connection's message; a closed database answers
// SQLite's text for SQLITE_OK.
std::string FMDatabase::lastErrorMessage() const {
  {
    std::lock_guard lock(mutex_);
    if (layerError_) return layerError_->message;
  }
  sqlite3* db = db_.load();
  return db ? sqlite3_errmsg(db) : sqlite3_errstr(SQLITE_OK);
}

int FMDatabase::lastErrorCode() const {
  {
    std::lock_guard lock(mutex_);
    if (layerError_) return layerError_->code;
  }
  sqlite3* db = db_.load();
  return db ? sqlite3_errcode(db) : SQLITE_OK;
}

bool FMDatabase::hadError() const {
  int code = lastErrorCode();
  // Only codes strictly between SQLITE_OK and SQLITE_ROW count. So SQLITE_ROW, including the one
  // an update records, and SQLITE_DONE do not.
  return code > SQLITE_OK && code < SQLITE_ROW;
}

Error FMDatabase::lastError() const {
  return Error::withDescription(kErrorDomain, lastErrorCode(), lastErrorMessage());
}

Error FMDatabase::errorWithMessage(std::string message) const {
  return Error::withDescription(kErrorDomain, lastErrorCode(), std::move(message));
}

std::int64_t FMDatabase::lastInsertRowId() const {
  sqlite3* db = db_.load();
  // Answers 0 while the database is closed or the executing flag is held; changes below follows
  // the same rule.
  if (!db || isExecutingStatement_.load()) return 0;
  return sqlite3_last_insert_rowid(db);
}

int FMDatabase::changes() const {
  sqlite3* db = db_.load();
  if (!db || isExecutingStatement_.load()) return 0;
  return sqlite3_changes(db);
}

bool FMDatabase::beginTransaction() {
  // inTransaction_ changes only when the statement succeeds, here and in the three methods below.
  bool ok = executeUpdate("begin exclusive transaction");
  if (ok) inTransaction_.store(true);
  return ok;
}

bool FMDatabase::beginDeferredTransaction() {
  bool ok = executeUpdate("begin deferred transaction");
  if (ok) inTransaction_.store(true);
  return ok;
}

bool FMDatabase::commit() {
  bool ok = executeUpdate("commit transaction");
  if (ok) inTransaction_.store(false);
  return ok;
}

bool FMDatabase::rollback() {
  bool ok = executeUpdate("rollback transaction");
  if (ok) inTransaction_.store(false);
  return ok;
}

// Example: the pattern "savepoint '%q';" with the name a'b runs savepoint 'a''b';. The statement
// goes through the update path with no arguments.
bool FMDatabase::runSavePointStatement(const char* pattern, std::string_view name, Error* error) {
  // A savepoint name cannot be bound; it is quoted with its own quotes doubled instead.
  char* sql = sqlite3_mprintf(pattern, std::string(name).c_str());
  if (!sql) {
    SetError(error,
             Error::withDescription(kErrorDomain, SQLITE_NOMEM, sqlite3_errstr(SQLITE_NOMEM)));
    return false;
  }
  std::string text(sql);
  sqlite3_free(sql);
  return executeUpdateErrorWithArgumentsInArrayOrDictionary(text, error, {}, nullptr);
}

bool FMDatabase::startSavePointWithName(std::string_view name, Error* error) {
  return runSavePointStatement("savepoint '%q';", name, error);
}

bool FMDatabase::releaseSavePointWithName(std::string_view name, Error* error) {
  return runSavePointStatement("release savepoint '%q';", name, error);
}

bool FMDatabase::rollbackToSavePointWithName(std::string_view name, Error* error) {
  return runSavePointStatement("rollback transaction to savepoint '%q';", name, error);
}

std::optional<Error> FMDatabase::inSavePoint(const std::function<void(bool* rollback)>& block) {
  // A process-wide counter keeps names unique across databases and nested calls: dbSavePoint0,
  // dbSavePoint1 and so on.
  static std::atomic<long> counter{0};
  const std::string name = "dbSavePoint" + std::to_string(counter.fetch_add(1));
  Error error;
  if (!startSavePointWithName(name, &error)) return error;
  bool shouldRollback = false;
  block(&shouldRollback);
  // Rolling back to a savepoint keeps it open, and with it the transaction it may have begun;
  // releasing it afterwards ends both.
  bool ok = shouldRollback ? rollbackToSavePointWithName(name, &error) &&
                                 releaseSavePointWithName(name, &error)
                           : releaseSavePointWithName(name, &error);
  // error holds the first failure, and a failed rollback skips the release.
  if (ok) return std::nullopt;
  return error;
}

bool FMDatabase::shouldCacheStatements() const {
  std::lock_guard lock(mutex_);
  return shouldCacheStatements_;
}

void FMDatabase::setShouldCacheStatements(bool value) {
  // Declared before the lock, so the dropped statements are destroyed after the lock is released.
  std::unordered_map<std::string, std::shared_ptr<FMStatement>, QueryHash, std::equal_to<>> dropped;
  std::lock_guard lock(mutex_);
  shouldCacheStatements_ = value;
  if (!value) {
    dropped.swap(cachedStatements_);
    lastCachedEntry_ = nullptr;
  }
}

std::unordered_map<std::string, std::shared_ptr<FMStatement>> FMDatabase::cachedStatements() const {
  std::lock_guard lock(mutex_);
  // A snapshot copied into a map with the default hash; later changes to the cache do not show in
  // it.
  return {cachedStatements_.begin(), cachedStatements_.end()};
}

std::shared_ptr<FMStatement> FMDatabase::cachedStatementForQuery(std::string_view query) const {
  std::lock_guard lock(mutex_);
  auto it = cachedStatements_.find(query);
  return it == cachedStatements_.end() ? nullptr : it->second;
}

// A null statement is ignored. Otherwise the statement is reset and renamed, and it replaces any
// entry with the same text.
void FMDatabase::setCachedStatement(std::shared_ptr<FMStatement> statement,
                                    std::string_view query) {
  if (!statement) return;
  statement->reset();
  statement->setQuery(std::string(query));
  std::lock_guard lock(mutex_);
  cachedStatements_.insert_or_assign(std::string(query), std::move(statement));
}

void FMDatabase::clearCachedStatements() {
  // The map is swapped out under the lock, and its statements are closed outside it.
  std::unordered_map<std::string, std::shared_ptr<FMStatement>, QueryHash, std::equal_to<>> dropped;
  {
    std::lock_guard lock(mutex_);
    dropped.swap(cachedStatements_);
    lastCachedEntry_ = nullptr;
  }
  // A statement still stepped by an open result set is finalized when that set lets go of it.
  for (auto& [query, statement] : dropped) {
    if (!statement->inUse.load(std::memory_order_acquire)) statement->close();
  }
}

bool FMDatabase::hasOpenResultSets() const {
  // A null slot is free; only non-null slots count as open sets.
  std::lock_guard lock(mutex_);
  return std::any_of(openResultSets_.begin(), openResultSets_.end(),
                     [](const auto& entry) { return entry.load(std::memory_order_acquire); });
}

// Caller holds mutex_. A free slot is reused before a new one is appended, and the set keeps a
// pointer to its slot in registration_.
void FMDatabase::registerResultSet(FMResultSet* resultSet) {
  // Few sets are open at once: the first free entry is near the front.
  for (auto& entry : openResultSets_) {
    if (!entry.load(std::memory_order_acquire)) {
      entry.store(resultSet, std::memory_order_relaxed);
      resultSet->registration_ = &entry;
      return;
    }
  }
  resultSet->registration_ = &openResultSets_.emplace_back(resultSet);
}

// Empties every slot under the lock, then closes the sets outside it, each one detached from this
// database before it closes.
void FMDatabase::closeOpenResultSets() {
  std::vector<FMResultSet*> open;
  {
    std::lock_guard lock(mutex_);
    for (auto& entry : openResultSets_) {
      if (FMResultSet* resultSet = entry.exchange(nullptr, std::memory_order_acq_rel)) {
        open.push_back(resultSet);
      }
    }
  }
  for (FMResultSet* resultSet : open) {
    resultSet->setParentDB(nullptr);
    resultSet->close();
  }
}

// The compare-exchange clears only a slot that still holds this set, so a slot already emptied or
// reused is left alone.
void FMDatabase::resultSetDidClose(FMResultSet* resultSet) {
  std::lock_guard lock(mutex_);
  for (auto& entry : openResultSets_) {
    FMResultSet* expected = resultSet;
    if (entry.compare_exchange_strong(expected, nullptr, std::memory_order_acq_rel)) return;
  }
}

// Does nothing while the database is closed. maximumArguments is SQLite's argument count, where -1
// accepts any number.
void FMDatabase::makeFunctionNamed(std::string_view name, int maximumArguments, SQLFunction block) {
  sqlite3* db = db_.load();
  if (!db) return;
  auto owned = std::make_unique<SQLFunction>(std::move(block));
  // SQLite owns the block from here on and destroys it with the connection, on a later
  // registration of the name, or at once when registering fails.
  sqlite3_create_function_v2(db, std::string(name).c_str(), maximumArguments, SQLITE_UTF8,
                             owned.release(), &callFunction, nullptr, nullptr, &destroyFunction);
}

// Answers the set positioned on its first row, or null when the query fails or yields no rows.
std::unique_ptr<FMResultSet> FMDatabase::firstRowForQuery(std::string_view sql,
                                                          std::span<const Value> arguments) {
  auto resultSet = executeQueryWithArgumentsInArrayOrDictionary(sql, arguments, nullptr);
  if (!resultSet || !resultSet->next()) return nullptr;
  return resultSet;
}

bool FMDatabase::tableExists(std::string_view tableName) {
  // Both sides are compared in lower case, so table names match whatever their case.
  auto rs =
      executeQuery("select [sql] from sqlite_master where [type] = 'table' and lower(name) = ?",
                   ASCIILowercase(tableName));
  return rs && rs->next();
}

std::unique_ptr<FMResultSet> FMDatabase::getSchema() {
  // Lists main and temporary schema objects together without the meta entries and SQLite's own
  // objects, ordered by table, then type descending, then name.
  return executeQuery(
      "SELECT type, name, tbl_name, rootpage, sql FROM (SELECT * FROM sqlite_master UNION ALL "
      "SELECT * FROM sqlite_temp_master) WHERE type != 'meta' AND name NOT LIKE 'sqlite_%' ORDER "
      "BY tbl_name, type DESC, name");
}

std::unique_ptr<FMResultSet> FMDatabase::getTableSchema(std::string_view tableName) {
  // The table-valued form of "PRAGMA table_info" takes the name as a bound value.
  return executeQuery("SELECT * FROM pragma_table_info(?)", std::string(tableName));
}

// The column name is matched without regard to ASCII case.
bool FMDatabase::columnExists(std::string_view tableName, std::string_view columnName) {
  auto rs = getTableSchema(ASCIILowercase(tableName));
  if (!rs) return false;
  const std::string wanted = ASCIILowercase(columnName);
  while (rs->next()) {
    auto name = rs->stringForColumn("name");
    if (name && ASCIILowercase(*name) == wanted) return true;
  }
  return false;
}

// Prepares sql without running it, retrying busy answers the way prepareStatement does.
bool FMDatabase::validateSQL(std::string_view sql, Error* error) {
  sqlite3* db = db_.load();
  if (!db) {
    SetError(error,
             Error::withDescription(kCocoaErrorDomain, SQLITE_MISUSE, "the database is not open"));
    return false;
  }
  if (sql.size() > INT_MAX) {
    SetError(error, Error::withDescription(kCocoaErrorDomain, SQLITE_TOOBIG,
                                           sqlite3_errstr(SQLITE_TOOBIG)));
    return false;
  }
  FMBusyRetry retry = busyRetry();
  sqlite3_stmt* stmt = nullptr;
  int rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  while (FMBusyRetry::isBusy(rc) && retry.waitForAnotherAttempt()) {
    sqlite3_finalize(stmt);
    rc = sqlite3_prepare_v2(db, sql.data(), static_cast<int>(sql.size()), &stmt, nullptr);
  }
  if (rc != SQLITE_OK) {
    SetError(error,
             Error::withDescription(kCocoaErrorDomain, sqlite3_errcode(db), sqlite3_errmsg(db)));
  }
  // Finalizing the null handle left by a failed prepare does nothing.
  sqlite3_finalize(stmt);
  return rc == SQLITE_OK;
}

}  // namespace lumra
