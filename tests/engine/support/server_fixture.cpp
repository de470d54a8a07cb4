// The server test fixture: the cluster's schema, the engine's configuration and the helpers.
#include "support/server_fixture.h"

#include <cstdlib>

namespace enginetest {
using namespace engine;

// Writes the configuration and exports TARVELIN_ENGINE_CONFIG before eng.init(), which is the
// first engine call here; setenv's last argument 1 replaces any value left by an earlier test.
void ServerTest::SetUp() {
  TARVELIN_REQUIRE_SERVER(place);
  place_ = place;
  schema.emplace(place);
  config = tmp.path + "/engine.ini";
  writeFile(config,
            schema->aliasSection("STANDARD1") + schema->aliasSection("LEARNER", "learner"));
  setenv("TARVELIN_ENGINE_CONFIG", config.c_str(), 1);
  ASSERT_EQ(eng.init(), code::ok);
  ASSERT_EQ(eng.openDatabase("STANDARD1", "", db), code::ok) << errors();
}

// Releases everything in the reverse order of creation: the statements allocated from db, then db,
// opened from the engine, then the engine itself, and the schema last.
void ServerTest::TearDown() {
  statements.clear();
  db.reset();
  eng.shutdown();
  schema.reset();
}

// Stops at the first step that fails and returns its code; the cursor is local, so any result is
// released on return.
Code ServerTest::exec(std::string_view sql) {
  std::unique_ptr<Statement> s;
  std::unique_ptr<Cursor> c;
  Code rc = db->allocStatement(s);
  if (rc == code::ok) rc = s->prepare(sql);
  if (rc == code::ok) rc = s->execute(c);
  return rc;
}

// The statement is kept in `statements` until TearDown, so it outlives the cursor handed back.
std::unique_ptr<Cursor> ServerTest::open(std::string_view sql, Code* rc) {
  std::unique_ptr<Statement> s;
  std::unique_ptr<Cursor> c;
  Code got = db->allocStatement(s);
  s->setLiveRequest(true);
  if (got == code::ok) got = s->prepare(sql);
  if (got == code::ok) got = s->execute(c);
  if (rc)
    *rc = got;
  else
    EXPECT_EQ(got, code::ok) << sql << "\n" << errors();
  statements.push_back(std::move(s));
  return c;
}

std::vector<ErrorEntry> ServerTest::entries() const {
  std::vector<ErrorEntry> out;
  ErrorEntry e;
  // Error entries are numbered from 1; the loop ends at the first number errorEntry reports as
  // absent.
  for (int i = 1; eng.errorEntry(i, e); ++i) out.push_back(e);
  return out;
}

std::string ServerTest::errors() const {
  std::string out;
  for (const ErrorEntry& e : entries()) out += e.context + "\n";
  return out;
}

}  // namespace enginetest
