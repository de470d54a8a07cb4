// The textbook's answer on both backends: the schema of tests/engine/differential/schema.sql is
// loaded into a local alias and into the test cluster, and every case of the family files in
// tests/engine/differential/cases/ is run through the data set on both and compared value by
// value. Numbers compare by value (2.50 and 2.5 agree, 2 and 2.5 do not), so each backend may
// keep its own number kinds; everything else compares as the values themselves. The case
// format is described in cases/README.md.
#include <gtest/gtest.h>
#include <libpq-fe.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>

#include "common/ServerSchema.h"
#include "data/Exceptions.h"
#include "data/Prompts.h"
#include "data/TField.h"
#include "support/TempAlias.h"

namespace {
namespace fs = std::filesystem;

fs::path casesRoot() {
  const char* source = std::getenv("TARVELIN_SOURCE_DIR");
  return fs::path(source ? source : TARVELIN_SOURCE_DIR_FALLBACK) / "tests/engine/differential";
}

std::string readFile(const fs::path& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

std::string trimmed(std::string s) {
  const auto first = s.find_first_not_of(" \t\r\n");
  if (first == std::string::npos) return "";
  return s.substr(first, s.find_last_not_of(" \t\r\n") - first + 1);
}

// The schema's statements: each ends with ";" at the end of a line; "--" lines are comments.
std::vector<std::string> schemaStatements() {
  std::vector<std::string> out;
  std::istringstream in(readFile(casesRoot() / "schema.sql"));
  std::string line, statement;
  while (std::getline(in, line)) {
    if (line.rfind("--", 0) == 0) continue;
    statement += line + "\n";
    if (!line.empty() && line.back() == ';') {
      statement.pop_back();
      statement.pop_back();
      out.push_back(statement);
      statement.clear();
    }
  }
  return out;
}

struct Case {
  std::string file, name, sql;
  std::string differs;             // the documented reason the answers differ
  std::string refused;             // text the engine's refusal must contain
  bool localOnly = false;
  std::vector<std::string> rows;   // expected rows of a local-only case, "v1 | v2"
};

std::vector<Case> readCases(const fs::path& file) {
  std::vector<Case> out;
  std::istringstream in(readFile(file));
  std::string line;
  Case current;
  auto flush = [&] {
    current.sql = trimmed(current.sql);
    if (!current.sql.empty()) out.push_back(current);
    current = Case{};
    current.file = file.filename().string();
  };
  current.file = file.filename().string();
  while (std::getline(in, line)) {
    if (trimmed(line).empty()) {
      flush();
      continue;
    }
    const bool head = current.sql.empty() && line.rfind("--", 0) == 0;
    if (!head) {
      current.sql += line + "\n";
      continue;
    }
    const std::string text = trimmed(line.substr(2));
    auto after = [&](const std::string& key) { return trimmed(text.substr(key.size())); };
    if (text.rfind("differs:", 0) == 0) {
      current.differs = after("differs:");
    } else if (text.rfind("refused:", 0) == 0) {
      current.refused = after("refused:");
    } else if (text == "local only") {
      current.localOnly = true;
    } else if (text.rfind("row:", 0) == 0) {
      current.rows.push_back(after("row:"));
    } else if (current.name.empty()) {
      current.name = text;
    }
  }
  flush();
  return out;
}

// A value as text for comparing and showing: NULL, a logical value as true/false (and as 1 or
// 0, as a comparison's column holds it here), a number in its shortest exact form; a text that
// reads wholly as a number is taken as that number (a server sends exact decimals as text).
struct Shown {
  std::string text;
  std::optional<double> number;
};

// The number a text reads as wholly, written in digits (no "inf", "nan" or hexadecimal).
std::optional<double> numberIn(const std::string& text) {
  if (text.empty() || text.find_first_not_of("+-0123456789.eE") != std::string::npos) return {};
  char* end = nullptr;
  const double d = std::strtod(text.c_str(), &end);
  if (end != text.c_str() + text.size()) return {};
  return d;
}

Shown shown(const TField& f) {
  if (f.isNull()) return {"NULL", {}};
  // SQLite has no logical kind: a comparison's column holds 1 or 0 here (see engine.md).
  if (f.dataType() == ftBoolean) return {f.asBoolean() ? "true" : "false", f.asBoolean() ? 1 : 0};
  const TValue& v = f.value();
  if (const auto* i = std::get_if<std::int64_t>(&v)) return {std::to_string(*i), double(*i)};
  if (const auto* d = std::get_if<double>(&v)) {
    std::ostringstream s;
    s.precision(17);
    s << *d;
    return {s.str(), *d};
  }
  if (const auto* t = std::get_if<std::string>(&v)) return {*t, numberIn(*t)};
  return {f.displayText(), {}};
}

bool same(const Shown& a, const Shown& b) {
  if (a.number && b.number)
    return std::fabs(*a.number - *b.number) <= 1e-9 * std::max({1.0, std::fabs(*a.number),
                                                                std::fabs(*b.number)});
  return a.text == b.text;
}

using Rows = std::vector<std::vector<Shown>>;

std::string render(const Rows& rows) {
  std::string out;
  for (const auto& row : rows) {
    out += "    ";
    for (std::size_t i = 0; i < row.size(); ++i) out += (i ? " | " : "") + row[i].text;
    out += "\n";
  }
  return out.empty() ? "    (no records)\n" : out;
}

bool same(const Rows& a, const Rows& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t r = 0; r < a.size(); ++r) {
    if (a[r].size() != b[r].size()) return false;
    for (std::size_t c = 0; c < a[r].size(); ++c)
      if (!same(a[r][c], b[r][c])) return false;
  }
  return true;
}

// The records of a statement, or the message of its refusal.
struct Answer {
  Rows rows;
  std::string refusal;
};

Answer run(TempAlias& alias, const std::string& database, const std::string& sql) {
  Answer answer;
  auto q = alias.query(sql);
  q->setDatabaseName(database);
  try {
    q->Open();
    for (q->First(); !q->isEmpty() && !q->eof(); q->Next()) {
      answer.rows.emplace_back();
      for (const TField* f : q->fields()) answer.rows.back().push_back(shown(*f));
    }
  } catch (const EDatabaseError& e) {
    answer.refusal = e.message();
    if (answer.refusal.empty()) answer.refusal = "(a refusal without text)";
  }
  return answer;
}

Rows expectedRows(const Case& c) {
  Rows rows;
  for (const std::string& line : c.rows) {
    rows.emplace_back();
    std::size_t start = 0;
    while (true) {
      const auto bar = line.find(" | ", start);
      std::string text = trimmed(line.substr(start, bar - start));
      rows.back().push_back({text, numberIn(text)});
      if (bar == std::string::npos) break;
      start = bar + 3;
    }
  }
  return rows;
}

// The cluster's superuser logs in over its socket without a password.
struct SuperuserLogin : TLoginPrompt {
  bool login(const std::string&, std::string&, engine::SecretText& password, bool) override {
    password.clear();
    return true;
  }
};

class TextbookAnswers : public ::testing::Test {
 protected:
  // The schema goes into a database of its own on the cluster, in its public schema, as a
  // textbook's server has it (INFORMATION_SCHEMA then names the same tables on both sides).
  void SetUp() override {
    TARVELIN_REQUIRE_SERVER(place);
    database = "textbook_" + std::to_string(getpid());
    admin("postgres", place, "DROP DATABASE IF EXISTS " + database);
    admin("postgres", place, "CREATE DATABASE " + database);
    alias.emplace("[PG]\nTYPE=POSTGRESQL\nSERVER NAME=" + place.host + "\nPORT=" + place.port +
                  "\nDATABASE NAME=" + database + "\nUSER NAME=" + place.user + "\n");
    alias->session().setLoginPrompt(&login);
    for (const std::string& statement : schemaStatements()) {
      alias->exec(statement);
      admin(database, place, statement);
    }
    // The cluster's own collation orders by code points; the textbook's server orders text by
    // the Ukrainian alphabet, as the local engine does.
    admin(database, place, R"(DO $$ DECLARE c record; BEGIN
      FOR c IN SELECT table_name, column_name, data_type, character_maximum_length
               FROM information_schema.columns WHERE table_schema = 'public'
               AND data_type IN ('character varying', 'character') LOOP
        EXECUTE format('ALTER TABLE %I ALTER COLUMN %I TYPE %s(%s) COLLATE "uk-UA-x-icu"',
          c.table_name, c.column_name,
          CASE c.data_type WHEN 'character' THEN 'char' ELSE 'varchar' END,
          c.character_maximum_length);
      END LOOP; END $$)");
    place_ = place;
  }
  void TearDown() override {
    alias.reset();
    if (place_) admin("postgres", *place_, "DROP DATABASE IF EXISTS " + database + " WITH (FORCE)");
  }

  // Runs SQL on the cluster as its superuser, outside the engine.
  static void admin(const std::string& db, const testing_support::ServerPlace& place,
                    const std::string& sql) {
    const std::string conninfo = "host='" + place.host + "' port='" + place.port + "' user='" +
                                 place.user + "' dbname='" + db + "'";
    PGconn* conn = PQconnectdb(conninfo.c_str());
    PGresult* r = PQexec(conn, sql.c_str());
    const ExecStatusType s = PQresultStatus(r);
    EXPECT_TRUE(s == PGRES_COMMAND_OK || s == PGRES_TUPLES_OK) << sql << ": " << PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
  }

  // Every case of one family file: a failure names the case and shows both answers.
  void check(const Case& c) {
    SCOPED_TRACE(c.file + ": " + c.name + "\n" + c.sql);
    const Answer local = run(*alias, "STANDARD1", c.sql);
    if (!c.refused.empty()) {
      EXPECT_NE(local.refusal.find(c.refused), std::string::npos)
          << "expected a refusal with \"" << c.refused << "\", got "
          << (local.refusal.empty() ? "records:\n" + render(local.rows) : local.refusal);
      return;
    }
    ASSERT_EQ(local.refusal, "") << "refused here";
    if (c.localOnly) {
      EXPECT_TRUE(same(local.rows, expectedRows(c)))
          << "here:\n" << render(local.rows) << "expected:\n" << render(expectedRows(c));
      return;
    }
    const Answer reference = run(*alias, "PG", c.sql);
    if (!c.differs.empty() && !reference.refusal.empty()) return;  // PostgreSQL refuses it
    ASSERT_EQ(reference.refusal, "") << "PostgreSQL refused it";
    if (!c.differs.empty()) {
      EXPECT_FALSE(same(local.rows, reference.rows))
          << "documented as differing (" << c.differs << ") but both gave:\n"
          << render(local.rows);
      return;
    }
    EXPECT_TRUE(same(local.rows, reference.rows))
        << "here:\n" << render(local.rows) << "PostgreSQL:\n" << render(reference.rows);
  }

  std::string database;
  std::optional<testing_support::ServerPlace> place_;
  std::optional<TempAlias> alias;
  SuperuserLogin login;
};

TEST_F(TextbookAnswers, EveryFamilyAgreesWithPostgreSQL) {
  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(casesRoot() / "cases"))
    if (entry.path().extension() == ".txt") files.push_back(entry.path());
  std::sort(files.begin(), files.end());
  ASSERT_FALSE(files.empty()) << "no case files in " << casesRoot();
  for (const fs::path& file : files)
    for (const Case& c : readCases(file)) check(c);
}

}  // namespace
