// INFORMATION_SCHEMA.TABLES and INFORMATION_SCHEMA.COLUMNS on the local aliases, through the
// query data set: the table files and views of a directory alias, the tables and views of a
// database file (TYPE=SQLITE), each table's and view's columns with their types named as
// PostgreSQL names them, and sizes, under the alias's name as their catalog;
// read-only, and SQLite's own schema table refused with a pointer to them; on a server alias
// the server's own views, under the same names.
#include <gtest/gtest.h>
#include <sqlite3.h>

#include <filesystem>

#include "common/ServerSchema.h"
#include "data/Exceptions.h"
#include "data/Prompts.h"
#include "support/ResultText.h"
#include "support/TempAlias.h"

namespace {
namespace fs = std::filesystem;

class InformationSchemaTest : public ::testing::Test {
 protected:
  void SetUp() override {
    alias.writeConfig("[STANDARD1]\nTYPE=STANDARD\nPATH=" + alias.dir() +
                      "\n[COURSE]\nTYPE=SQLITE\nPATH=course.sqlite\n");
    alias.exec("CREATE TABLE people.db (Code INTEGER NOT NULL, Name VARCHAR(20), "
               "Salary NUMERIC(10,2), Born DATE)");
    alias.exec("CREATE TABLE місто.db (Назва VARCHAR(30), Area FLOAT)");
    alias.exec("CREATE VIEW young AS SELECT Name FROM people WHERE Born > '2010-01-01'");
  }

  std::string rows(const std::string& sql, const char* database = "STANDARD1") {
    auto q = alias.query(sql, false);
    q->setDatabaseName(database);
    try {
      q->Open();
    } catch (const EDatabaseError& e) {
      return "failed: " + e.message();
    }
    return testing_support::resultText(*q);
  }

  TempAlias alias;
};

TEST_F(InformationSchemaTest, ListsTheTablesAndColumnsOfADirectory) {
  struct Case {
    const char* sql;
    const char* rows;
  } cases[] = {
      {"SELECT table_schema, table_name, table_type FROM INFORMATION_SCHEMA.TABLES "
       "ORDER BY table_name",
       "public|місто|BASE TABLE, public|people|BASE TABLE, public|young|VIEW"},
      {"SELECT column_name, ordinal_position, data_type, character_maximum_length, "
       "numeric_precision, numeric_scale, is_nullable FROM information_schema.columns "
       "WHERE table_name = 'people' ORDER BY ordinal_position",
       "Code|1|integer|-|32|0|NO, Name|2|character varying|20|-|-|YES, "
       "Salary|3|numeric|-|10|2|YES, Born|4|date|-|-|-|YES"},
      // a view's columns are its query's, with the types of the columns it reads
      {"SELECT table_catalog, column_name, ordinal_position, data_type, "
       "character_maximum_length, is_nullable FROM information_schema.columns "
       "WHERE table_name = 'young'",
       "STANDARD1|Name|1|character varying|20|YES"},
      {"SELECT DISTINCT table_catalog FROM information_schema.tables", "STANDARD1"},
      // the other spellings of the dialect's types, as PostgreSQL names them
      {"SELECT data_type FROM information_schema.columns WHERE table_name = 'місто' "
       "ORDER BY ordinal_position",
       "character varying, double precision"},
      // joined and aliased like any table
      {"SELECT t.table_name, count(c.column_name) FROM information_schema.tables t "
       "LEFT JOIN information_schema.columns AS c ON c.table_name = t.table_name "
       "WHERE t.table_type = 'BASE TABLE' GROUP BY t.table_name ORDER BY 1",
       "місто|2, people|4"},
      {"SELECT tables.table_name FROM information_schema.tables WHERE table_name LIKE 'м%'",
       "місто"},
  };
  for (const Case& c : cases) EXPECT_EQ(rows(c.sql), c.rows) << c.sql;

  // a table made or dropped shows at the next statement
  alias.exec("DROP TABLE місто.db");
  EXPECT_EQ(rows("SELECT count(*) FROM information_schema.tables"), "2");
}

TEST_F(InformationSchemaTest, ListsTheTablesAndViewsOfADatabaseFile) {
  const std::string file = (fs::path(alias.configPath()).parent_path() / "course.sqlite").string();
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db,
                         "CREATE TABLE Album (AlbumId INTEGER PRIMARY KEY, Title NVARCHAR(160) "
                         "NOT NULL); CREATE VIEW Titles AS SELECT Title FROM Album;",
                         nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  EXPECT_EQ(rows("SELECT table_name, table_type FROM information_schema.tables ORDER BY 1",
                 "COURSE"),
            "Album|BASE TABLE, Titles|VIEW");
  EXPECT_EQ(rows("SELECT table_name, column_name, data_type, character_maximum_length, "
                 "is_nullable FROM information_schema.columns ORDER BY 1, ordinal_position",
                 "COURSE"),
            "Album|AlbumId|integer|-|NO, Album|Title|character varying|160|NO, "
            "Titles|Title|character varying|160|YES");
  EXPECT_EQ(rows("SELECT DISTINCT table_catalog FROM information_schema.columns", "COURSE"),
            "COURSE");
  EXPECT_NE(rows("CREATE VIEW names AS SELECT table_name FROM information_schema.tables", "COURSE")
                .find("cannot read INFORMATION_SCHEMA"),
            std::string::npos);
}

TEST_F(InformationSchemaTest, IsReadOnlyAndSqliteOwnSchemaPointsToIt) {
  struct Case {
    const char* sql;
    const char* message;
  } cases[] = {
      {"DELETE FROM information_schema.tables", "INFORMATION_SCHEMA.TABLES is read-only"},
      {"UPDATE information_schema.columns SET column_name = 'x'",
       "INFORMATION_SCHEMA.COLUMNS is read-only"},
      {"SELECT * FROM information_schema.views",
       "INFORMATION_SCHEMA.VIEWS is not supported here (line 1, column 15)"},
      {"SELECT name FROM sqlite_master",
       "sqlite_master: INFORMATION_SCHEMA.TABLES and INFORMATION_SCHEMA.COLUMNS list the tables "
       "and their columns (line 1, column 18)"},
  };
  for (const Case& c : cases) {
    const std::string got = rows(c.sql);
    EXPECT_NE(got.find(c.message), std::string::npos) << c.sql << ": " << got;
  }
  // a view that reads COLUMNS is listed there with its own columns
  alias.exec("CREATE VIEW cols AS SELECT column_name, ordinal_position FROM "
             "information_schema.columns");
  EXPECT_EQ(rows("SELECT column_name, data_type FROM information_schema.columns "
                 "WHERE table_name = 'cols' ORDER BY ordinal_position"),
            "column_name|-, ordinal_position|-");
  // a view over them reads the tables as they are when it is read
  alias.exec("CREATE VIEW tabs AS SELECT table_name FROM information_schema.tables");
  alias.exec("CREATE TABLE later.db (A INTEGER)");
  EXPECT_EQ(rows("SELECT count(*) FROM tabs WHERE table_name = 'later'"), "1");
}

struct LearnerLogin : TLoginPrompt {
  std::string password;
  bool login(const std::string&, std::string&, engine::SecretText& pass, bool) override {
    pass.assign(password.data(), password.size());
    return true;
  }
};

TEST(InformationSchemaOnAServer, IsTheServersOwnUnderTheSameNames) {
  TARVELIN_REQUIRE_SERVER(place);
  testing_support::ServerSchema schema(place);
  schema.exec("CREATE TABLE marks (id int PRIMARY KEY, pupil varchar(30), mark numeric(4,1))");
  schema.exec("GRANT ALL ON marks TO learner");
  TempAlias alias(schema.aliasSection("CLASS", "learner"));
  LearnerLogin login;
  login.password = place.learnerPassword;
  alias.session().setLoginPrompt(&login);
  auto q = alias.query(
      "SELECT t.table_type, c.column_name, c.ordinal_position, c.character_maximum_length, "
      "c.numeric_precision, c.numeric_scale, c.is_nullable FROM information_schema.tables t "
      "JOIN information_schema.columns c ON c.table_schema = t.table_schema AND "
      "c.table_name = t.table_name WHERE t.table_name = 'marks' ORDER BY c.ordinal_position",
      false);
  q->setDatabaseName("CLASS");
  q->Open();
  EXPECT_EQ(testing_support::resultText(*q),
            "BASE TABLE|id|1|-|32|0|NO, BASE TABLE|pupil|2|30|-|-|YES, "
            "BASE TABLE|mark|3|-|4|1|YES");
}

}  // namespace
