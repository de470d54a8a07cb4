// Another run of the program inside the test process, as a second running copy would be: an
// engine of its own, with no passwords yet, on the same directory of table files.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "engine/engine.h"

namespace enginetest {

struct OtherRun {
  engine::Engine eng;
  std::unique_ptr<engine::Database> db;
  explicit OtherRun(const std::string& dir) {
    EXPECT_EQ(eng.init(), engine::code::ok);
    EXPECT_EQ(eng.openDatabase("", "", db), engine::code::ok);
    EXPECT_EQ(db->setDirectory(dir), engine::code::ok);
  }
  engine::Code exec(const std::string& sql) {
    std::unique_ptr<engine::Statement> st;
    std::unique_ptr<engine::Cursor> cursor;
    engine::Code c = db->allocStatement(st);
    if (c == engine::code::ok) c = st->prepare(sql);
    if (c == engine::code::ok) c = st->execute(cursor);
    return c;
  }
  // A live result kept open (its statement kept with it).
  std::unique_ptr<engine::Cursor> live(const std::string& sql) {
    std::unique_ptr<engine::Cursor> cursor;
    statements.emplace_back();
    EXPECT_EQ(db->allocStatement(statements.back()), engine::code::ok);
    statements.back()->setLiveRequest(true);
    EXPECT_EQ(statements.back()->prepare(sql), engine::code::ok);
    EXPECT_EQ(statements.back()->execute(cursor), engine::code::ok);
    return cursor;
  }
  std::vector<std::unique_ptr<engine::Statement>> statements;
};

}  // namespace enginetest
