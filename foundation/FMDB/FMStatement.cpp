/*
 * Wraps a prepared SQLite statement, finalizing it on close or destruction and keeping the query
 * text in a shared string that result sets can hold past the statement.
 */
#include "foundation/FMDB/FMStatement.h"

#include <sqlite3.h>

#include <cstdio>

namespace lumra {

// Even an empty statement gets its own shared string, so query() always has a string to return.
FMStatement::FMStatement() : query_(std::make_shared<const std::string>()) {}

FMStatement::FMStatement(sqlite3_stmt* statement, std::string query)
    : statement(statement), query_(std::make_shared<const std::string>(std::move(query))) {}

void FMStatement::setQuery(std::string query) {
  query_ = std::make_shared<const std::string>(std::move(query));
}

FMStatement::~FMStatement() { close(); }

// Nulling the pointer makes a second close, including the destructor's, do nothing.
void FMStatement::close() {
  if (statement) sqlite3_finalize(statement);
  statement = nullptr;
}

void FMStatement::reset() {
  if (statement) sqlite3_reset(statement);
}

std::string FMStatement::description() const {
  char head[64];
  std::snprintf(head, sizeof head, "<FMStatement: %p> %ld hit(s) for query ",
                static_cast<const void*>(this), useCount.load());
  return head + query();
}

}  // namespace lumra
