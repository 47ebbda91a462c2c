// A workbook driven through its facade with one formula of each date and time, text,
// logical and information, and lookup and reference function: what the recalculation
// computes and what the cells show, and lookups that follow the cells they find.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "ModelTestSupport.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "controller/MGController.h"
#include "model/MVornModel.h"

namespace {

// Enters cell texts through a workbook facade and waits for the text that the cells come to show.
// Each test owns one Book, which sets its facade up on construction and cleans it up before
// deleting it. Entries go in through type, and as recalculation follows in a request of its own,
// results are polled instead of read once. One test runs a table of formulas over fixed data; the
// other edits the data under three lookups and waits for their new results.
struct Book {
  Book() : facade(new MVornModel()) { facade->setUp(theController); }
  ~Book() {
    facade->cleanUp(theController);
    delete facade;
  }
  MVornModel* operator->() { return facade; }
  MVornModel* facade;
};

std::string display(MVornModel* m, const MAddress& a) {
  char* t = m->getCellDisplayText(&a);
  std::string s = t != nullptr ? t : "<none>";
  MFree(t);
  return s;
}

std::string editText(MVornModel* m, const MAddress& a) {
  char* t = m->getCellEditText(&a, 0);
  std::string s = t != nullptr ? t : "<none>";
  MFree(t);
  return s;
}

// The recalculation runs as its own request after the entry; wait for what it shows.
bool eventuallyShows(MVornModel* m, const MAddress& a, const std::string& want) {
  // Up to 500 tries with 10 ms between them give a result at least five seconds to appear; a match
  // returns at once, so only a failing check waits that long.
  for (int i = 0; i < 500; ++i) {
    if (display(m, a) == want) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

// Makes one entry with an error record and a selection of the same cell, both released here. A
// failed entry is reported with its text and the test goes on.
void type(Book& book, const MAddress& at, const char* text) {
  MException err;
  err._init();
  MSelection sel = modeltest::sheetSelection(at.row, at.col);
  book->setCellText(&at, text, 0, 0, &err, &sel);
  EXPECT_EQ(err.getErrorCode(), 0) << text;
  sel.free();
  err._destroy();
}

struct Formula {
  const char* text;
  const char* shown;
};

// Data in A1..B6; one formula per row of column D.
const char* const kData[][2] = {
    {"10", "ten"}, {"20", "twenty"}, {"30", "thirty"}, {"abc", "  a  b "}, {"36526.75", "x"}, {"12:00", "Q4 1999"},
};

// An entry's place in the table is its row in column D, so =THISROW expects 48 because 48 entries
// stand above it; adding or removing one higher up changes that number. Argument bases differ:
// INDEX(A1..B3,2,2) counts from one, row first, and gives B2, while @INDEX(A1..B3,1,2) counts from
// zero, column first, and gives B3. Dates are day numbers with the time as a fraction, so A5,
// 36526.75, has the hour 0.75 * 24 = 18.
const Formula kFormulas[] = {
    // date and time
    {"=DATE(85,12,1)", "31382"},
    {"=TIME(12,0,0)", "0.5"},
    {"=YEAR(A5)", "2000"},
    {"=MONTH(36525)", "12"},
    {"=DAY(DATE(1850,6,15,12,0,0))", "15"},
    {"=HOUR(A5)", "18"},
    {"=MINUTE(TIME(1,2,3))", "2"},
    {"=SECOND(TIME(1,2,3))", "3"},
    {"=NOW-TODAY<1", "1"},
    {"=TODAY-INT(NOW)", "0"},
    {"=DATEVALUE(\"12/25/1999\")", "36519"},
    {"=TIMEVALUE(\"12:00\")", "0.5"},
    // text
    {"=LENGTH(A4)", "3"},
    {"=REPT(\"ab\",2.9)", "abab"},
    {"=EXACT(\"A\",\"a\")", "0"},
    {"=LEFT(\"abc\",1E300)", "abc"},
    {"=RIGHT(B2,3)", "nty"},
    {"=MID(\"You tremble carcass?\",4,7)", "tremble"},
    {"=FIND(\"horse\",\"A horse, a horse, my kingdom for a horse.\",7)", "11"},
    {"=REPLACE(\"abcdef\",2,2,\"XY\")", "abXYef"},
    {"=CHAR(65)", "A"},
    {"=CODE(\"A\")", "65"},
    {"=CLEAN(\"a\"&CHAR(9)&\"b\")", "ab"},
    {"=UPPER(A4)", "ABC"},
    {"=LOWER(\"ABC\")", "abc"},
    {"=PROPER(\"hello world\")", "Hello World"},
    {"=TRIM(B4)", "a b"},
    {"=\"x\"&1/3", "x0.333333333333"},
    {"=VALUE(\"12.5\")", "12.5"},
    {"=N(A1)", "10"},
    {"=S(A1)", ""},
    {"=FIXED(123.456,4)", "123.4560"},
    {"=DOLLAR(-5)", "($5.00)"},
    {"=NEXT(B6)", "Q1 2000"},
    {"=0.1+0.2", "0.3"},
    // logical and information
    {"=IF(0,\"ok\",\"FAIL\")", "FAIL"},
    {"=IFELSE(1,2,3)", "2"},
    {"=TRUE+FALSE", "1"},
    {"=ISSTRING(B1)", "1"},
    {"=ISNUMBER(A1)", "1"},
    {"=ISARRAY({1,2})", "1"},
    {"=ISEMPTY(Z99)", "1"},
    {"=ISERROR(1/0)", "1"},
    {"=ISNA(A1)", "0"},
    {"=ISFORMULA(D1)", "1"},
    {"=ISREF(A1..B2)", "1"},
    {"=ISRANGE(\"Table\")", "1"},
    {"=ISNAME(\"Table\")", "2"},
    {"=THISROW", "48"},
    {"=THISCOL", "3"},
    {"=THISLAYER", "0"},
    {"=ISREF(THISADDRESS)", "1"},
    {"=CURRENTVALUE*0+1", "1"},  // however often it ran: the empty value is 0
    {"=FILENAME&\"|\"&PATHNAME", "|"},
    // lookup and reference
    {"=ADDRESS(\"B2\")", "twenty"},
    {"=@@(2,0)", "30"},
    {"=INDEX(A1..B3,2,2)", "twenty"},
    {"=@INDEX(A1..B3,1,2)", "thirty"},
    {"=CHOOSE(1,\"a\",\"b\")", "b"},
    {"=ELEMENT({1,2;3,4},1,0)", "3"},
    {"=HLOOKUP(\"twenty\",B2..B3,1)", "thirty"},
    {"=VLOOKUP(25,A1..B3,1)", "twenty"},
    {"=VLOOKUP(30,A1..B3,1)", "thirty"},
    {"=HLOOKUP(20,A2..B3,1)", "30"},
    {"=LASTROW(A1)", "5"},
    {"=LASTCOL(A1)", "1"},
    {"=ROWS(A1..A10)", "10"},
    {"=COLS(A1..C3)", "3"},
    {"=SHEETS(A1..C3)", "1"},
    {"=@COORD(1,1,1)", "[$A]$A$1"},
    {"=COORD(5,3,1,8)", "[A]C5"},
};

TEST(FunctionsThroughFacade, EachFunctionRecalculatesToItsValueAndDisplayText) {
  Book book;
  for (int r = 0; r < 6; ++r)
    for (int c = 0; c < 2; ++c) type(book, MAddress(r, c, 0), kData[r][c]);
  MRange table;
  MAddress first(0, 0, 0), last(2, 1, 0);
  // Absolute corners keep the label on A1..B3 whichever cell's formula uses it.
  first.setRowAbs(true);
  first.setColAbs(true);
  last.setRowAbs(true);
  last.setColAbs(true);
  table.set(&first, &last);
  MSelection sel = modeltest::sheetSelection(0, 0);
  book->defineLabel("Table", &table, 0, &sel);
  sel.free();
  table._free();

  const int n = static_cast<int>(std::size(kFormulas));
  // All formulas are entered before the first is checked, so the upper rows have to keep their
  // results through the later entries.
  for (int i = 0; i < n; ++i) type(book, MAddress(i, 3, 0), kFormulas[i].text);
  for (int i = 0; i < n; ++i)
    EXPECT_TRUE(eventuallyShows(book.facade, MAddress(i, 3, 0), kFormulas[i].shown))
        << kFormulas[i].text << " shows \"" << display(book.facade, MAddress(i, 3, 0)) << "\"";

  // A number typed in keeps every digit in its edit text, though it shows fifteen.
  type(book, MAddress(10, 0, 0), "0.30000000000000004");
  EXPECT_TRUE(eventuallyShows(book.facade, MAddress(10, 0, 0), "0.3"));
  EXPECT_EQ(editText(book.facade, MAddress(10, 0, 0)), "0.30000000000000004");
}

TEST(FunctionsThroughFacade, LookupsFollowTheCellsTheyFind) {
  Book book;
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 2; ++c) type(book, MAddress(r, c, 0), kData[r][c]);
  MAddress vlookup(0, 3, 0), index(1, 3, 0), hlookup(2, 3, 0);
  type(book, vlookup, "=VLOOKUP(25,A1..B3,1)");
  type(book, index, "=INDEX(A1..B3,3,2)");
  type(book, hlookup, "=HLOOKUP(10,A1..B3,2)");
  // The starting results: 20 is the largest key not above 25, INDEX takes B3, and HLOOKUP finds 10
  // in A1 and goes two rows down to A3. A wrong start ends the test, as the checks below are about
  // changes from here.
  ASSERT_TRUE(eventuallyShows(book.facade, vlookup, "twenty"));
  ASSERT_TRUE(eventuallyShows(book.facade, index, "thirty"));
  ASSERT_TRUE(eventuallyShows(book.facade, hlookup, "30"));

  // The found cell changes: the lookup shows the new value.
  type(book, MAddress(1, 1, 0), "changed");
  EXPECT_TRUE(eventuallyShows(book.facade, vlookup, "changed"));
  // A changed key moves the match.
  type(book, MAddress(2, 0, 0), "24");
  // The keys are now 10, 20 and 24, so 25 matches 24 in A3 and takes B3 instead of B2.
  EXPECT_TRUE(eventuallyShows(book.facade, vlookup, "thirty"));
  type(book, MAddress(2, 1, 0), "new");
  EXPECT_TRUE(eventuallyShows(book.facade, index, "new"));
  EXPECT_TRUE(eventuallyShows(book.facade, vlookup, "new"));
  // HLOOKUP still reads A3, where the key was changed to 24.
  EXPECT_TRUE(eventuallyShows(book.facade, hlookup, "24"));
}

}  // namespace
