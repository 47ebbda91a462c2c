// Bulk cell transfer: storing and reading arrays of cell records (requests 1083, 1084),
// exporting a range as delimited text (1085) and importing delimited text (1065).
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "MoveTestSupport.h"
#include "base/MMemoryStream.h"
#include "draw/MFont.h"
#include "model/MFormatTable.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "model/VornCellData.h"

using namespace movetest;

namespace {

// A stream over a text that hands out at most `chunk` bytes per read and knows no length,
// as a pipe does.
class PipeStream : public MStream {
 public:
  PipeStream(std::string text, int chunk) : data(std::move(text)), chunk(chunk) {}
  int getPos() override { return static_cast<int>(pos); }
  // Zero although text is left, so a reader that relied on the length rather than on atEnd would
  // take in nothing.
  int getStreamLen() override { return 0; }
  int read(void* dst, int n) override {
    // The smallest of three bounds: what the caller's buffer holds, the chunk, and what is left.
    // Nine bytes with a chunk of 7 come out as 7, then 2, then 0. Since k never exceeds the rest,
    // pos can't pass data.size() and the unsigned subtraction can't wrap.
    int k = std::min<int>({n, chunk, static_cast<int>(data.size() - pos)});
    std::memcpy(dst, data.data() + pos, static_cast<size_t>(k));
    pos += static_cast<size_t>(k);
    return k;
  }
  int atEnd() override { return pos >= data.size(); }

 private:
  std::string data;
  int chunk;
  size_t pos = 0;
};

// The error code the import left (0 none); *report gets its detail text and those of its
// warnings, *warnings the warning codes.
int importText(Sheet& s, const std::string& text, int flags, const char* where = "A1", std::string* report = nullptr,
               std::vector<int>* warnings = nullptr) {
  // Seven bytes per read puts input boundaries in awkward places: "1,2\r\n3\r\n" is split between
  // its last CR and LF, which must still count as one row end.
  PipeStream in(text, 7);
  auto* args = new MStreamArgs();
  args->stream = &in;
  args->address = at(where);
  args->first = flags;
  MException error;
  error._init();
  s.m->postRequest(1065, args, 0, &s.sel, &error, nullptr, nullptr);
  // The request was given pointers to `in` and `error`, both locals, so it has to be finished
  // before the error is read and before this function returns.
  s.m->drain();
  int e = error.getErrorCode();
  // The report starts with the error's own detail, followed by "|" and the text for each warning
  // that has one. A search for a phrase therefore finds it whether the import failed or merely
  // warned.
  if (report != nullptr) {
    report->clear();
    if (error.getErrorDetail() != nullptr) *report += error.getErrorDetail();
    for (int i = 0; i < error.getWarningCnt(); ++i)
      if (error.getWarningDetail(i) != nullptr) *report += std::string("|") + error.getWarningDetail(i);
  }
  // Codes are appended without clearing the vector first, unlike *report, so callers pass an empty
  // one.
  if (warnings != nullptr)
    for (int i = 0; i < error.getWarningCnt(); ++i) warnings->push_back(error.getWarning(i));
  error._destroy();
  return e;
}

// Returns the bytes the export wrote for the range `where`, with `sep` between fields and CR LF
// after each row. In these flags 0x01 quotes every field, even empty ones, 0x02 quotes labels but
// not numbers, and 0 quotes just the fields that need it, such as those holding the separator or a
// quote.
std::string exportText(Sheet& s, const char* where, const char* sep, int flags, int* err = nullptr) {
  MMemoryStream out;
  auto* args = new MStreamArgs();
  args->stream = &out;
  args->range = block(where);
  args->setFirstText(sep);
  args->setSecondText("\r\n");
  args->first = flags;
  MException error;
  error._init();
  s.m->postRequest(1085, args, 0, nullptr, &error, nullptr, nullptr);
  s.m->drain();
  if (err != nullptr) *err = error.getErrorCode();
  error._destroy();
  // Built from the stream's length, not from a terminator, so the comparison covers every byte
  // written.
  return std::string(out.getBuffer(), static_cast<size_t>(out.getStreamLen()));
}

// Import flags, one bit per separator, so several can be active at once: SEP_SEMI | SEP_TAB is
// 0x0A. Export has its own meaning for 0x01 and 0x02 and takes its separator as text.
enum { SEP_BLANK = 0x01, SEP_TAB = 0x02, SEP_COMMA = 0x04, SEP_SEMI = 0x08 };

struct ImportCase {
  const char* name;
  // A std::string, not a char pointer, because one case has a NUL in the middle and needs all of
  // its 8 bytes passed on.
  std::string text;
  int flags;
  // The whole sheet as Sheet::show prints it: numbers bare, labels in quotes, and quotes inside a
  // label not doubled. Comparing the whole text also catches cells that should have stayed empty.
  const char* cells;
  int warning;  // the one warning expected, 0 none
};

// Two expectations need care. In "\n\r" the LF ends row 1 and the CR ends an empty row 2, so the 3
// lands in A3. A text whose first non-ASCII byte isn't valid UTF-8 is kept as code page 850, but
// once a good sequence such as \xC3\xA9 has been seen, a bad byte becomes "?" with a warning.
TEST(MImportDelimited, CasesOfSeparatorsQuotesAndCharacterSets) {
  const std::vector<ImportCase> cases = {
      {"comma, LF", "1,2\n3", SEP_COMMA, "A1=1 B1=2 A2=3", 0},
      {"comma, CR LF", "1,2\r\n3\r\n", SEP_COMMA, "A1=1 B1=2 A2=3", 0},
      {"LF CR leaves an empty row", "1,2\n\r3", SEP_COMMA, "A1=1 B1=2 A3=3", 0},
      {"quoted separator", "\"a,b\",c", SEP_COMMA, "A1=\"a,b\" B1=\"c\"", 0},
      {"doubled quote is one quote", "\"say \"\"hi\"\"\",x", SEP_COMMA, "A1=\"say \"hi\"\" B1=\"x\"", 0},
      {"quoted line break is one blank", "\"a\r\nb\",\"c\nd\"", SEP_COMMA, "A1=\"a b\" B1=\"c d\"", 0},
      {"quoted tab is one blank", "\"a\tb\"", SEP_COMMA, "A1=\"a b\"", 0},
      {"run of blanks is one separator", "1  2", SEP_BLANK, "A1=1 B1=2", 0},
      {"semicolon and tab", "1;2\t3", SEP_SEMI | SEP_TAB, "A1=1 B1=2 C1=3", 0},
      {"unselected tab is ignored", "a\tb,c", SEP_COMMA, "A1=\"ab\" B1=\"c\"", 0},
      {"formula text stays a label", "=A1+1,'x", SEP_COMMA, "A1=\"=A1+1\" B1=\"'x\"", 0},
      {"UTF-8 into code page 850", "\xC3\xA9,\xC2\xA3\xC2\xA5", SEP_COMMA, "A1=\"\x82\" B1=\"\x9C\xBE\"", 0},
      {"byte-order mark skipped", "\xEF\xBB\xBFx,1", SEP_COMMA, "A1=\"x\" B1=1", 0},
      {"older code page 850 file", "\x82t\x82,\x9C", SEP_COMMA, "A1=\"\x82t\x82\" B1=\"\x9C\"", 0},
      {"character code page 850 lacks", "a\xE2\x82\xAC,b", SEP_COMMA, "A1=\"a?\" B1=\"b\"", MERR_WRONG_INPUT},
      {"bad UTF-8 after good", "\xC3\xA9,\xFF", SEP_COMMA, "A1=\"\x82\" B1=\"?\"", MERR_WRONG_INPUT},
      {"a NUL ends the text", std::string("1,2\0,3\n4", 8), SEP_COMMA, "A1=1 B1=2", MERR_GENERAL},
      {"empty text changes nothing", "", SEP_COMMA, "", 0},
  };
  for (const ImportCase& c : cases) {
    Sheet s;
    std::vector<int> warnings;
    // The result is 0 for each case, even where characters or the rest of the text are lost: such
    // losses arrive as warnings, checked separately below.
    EXPECT_EQ(importText(s, c.text, c.flags, "A1", nullptr, &warnings), 0) << c.name;
    EXPECT_EQ(warnings, c.warning != 0 ? std::vector<int>{c.warning} : std::vector<int>{}) << c.name;
    EXPECT_EQ(s.show(), c.cells) << c.name;
  }
}

TEST(MImportDelimited, FieldsAreBoundedByLengthAndTheSheetsEdge) {
  Sheet s;
  std::string message;
  // Longer than the 65535 characters a label keeps. It is used twice, for A1 and A2, yet one
  // warning is expected that counts both fields and names the first cell.
  std::string longField(70000, 'x');
  std::vector<int> warnings;
  EXPECT_EQ(importText(s, longField + ",y\n" + longField, SEP_COMMA, "A1", &message, &warnings), 0);
  EXPECT_EQ(warnings, std::vector<int>{MERR_LABEL_TRUNCATED});
  EXPECT_NE(message.find("2 fields"), std::string::npos) << message;
  EXPECT_NE(message.find("A1"), std::string::npos) << message;
  // The lock is held for as long as the pointers from findCell and getString are in use.
  s.m->lock.readLock();
  EXPECT_EQ(std::strlen(s.m->findCell(at("A1"))->getString()), 65535u);
  EXPECT_STREQ(s.m->findCell(at("B1"))->getString(), "y");
  s.m->lock.readUnlock();

  // Starting in the last column: the second field of each row lies beyond it.
  Sheet edge;
  MAddress last(0, theMAXCOL, 0);
  std::string where = name(last);
  // Unlike a shortened label, fields past the edge are an error, though the cells that fit are
  // still stored. Of "1,2\n3,4" the 2 and the 4 have no column, hence "2 fields", while 1 and 3
  // are entered.
  EXPECT_EQ(importText(edge, "1,2\n3,4", SEP_COMMA, where.c_str(), &message), MERR_BEYOND_SHEET);
  EXPECT_NE(message.find("2 fields"), std::string::npos) << message;
  EXPECT_EQ(edge.show(), where + "=1 " + name(MAddress(1, theMAXCOL, 0)) + "=3");
}

TEST(MImportDelimited, TheLayerGrowsToWhatWasEnteredAndUndoRestoresEverything) {
  Sheet s;
  int rows0 = 0, cols0 = 0;
  s.m->getLayerSize(0, &rows0, &cols0);
  // A small text leaves a larger layer as it was.
  ASSERT_EQ(importText(s, "1,2\n3", SEP_COMMA), 0);
  int rows = 0, cols = 0;
  s.m->getLayerSize(0, &rows, &cols);
  EXPECT_EQ(rows, rows0);
  EXPECT_EQ(cols, cols0);

  std::string text;
  // Each line ends in LF, including the last, and that final LF must not add a row to the layer.
  for (int r = 0; r < rows0 + 8; ++r) text += "a,b,c\n";
  // Taken after the first import, so undoing the second must bring back that content and not an
  // empty sheet.
  std::string before = s.dump();
  ASSERT_EQ(importText(s, text, SEP_COMMA, "B2"), 0);
  s.m->getLayerSize(0, &rows, &cols);
  EXPECT_EQ(rows, rows0 + 9);  // rows 2 to rows0 + 9, no spare row
  EXPECT_EQ(cols, cols0);
  std::string after = s.dump();
  // The second round shows that an undo and redo leave behind what the next undo needs, including
  // the layer's size.
  for (int round = 0; round < 2; ++round) {
    s.undo();
    EXPECT_EQ(s.dump(), before) << round;
    s.m->getLayerSize(0, &rows, &cols);
    EXPECT_EQ(rows, rows0) << round;
    s.redo();
    EXPECT_EQ(s.dump(), after) << round;
    s.m->getLayerSize(0, &rows, &cols);
    EXPECT_EQ(rows, rows0 + 9) << round;
  }
  // Keeping the row count: only columns may grow.
  Sheet keep;
  std::string wide = "1";
  // One field plus cols0 + 3 more makes cols0 + 4 columns, the count expected below.
  for (int c = 0; c < cols0 + 3; ++c) wide += ",1";
  wide += "\n";
  std::string tall;
  for (int r = 0; r < rows0 + 3; ++r) tall += wide;
  // With 0x4000 the three rows beyond rows0 have no place to go, yet the import still reports
  // success.
  ASSERT_EQ(importText(keep, tall, SEP_COMMA | 0x4000), 0);
  keep.m->getLayerSize(0, &rows, &cols);
  EXPECT_EQ(rows, rows0);
  EXPECT_EQ(cols, cols0 + 4);
}

TEST(MExportText, FieldsQuotedAsReadersExpect) {
  Sheet s;
  s.set("A1", "5");
  s.set("B1", "\"abc\"");
  s.set("A2", "1234567.89");
  s.set("B2", "\"a,b\"");
  s.set("C2", "\"say \"hi\"\"");
  s.set("A3", "0.1");
  // Code page 850 bytes in the cell; the last case expects them as two-byte UTF-8 sequences in the
  // export.
  s.set("B3", "\"\x82\x9C\xBE\"");
  struct Case {
    const char* range;
    const char* sep;
    int flags;
    const char* text;
  } cases[] = {
      {"A1..C1", "\t", 0x02, "5\t\"abc\"\t\r\n"},
      {"A1..C1", "\t", 0x01, "\"5\"\t\"abc\"\t\"\"\r\n"},
      {"A1..C1", ",", 0, "5,abc,\r\n"},
      {"A2..C2", ",", 0, "1234567.89,\"a,b\",\"say \"\"hi\"\"\"\r\n"},
      {"A3..B3", ";", 0, "0.1;\xC3\xA9\xC2\xA3\xC2\xA5\r\n"},
  };
  for (const Case& c : cases) EXPECT_EQ(exportText(s, c.range, c.sep, c.flags), c.text) << c.range << " " << c.flags;
}

// What export writes, import reads back as the same cells: the tricky texts through quoting,
// and a quoted line break as one blank.
TEST(MExportText, ExportThenImportGivesEqualCells) {
  Sheet s;
  const char* texts[] = {"\"plain\"", "\"with, comma\"", "\"a \"quote\" b\"", "\"two  blanks\"", "\"\x82 \x9C \xBE\"",
                         "-12.5",     "0.001",           "\"semi;colon\""};
  // Fills two rows of four from the index: i = 5 gives row 1, column 1, which is B2 and receives
  // -12.5.
  for (int i = 0; i < 8; ++i) s.set(name(MAddress(i / 4, i % 4, 0)).c_str(), texts[i]);
  std::string csv = exportText(s, "A1..D2", ",", 0x02);
  Sheet t;
  ASSERT_EQ(importText(t, csv, SEP_COMMA), 0);
  EXPECT_EQ(t.show(), s.show());
}

// An independent reader and writer of the format: python3's csv module.
TEST(MExportText, PythonsCsvModuleReadsTheSameFields) {
  if (std::system("python3 -c 'import csv' >/dev/null 2>&1") != 0) GTEST_SKIP() << "python3 missing";
  Sheet s;
  s.set("A1", "\"with, comma\"");
  s.set("B1", "\"a \"q\" b\"");
  s.set("C1", "2.5");
  s.set("A2", "\"\x82\x9C\"");
  std::string csv = exportText(s, "A1..C2", ",", 0);
  // A writable array, since mkstemp replaces the X's in place.
  char path[] = "/tmp/vorn-csv-XXXXXX";
  int fd = mkstemp(path);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(write(fd, csv.data(), csv.size()), static_cast<ssize_t>(csv.size()));
  close(fd);
  // The text passes through C++, the shell and Python, so a quote inside a Python string is
  // written \\\" here. newline='' keeps Python from translating line ends, leaving CR LF to the
  // csv module in both directions.
  std::string script = std::string("python3 -c \"import csv,sys\nrows=list(csv.reader(open('") + path +
                       "',encoding='utf-8',newline='')))\nprint('|'.join('/'.join(r) for r in rows))\n"
                       "w=csv.writer(open('" + path + ".out','w',encoding='utf-8',newline=''))\n"
                       "w.writerows([['x,y','say \\\"hi\\\"','\\u00e9'],['3']])\"";
  FILE* p = popen(script.c_str(), "r");
  ASSERT_NE(p, nullptr);
  char line[512] = {0};
  ASSERT_NE(fgets(line, sizeof line, p), nullptr);
  // Waits for Python to exit. The script doesn't close its .out file itself, so only then is that
  // file sure to be complete for the read below.
  pclose(p);
  // The two slashes at the end stand for the empty cells B2 and C2: an exported row keeps its
  // trailing empty fields.
  EXPECT_EQ(std::string(line), "with, comma/a \"q\" b/2.5|\xC3\xA9\xC2\xA3//\n");
  std::ifstream back(std::string(path) + ".out", std::ios::binary);
  std::stringstream buf;
  buf << back.rdbuf();
  Sheet t;
  ASSERT_EQ(importText(t, buf.str(), SEP_COMMA), 0);
  EXPECT_EQ(t.show(), "A1=\"x,y\" B1=\"say \"hi\"\" C1=\"\x82\" A2=3");
  std::remove(path);
  std::remove((std::string(path) + ".out").c_str());
}

// A second independent reader: LibreOffice reads our export and writes the fields back; we
// read its text to the same cells.
TEST(MExportText, LibreOfficeReadsTheSameFields) {
  if (std::system("command -v soffice >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "LibreOffice (soffice) is not installed";
  Sheet s;
  const char* texts[] = {"\"with, comma\"", "\"a \"q\" b\"", "2.5", "\"\x82\x9C \xBE\"",
                         "\"two  blanks\"", "-12.5", "\"semi;colon\"", "0.001"};
  for (int i = 0; i < 8; ++i) s.set(name(MAddress(i / 4, i % 4, 0)).c_str(), texts[i]);
  std::string csv = exportText(s, "A1..D2", ",", 0x02);
  char dir[] = "/tmp/vorn-lo-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  std::string in = std::string(dir) + "/cells.csv";
  {
    // The inner block closes the file, and so flushes it, before soffice opens it.
    std::ofstream out(in, std::ios::binary);
    out << csv;
  }
  // A profile inside the temporary directory keeps the run apart from the user's own LibreOffice
  // settings and instances. A hang ends after 180 seconds with a nonzero status, which fails the
  // assertion below.
  std::string cmd = std::string("cd ") + dir + " && timeout 180 soffice -env:UserInstallation=file://" + dir +
                    "/profile --headless --infilter=CSV:44,34,76,1 --convert-to "
                    "'csv:Text - txt - csv (StarCalc):44,34,76,1' --outdir " + dir + "/out cells.csv >/dev/null 2>&1";
  ASSERT_EQ(std::system(cmd.c_str()), 0) << cmd;
  std::ifstream back(std::string(dir) + "/out/cells.csv", std::ios::binary);
  std::stringstream buf;
  buf << back.rdbuf();
  ASSERT_FALSE(buf.str().empty()) << "LibreOffice wrote nothing";
  Sheet t;
  ASSERT_EQ(importText(t, buf.str(), SEP_COMMA), 0);
  EXPECT_EQ(t.show(), s.show()) << buf.str();
  int removed = std::system((std::string("rm -rf ") + dir).c_str());
  (void)removed;
}

TEST(MExportText, ReadOnlyRequestsLeaveTheUndoHistoryAlone) {
  Sheet s;
  ASSERT_EQ(importText(s, "1,2", SEP_COMMA), 0);
  // Counted after an import that can be undone, so the comparison starts from a history with
  // something in it.
  int undo = s.m->undoCount;
  exportText(s, "A1..B1", ",", 0);
  auto* args = new MRangeArgs(nullptr, 0x0F);
  args->range = block("A1..B1");
  MValueArgs result;
  s.m->postRequest(1084, args, -1, nullptr, nullptr, &result, nullptr);
  s.m->drain();
  delete[] static_cast<VornCellData*>(result.value);
  EXPECT_EQ(s.m->undoCount, undo);
}

// Returns an array the caller must release with delete[], even when *count is 0. The range stays
// the caller's and is freed there too.
VornCellData* getCells(Sheet& s, const MRange& r, int options, int* count) {
  auto* args = new MRangeArgs(&r, options);
  MValueArgs result;
  s.m->postRequest(1084, args, -1, nullptr, nullptr, &result, nullptr);
  s.m->drain();
  *count = result.first;
  return static_cast<VornCellData*>(result.value);
}

TEST(MGetCellData, RecordsOfTheFilledCellsOnly) {
  Sheet s;
  int f = s.addFormat(false);
  s.set("B2", "7", f);
  s.set("C2", "\"t\"");
  s.set("D2", "", f);  // a format only
  s.set("2:A1", "=1+2");
  // Every layer, row and column: the array holds the three filled cells, not the area.
  MAddress a(0, 0, 0), b(theMAXROW, theMAXCOL, theMAXLAYER);
  MRange all;
  all.init(&a, &b);
  int count = -1;
  VornCellData* cells = getCells(s, all, 0x0F, &count);
  ASSERT_NE(cells, nullptr);
  ASSERT_EQ(count, 3);
  // Records come row by row within a layer, then layer by layer: B2, C2, then 2:A1. D2 is passed
  // over, having a format but no value.
  EXPECT_EQ(name(*cells[0].getAddress()), "B2");
  EXPECT_EQ(cells[0].getNumberValue(), 7);
  ASSERT_NE(cells[0].getFormat(), nullptr);
  EXPECT_EQ(cells[0].getFormat()->textColor.rgb, 0x123456u);
  ASSERT_NE(cells[0].getFont(), nullptr);
  EXPECT_STREQ(cells[1].getStringValue(), "t");
  EXPECT_EQ(name(*cells[2].getAddress()), "2:A1");
  EXPECT_STREQ(cells[2].getFormulaString(), "=1+2");
  delete[] cells;
  all._free();

  MRange formatsOnly = block("D2..E3");
  cells = getCells(s, formatsOnly, 0x0F, &count);
  // No filled cell still yields an array, just one without records, so a null pointer isn't the
  // sign of an empty range.
  EXPECT_NE(cells, nullptr);
  EXPECT_EQ(count, 0);
  delete[] cells;
  formatsOnly._free();
}

// Returns the request's error code, 0 on success. The records remain the caller's: the tests pass
// arrays on the stack.
int putCells(Sheet& s, VornCellData* cells, int count, int flags) {
  return s.post(1083, new MValueArgs(cells, count, flags));
}

TEST(MPutCellData, ValuesFormulasFormatsAndStylesUndoAndRedo) {
  Sheet s;
  s.set("A1", "1");
  std::string before = s.dump();
  VornCellData cells[4];
  MAddress a1 = at("A1"), b1 = at("B1"), c1 = at("C1"), far = at("A100");
  cells[0].setAddress(&a1);
  cells[0].setNumberValue(5);
  cells[0].setFormulaString("=2*3");  // the formula wins over the number
  cells[1].setAddress(&b1);
  cells[1].setStringValue("label");
  cells[1].setMakeBold();
  MFormat red;
  red.init();
  red.textColor.rgb = 0xFF0000;
  // Marks the text colour as the one attribute this format sets.
  red.setMask = MFormat::SET_TEXT_COLOR;
  cells[2].setAddress(&c1);
  cells[2].setErrorValue(MERR_DIVIDE_BY_ZERO);
  cells[2].setFormat(&red);
  cells[3].setAddress(&far);  // grows the layer with flag 0x02
  cells[3].setNumberValue(9);
  ASSERT_EQ(putCells(s, cells, 4, 0x02), 0);
  std::string shown = s.show();
  // The first "=" is show's own, the second begins the formula. The slash sought after B1 and C1
  // below belongs to the two records that carry a style.
  EXPECT_NE(shown.find("A1==2*3"), std::string::npos) << shown;
  EXPECT_NE(shown.find("B1=\"label\"/"), std::string::npos) << shown;
  EXPECT_NE(shown.find("C1=#14/"), std::string::npos) << shown;
  EXPECT_NE(shown.find("A100=9"), std::string::npos) << shown;
  int rows = 0, cols = 0;
  s.m->getLayerSize(0, &rows, &cols);
  EXPECT_GE(rows, 100);
  s.m->lock.readLock();
  // A cell holds just an index into the format table, and the format in turn an index into the
  // font table, so bold is reached in two lookups, both under the read lock.
  const MFormat* fb = modelTables::formatAt(s.m, s.m->findCell(b1)->getFormat());
  EXPECT_TRUE(modelTables::fontAt(s.m, fb->fontIndex)->isBold());
  EXPECT_EQ(modelTables::formatAt(s.m, s.m->findCell(c1)->getFormat())->textColor.rgb, 0xFF0000u);
  s.m->lock.readUnlock();
  std::string after = s.dump();
  for (int round = 0; round < 2; ++round) {
    s.undo();
    EXPECT_EQ(s.dump(), before) << round;
    s.redo();
    EXPECT_EQ(s.dump(), after) << round;
  }
}

TEST(MPutCellData, RecordsOfOneCellTwiceUndoToTheCellBeforeTheFirst) {
  // The first record finds the cells empty, the second finds what the first stored: undo
  // must go back past both, redo forward to the last.
  for (bool stored : {false, true}) {
    Sheet s;
    if (stored) s.set("B1", "4");
    std::string before = s.dump();
    VornCellData cells[5];
    MAddress a1 = at("A1"), b1 = at("B1"), c1 = at("C1");
    // The values run from 10 to 14 in this order, so A1 gets 10 and then 12, B1 gets 11 and then
    // 14, and C1 gets 13. With B1 stored beforehand, undo must return it to 4, not to the 11 in
    // between.
    const MAddress* order[5] = {&a1, &b1, &a1, &c1, &b1};
    for (int i = 0; i < 5; ++i) {
      cells[i].setAddress(order[i]);
      cells[i].setNumberValue(10 + i);
    }
    ASSERT_EQ(putCells(s, cells, 5, 0x02), 0);
    EXPECT_EQ(s.show(), "A1=12 B1=14 C1=13") << stored;
    std::string after = s.dump();
    for (int round = 0; round < 2; ++round) {
      s.undo();
      EXPECT_EQ(s.dump(), before) << stored << " " << round;
      s.redo();
      EXPECT_EQ(s.dump(), after) << stored << " " << round;
    }
  }
}

TEST(MPutCellData, ARefusedRecordStopsTheRest) {
  Sheet s;
  // Set on the model directly, after the sheet is made. The refusal must come back as the
  // request's error, with neither value entered.
  s.m->readOnly = 1;
  VornCellData cells[2];
  MAddress a1 = at("A1"), b1 = at("B1");
  cells[0].setAddress(&a1);
  cells[0].setNumberValue(1);
  cells[1].setAddress(&b1);
  cells[1].setNumberValue(2);
  EXPECT_EQ(putCells(s, cells, 2, 0), MERR_MODEL_READ_ONLY);
  EXPECT_EQ(s.show(), "");
}

}  // namespace
