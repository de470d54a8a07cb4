// The teacher's class setup: scripts/class-server-setup makes the sample tables on the server,
// and the README's join example then runs there as it does on the local sample.
#include <fstream>
#include <sstream>

#include "support/server_fixture.h"

namespace enginetest {
namespace {
using namespace engine;

// The README's join: the indented SELECT of its step 5, lines joined.
std::string readmeJoin() {
  std::ifstream in(sourceDir() + "/README.md");
  std::string line, sql;
  bool inStep = false;
  while (std::getline(in, line)) {
    if (line.rfind("5. Join tables", 0) == 0) inStep = true;
    if (!inStep) continue;
    const auto text = line.find_first_not_of(' ');
    if (text != std::string::npos && text >= 7 && (!sql.empty() || line.substr(text, 6) == "SELECT"))
      sql += line.substr(text) + "\n";
    else if (!sql.empty())
      break;
  }
  return sql;
}

TEST_F(ServerTest, TheReadmesJoinRunsAfterTheClassSetup) {
  const std::string sql = readmeJoin();
  ASSERT_NE(sql.find("JOIN shops.db"), std::string::npos) << sql;
  Code rc = code::ok;
  open(sql, &rc);
  EXPECT_EQ(rc, code::tableNotFound) << "no sample tables before the setup";
  const std::string command = sourceDir() + "/scripts/class-server-setup -s " + schema->name() +
                              " -h '" + place_.host + "' -p " + place_.port + " -U " +
                              place_.user + " -d " + place_.database;
  ASSERT_EQ(std::system(command.c_str()), 0) << command;
  auto c = open(sql);
  ASSERT_TRUE(c);
  const Rows rows = allRows(*c);
  ASSERT_GE(rows.size(), 3u);
  EXPECT_EQ(rows[0], (std::vector<std::string>{"Хвиля зв'язку", "Миколаїв", "52"}));
  // Every sample table has its rows.
  auto counts = open("SELECT (SELECT count(*) FROM grabli.db), (SELECT count(*) FROM makers.db), "
                     "(SELECT count(*) FROM shops.db), (SELECT count(*) FROM sales.db)");
  ASSERT_TRUE(counts);
  const Rows got = allRows(*counts);
  ASSERT_EQ(got.size(), 1u);
  for (const std::string& n : got[0]) EXPECT_NE(n, "0");
}

}  // namespace
}  // namespace enginetest
