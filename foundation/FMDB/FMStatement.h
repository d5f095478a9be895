#pragma once

#include <atomic>
#include <string>

struct sqlite3_stmt;

namespace lumra {

// One prepared statement and its query text. A database handle keeps these in its statement
// cache and hands them to the result sets it creates; the statement is finalized when the last
// holder lets go of it or when it is closed.
class FMStatement {
 public:
  FMStatement() = default;
  // Takes over a prepared statement (finalized by close or destruction).
  FMStatement(sqlite3_stmt* statement, std::string query);
  ~FMStatement();
  FMStatement(const FMStatement&) = delete;
  FMStatement& operator=(const FMStatement&) = delete;

  // Finalizes the prepared statement and forgets it.
  void close();
  // Puts the statement back at its start; its bindings stay.
  void reset();
  // "<FMStatement: 0x...> N hit(s) for query Q"
  std::string description() const;

  sqlite3_stmt* statement = nullptr;
  std::string query;
  // How often the statement has run.
  std::atomic<long> useCount{0};
  // Set while an open result set steps through this statement, so that the cache never hands
  // it to a second caller and resets the first one's cursor under it.
  std::atomic<bool> inUse{false};
};

}  // namespace lumra
