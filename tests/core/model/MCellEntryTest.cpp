// Cell entry: classifying typed text by the cell's format, formulas that do not compile,
// edit texts of every kind and length, edit permission with and without an error holder,
// the typed-text and typed-value workers on a running model with undo and redo, and the
// worksheet format byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "ModelTestSupport.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"
#include "formula/CellInput.h"
#include "formula/ErrorTag.h"
#include "formula/MValue.h"
#include "formula/NumberFormat.h"
#include "model/MCell.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"

using namespace modeltest;

namespace {

constexpr uint32_t ALIGN_RIGHT = 2u << 8, ALIGN_CENTRE = 3u << 8, ALIGN_LEFT = 1u << 8;
constexpr uint32_t INPUT_NUMBERS = 1u << 12, INPUT_STRINGS = 2u << 12, INPUT_DATES = 3u << 12,
                   INPUT_FORMULAS = 4u << 12;

// A model that is not started: cells are made and changed directly on the test's thread.
struct Sheet {
  MModel m{nullptr};

  // The cell at B3 of layer 0 with a format of the given code and attribute bits (the
  // default attributes otherwise: locked, smart alignment, input type all).
  MCell* cell(int code = 0, uint32_t attributes = MFormat::DEFAULT_ATTRIBUTES, int row = 2, int col = 1) {
    MAddress a(row, col, 0);
    MCell* c = m.getOrCreateCell(&a, nullptr, 0);
    c->setFormat(static_cast<uint16_t>(formatIndex(code, attributes)));
    return c;
  }
  int formatIndex(int code, uint32_t attributes) {
    MFormat f;
    f.init();
    f.code = static_cast<uint16_t>(code);
    f.attributes = attributes;
    return m.addFormat(&f, nullptr, 0);
  }
  const MFormat* formatOf(const MCell* c) { return m.formatTable.get(c->getFormat()); }
  std::string edit(const MCell* c, int raw = 0) {
    char* t = nullptr;
    c->getEditText(&m, &t, raw);
    std::string s = t != nullptr ? t : "<null>";
    MFree(t);
    return s;
  }
};

std::string tagOf(int code) {
  char tag[theSHORTERRORSIZE];
  getShortErrorString(code, tag);
  return tag;
}

struct Error {
  Error() { e._init(); }
  ~Error() { e._destroy(); }
  MException e;
};

TEST(MCellEntry, TypedTextIsClassifiedByTheCellsInputTypeInOrder) {
  const std::string tag40 = tagOf(40);
  enum Kind { EMPTY, NUMBER, LABEL, ERRORCODE, FORMULA, REFUSED };
  const struct Case {
    const char* text;
    int code;             // number-format code of the cell
    uint32_t attributes;  // its alignment and input type (locked added)
    int literal;
    int result;           // what setFromText answers
    Kind kind;
    double number;        // NUMBER, ERRORCODE
    const char* label;    // LABEL; the edit text for FORMULA
  } cases[] = {
      {"12", 0, 0, 0, -1, NUMBER, 12, nullptr},
      {"$12", 0, 0, 0, 1026, NUMBER, 12, nullptr},
      {"5%", 0, 0, 0, 642, NUMBER, 0.05, nullptr},
      {"1.5E3", 0, 0, 0, 579, NUMBER, 1500, nullptr},
      {"12/25/1999", 0, 0, 0, 1585, NUMBER, 0, nullptr},
      {"10:30", 0, 0, 0, 1604, NUMBER, 0.4375, nullptr},
      // A cell with a number format of its own keeps it.
      {"12", 0x202, 0, 0, -1, NUMBER, 12, nullptr},
      {"$12", 0x202, 0, 0, -1, NUMBER, 12, nullptr},
      {"5%", 0x202, 0, 0, -1, NUMBER, 0.05, nullptr},
      // Input types.
      {"12", 0, INPUT_NUMBERS, 0, -1, NUMBER, 12, nullptr},
      {"12/25/1999", 0, INPUT_NUMBERS, 0, -1, REFUSED, 0, nullptr},
      {"abc", 0, INPUT_DATES, 0, -1, REFUSED, 0, nullptr},
      {"12", 0, INPUT_DATES, 0, -1, REFUSED, 0, nullptr},
      {"10:30", 0, INPUT_DATES, 0, 1604, NUMBER, 0.4375, nullptr},
      {"12", 0, INPUT_STRINGS, 0, -1, LABEL, 0, "12"},
      {"=1+2", 0, INPUT_STRINGS, 0, -1, LABEL, 0, "=1+2"},
      {"abc", 0, INPUT_FORMULAS, 0, -1, REFUSED, 0, nullptr},
      {"=A1+B1", 0, INPUT_FORMULAS, 0, -1, FORMULA, 0, "=A1+B1"},
      // Error tags, formulas and labels, and what literal entry turns off.
      {tag40.c_str(), 0, 0, 0, -1, ERRORCODE, 40, nullptr},
      {tag40.c_str(), 0, 0, 1, -1, LABEL, 0, tag40.c_str()},
      {"=A1+B1", 0, 0, 0, -1, FORMULA, 0, "=A1+B1"},
      {"=A1+B1", 0, 0, 1, -1, LABEL, 0, "=A1+B1"},
      {"abc", 0, 0, 0, -1, LABEL, 0, "abc"},
      {"'abc", 0, ALIGN_RIGHT, 0, -10, LABEL, 0, "abc"},
      {"'abc", 0, ALIGN_LEFT, 0, -1, LABEL, 0, "abc"},
      {"'abc", 0, 0, 1, -1, LABEL, 0, "'abc"},
      {"\"abc", 0, 0, 0, -8, LABEL, 0, "abc"},
      {"\"abc", 0, ALIGN_RIGHT, 0, -1, LABEL, 0, "abc"},
      {"^abc", 0, 0, 0, -7, LABEL, 0, "abc"},
      {"^abc", 0, ALIGN_CENTRE, 0, -1, LABEL, 0, "abc"},
      {"'", 0, 0, 0, -1, LABEL, 0, ""},
      {"", 0x202, 0, 0, -1, EMPTY, 0, nullptr},
      {"1E306", 0, 0, 0, 579, ERRORCODE, 40, nullptr},  // beyond the numbers a cell holds
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::string("text \"") + k.text + "\"");
    Sheet s;
    MCell* c = s.cell(k.code, MFormat::PROTECTED | k.attributes);
    c->setStringValue("before");
    uint16_t formatBefore = c->getFormat();
    Error err;
    EXPECT_EQ(c->setFromText(k.text, 1, &s.m, &err.e, k.literal), k.result);
    EXPECT_EQ(c->getFormat(), formatBefore) << "setFromText never changes the format itself";
    switch (k.kind) {
      case EMPTY:
        EXPECT_TRUE(!c->hasFormula() && c->getKind() == MCell::KIND_ERROR && c->getErrorCode() == 0);
        break;
      case NUMBER:
        ASSERT_EQ(c->getKind(), MCell::KIND_NUMBER);
        if (k.number != 0) {
          EXPECT_DOUBLE_EQ(c->getNumber(), k.number);
        }
        break;
      case LABEL:
        ASSERT_EQ(c->getKind(), MCell::KIND_STRING);
        EXPECT_STREQ(c->getString(), k.label);
        EXPECT_FALSE(c->hasFormula());
        break;
      case ERRORCODE:
        ASSERT_EQ(c->getKind(), MCell::KIND_ERROR);
        EXPECT_EQ(c->getErrorCode(), static_cast<int>(k.number));
        break;
      case FORMULA:
        ASSERT_TRUE(c->hasFormula());
        EXPECT_EQ(s.edit(c), k.label);
        EXPECT_EQ(s.m.formulaListDirty, 1);
        break;
      case REFUSED:
        EXPECT_EQ(err.e.getErrorCode(), 43);
        EXPECT_EQ(err.e.errorStart, 0);
        EXPECT_EQ(err.e.errorEnd, static_cast<int>(std::strlen(k.text)));
        ASSERT_EQ(c->getKind(), MCell::KIND_STRING) << "the cell keeps its value";
        EXPECT_STREQ(c->getString(), "before");
        break;
    }
    if (k.kind != REFUSED) {
      EXPECT_EQ(err.e.getErrorCode(), 0);
    }
  }
  // Without a model there are no formulas and no error tags: both are labels.
  MCell loose;
  loose.initAt(0, 0, 0);
  EXPECT_EQ(loose.setFromText("=A1", 1, nullptr, nullptr, 0), -1);
  EXPECT_STREQ(loose.getString(), "=A1");
  loose.setFromText(tag40.c_str(), 1, nullptr, nullptr, 0);
  EXPECT_STREQ(loose.getString(), tag40.c_str());
  EXPECT_EQ(loose.setFromText("$7", 1, nullptr, nullptr, 0), 1026);
  EXPECT_EQ(loose.getNumber(), 7.0);
  loose.free(nullptr);
}

TEST(MCellEntry, AFormulaThatDoesNotCompileLeavesTheCellAsItWas) {
  // The compiler's own errors and spans, passed on unchanged.
  const struct {
    const char* text;
    int error, start, end;
  } cases[] = {{"=1+", 21, 2, 3}, {"=1 2", 2, 3, 3}, {"=)", 4, 1, 2}, {"=1,2", 7, 2, 3}, {"=SUM(1;2)", 9, 6, 7}};
  for (const auto& k : cases) {
    SCOPED_TRACE(k.text);
    for (bool holder : {true, false}) {
      Sheet s;
      MCell* c = s.cell();
      ASSERT_EQ(c->setFromText("=C1*2", 1, &s.m, nullptr, 0), -1);
      ASSERT_TRUE(c->hasFormula());
      c->setNumberValue(7);  // as if computed
      s.m.formulaListDirty = 0;
      Error err;
      EXPECT_EQ(c->setFromText(k.text, 1, &s.m, holder ? &err.e : nullptr, 0), -1);
      ASSERT_TRUE(c->hasFormula()) << "the old formula is kept";
      EXPECT_EQ(s.edit(c), "=C1*2");
      ASSERT_EQ(c->getKind(), MCell::KIND_NUMBER) << "and its value";
      EXPECT_EQ(c->getNumber(), 7.0);
      EXPECT_EQ(s.m.formulaListDirty, 0);
      if (holder) {
        EXPECT_EQ(err.e.getErrorCode(), k.error);
        EXPECT_EQ(err.e.errorStart, k.start);
        EXPECT_EQ(err.e.errorEnd, k.end);
      }
    }
  }
  // A constant cell stays the constant: the faulty formula is not stored as a label.
  Sheet s;
  MCell* c = s.cell();
  c->setNumberValue(5);
  Error err;
  EXPECT_EQ(c->setFromText("=1+", 1, &s.m, &err.e, 0), -1);
  EXPECT_FALSE(c->hasFormula());
  ASSERT_EQ(c->getKind(), MCell::KIND_NUMBER);
  EXPECT_EQ(c->getNumber(), 5.0);
  EXPECT_EQ(err.e.getErrorCode(), 21);
}

TEST(MCellEntry, EditTextsOfEveryKind) {
  Sheet s;
  const std::string tag40 = tagOf(40);
  const struct {
    int code;
    uint32_t attributes;
    const char* typed;
    int raw;
    std::string edit;
  } cases[] = {
      {0, ALIGN_RIGHT, "\"x", 0, "\"x"},
      {0, ALIGN_RIGHT, "\"x", 1, "x"},
      {0, ALIGN_CENTRE, "^x", 0, "^x"},
      {0, ALIGN_LEFT, "x", 0, "'x"},
      {0, 0, "x", 0, "'x"},
      {0, 0, "12.5", 0, "12.5"},
      {0x202, 0, "12.5", 0, "12.5"},
      // A number's edit text gives back the same number, every digit of it.
      {0, 0, "0.30000000000000004", 0, "0.30000000000000004"},
      {0, 0, "1234567890123", 0, "1.234567890123E+12"},
      {0, 0, "=SUM(A1:B2)*2", 0, "=SUM(A1:B2)*2"},
      {0, 0, "=$A$1+[B]C3", 0, "=$A$1+[B]C3"},
      {0, 0, tag40.c_str(), 0, tag40},
      {0, 0, "", 0, ""},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.typed);
    MCell* c = s.cell(k.code, MFormat::PROTECTED | k.attributes);
    c->setFromText(k.typed, 0, &s.m, nullptr, 0);
    EXPECT_EQ(s.edit(c, k.raw), k.edit);
  }
  // Dates and times are edited in the national styles (date style 49, time style 5).
  MCell* d = s.cell(0x631);
  d->setFromText("12/25/1999", 0, &s.m, nullptr, 0);
  char expect[theFORMATBUFFER];
  formatDate(49, expect, d->getNumber());
  EXPECT_EQ(s.edit(d), expect);
  MCell* t = s.cell(0x644);
  t->setFromText("10:30", 0, &s.m, nullptr, 0);
  formatTime(5, expect, t->getNumber());
  EXPECT_EQ(s.edit(t), expect);
  MCell* e = s.cell();
  e->setValueArray(nullptr);
  EXPECT_EQ(s.edit(e), "");
  MAddress none(9, 9, 0);
  EXPECT_EQ(s.m.getCellEditText(&none, 0), nullptr);
}

TEST(MCellEntry, EditTextsOfAnyLengthAreWhole) {
  Sheet s;
  // The longest label a cell holds, behind its prefix.
  std::string label(65535, 'w');
  MCell* c = s.cell(0, MFormat::PROTECTED | ALIGN_RIGHT);
  c->setFromText(label.c_str(), 0, &s.m, nullptr, 0);
  std::string edit = s.edit(c);
  ASSERT_EQ(edit.size(), 65536u);
  EXPECT_EQ(edit, "\"" + label);
  // A formula far past the first buffer's 64 bytes prints back whole.
  std::string formula = "=A1";
  for (int i = 2; i < 1500; ++i) formula += "+A" + std::to_string(i);
  MCell* f = s.cell(0, MFormat::DEFAULT_ATTRIBUTES, 5, 5);
  Error err;
  f->setFromText(formula.c_str(), 0, &s.m, &err.e, 0);
  ASSERT_EQ(err.e.getErrorCode(), 0);
  EXPECT_EQ(s.edit(f), formula);
  MAddress at(5, 5, 0);
  char* viaModel = s.m.getCellEditText(&at, 0);
  EXPECT_EQ(std::string(viaModel), formula);
  MFree(viaModel);
}

// ---- Edit permission ----

MRange boxRange(int r0, int c0, int r1, int c1, int layer = 0) {
  MRange r;
  MAddress a(r0, c0, layer), b(r1, c1, layer);
  r.init(&a, &b);
  return r;
}

TEST(MCellEntry, EditPermissionRefusesWithAndWithoutAnErrorHolder) {
  const struct {
    const char* what;
    int readOnly, layerReadOnly, protection;
    bool unlockCells;
    int expect;
  } cases[] = {
      {"writable", 0, 0, 0, false, 0},
      {"read-only model", 1, 1, 1, true, 33},
      {"read-only layer", 0, 1, 1, false, 32},
      {"protected layer, locked cells", 0, 0, 1, false, 31},
      {"protected layer, unlocked cells", 0, 0, 1, true, 0},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    Sheet s;
    ASSERT_GE(s.m.layerCount, 1);
    s.m.readOnly = k.readOnly;
    MLayer* layer = layerWorkers::layerAt(&s.m, 0);
    layer->readOnly = k.layerReadOnly;
    layer->protection = k.protection;
    int unlocked = s.formatIndex(0, 0);
    for (int row = 0; row <= 2; ++row)
      for (int col = 0; col <= 2; ++col) {
        MAddress a(row, col, 0);
        MCell* c = s.m.getOrCreateCell(&a, nullptr, 0);
        if (k.unlockCells) c->setFormat(static_cast<uint16_t>(unlocked));
      }
    MRange box = boxRange(0, 0, 2, 2);
    MAddress one(1, 1, 0);
    for (bool holder : {true, false}) {
      Error err;
      MException* e = holder ? &err.e : nullptr;
      EXPECT_EQ(s.m.checkEditRange(&box, e), k.expect);
      EXPECT_EQ(s.m.checkEditCell(&one, e), k.expect);
      if (holder) {
        EXPECT_EQ(err.e.getErrorCode(), k.expect);
      }
    }
    box._free();
  }
}

TEST(MCellEntry, AProtectedLayerNeedsEveryCellOfTheRangeStoredAndUnlocked) {
  Sheet s;
  layerWorkers::layerAt(&s.m, 0)->protection = 1;
  int unlocked = s.formatIndex(0, 0);
  // Rows 0-1 stored and unlocked up to column 3; row 2 only up to column 1.
  for (int row = 0; row <= 2; ++row)
    for (int col = 0; col <= (row < 2 ? 3 : 1); ++col) {
      MAddress a(row, col, 0);
      s.m.getOrCreateCell(&a, nullptr, 0)->setFormat(static_cast<uint16_t>(unlocked));
    }
  const struct {
    int r0, c0, r1, c1, expect;
  } cases[] = {
      {0, 0, 1, 3, 0},      // stored and unlocked
      {0, 0, 2, 1, 0},      // row 2 reaches column 1
      {0, 0, 2, 2, 31},     // row 2 runs out before the last column
      {1, 1, 40, 1, 31},    // the row table does not reach row 40
      {5, 5, 5, 5, 31},     // a single cell without a record
      {1, 3, 1, 3, 0},      // a single unlocked cell
  };
  for (const auto& k : cases) {
    MRange r = boxRange(k.r0, k.c0, k.r1, k.c1);
    EXPECT_EQ(s.m.checkEditRange(&r, nullptr), k.expect) << k.r0 << "," << k.c0 << " " << k.r1 << "," << k.c1;
    r._free();
  }
  // One locked cell inside the box.
  MAddress b1(1, 1, 0);
  s.m.findCell(b1)->setFormat(0);
  MRange r = boxRange(0, 0, 1, 3);
  EXPECT_EQ(s.m.checkEditRange(&r, nullptr), 31);
  // A holder that already holds an error answers it, whatever the range.
  MAddress free(0, 0, 0);
  Error err;
  err.e.setError(46, nullptr);
  EXPECT_EQ(s.m.checkEditCell(&free, &err.e), 46);
  r._free();
}

// ---- Worksheet format byte ----

TEST(MCellEntry, WorksheetFormatBytesBothWays) {
  Sheet s;
  const struct {
    int code;
    bool locked;
    int byte;
  } to[] = {
      {0x202, true, 0x82},  {0x202, false, 0x02}, {0x040, false, 0x75}, {0x080, false, 0x76},
      {0x243, false, 0x13}, {0x285, false, 0x35}, {0x402, false, 0x22}, {0x441, false, 0x41},
      {0x605, false, 0x72}, {0x642, false, 0x77}, {0x000, false, 0x71}, {0x412, false, 0x71},
      {0x631, false, 0x71}, {0x212, false, 0x71}, {0x000, true, 0xF1},
  };
  for (const auto& k : to) {
    int index = s.formatIndex(k.code, k.locked ? static_cast<uint32_t>(MFormat::DEFAULT_ATTRIBUTES) : 0u);
    EXPECT_EQ(s.m.toLotusFormat(index), k.byte) << std::hex << k.code;
  }
  const struct {
    int byte;
    int code;
    bool locked;
  } from[] = {
      {0x72, 0x631, false}, {0x82, 0x202, true},  {0x13, 0x243, false}, {0x25, 0x405, false},
      {0x31, 0x281, false}, {0x44, 0x444, false}, {0x73, 0x631, false}, {0x7A, 0x631, false},
      {0x75, 0x040, false}, {0x76, 0x080, false}, {0x77, 0x644, false}, {0x7C, 0x644, false},
      {0x71, 0x000, false}, {0x7F, 0x000, false}, {0xD3, 0x000, true},  {0x60, 0x000, false},
  };
  for (const auto& k : from) {
    const MFormat* f = s.m.formatTable.get(s.m.fromLotusFormat(k.byte, nullptr));
    EXPECT_EQ(f->code, k.code) << std::hex << k.byte;
    EXPECT_EQ((f->attributes & MFormat::PROTECTED) != 0, k.locked) << std::hex << k.byte;
  }
  EXPECT_EQ(s.m.toLotusFormat(s.m.fromLotusFormat(0x72, nullptr)), 0x71);
}

// ---- The workers on a running model ----

// Every record of the store in walk order, as the record bytes; with contentOnly the empty
// records are left out (undo empties the cells a request created; records stay).
std::string dump(MModel* m, bool contentOnly = false) {
  MMemoryStream out;
  m->lock.readLock();
  for (MCell* c = m->firstCell(); c != nullptr; c = m->nextCell(c))
    if (!contentOnly || !c->isEmpty()) c->write(&out);
  m->lock.readUnlock();
  return std::string(out.getBuffer(), static_cast<size_t>(out.getStreamLen()));
}

std::string formats(MModel* m) {
  return std::string(reinterpret_cast<const char*>(m->formatTable.entries),
                     sizeof(MFormat) * static_cast<size_t>(m->formatTable.count));
}

struct Running {
  Running() : m(new TestModel()), sel(sheetSelection(0, 0)) {
    m->setUp(nullptr);
    m->addInterest(&seen);
    m->drain();
  }
  ~Running() {
    m->drain();
    sel.free();
    m->cleanUp(nullptr);
    delete m;
  }
  // Request 1003, waiting when an error holder is given (posting without one does not wait).
  void enter(int row, int col, const char* text, MException* error = nullptr, int flags = 0, int layer = 0) {
    auto* args = new MTextRangeArgs();
    args->address = MAddress(row, col, layer);
    args->first = flags;
    args->setText(text);
    m->postRequest(1003, args, 0, &sel, error, nullptr, nullptr);
    m->drain();
  }
  void post(int code) {
    m->postRequest(code, nullptr, 0, &sel, nullptr, nullptr, nullptr);
    m->drain();
  }
  // Request 1074 with an error holder; the error code it left.
  int typed(const MAddress& at, MValue* value) {
    auto* args = new MTypedValueArgs();
    args->address = at;
    args->value = value;
    Error err;
    m->postRequest(1074, args, 0, &sel, &err.e, nullptr, nullptr);
    m->drain();
    return err.e.getErrorCode();
  }
  std::string display(int row, int col) {
    MAddress a(row, col, 0);
    m->lock.readLock();
    char* t = m->getCellDisplayText(&a);
    m->lock.readUnlock();
    std::string s = t != nullptr ? t : "<none>";
    MFree(t);
    return s;
  }
  RecordingInterest seen;  // outlives the model: the destructor deletes it first
  TestModel* m;
  MSelection sel;
};

TEST(MCellEntry, EnteredTextUndoesAndRedoesToIdenticalDumps) {
  Running run;
  TestModel* m = run.m;
  const std::string tag40 = tagOf(40);
  const char* entries[][3] = {{"1", "0", "12"},   {"1", "1", "$12"},      {"1", "2", "5%"},
                              {"2", "0", "'abc"}, {"2", "3", "\"right"}, {"3", "0", "=A2+B2"},
                              {"1", "0", "^mid"}, {"4", "4", tag40.c_str()}, {"1", "1", ""}};
  std::vector<std::string> dumps{dump(m)}, contents{dump(m, true)};
  std::vector<std::string> tables{formats(m)};
  for (const auto& e : entries) {
    Error err;
    run.enter(std::atoi(e[0]), std::atoi(e[1]), e[2], &err.e);
    ASSERT_EQ(err.e.getErrorCode(), 0) << e[2];
    dumps.push_back(dump(m));
    contents.push_back(dump(m, true));
    tables.push_back(formats(m));
  }
  const int n = static_cast<int>(std::size(entries));
  ASSERT_EQ(m->undoCount, n);
  EXPECT_EQ(run.display(1, 0), "mid");
  EXPECT_EQ(run.display(3, 0), "") << "the formula waits for recalculation with its old value";
  MAddress a30(3, 0, 0);
  char* f = m->getCellEditText(&a30, 0);
  EXPECT_STREQ(f, "=A2+B2");
  MFree(f);
  for (int round = 0; round < 2; ++round) {
    for (int i = n; i > 0; --i) {
      run.post(1007);
      EXPECT_EQ(dump(m, true), contents[i - 1]) << "undo to before entry " << i;
      EXPECT_EQ(formats(m), tables[i - 1]) << "undo to before entry " << i;
    }
    for (int i = 1; i <= n; ++i) {
      run.post(1008);
      EXPECT_EQ(dump(m, true), contents[i]) << "redo of entry " << i;
      EXPECT_EQ(formats(m), tables[i]) << "redo of entry " << i;
    }
    EXPECT_EQ(dump(m), dumps[n]) << "every record as the entries left it";
  }
}

TEST(MCellEntry, EnteringSetsTheImpliedFormatAndAlignment) {
  Running run;
  TestModel* m = run.m;
  run.enter(0, 0, "$12");
  run.enter(0, 1, "5%");
  run.enter(0, 2, "^abc");
  run.enter(0, 3, "'abc");
  m->drain();
  m->lock.readLock();
  auto fmt = [&](int col) { return m->formatTable.get(m->findCell(MAddress(0, col, 0))->getFormat()); };
  EXPECT_EQ(fmt(0)->code, 1026);
  EXPECT_EQ(fmt(1)->code, 642);
  EXPECT_EQ((fmt(2)->attributes & MFormat::HALIGN) >> 8, 3u);
  EXPECT_EQ((fmt(3)->attributes & MFormat::HALIGN) >> 8, 0u);
  EXPECT_DOUBLE_EQ(m->findCell(MAddress(0, 1, 0))->getNumber(), 0.05);
  m->lock.readUnlock();
  // A right-aligned cell given an apostrophe label becomes smart again.
  run.enter(1, 0, "\"r");
  run.enter(1, 0, "'abc");
  m->lock.readLock();
  const MCell* c = m->findCell(MAddress(1, 0, 0));
  EXPECT_EQ((m->formatTable.get(c->getFormat())->attributes & MFormat::HALIGN) >> 8, 0u);
  EXPECT_STREQ(c->getString(), "abc");
  m->lock.readUnlock();
}

TEST(MCellEntry, RefusedAndFailedEntriesChangeNothingWithOrWithoutAnErrorHolder) {
  Running run;
  TestModel* m = run.m;
  run.enter(0, 0, "=B1*2");
  run.enter(0, 1, "7");
  const std::string before = dump(m);
  const int undo = m->undoCount;
  RecordingInterest& seen = run.seen;
  seen.take();
  struct Case {
    const char* what;
    void (*setUp)(TestModel*);
    const char* text;
    int expect;
  } cases[] = {
      {"read-only model", [](TestModel* t) { t->readOnly = 1; }, "1", 33},
      {"read-only layer", [](TestModel* t) { layerWorkers::layerAt(t, 0)->readOnly = 1; }, "1", 32},
      {"protected layer", [](TestModel* t) { layerWorkers::layerAt(t, 0)->protection = 1; }, "1", 31},
      {"formula that does not compile", [](TestModel*) {}, "=1+", 21},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    m->lock.writeLock();
    k.setUp(m);
    m->lock.writeUnlock();
    for (bool holder : {true, false}) {
      Error err;
      run.enter(0, 0, k.text, holder ? &err.e : nullptr);
      if (holder) {
        EXPECT_EQ(err.e.getErrorCode(), k.expect);
      }
      EXPECT_EQ(dump(m), before);
      EXPECT_EQ(m->undoCount, undo) << "nothing to undo";
      EXPECT_TRUE(seen.take().empty()) << "nobody is told";
    }
    m->lock.writeLock();
    m->readOnly = 0;
    layerWorkers::layerAt(m, 0)->readOnly = 0;
    layerWorkers::layerAt(m, 0)->protection = 0;
    m->lock.writeUnlock();
  }
  // A cell beyond the sheet is refused with error 50.
  Error err;
  run.enter(theMAXROW + 1, 0, "1", &err.e);
  EXPECT_EQ(err.e.getErrorCode(), 50);
  EXPECT_EQ(dump(m), before);
}

TEST(MCellEntry, EntryCanGrowTheWorkbookToTheCell) {
  Running run;
  TestModel* m = run.m;
  int rows = 0, cols = 0;
  m->getLayerSize(0, &rows, &cols);
  ASSERT_LT(rows, 60);
  ASSERT_LT(cols, 50);
  run.seen.take();
  Error err;
  run.enter(59, 49, "far", &err.e, 2);
  ASSERT_EQ(err.e.getErrorCode(), 0);
  int grownRows = 0, grownCols = 0;
  m->getLayerSize(0, &grownRows, &grownCols);
  EXPECT_EQ(grownRows, 60);
  EXPECT_EQ(grownCols, 50);
  auto told = run.seen.take();
  EXPECT_NE(std::find(told.begin(), told.end(), "changedSize"), told.end());
  // Without the flag the layer keeps its size.
  run.enter(70, 0, "beyond", &err.e, 0);
  m->getLayerSize(0, &grownRows, &grownCols);
  EXPECT_EQ(grownRows, 60);
  // Undo takes back the text and the growth together.
  run.post(1007);
  run.post(1007);
  m->getLayerSize(0, &grownRows, &grownCols);
  EXPECT_EQ(grownRows, rows);
  EXPECT_EQ(grownCols, cols);
  EXPECT_EQ(dump(m, true), "");
}

TEST(MCellEntry, TypedValuesKeepFormulaAndFormatAndUndo) {
  Running run;
  TestModel* m = run.m;
  run.enter(0, 0, "=B1+1");
  run.enter(0, 0, "$3");  // a constant with currency format replaces it
  run.enter(1, 0, "=B1+1");
  const std::string before = dump(m);
  MValue v;
  v.setNumber(42, -1);
  ASSERT_EQ(run.typed(MAddress(1, 0, 0), &v), 0);
  m->lock.readLock();
  const MCell* c = m->findCell(MAddress(1, 0, 0));
  EXPECT_TRUE(c->hasFormula());
  EXPECT_EQ(c->getNumber(), 42.0);
  EXPECT_EQ(c->getSpillLeft(), 0);
  m->lock.readUnlock();
  const std::string after = dump(m);
  run.post(1007);
  EXPECT_EQ(dump(m), before);
  run.post(1008);
  EXPECT_EQ(dump(m), after);
  // Refused like typed text.
  m->readOnly = 1;
  EXPECT_EQ(run.typed(MAddress(1, 0, 0), &v), 33);
  EXPECT_EQ(dump(m), after);
  m->readOnly = 0;
}

// A cell on a layer the workbook does not have would be stored where no view shows it and
// would turn up in a layer added later: such an entry is refused unless it may grow the
// workbook to the cell.
TEST(MCellEntry, AnEntryOnALayerThatDoesNotExistIsRefusedUnlessItGrowsTheWorkbook) {
  Running run;
  TestModel* m = run.m;
  const int layers = m->layerCount;
  auto storedBeyondLayers = [&] {
    int n = 0;
    m->lock.readLock();
    for (MCell* c = m->firstCell(); c != nullptr; c = m->nextCell(c))
      if (c->address.getLayer() >= m->layerCount) ++n;
    m->lock.readUnlock();
    return n;
  };
  run.seen.take();
  for (bool holder : {true, false}) {
    Error err;
    run.enter(0, 0, "1", holder ? &err.e : nullptr, 0, layers + 2);
    if (holder) {
      EXPECT_EQ(err.e.getErrorCode(), 50);
    }
    EXPECT_EQ(storedBeyondLayers(), 0);
    EXPECT_TRUE(run.seen.take().empty()) << "nobody is told";
  }
  MValue v;
  v.setNumber(42, -1);
  EXPECT_EQ(run.typed(MAddress(0, 0, layers + 2), &v), 50);
  EXPECT_EQ(storedBeyondLayers(), 0);
  EXPECT_EQ(m->layerCount, layers);
  EXPECT_EQ(dump(m, true), "");
  // Allowed to grow, the entry adds the layers it needs.
  Error grown;
  run.enter(0, 0, "far", &grown.e, 2, layers + 2);
  ASSERT_EQ(grown.e.getErrorCode(), 0);
  EXPECT_EQ(m->layerCount, layers + 3);
  m->lock.readLock();
  const MCell* c = m->findCell(MAddress(0, 0, layers + 2));
  ASSERT_NE(c, nullptr);
  EXPECT_STREQ(c->getString(), "far");
  m->lock.readUnlock();
}

}  // namespace
