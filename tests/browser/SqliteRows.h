#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace lumra::test {

// The rows `sql` gives in the database file at `path`, read with sqlite3's own API, each row's
// columns joined by "|" (NULL as "NULL").
inline std::vector<std::string> sqliteRows(const std::string& path, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) {
    sqlite3_close(db);
    return {"(cannot open " + path + ")"};
  }
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &statement, nullptr) != SQLITE_OK) {
    out.push_back(std::string("(") + sqlite3_errmsg(db) + ")");
  }
  while (statement && sqlite3_step(statement) == SQLITE_ROW) {
    std::string row;
    for (int i = 0; i < sqlite3_column_count(statement); ++i) {
      if (i) row += "|";
      const unsigned char* text = sqlite3_column_text(statement, i);
      row += text ? reinterpret_cast<const char*>(text) : "NULL";
    }
    out.push_back(row);
  }
  sqlite3_finalize(statement);
  sqlite3_close(db);
  return out;
}

}  // namespace lumra::test
