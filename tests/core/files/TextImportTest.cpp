// Request 1064: plain text into cells, line by line and field by field.
#include <gtest/gtest.h>

#include "FileTestSupport.h"
#include "base/MErrorCodes.h"

using namespace filetest;

namespace {

// Imports text at the start cell; the warnings' codes in order.
std::vector<int> importAt(Book& b, const std::string& text, const MAddress& start, int* code = nullptr) {
  // The stream is built over a local copy declared before it, so the bytes outlive the stream.
  std::string copy = text;
  MMemoryStream s(copy.data(), static_cast<int>(copy.size()));
  MLocalException err;
  MSelection sel = selectionAt(start);
  b->importText(&s, &start, 0, &sel, &err);
  sel.free();
  // The error code is kept apart from the warnings, and a caller that wants only the warnings
  // leaves code null.
  if (code != nullptr) *code = err.getErrorCode();
  std::vector<int> w;
  for (int i = 0; i < err.getWarningCnt(); ++i) w.push_back(err.getWarning(i));
  return w;
}

// The filled cells as "row,col=value" (texts quoted, numbers by %g, formulas by their text),
// in storage order.
std::string cells(Book& b) {
  // Held until return, so the walk over the cells and the text lookups inside it run under one
  // read lock.
  MReadLocked lock(b.model->lock);
  std::string out;
  for (MCell* c = b.model->firstCell(); c != nullptr; c = b.model->nextCell(c)) {
    // The longest text expected here is 1900 characters, so 2100 bytes leave room for row, column
    // and quotes; snprintf cuts anything longer.
    char line[2100];
    MAddress a(c->address.getRow(), c->address.getCol(), c->address.getLayer());
    // Formulas are tested before the kind, so the text is shown and not the result. For =A1*3 in
    // B1 this gives "0,1==A1*3 ", the first equals sign coming from the format.
    if (c->hasFormula()) {
      char* t = b.model->getCellEditText(&a, 0);
      std::snprintf(line, sizeof line, "%d,%d=%s ", a.getRow(), a.getCol(), t != nullptr ? t : "?");
      MFree(t);
    } else if (c->getKind() == MCell::KIND_NUMBER) {
      std::snprintf(line, sizeof line, "%d,%d=%g ", a.getRow(), a.getCol(), c->getNumber());
    } else if (c->getKind() == MCell::KIND_STRING) {
      std::snprintf(line, sizeof line, "%d,%d='%s' ", a.getRow(), a.getCol(), c->getString());
    } else {
      // A cell record without a formula, number or text is left out of the list, so an entered but
      // empty field does not show here.
      continue;
    }
    out += line;
  }
  return out;
}

// A mixed pair, CR LF or LF CR, ends one line, while two equal characters end two: in "a\r\rb" the
// b lands in row 2.
TEST(TextImport, LinesAndFieldsBecomeRowsAndCells) {
  struct Case {
    const char* what;
    std::string text;
    std::string cells;
  } cases[] = {
      {"tab between numbers", "1\t2", "0,0=1 0,1=2 "},
      {"CR LF", "a\r\nb", "0,0='a' 1,0='b' "},
      {"LF CR", "a\n\rb", "0,0='a' 1,0='b' "},
      {"CR alone", "a\rb", "0,0='a' 1,0='b' "},
      {"LF alone", "a\nb", "0,0='a' 1,0='b' "},
      {"two CRs", "a\r\rb", "0,0='a' 2,0='b' "},
      {"empty line in CR LF text", "a\r\n\r\nb", "0,0='a' 2,0='b' "},
      {"two tabs", "a\t\tb", "0,0='a' 0,2='b' "},
      {"no line end", "1\t2\t3\t4", "0,0=1 0,1=2 0,2=3 0,3=4 "},
      {"a formula", "2\t=A1*3", "0,0=2 0,1==A1*3 "},
      {"UTF-8 into the code page", "caf\xC3\xA9", "0,0='caf\x82' "},
      {"code page 850 as it is", "caf\x82", "0,0='caf\x82' "},
  };
  for (const Case& c : cases) {
    // A new workbook for each case keeps cells of one case out of the next one's list.
    Book b;
    EXPECT_TRUE(importAt(b, c.text, MAddress(0, 0, 0)).empty()) << c.what;
    EXPECT_EQ(cells(b), c.cells) << c.what;
  }
  // The empty line's field was entered: its row has a cell record.
  Book b;
  importAt(b, "a\r\n\r\nb", MAddress(0, 0, 0));
  MAddress empty(1, 0, 0);
  EXPECT_EQ(b.model->hasCell(&empty), 1);
}

// The second line starts again at column 2, where the import began, not at column 0. A single undo
// must take back the whole import: x gives way to "before", and y and z disappear.
TEST(TextImport, TheColumnReturnsToTheStartAndUndoRestoresEachCell) {
  Book b;
  ASSERT_EQ(type(b, MAddress(3, 2, 0), "before"), 0);
  importAt(b, "x\ty\r\nz", MAddress(3, 2, 0));
  EXPECT_EQ(cells(b), "3,2='x' 3,3='y' 4,2='z' ");
  MSelection sel = selectionAt(MAddress(3, 2, 0));
  MLocalSelection out;
  EXPECT_NE(b->undo(&sel, 0, &out), 0);
  sel.free();
  EXPECT_EQ(cells(b), "3,2='before' ");
}

TEST(TextImport, TheSheetsEdgeAndLongFieldsWarnOnce) {
  {
    // Fields past the last column are dropped; warning 50 once.
    Book b;
    // Two columns remain from theMAXCOL - 1, so c and d are both dropped. Comparing with a vector
    // of one element also proves that the second dropped field adds no further warning.
    EXPECT_EQ(importAt(b, "a\tb\tc\td", MAddress(0, theMAXCOL - 1, 0)), std::vector<int>{MERR_BEYOND_SHEET});
    EXPECT_EQ(cells(b), "0," + std::to_string(theMAXCOL - 1) + "='a' 0," + std::to_string(theMAXCOL) + "='b' ");
  }
  {
    // Rows past the last row end the import.
    Book b;
    // theMAXROW is itself a usable row: a fills it, and b would already lie beyond the sheet.
    EXPECT_EQ(importAt(b, "a\nb\nc", MAddress(theMAXROW, 0, 0)), std::vector<int>{MERR_BEYOND_SHEET});
    EXPECT_EQ(cells(b), std::to_string(theMAXROW) + ",0='a' ");
  }
  {
    Book b;
    std::string longField(2500, 'x');
    // Both fields are cut from 2500 to 1900 characters, yet the warning is expected once for the
    // whole import.
    EXPECT_EQ(importAt(b, longField + "\t" + longField, MAddress(0, 0, 0)), std::vector<int>{MERR_LABEL_TRUNCATED});
    std::string cut(1900, 'x');
    EXPECT_EQ(cells(b), "0,0='" + cut + "' 0,1='" + cut + "' ");
  }
}

}  // namespace
