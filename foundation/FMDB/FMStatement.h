#pragma once

#include <atomic>
#include <memory>
#include <string>

struct sqlite3_stmt;

namespace lumra {

// One prepared statement and its query text. A database handle keeps these in its statement
// cache and hands them to the result sets it creates; the statement is finalized when the last
// holder lets go of it or when it is closed.
class FMStatement {
 public:
  FMStatement();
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

  // The query text; result sets made over the statement share it rather than copy it.
  const std::string& query() const { return *query_; }
  const std::shared_ptr<const std::string>& sharedQuery() const { return query_; }
  void setQuery(std::string query);

  sqlite3_stmt* statement = nullptr;
  // How often the statement has run.
  std::atomic<long> useCount{0};
  // Set while an open result set steps through this statement, so that the cache never hands
  // it to a second caller and resets the first one's cursor under it.
  std::atomic<bool> inUse{false};

 private:
  std::shared_ptr<const std::string> query_;
};

}  // namespace lumra
