// Records for bound controls: each link's run of rows, its placement after every operation,
// and the exact notices (with scroll distances) a link receives, over results longer than the
// run. The result is in memory here so any length and any refusal can be set up.
#include <gtest/gtest.h>

#include "data/Exceptions.h"
#include "data/TDataSource.h"
#include "support/MemResult.h"
#include "support/RecordingLink.h"

namespace {

using Rows = std::vector<std::string>;
using Events = std::vector<std::string>;

class DataLinkTest : public ::testing::Test {
 protected:
  // The link is attached before Open, so it hears the activation and fills its run from the first
  // record; each call replaces the table, data set and link, which is what lets PlacementRules run
  // many cases in one fixture.
  void open(int records, int rows) {
    table = numberedTable(records);
    dataSet = std::make_unique<MemDataSet>(table);
    source.setDataSet(dataSet.get());
    link = std::make_unique<RecordingLink>(&source, rows);
    dataSet->Open();
  }
  // The Model text of each row in the link's run, in order, the current row marked with a leading
  // ">".
  Rows rows() const { return link->rows("Model"); }

  // Tests set its vanished and live fields after opening and read its records directly to check
  // what a Post wrote.
  MemTable table;
  std::unique_ptr<MemDataSet> dataSet;
  TDataSource source;
  std::unique_ptr<RecordingLink> link;
};

TEST_F(DataLinkTest, OpenFillsTheRunFromTheFirstRecord) {
  open(12, 5);
  // Opening sends the link only "active", and bof is already true although no move has failed yet.
  EXPECT_EQ(link->take(), Events{"active"});
  EXPECT_EQ(rows(), (Rows{">m1", "m2", "m3", "m4", "m5"}));
  EXPECT_TRUE(dataSet->bof());
  EXPECT_FALSE(dataSet->eof());
}

TEST_F(DataLinkTest, MovesScrollByTheDistanceTheRowsMoved) {
  open(12, 5);
  link->take();
  struct Step {
    int by;
    int moved;
    Events events;
    Rows rows;
  };
  // Traced with 5 rows: m1 on row 0; +1 puts m2 on row 1 and +3 m5 on row 4, neither shifting the
  // run; +1 pushes m6 past the bottom, shifting 1; -3 from m4 on row 2 would reach row -1,
  // shifting -1; +20 from m1 stops at m12 after 11, showing m8..m12, a shift of 7.
  const Step steps[] = {
      {1, 1, {"scrolled 0"}, {"m1", ">m2", "m3", "m4", "m5"}},
      {3, 3, {"scrolled 0"}, {"m1", "m2", "m3", "m4", ">m5"}},
      {1, 1, {"scrolled 1"}, {"m2", "m3", "m4", "m5", ">m6"}},
      {-2, -2, {"scrolled 0"}, {"m2", "m3", ">m4", "m5", "m6"}},
      {-3, -3, {"scrolled -1"}, {">m1", "m2", "m3", "m4", "m5"}},
      {20, 11, {"scrolled 7"}, {"m8", "m9", "m10", "m11", ">m12"}},
      // At the end: a further move forwards does nothing and sends nothing.
      {1, 0, {}, {"m8", "m9", "m10", "m11", ">m12"}},
      {-100, -11, {"scrolled -7"}, {">m1", "m2", "m3", "m4", "m5"}},
      {-1, 0, {}, {">m1", "m2", "m3", "m4", "m5"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.by);
    // moveBy returns the distance actually travelled, cut short at either end.
    EXPECT_EQ(dataSet->moveBy(s.by), s.moved);
    EXPECT_EQ(link->take(), s.events);
    EXPECT_EQ(rows(), s.rows);
  }
}

TEST_F(DataLinkTest, FlagsAtTheEndsSetOnlyWhenAMoveFindsNoFurtherRecord) {
  open(3, 2);
  link->take();
  dataSet->Next();
  EXPECT_FALSE(dataSet->bof());
  dataSet->Prior();  // lands on the first record: not yet at beginning
  EXPECT_FALSE(dataSet->bof());
  EXPECT_EQ(dataSet->recNo(), 1);
  link->take();
  // Unlike the earlier Prior, this one finds no record, so it sets bof and still sends a zero
  // scroll.
  dataSet->Prior();  // finds nothing before: sets it without moving
  EXPECT_TRUE(dataSet->bof());
  EXPECT_EQ(link->take(), Events{"scrolled 0"});

  // Last sets eof itself, with no failed Next needed.
  dataSet->Last();
  EXPECT_TRUE(dataSet->eof());
  EXPECT_FALSE(dataSet->bof());
  dataSet->Prior();
  dataSet->Next();  // back on the last record: not yet at end
  EXPECT_FALSE(dataSet->eof());
  link->take();
  dataSet->Next();  // keeps the record, sets at end, scrolls by 0
  EXPECT_TRUE(dataSet->eof());
  EXPECT_EQ(dataSet->recNo(), 3);
  EXPECT_EQ(link->take(), Events{"scrolled 0"});
  // Already at end: this Next sends nothing at all, where the first failing one sent a zero
  // scroll.
  dataSet->Next();
  EXPECT_EQ(link->take(), Events{});
}

TEST_F(DataLinkTest, PlacementRules) {
  struct Case {
    const char* what;
    int records;
    int rows;
    std::function<void(TDataSet&)> act;
    Rows expected;
  };
  // Worked placement: setRecNo(15) with 10 rows puts it on row (10 - 1) / 2 = 4, showing m11..m20;
  // setRecNo(29) would show m25..m34, but with only 30 records the run ends at m30 and fills
  // upwards, leaving m29 on row 8.
  const Case cases[] = {
      {"Last: last record on the bottom row",
       30,
       4,
       [](TDataSet& d) { d.Last(); },
       {"m27", "m28", "m29", ">m30"}},
      {"Last with fewer records than rows",
       3,
       5,
       [](TDataSet& d) { d.Last(); },
       {"m1", "m2", ">m3"}},
      {"First after Last: first record on the top row",
       30,
       4,
       [](TDataSet& d) {
         d.Last();
         d.First();
       },
       {">m1", "m2", "m3", "m4"}},
      {"record number on row (rows - 1) / 2",
       30,
       10,
       [](TDataSet& d) { d.setRecNo(15); },
       {"m11", "m12", "m13", "m14", ">m15", "m16", "m17", "m18", "m19", "m20"}},
      {"record number near the start",
       30,
       10,
       [](TDataSet& d) { d.setRecNo(2); },
       {"m1", ">m2", "m3", "m4", "m5", "m6", "m7", "m8", "m9", "m10"}},
      {"record number near the end fills the rows above",
       30,
       10,
       [](TDataSet& d) { d.setRecNo(29); },
       {"m21", "m22", "m23", "m24", "m25", "m26", "m27", "m28", ">m29", "m30"}},
      {"Insert: blank on the current row, the rows below move down",
       30,
       4,
       [](TDataSet& d) {
         d.moveBy(2);
         // The blank row takes m3's row and m3 moves down; m4 falls off the bottom of the four
         // rows.
         d.Insert();
       },
       {"m1", "m2", ">", "m3"}},
      {"Append: blank after the last records that fit",
       30,
       4,
       [](TDataSet& d) { d.Append(); },
       {"m28", "m29", "m30", ">"}},
      {"Insert into an empty result", 0, 4, [](TDataSet& d) { d.Insert(); }, {">"}},
      {"cancelled Insert: the record is back on its row",
       30,
       4,
       [](TDataSet& d) {
         d.moveBy(2);
         d.Insert();
         d.Cancel();
       },
       {"m1", "m2", ">m3", "m4"}},
      {"cancelled Append: the last record current",
       30,
       4,
       [](TDataSet& d) {
         // The blank goes after the last records, so the run shows the final three and the blank
         // on the bottom row.
         d.Append();
         d.Cancel();
       },
       {"m27", "m28", "m29", ">m30"}},
      {"posted Insert keeps its row",
       30,
       4,
       [](TDataSet& d) {
         d.moveBy(2);
         d.Insert();
         d.fieldByName("Model")->setText("new");
         d.Post();
       },
       {"m1", "m2", ">new", "m3"}},
      {"posted Append is the last record",
       30,
       4,
       [](TDataSet& d) {
         d.Append();
         d.fieldByName("Model")->setText("new");
         d.Post();
       },
       {"m28", "m29", "m30", ">new"}},
      {"Delete: the next record takes the row",
       30,
       4,
       [](TDataSet& d) {
         d.moveBy(1);
         // Deleting m2: m3 moves into its row and m5 is read to fill the bottom.
         d.Delete();
       },
       {"m1", ">m3", "m4", "m5"}},
      {"Delete of the last record: the prior one, rows filled above",
       30,
       4,
       [](TDataSet& d) {
         d.Last();
         // No record follows m30, so m29 becomes current on the bottom row and m26 is read to fill
         // the top.
         d.Delete();
       },
       {"m26", "m27", "m28", ">m29"}},
      {"Delete of the only record", 1, 4, [](TDataSet& d) { d.Delete(); }, {}},
      {"Refresh keeps the row",
       30,
       4,
       [](TDataSet& d) {
         // From m1 on row 0, five steps on a four-row run leave m6 on the bottom row; Refresh must
         // not move it.
         d.moveBy(5);
         d.Refresh();
       },
       {"m3", "m4", "m5", ">m6"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    open(c.records, c.rows);
    c.act(*dataSet);
    EXPECT_EQ(rows(), c.expected);
    // Both are released here; the next case's open builds new ones.
    link.reset();
    dataSet.reset();
  }
}

TEST_F(DataLinkTest, ResizingKeepsTheCurrentRecordShiftingAsLittleAsPossible) {
  open(30, 10);
  // Shrinking to 4 rows keeps m8 on the bottom row, the one nearest its old row 7; growing to 6
  // then adds rows below while m8 stays on row 3.
  dataSet->moveBy(7);  // m8 on row 7
  link->setBufferCount(4);
  EXPECT_EQ(rows(), (Rows{"m5", "m6", "m7", ">m8"}));
  link->setBufferCount(6);
  EXPECT_EQ(rows(), (Rows{"m5", "m6", "m7", ">m8", "m9", "m10"}));
  dataSet->Last();
  link->setBufferCount(8);  // no records below: the rows fill from above
  EXPECT_EQ(rows(), (Rows{"m23", "m24", "m25", "m26", "m27", "m28", "m29", ">m30"}));
  // activeRecord is the current record's row index within the run: 7 is the bottom of eight rows.
  EXPECT_EQ(link->activeRecord(), 7);
}

TEST_F(DataLinkTest, AMoveThatCannotReadARecordLeavesTheRunAsItWas) {
  open(12, 5);
  dataSet->moveBy(4);
  table.vanished = 7;
  // Rows m4 and m5 would be kept, m6 read, m7 fails.
  EXPECT_THROW(dataSet->moveBy(3), EDBEngineError);
  EXPECT_EQ(rows(), (Rows{"m1", "m2", "m3", "m4", ">m5"}));
  // The fields still show the record of the current number.
  EXPECT_EQ(dataSet->fieldByName("Model")->asString(), "m" + std::to_string(dataSet->recNo()));
  // Clearing it lets First read every record again and rebuild the run normally.
  table.vanished = 0;
  dataSet->First();
  EXPECT_EQ(rows(), (Rows{">m1", "m2", "m3", "m4", "m5"}));
}

TEST_F(DataLinkTest, EachLinkHasItsOwnRun) {
  open(30, 10);
  RecordingLink navigator(&source, 1);
  dataSet->moveBy(12);
  EXPECT_EQ(navigator.rows("Model"), Rows{">m13"});
  EXPECT_EQ(navigator.take(), Events{"scrolled 12"});
  // The main link never took its events after open, so "active" is still queued; its ten rows
  // m1..m10 must shift 3 to show m13 on the bottom row.
  EXPECT_EQ(link->take(), (Events{"active", "scrolled 3"}));
  EXPECT_EQ(rows().front(), "m4");
}

TEST_F(DataLinkTest, NoticesOfEditingInsertPostAndCancel) {
  open(5, 3);
  link->take();
  TField* model = dataSet->fieldByName("Model");
  struct Step {
    const char* what;
    std::function<void()> act;
    Events events;
  };
  const Step steps[] = {
      {"Edit", [&] { dataSet->Edit(); }, {"editing", "record *"}},
      {"write", [&] { model->setText("x"); }, {"record Model"}},
      {"Post", [&] { dataSet->Post(); }, {"update", "not editing", "changed"}},
      {"Insert", [&] { dataSet->Insert(); }, {"editing", "changed"}},
      {"Cancel", [&] { dataSet->Cancel(); }, {"not editing", "changed"}},
      {"move while editing, unchanged: cancelled",
       [&] {
         dataSet->Edit();
         // Clears Edit's own notices so only those caused by Next are compared.
         link->take();
         dataSet->Next();
       },
       {"update", "not editing", "changed", "scrolled 0"}},
      {"layout",
       [&] {
         // Each layout change sends one "layout" notice of its own.
         model->setDisplayWidth(30);
         model->setIndex(0);
       },
       {"layout", "layout"}},
      {"Close", [&] { dataSet->Close(); }, {"inactive"}},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.what);
    s.act();
    EXPECT_EQ(link->take(), s.events);
  }
  // The post reached the table: the first record, current at Edit, holds "x" in column 1.
  EXPECT_EQ(table.records[0][1], engine::Value(std::string("x")));
}

TEST_F(DataLinkTest, DisabledSourceReportsInactiveAndPassesNothing) {
  open(5, 3);
  link->take();
  source.setEnabled(false);
  EXPECT_EQ(source.state(), dsInactive);
  EXPECT_EQ(link->take(), Events{"inactive"});
  // While disabled the move still happens, but no notice reaches the link.
  dataSet->Next();
  EXPECT_EQ(link->take(), Events{});
  source.setEnabled(true);
  // On re-enabling, the link rebuilds its run from the data set's current place, so the move made
  // while disabled shows as m2 current.
  EXPECT_EQ(link->take(), Events{"active"});
  EXPECT_EQ(rows(), (Rows{"m1", ">m2", "m3"}));
}

TEST_F(DataLinkTest, ReadsOnlyTheRecordsItShows) {
  open(100000, 20);
  dataSet->Last();
  for (int i = 0; i < 50; ++i) dataSet->moveBy(-20);
  dataSet->setRecNo(50000);
  // 20 rows at open, Last, each screen and the jump, plus the current record each time.
  EXPECT_LT(dataSet->cursor()->reads, 53 * 22);
  // setRecNo places record 50000 on row (20 - 1) / 2 = 9.
  EXPECT_EQ(rows()[9], ">m50000");
}

TEST_F(DataLinkTest, AskingToEditFollowsAutoEdit) {
  open(5, 3);
  source.setAutoEdit(false);
  EXPECT_FALSE(link->edit());
  EXPECT_EQ(dataSet->state(), dsBrowse);
  source.setAutoEdit(true);
  EXPECT_TRUE(link->edit());
  EXPECT_EQ(dataSet->state(), dsEdit);
  table.live = false;
  // The edit is cancelled before Close so the data set leaves edit state.
  dataSet->Cancel();
  dataSet->Close();
  dataSet->Open();
  // With live cleared and the result reopened, asking to edit throws and the data set stays in
  // browse.
  EXPECT_THROW(link->edit(), EDatabaseError);
  EXPECT_EQ(dataSet->state(), dsBrowse);
}

}  // namespace
