// FMDatabase against the raw SQLite C API on the same work: 100,000 inserts in one transaction
// and 100,000 point queries by primary key inside one read transaction (outside one, SQLite takes
// and drops its file lock on every query, which hides the wrapper's own cost). The two sides take
// turns (--turns=N rounds); prints the median ratio of each pair with its spread at the end.
#include <benchmark/benchmark.h>
#include <sqlite3.h>
#include <stdlib.h>

#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "bench/common/BenchSupport.h"
#include "foundation/FMDB/FMDatabase.h"

namespace {

constexpr int kRows = 100'000;

std::string nameFor(int i) { return "file-" + std::to_string(i) + ".txt"; }

sqlite3* openRaw(const std::string& path) {
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) throw std::runtime_error("open failed");
  return db;
}

void rawExec(sqlite3* db, const char* sql) {
  if (sqlite3_exec(db, sql, nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
}

// A table of kRows rows shared by both query benchmarks.
const std::string& populatedPath() {
  static const std::string path = [] {
    std::string p = lumra::bench::Scratch().file("populated.sqlite");
    sqlite3* db = openRaw(p);
    rawExec(db, "create table t (id integer primary key, name text)");
    rawExec(db, "begin");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "insert into t values (?, ?)", -1, &stmt, nullptr);
    for (int i = 0; i < kRows; ++i) {
      std::string name = nameFor(i);
      sqlite3_bind_int64(stmt, 1, i);
      sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      sqlite3_step(stmt);
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    rawExec(db, "commit");
    sqlite3_close(db);
    return p;
  }();
  return path;
}

void BM_InsertRaw(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string path =
        lumra::bench::Scratch().file("insert-raw-" + std::to_string(run++) + ".sqlite");
    sqlite3* db = openRaw(path);
    rawExec(db, "create table t (id integer primary key, name text)");
    state.ResumeTiming();

    rawExec(db, "begin exclusive transaction");
    sqlite3_stmt* stmt = nullptr;
    sqlite3_prepare_v2(db, "insert into t values (?, ?)", -1, &stmt, nullptr);
    for (int i = 0; i < kRows; ++i) {
      std::string name = nameFor(i);
      sqlite3_bind_int64(stmt, 1, i);
      sqlite3_bind_text(stmt, 2, name.c_str(), -1, SQLITE_TRANSIENT);
      if (sqlite3_step(stmt) != SQLITE_DONE) state.SkipWithError("insert failed");
      sqlite3_reset(stmt);
    }
    sqlite3_finalize(stmt);
    rawExec(db, "commit transaction");

    state.PauseTiming();
    sqlite3_close(db);
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_InsertFMDatabase(benchmark::State& state) {
  int run = 0;
  for (auto _ : state) {
    state.PauseTiming();
    std::string path =
        lumra::bench::Scratch().file("insert-fmdb-" + std::to_string(run++) + ".sqlite");
    auto db = std::make_unique<lumra::FMDatabase>(path);
    db->open();
    db->executeUpdate("create table t (id integer primary key, name text)");
    db->setShouldCacheStatements(true);
    state.ResumeTiming();

    db->beginTransaction();
    for (int i = 0; i < kRows; ++i) {
      if (!db->executeUpdate("insert into t values (?, ?)", i, nameFor(i))) {
        state.SkipWithError("insert failed");
      }
    }
    db->commit();

    state.PauseTiming();
    db.reset();
    std::filesystem::remove(path);
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kRows);
}

// The point reads of both sides, over the rows [first, first + count) of one shared sequence
// of ids; each answers the bytes read, so that nothing is optimised away.
std::size_t rawQueries(sqlite3* db, sqlite3_stmt* stmt, int first, int count) {
  std::size_t bytes = 0;
  rawExec(db, "begin");
  for (int i = first; i < first + count; ++i) {
    sqlite3_bind_int64(stmt, 1, (i * 7919) % kRows);
    if (sqlite3_step(stmt) != SQLITE_ROW) throw std::runtime_error("row missing");
    std::string name(reinterpret_cast<const char*>(sqlite3_column_text(stmt, 0)),
                     sqlite3_column_bytes(stmt, 0));
    bytes += name.size();
    sqlite3_reset(stmt);
  }
  rawExec(db, "commit");
  return bytes;
}

std::size_t fmdbQueries(lumra::FMDatabase& db, int first, int count) {
  std::size_t bytes = 0;
  db.beginDeferredTransaction();
  for (int i = first; i < first + count; ++i) {
    auto rs = db.executeQuery("select name from t where id = ?", (i * 7919) % kRows);
    if (!rs || !rs->next()) throw std::runtime_error("row missing");
    bytes += rs->stringForColumnIndex(0)->size();
  }
  db.commit();
  return bytes;
}

struct RawReader {
  sqlite3* db = openRaw(populatedPath());
  sqlite3_stmt* stmt = [this] {
    sqlite3_stmt* prepared = nullptr;
    sqlite3_prepare_v2(db, "select name from t where id = ?", -1, &prepared, nullptr);
    return prepared;
  }();
  ~RawReader() {
    sqlite3_finalize(stmt);
    sqlite3_close(db);
  }
};

struct FMDatabaseReader {
  lumra::FMDatabase db{populatedPath()};
  FMDatabaseReader() {
    db.open();
    db.setShouldCacheStatements(true);
  }
};

void BM_QueryRaw(benchmark::State& state) {
  RawReader reader;
  std::size_t bytes = 0;
  for (auto _ : state) bytes += rawQueries(reader.db, reader.stmt, 0, kRows);
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kRows);
}

void BM_QueryFMDatabase(benchmark::State& state) {
  FMDatabaseReader reader;
  std::size_t bytes = 0;
  for (auto _ : state) bytes += fmdbQueries(reader.db, 0, kRows);
  benchmark::DoNotOptimize(bytes);
  state.SetItemsProcessed(state.iterations() * kRows);
}

// One run per side and round (TakeTurns), each long enough for a few passes over the rows.
BENCHMARK(BM_InsertRaw)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_InsertFMDatabase)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_QueryRaw)->Unit(benchmark::kMillisecond)->MinTime(0.5);
BENCHMARK(BM_QueryFMDatabase)->Unit(benchmark::kMillisecond)->MinTime(0.5);

}  // namespace

int main(int argc, char** argv) {
  const int turns = lumra::bench::StartTurns(&argc, argv, 7);
  if (turns == 0) return 1;
  populatedPath();  // made before the first round, outside every timing
  const std::vector<lumra::bench::Pair> pairs = {
      {"Insert, FMDatabase / raw SQLite", "BM_InsertFMDatabase", "BM_InsertRaw"},
      {"Query, FMDatabase / raw SQLite", "BM_QueryFMDatabase", "BM_QueryRaw"},
  };
  // CPU time: the work is single-threaded, and CPU time is what other load on the machine
  // disturbs least.
  lumra::bench::MedianReporter reporter(lumra::bench::MedianReporter::Time::Cpu);
  return lumra::bench::FinishTurns(reporter, pairs, turns);
}
