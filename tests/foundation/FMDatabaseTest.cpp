/*
 * Exercises FMDatabase, a wrapper over one SQLite connection, together with its result sets and
 * statement cache; each test works on a fresh file in a temporary folder, opened in SetUp. The
 * tests cover opening and error reporting; binding of positional, named and format-style
 * arguments; statement caching and reuse; how result sets register with and detach from their
 * handle; transactions and savepoints; bounded waits on a locked file; schema helpers; and custom
 * SQL functions. other() opens a second connection on the same file, used to see only committed
 * data or to hold a lock.
 */
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <cstdint>
#include <limits>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "foundation/FMDB/FMDatabase.h"
#include "tests/support/TempSandbox.h"

namespace lumra {
namespace {

class FMDatabaseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    db = std::make_unique<FMDatabase>(path());
    // Every test starts with db open on test.sqlite, and open creates the file.
    ASSERT_TRUE(db->open());
  }
  std::string path() const { return dir.file("test.sqlite"); }
  // A second connection on the same file.
  std::unique_ptr<FMDatabase> other() const {
    auto second = std::make_unique<FMDatabase>(path());
    // EXPECT rather than ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value; a failed open is still recorded.
    EXPECT_TRUE(second->open());
    return second;
  }

  test::TempDir dir;
  std::unique_ptr<FMDatabase> db;
};

TEST_F(FMDatabaseTest, OpensCreatesAndReopens) {
  EXPECT_TRUE(db->open());  // already open: no second connection
  EXPECT_TRUE(db->databaseExists());
  EXPECT_TRUE(db->goodConnection());
  EXPECT_EQ(db->databasePath(), path());
  EXPECT_TRUE(db->executeUpdate("create table t (a)"));
  EXPECT_TRUE(db->close());
  // databaseExists reports whether the connection is open, not whether the file is there: the file
  // still holds table t, as the reopen below shows.
  EXPECT_FALSE(db->databaseExists());
  EXPECT_FALSE(db->goodConnection());
  EXPECT_TRUE(db->close());  // closing a closed handle is fine
  ASSERT_TRUE(db->open());
  EXPECT_TRUE(db->tableExists("t"));

  // A handle built without a path has no databasePath but still opens and takes SQL.
  FMDatabase memory;
  ASSERT_TRUE(memory.open());
  EXPECT_FALSE(memory.databasePath().has_value());
  EXPECT_TRUE(memory.executeUpdate("create table m (a)"));
  EXPECT_FALSE(FMDatabase::sqliteLibVersion().empty());
  EXPECT_TRUE(FMDatabase::isSQLiteThreadSafe());
  EXPECT_FALSE(memory.setKey("secret"));
}

TEST_F(FMDatabaseTest, OpenFailureTellsWhy) {
  FMDatabase missing(dir.file("no/such/folder.sqlite"));
  // The parent folder is missing, so open fails with SQLITE_CANTOPEN, and later queries return
  // null and updates return false instead of throwing.
  EXPECT_FALSE(missing.open());
  EXPECT_FALSE(missing.databaseExists());
  EXPECT_EQ(missing.lastErrorCode(), SQLITE_CANTOPEN);
  EXPECT_TRUE(missing.hadError());
  EXPECT_EQ(missing.lastError().domain, "FMDatabase");
  EXPECT_FALSE(missing.lastErrorMessage().empty());
  EXPECT_EQ(missing.executeQuery("select 1"), nullptr);
  EXPECT_FALSE(missing.executeUpdate("select 1"));
}

// Every argument kind binds as its column type and reads back unchanged.
TEST_F(FMDatabaseTest, BindsEveryKindAndReadsItBack) {
  // k is the integer primary key and is given the row's index, so "order by k" returns rows in the
  // order of the table below.
  ASSERT_TRUE(db->executeUpdate("create table t (k integer primary key, v)"));
  // Above the signed 64-bit maximum of about 9.22e18, so only an unsigned binding keeps it whole.
  const std::uint64_t aboveSignedMax = 18'000'000'000'000'000'000ull;
  // Zero bytes inside and at the end check that the blob length is not cut at a zero.
  const Data blob{0x00, 0x01, 0xFF, 0x00, 0x7F};
  const Date date{1'234'567'890.25};
  // Quotes and SQL text that must be stored as a bound value, never run.
  const std::string quoted = "O'Brien said \"hi\"; drop table t; --";
  // Each row pairs a value with the storage class typeof() must report: booleans store as integer,
  // decimals and dates as real, and an array as its text description.
  struct Row {
    Value value;
    const char* type;
  } rows[] = {
      {Value(), "null"},
      {Value(true), "integer"},
      {Value(false), "integer"},
      {Value(std::numeric_limits<std::int64_t>::min()), "integer"},
      {Value(std::numeric_limits<std::int64_t>::max()), "integer"},
      {Value(aboveSignedMax), "integer"},
      {Value(2.5), "real"},
      {Value::decimal("0.125"), "real"},
      {Value(quoted), "text"},
      {Value("文件"), "text"},
      {Value(""), "text"},
      {Value(blob), "blob"},
      {Value(Data{}), "blob"},
      {Value(date), "real"},
      {Value(Value::Array{1, "a b"}), "text"},
  };
  for (std::size_t i = 0; i < std::size(rows); ++i) {
    // The index is bound as k, and "<< i" names the failing row.
    ASSERT_TRUE(db->executeUpdate("insert into t values (?, ?)", i, rows[i].value)) << i;
  }
  auto rs = db->executeQuery("select k, typeof(v) as type, v from t order by k");
  ASSERT_NE(rs, nullptr);
  for (const Row& row : rows) {
    ASSERT_TRUE(rs->next());
    EXPECT_EQ(rs->stringForColumn("type"), row.type) << rs->intForColumn("k");
  }
  // Exactly as many rows came back as were inserted.
  EXPECT_FALSE(rs->next());

  // Runs a one-row query for key k and steps onto that row before returning the set.
  auto read = [&](int k) {
    auto one = db->executeQuery("select v from t where k = ?", k);
    EXPECT_TRUE(one && one->next());
    return one;
  };
  {
    auto r = read(0);
    // On a NULL column every object reader gives an empty optional, a null pointer or a null
    // Value, not a zero or empty default.
    EXPECT_TRUE(r->columnIsNull("v"));
    EXPECT_EQ(r->stringForColumn("v"), std::nullopt);
    EXPECT_EQ(r->dataForColumn("v"), std::nullopt);
    EXPECT_EQ(r->dateForColumn("v"), std::nullopt);
    EXPECT_EQ(r->UTF8StringForColumnName("v"), nullptr);
    EXPECT_TRUE(r->objectForColumnName("v").isNull());
  }
  EXPECT_EQ(read(1)->intForColumn("v"), 1);
  EXPECT_TRUE(read(1)->boolForColumn("v"));
  EXPECT_FALSE(read(2)->boolForColumn("v"));
  EXPECT_EQ(read(3)->longLongIntForColumn("v"), std::numeric_limits<std::int64_t>::min());
  EXPECT_EQ(read(4)->longForColumn("v"), std::numeric_limits<std::int64_t>::max());
  // Read as unsigned, the stored bits give back the exact value above the signed range.
  EXPECT_EQ(read(5)->unsignedLongLongIntForColumn("v"), aboveSignedMax);
  EXPECT_EQ(read(6)->doubleForColumn("v"), 2.5);
  EXPECT_EQ(read(7)->doubleForColumn("v"), 0.125);
  EXPECT_EQ(read(8)->stringForColumn("v"), quoted);
  EXPECT_EQ(read(9)->stringForColumn("v"), "文件");
  EXPECT_EQ(read(10)->stringForColumn("v"), "");
  EXPECT_EQ(read(11)->dataForColumn("v"), blob);
  {
    // The set is held in r rather than a temporary, so it stays alive while the uncopied bytes are
    // read.
    auto r = read(11);
    auto bytes = r->dataNoCopyForColumn("v");
    ASSERT_TRUE(bytes.has_value());
    EXPECT_EQ(Data(bytes->begin(), bytes->end()), blob);
    EXPECT_EQ(r->objectForColumnName("v"), Value(blob));
  }
  EXPECT_EQ(read(12)->dataForColumn("v"), Data{});
  EXPECT_EQ(read(13)->dateForColumn("v"), date);
  // A date is stored as its seconds since 1970, so the object reader sees a plain double.
  EXPECT_EQ(read(13)->objectForColumnName("v"), Value(date.secondsSince1970));
  // The array is stored as its multi-line description text, not as a list of values.
  EXPECT_EQ(read(14)->stringForColumn("v"), "(\n    1,\n    \"a b\"\n)");
  // The stored 64 bits of the unsigned value read as a signed object.
  EXPECT_EQ(read(5)->objectForColumnName("v").int64Value(),
            static_cast<std::int64_t>(aboveSignedMax));
}

TEST_F(FMDatabaseTest, NamedParametersNeedExactlyOneKeyEach) {
  ASSERT_TRUE(db->executeUpdate("create table t (a, b)"));
  // Keys bind by name, so their order in the dictionary does not matter.
  EXPECT_TRUE(db->executeUpdateWithParameterDictionary("insert into t values (:a, :b)",
                                                       {{"b", "two"}, {"a", 1}}));
  // One key more than parameters fails, although every parameter could be bound.
  EXPECT_FALSE(db->executeUpdateWithParameterDictionary("insert into t values (:a, :b)",
                                                        {{"a", 3}, {"b", 4}, {"c", 5}}));
  EXPECT_EQ(db->lastErrorCode(), SQLITE_RANGE);
  EXPECT_TRUE(db->hadError());
  // A missing key fails rather than binding NULL.
  EXPECT_FALSE(
      db->executeUpdateWithParameterDictionary("insert into t values (:a, :b)", {{"a", 3}}));
  // Only the first insert landed; both failing calls wrote nothing.
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 1);
  // The successful count query leaves hadError false again, so the error state reflects only the
  // latest call.
  EXPECT_FALSE(db->hadError());

  auto rs = db->executeQueryWithParameterDictionary("select b from t where a = :a", {{"a", 1}});
  ASSERT_TRUE(rs && rs->next());
  EXPECT_EQ(rs->stringForColumn("b"), "two");
  // A dictionary without the query's key gives no result set.
  EXPECT_EQ(db->executeQueryWithParameterDictionary("select b from t where a = :a", {{"x", 1}}),
            nullptr);
}

// A cached statement is claimed before its arguments are bound: when binding fails it goes back
// to the cache free, and no result set stays registered.
TEST_F(FMDatabaseTest, ACachedQueryThatFailsToBindLeavesNothingBehind) {
  // Caching is turned on before the first statement, so the query below is prepared once and kept.
  db->setShouldCacheStatements(true);
  ASSERT_TRUE(db->executeUpdate("create table t (a, b)"));
  ASSERT_TRUE(db->executeUpdate("insert into t values (?, ?)", 1, "one"));
  const char* query = "select b from t where a = ?";
  ASSERT_TRUE(db->executeQuery(query, 1)->next());
  // One parameter and no arguments: binding fails with SQLITE_RANGE and no set is returned.
  EXPECT_EQ(db->executeQueryWithArgumentsInArray(query, {}), nullptr);
  EXPECT_EQ(db->lastErrorCode(), SQLITE_RANGE);
  EXPECT_FALSE(db->hasOpenResultSets());

  auto rs = db->executeQuery(query, 1);
  ASSERT_TRUE(rs && rs->next());
  EXPECT_EQ(rs->stringForColumnIndex(0), "one");
  // The same statement served both successful queries; the failed one did not count.
  EXPECT_EQ(rs->statement(), db->cachedStatementForQuery(query));
  EXPECT_EQ(rs->statement()->useCount.load(), 2);
}

TEST_F(FMDatabaseTest, PositionalArgumentsBeyondTheParametersAreIgnoredTooFewFail) {
  ASSERT_TRUE(db->executeUpdate("create table t (a, b)"));
  // The third argument has no parameter and is ignored; the row stores 1 and 2.
  EXPECT_TRUE(db->executeUpdate("insert into t values (?, ?)", 1, 2, 3));
  EXPECT_TRUE(db->executeUpdateWithArgumentsInArray("insert into t values (?, ?)", {4, 5, 6}));
  EXPECT_FALSE(db->executeUpdate("insert into t values (?, ?)", 7));
  EXPECT_EQ(db->lastErrorCode(), SQLITE_RANGE);
  Error error;
  // An update with no arguments at all fails the same way, and the code reaches the out-parameter.
  EXPECT_FALSE(db->update("insert into t values (?, ?)", &error));
  EXPECT_EQ(error.code, SQLITE_RANGE);
  EXPECT_EQ(db->executeQueryWithArgumentsInArray("select * from t where a = ?", {}), nullptr);
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 2);
  // The two stored rows are (1, 2) and (4, 5), so sum(b) = 2 + 5 = 7.
  EXPECT_EQ(db->intForQuery("select sum(b) from t"), 7);
}

TEST_F(FMDatabaseTest, FormatFormsBindEveryValue) {
  ASSERT_TRUE(db->executeUpdate("create table t (a, b, c)"));
  // %@ and %s become bound parameters, so the quote and the drop statement are stored as text and
  // the table survives.
  EXPECT_TRUE(db->executeUpdateWithFormat("insert into t values (%d, %@, %s)", 42,
                                          "x'); drop table t; --", "plain"));
  EXPECT_TRUE(db->tableExists("t"));
  auto rs = db->executeQueryWithFormat("select b, c from t where a = %ld", 42);
  ASSERT_TRUE(rs && rs->next());
  EXPECT_EQ(rs->stringForColumn("b"), "x'); drop table t; --");
  EXPECT_EQ(rs->stringForColumn("c"), "plain");
  // Frees the set before the next statements use the handle.
  rs.reset();

  // Each case formats one value into a query and compares column 0 with expected; for example
  // 70000 through %hi wraps as 16-bit signed to 70000 − 65536 = 4464, and -1 through %hu and %u
  // becomes 65535 and 4294967295; a null expected marks a query that must fail to prepare.
  struct Case {
    const char* format;
    Value value;
    Value expected;
  } cases[] = {
      {"select %d || '%%'", 5, "5%"},
      {"select %c", 'x', "x"},
      {"select %hi", 70000, 4464},
      {"select %hu", -1, 65535},
      {"select %u", -1, 4294967295LL},
      {"select %llu", 18'000'000'000'000'000'000ull,
       static_cast<long long>(18'000'000'000'000'000'000ull)},
      {"select %qi", -7, -7},
      {"select %f", 0.1, 0.1},
      {"select %g", 0.1, static_cast<double>(0.1f)},
      {"select %z%d", 3, Value()},  // an unknown specifier is copied without its percent sign
  };
  for (const Case& c : cases) {
    auto one = db->executeQueryWithFormat(c.format, c.value);
    if (c.expected.isNull()) {
      EXPECT_EQ(one, nullptr) << c.format;  // "select z?" names a column that does not exist
      continue;
    }
    ASSERT_TRUE(one && one->next()) << c.format;
    EXPECT_EQ(one->objectForColumnIndex(0), c.expected) << c.format;
  }
  // Two specifiers and one value leave the second parameter unbound, which fails with
  // SQLITE_RANGE.
  EXPECT_EQ(db->executeQueryWithFormat("select %d, %d", 1), nullptr);
  EXPECT_EQ(db->lastErrorCode(), SQLITE_RANGE);
  // Three placeholders with two values fails the same way for updates.
  EXPECT_FALSE(db->executeUpdateWithFormat("insert into t values (%d, %d, %d)", 1, 2));
}

TEST_F(FMDatabaseTest, CachedStatementsAreReused) {
  ASSERT_TRUE(db->executeUpdate("create table t (a)"));
  db->setShouldCacheStatements(true);
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(db->executeUpdate("insert into t values (?)", i));
  // Looks up the statement the cache keeps for this exact query text.
  auto insert = db->cachedStatementForQuery("insert into t values (?)");
  ASSERT_NE(insert, nullptr);
  EXPECT_EQ(insert->useCount, 2);  // counted on each reuse
  // The description names the hit count and the query text.
  EXPECT_NE(insert->description().find("2 hit(s) for query insert into t values (?)"),
            std::string::npos);

  const char* select = "select a from t order by a";
  std::shared_ptr<FMStatement> first;
  {
    // The set lives only in this block; destroying it hands its statement back to the cache.
    auto rs = db->executeQuery(select);
    ASSERT_NE(rs, nullptr);
    first = rs->statement();
    EXPECT_TRUE(rs->next());
  }
  auto again = db->executeQuery(select);
  ASSERT_NE(again, nullptr);
  // The statement freed by the closed set serves the next run of the same query.
  EXPECT_EQ(again->statement(), first);
  EXPECT_EQ(first->useCount, 2);
  // While that set is open, the same query gets its own statement and both cursors hold.
  ASSERT_TRUE(again->next());
  // again still holds the cached statement, so this run needs a statement of its own.
  auto parallel = db->executeQuery(select);
  ASSERT_NE(parallel, nullptr);
  EXPECT_NE(parallel->statement(), first);
  ASSERT_TRUE(parallel->next());
  ASSERT_TRUE(again->next());
  // again has stepped twice and reads 1, parallel once and reads 0: the two cursors advance on
  // their own.
  EXPECT_EQ(again->intForColumnIndex(0), 1);
  EXPECT_EQ(parallel->intForColumnIndex(0), 0);

  EXPECT_EQ(db->cachedStatements().size(), 2u);
  db->setShouldCacheStatements(false);
  // Turning caching off empties the cache.
  EXPECT_TRUE(db->cachedStatements().empty());
  ASSERT_TRUE(again->next());  // an open set keeps its statement
  EXPECT_EQ(again->intForColumnIndex(0), 2);
  // ... and its query text, also once it has closed and the statement is gone.
  EXPECT_FALSE(again->next());
  first.reset();
  EXPECT_EQ(again->query(), select);
  EXPECT_EQ(parallel->query(), select);

  // A cache dropped and started again, or cleared, never hands out a statement it let go.
  db->setShouldCacheStatements(true);
  // Each run reads the first row, value 0, from a statement that the cache has not let go of: the
  // cache was just started again, then cleared, then used.
  for (bool clear : {false, true, false}) {
    if (clear) db->clearCachedStatements();
    auto rs = db->executeQuery(select);
    ASSERT_TRUE(rs && rs->next());
    EXPECT_EQ(rs->intForColumnIndex(0), 0);
  }
  // Made after the clearing, then used again.
  EXPECT_EQ(db->cachedStatementForQuery(select)->useCount, 2);
}

TEST_F(FMDatabaseTest, ResultSetsCloseWithTheDatabase) {
  ASSERT_TRUE(db->executeUpdate("create table t (a)"));
  ASSERT_TRUE(db->executeUpdate("insert into t values (1), (2)"));
  db->setShouldCacheStatements(true);
  auto rs = db->executeQuery("select a from t");
  ASSERT_TRUE(rs && rs->next());
  EXPECT_TRUE(db->hasOpenResultSets());
  // Closing with a set still open succeeds: the handle closes its sets and empties its cache.
  EXPECT_TRUE(db->close());
  EXPECT_FALSE(db->hasOpenResultSets());
  EXPECT_TRUE(db->cachedStatements().empty());
  // The set is detached: it has no parent, will not step, and reads 0.
  EXPECT_EQ(rs->parentDB(), nullptr);
  EXPECT_FALSE(rs->next());
  EXPECT_EQ(rs->intForColumn("a"), 0);

  // A set that goes away unregisters itself.
  ASSERT_TRUE(db->open());
  // The returned set is a temporary destroyed at the end of this line, which unregisters it from
  // the handle.
  db->executeQuery("select a from t");
  EXPECT_FALSE(db->hasOpenResultSets());
}

// Sets close in any order, a freed place serves the next set, and a set moved off its handle is
// no longer the handle's to close.
TEST_F(FMDatabaseTest, OpenSetsAreTrackedWhicheverWayTheyClose) {
  ASSERT_TRUE(db->executeUpdate("create table t (a)"));
  ASSERT_TRUE(db->executeUpdate("insert into t values (1), (2)"));
  std::vector<std::unique_ptr<FMResultSet>> sets;
  // Opens one more set on the handle and steps it onto its first row.
  auto open = [&] {
    sets.push_back(db->executeQuery("select a from t order by a"));
    ASSERT_TRUE(sets.back() && sets.back()->next());
  };
  for (int i = 0; i < 4; ++i) open();
  sets[1].reset();
  sets[2]->close();
  // This fifth set, sets[4], is opened after one set was destroyed and another closed.
  open();
  sets[0].reset();
  sets[3].reset();
  EXPECT_TRUE(db->hasOpenResultSets());  // only sets[4] now
  // Detaching sets[4] from its handle leaves the handle tracking no open set.
  sets[4]->setParentDB(nullptr);
  EXPECT_FALSE(db->hasOpenResultSets());

  open();
  EXPECT_TRUE(db->hasOpenResultSets());
  // close ends only the sets still registered: sets[5], but not the detached sets[4].
  ASSERT_TRUE(db->close());
  EXPECT_EQ(sets[5]->parentDB(), nullptr);
  EXPECT_FALSE(sets[5]->next());
  // The moved set stayed open: its own close is all that ends it.
  EXPECT_EQ(sets[4]->intForColumnIndex(0), 1);
  sets[4]->close();
  // The query text stays readable after close.
  EXPECT_EQ(sets[4]->query(), "select a from t order by a");
}

TEST_F(FMDatabaseTest, NextPastTheEndClosesTheSet) {
  ASSERT_TRUE(db->executeUpdate("create table t (a)"));
  ASSERT_TRUE(db->executeUpdate("insert into t values (7)"));
  auto rs = db->executeQuery("select a from t");
  ASSERT_NE(rs, nullptr);
  // Before the first next there is no current row, so readers give 0 and no dictionary.
  EXPECT_EQ(rs->intForColumn("a"), 0);  // no row yet
  EXPECT_FALSE(rs->resultDictionary().has_value());
  ASSERT_TRUE(rs->next());
  EXPECT_TRUE(rs->hasAnotherRow());
  EXPECT_EQ(rs->intForColumn("a"), 7);
  // Stepping past the last row returns false, closes the set and unregisters it from the handle.
  EXPECT_FALSE(rs->next());
  EXPECT_FALSE(rs->hasAnotherRow());
  EXPECT_FALSE(db->hasOpenResultSets());
  EXPECT_FALSE(rs->next());
  EXPECT_EQ(rs->intForColumn("a"), 0);
  // Reaching the end is not an error.
  EXPECT_FALSE(db->hadError());
}

TEST_F(FMDatabaseTest, ColumnsByNameAreCaseInsensitive) {
  // id2 and ID2 differ only in case, so name lookups treat them as one name.
  auto rs = db->executeQuery("select 1 as Id, 'x' as Name, null as Gone, 2 as id2, 3 as ID2");
  ASSERT_TRUE(rs && rs->next());
  EXPECT_EQ(rs->columnCount(), 5);
  EXPECT_EQ(rs->columnIndexForName("NAME"), 1);
  EXPECT_EQ(rs->columnIndexForName("id2"), 4);  // a later column of the same name wins
  EXPECT_EQ(rs->columnIndexForName("missing"), -1);
  EXPECT_EQ(rs->columnNameForIndex(1), "Name");
  EXPECT_EQ(rs->columnNameForIndex(9), std::nullopt);
  EXPECT_EQ(rs->intForColumn("iD"), 1);
  EXPECT_EQ(rs->intForColumn("missing"), 0);
  EXPECT_EQ(rs->stringForColumn("missing"), std::nullopt);
  EXPECT_FALSE(rs->boolForColumn("missing"));
  EXPECT_EQ(rs->stringForColumnIndex(-1), std::nullopt);

  // resultDictionary keeps each column name as written, NULL columns included.
  Value::Dictionary exact = *rs->resultDictionary();
  EXPECT_EQ(exact["Name"], Value("x"));
  EXPECT_TRUE(exact["Gone"].isNull());
  EXPECT_TRUE(exact.contains("ID2"));
  Value::Dictionary lower = *rs->resultDict();
  EXPECT_EQ(lower["id"], Value(1));
  // resultDict lowercases its keys, so id2 and ID2 share one key and the later column's 3 wins.
  EXPECT_EQ(lower["id2"], Value(3));

  Value::Dictionary set;
  // kvcMagic hands each column to the setter as a string; the NULL column Gone is skipped, as the
  // expected key list shows.
  rs->kvcMagic([&](const std::string& key, std::string value) { set.set(key, value); });
  EXPECT_EQ(set.keys(), (std::vector<std::string>{"Id", "Name", "id2", "ID2"}));
  EXPECT_EQ(set["Name"], Value("x"));
}

TEST_F(FMDatabaseTest, ErrorsCarryCodeAndText) {
  // The missing table makes preparing fail, so no set is returned.
  EXPECT_EQ(db->executeQuery("select * from nowhere"), nullptr);
  EXPECT_EQ(db->lastErrorCode(), SQLITE_ERROR);
  EXPECT_TRUE(db->hadError());
  EXPECT_NE(db->lastErrorMessage().find("no such table: nowhere"), std::string::npos);
  Error last = db->lastError();
  EXPECT_EQ(last.domain, "FMDatabase");
  EXPECT_EQ(last.code, SQLITE_ERROR);
  // The error's description is the same text as lastErrorMessage.
  EXPECT_EQ(last.localizedDescription(), db->lastErrorMessage());
  EXPECT_EQ(db->errorWithMessage("mine").localizedDescription(), "mine");

  ASSERT_TRUE(db->executeUpdate("create table t (a unique)"));
  ASSERT_TRUE(db->executeUpdate("insert into t values (1)"));
  EXPECT_FALSE(db->hadError());
  Error error;
  // 1 is already in the unique column, so the insert fails with SQLITE_CONSTRAINT in both the
  // out-parameter and lastErrorCode.
  EXPECT_FALSE(db->update("insert into t values (?)", &error, 1));
  EXPECT_EQ(error.domain, "FMDatabase");
  EXPECT_EQ(error.code, SQLITE_CONSTRAINT);
  EXPECT_EQ(db->lastErrorCode(), SQLITE_CONSTRAINT);
  EXPECT_NE(db->lastErrorMessage().find("UNIQUE"), std::string::npos);

  EXPECT_FALSE(db->update("insert into nowhere values (1)", &error));
  EXPECT_EQ(error.code, SQLITE_ERROR);

  EXPECT_TRUE(db->validateSQL("select a from t"));
  EXPECT_FALSE(db->validateSQL("selec a from t", &error));
  // validateSQL reports its errors under NSCocoaErrorDomain, unlike the FMDatabase domain used
  // elsewhere.
  EXPECT_EQ(error.domain, "NSCocoaErrorDomain");
  EXPECT_EQ(error.code, SQLITE_ERROR);

  // SQL that is only a comment prepares to no statement, which is reported as SQLITE_MISUSE.
  EXPECT_FALSE(db->executeUpdate("  -- only a comment"));
  EXPECT_EQ(db->lastErrorCode(), SQLITE_MISUSE);
}

TEST_F(FMDatabaseTest, UpdateRunsOnlyTheFirstStatementAndRefusesRows) {
  ASSERT_TRUE(db->executeUpdate("create table t (a)"));
  EXPECT_TRUE(db->executeUpdate("insert into t values (1); insert into t values (2)"));
  // Only the first of the two statements ran, so one row was inserted.
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 1);
  Error error;
  EXPECT_FALSE(db->update("select a from t", &error));
  // A statement that returns a row is refused as an update, with SQLITE_ROW as the code.
  EXPECT_EQ(error.code, SQLITE_ROW);
  EXPECT_FALSE(db->hadError());  // a row is no error, just not an update
}

TEST_F(FMDatabaseTest, RowIdsAndChanges) {
  ASSERT_TRUE(db->executeUpdate("create table t (k integer primary key, a)"));
  ASSERT_TRUE(db->executeUpdate("insert into t (a) values (?)", "x"));
  // No key given, so SQLite assigns row id 1.
  EXPECT_EQ(db->lastInsertRowId(), 1);
  ASSERT_TRUE(db->executeUpdate("insert into t values (?, ?)", 40, "y"));
  EXPECT_EQ(db->lastInsertRowId(), 40);
  ASSERT_TRUE(db->executeUpdate("update t set a = 'z'"));
  // The update touched both rows, 1 and 40.
  EXPECT_EQ(db->changes(), 2);
}

TEST_F(FMDatabaseTest, TransactionsCommitAndRollBack) {
  ASSERT_TRUE(db->executeUpdate("create table t (a)"));
  // A separate connection, which sees only committed rows.
  auto reader = other();

  ASSERT_TRUE(db->beginTransaction());
  EXPECT_TRUE(db->inTransaction());
  ASSERT_TRUE(db->executeUpdate("insert into t values (1)"));
  ASSERT_TRUE(db->commit());
  EXPECT_FALSE(db->inTransaction());
  EXPECT_EQ(reader->intForQuery("select count(*) from t"), 1);

  ASSERT_TRUE(db->beginDeferredTransaction());
  ASSERT_TRUE(db->executeUpdate("insert into t values (2)"));
  // The rolled-back insert never reaches the reader, which still counts 1.
  ASSERT_TRUE(db->rollback());
  EXPECT_FALSE(db->inTransaction());
  EXPECT_EQ(reader->intForQuery("select count(*) from t"), 1);

  // With no transaction open, commit fails.
  EXPECT_FALSE(db->commit());  // nothing to commit
}

TEST_F(FMDatabaseTest, SavepointsRollBackAndLeaveNoTransactionOpen) {
  ASSERT_TRUE(db->executeUpdate("create table t (a)"));
  auto undone = db->inSavePoint([&](bool* rollback) {
    EXPECT_TRUE(db->executeUpdate("insert into t values (1)"));
    *rollback = true;
  });
  // Rolling back at the work's request is not an error, and nothing is stored.
  EXPECT_FALSE(undone.has_value());
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 0);
  // Autocommit is on again, so the savepoint left no transaction open.
  EXPECT_TRUE(sqlite3_get_autocommit(db->sqliteHandle()));

  EXPECT_FALSE(db->inSavePoint([&](bool*) { db->executeUpdate("insert into t values (2)"); }));
  EXPECT_TRUE(sqlite3_get_autocommit(db->sqliteHandle()));
  // A second connection sees the row, so the savepoint was committed.
  EXPECT_EQ(other()->intForQuery("select count(*) from t"), 1);

  // Names are quoted safely; an unknown name fails with the error in the out-parameter.
  Error error;
  // The name holds a quote and still works for start, rollback and release.
  EXPECT_TRUE(db->startSavePointWithName("it's", &error));
  EXPECT_TRUE(db->executeUpdate("insert into t values (3)"));
  EXPECT_TRUE(db->rollbackToSavePointWithName("it's", &error));
  EXPECT_TRUE(db->releaseSavePointWithName("it's", &error));
  EXPECT_FALSE(db->releaseSavePointWithName("unknown", &error));
  EXPECT_EQ(error.domain, "FMDatabase");
  EXPECT_EQ(error.code, SQLITE_ERROR);
  EXPECT_NE(error.localizedDescription().find("no such savepoint"), std::string::npos);
  // Only row 2 remains: row 1 and row 3 were rolled back.
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 1);
}

// A second connection holds an exclusive lock; every path gives up within its limits.
TEST_F(FMDatabaseTest, BusyRetriesAreBounded) {
  ASSERT_TRUE(db->executeUpdate("create table t (a)"));
  auto select = [&] { return db->executeQuery("select count(*) from t"); };
  ASSERT_TRUE(select()->next());  // the schema is now known, so preparing needs no lock
  auto holder = other();
  // The open transaction and its insert leave the holder with a write lock on the file.
  ASSERT_TRUE(holder->beginTransaction());
  ASSERT_TRUE(holder->executeUpdate("insert into t values (1)"));

  // A 0.02 second limit, so the failing calls below return quickly.
  db->setBusyTimeout(0.02);
  EXPECT_FALSE(db->executeUpdate("insert into t values (2)"));
  EXPECT_EQ(db->lastErrorCode(), SQLITE_BUSY);
  // The query prepares without a lock, but stepping it hits the lock, fails with SQLITE_BUSY and
  // closes the set.
  auto rs = select();
  ASSERT_NE(rs, nullptr);
  EXPECT_FALSE(rs->next());
  EXPECT_EQ(db->lastErrorCode(), SQLITE_BUSY);
  EXPECT_FALSE(db->hasOpenResultSets());

  // The retry count bounds the wait as well, even with a long time-out.
  db->setBusyTimeout(600);
  db->setBusyRetryTimeout(3);
  // With three retries allowed, the update gives up long before the 600 second limit.
  EXPECT_FALSE(db->executeUpdate("insert into t values (2)"));
  EXPECT_EQ(db->lastErrorCode(), SQLITE_BUSY);
  FMDatabase fresh(path());  // preparing needs the schema, which is locked
  ASSERT_TRUE(fresh.open());
  fresh.setBusyRetryTimeout(3);
  EXPECT_EQ(fresh.executeQuery("select * from t"), nullptr);
  EXPECT_EQ(fresh.lastErrorCode(), SQLITE_BUSY);

  ASSERT_TRUE(holder->commit());
  // With the lock released, the insert succeeds: the holder's row plus this one make 2.
  EXPECT_TRUE(db->executeUpdate("insert into t values (2)"));
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 2);
}

TEST_F(FMDatabaseTest, ConvenienceReadsAndSchema) {
  ASSERT_TRUE(db->executeUpdate("create table Files (id integer primary key, Name text)"));
  ASSERT_TRUE(db->executeUpdate("create table \"it's\" (a)"));
  ASSERT_TRUE(db->executeUpdate("insert into Files values (?, ?)", 5, "a.txt"));
  // Arguments after the query bind to its parameters, as with executeQuery.
  EXPECT_EQ(db->stringForQuery("select Name from Files where id = ?", 5), "a.txt");
  // No matching row gives an empty optional.
  EXPECT_EQ(db->stringForQuery("select Name from Files where id = ?", 6), std::nullopt);
  EXPECT_EQ(db->intForQuery("select id from Files"), 5);
  EXPECT_EQ(db->longForQuery("select 1 << 40"), 1LL << 40);
  EXPECT_TRUE(db->boolForQuery("select 1"));
  EXPECT_EQ(db->doubleForQuery("select 0.5"), 0.5);
  EXPECT_EQ(db->dataForQuery("select x'0102'"), (Data{1, 2}));
  EXPECT_EQ(db->dateForQuery("select 10.5"), Date{10.5});
  // The single-value helpers close their sets before returning.
  EXPECT_FALSE(db->hasOpenResultSets());

  // Table and column lookups ignore case, and a table name with a quote is handled.
  EXPECT_TRUE(db->tableExists("files"));
  EXPECT_FALSE(db->tableExists("folders"));
  EXPECT_TRUE(db->columnExists("FILES", "name"));
  EXPECT_FALSE(db->columnExists("Files", "size"));
  EXPECT_TRUE(db->columnExists("it's", "a"));
  // One row per column, in declaration order, so the first row describes id with pk 1.
  auto columns = db->getTableSchema("Files");
  ASSERT_TRUE(columns && columns->next());
  EXPECT_EQ(columns->stringForColumn("name"), "id");
  EXPECT_EQ(columns->intForColumn("pk"), 1);
  auto schema = db->getSchema();
  ASSERT_TRUE(schema && schema->next());
  EXPECT_EQ(schema->stringForColumn("tbl_name"), "Files");
  EXPECT_EQ(schema->stringForColumn("type"), "table");
}

TEST_F(FMDatabaseTest, SQLFunctionsAndOverlappingCalls) {
  // The function reads its argument as a 64-bit integer and returns it doubled.
  db->makeFunctionNamed("twice", 1, [](sqlite3_context* context, int, sqlite3_value** argv) {
    sqlite3_result_int64(context, 2 * sqlite3_value_int64(argv[0]));
  });
  EXPECT_EQ(db->intForQuery("select twice(?)", 21), 42);

  // An exception thrown by a function becomes an SQL error with the exception's text, seen when
  // the set is stepped.
  db->makeFunctionNamed("fails", 0, [](sqlite3_context*, int, sqlite3_value**) {
    throw std::runtime_error("bad input");
  });
  auto rs = db->executeQuery("select fails()");
  ASSERT_NE(rs, nullptr);
  EXPECT_FALSE(rs->next());
  EXPECT_EQ(db->lastErrorMessage(), "bad input");

  // A call made while a statement runs on the handle fails at once instead of waiting.
  ASSERT_TRUE(db->executeUpdate("create table t (a)"));
  bool nestedUpdate = true;
  std::int64_t nestedRowId = -1;
  bool nestedClose = true;
  // Runs while the outer insert is still executing on the same handle.
  db->makeFunctionNamed("nested", 0, [&](sqlite3_context* context, int, sqlite3_value**) {
    nestedUpdate = db->executeUpdate("insert into t values (99)");
    nestedRowId = db->lastInsertRowId();
    nestedClose = db->close();
    sqlite3_result_int(context, 1);
  });
  EXPECT_TRUE(db->executeUpdate("insert into t values (nested())"));
  // Each nested call failed at once: no insert, row id 0, and the handle stayed open.
  EXPECT_FALSE(nestedUpdate);
  EXPECT_EQ(nestedRowId, 0);
  EXPECT_FALSE(nestedClose);
  // Only the outer insert stored a row; 99 was never inserted.
  EXPECT_EQ(db->intForQuery("select count(*) from t"), 1);
}

}  // namespace
}  // namespace lumra
