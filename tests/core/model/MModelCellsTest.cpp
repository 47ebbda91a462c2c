// The model's own cell store on a started model: cells created through the model and their
// undo and redo, and the formula engine reading layers, named ranges and cells through the
// model (compiler, printer, stack pops, evaluator, the bounded walk).
#include "model/MModel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "ModelTestSupport.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "base/MRange.h"
#include "formula/FormulaCompiler.h"
#include "formula/FormulaPrinter.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"
#include "formula/MValueArray.h"
#include "model/MCell.h"
#include "model/MLabelList.h"
#include "model/MRequestArgs.h"

using namespace modeltest;

namespace {

// A model whose cell-text worker stores numbers and texts through the model's store: a cell
// it changes is saved first (element 1) when it held something, an empty one and a cell it
// creates (getOrCreateCell) are journaled as created (element 0), so undo and redo run the
// store's replay.
class CellModel : public TestModel {
 public:
  void setCellText(const MAddress* at, const char* text, int, int handled, MException*, MChange* change,
                   MJournal* journal, int) override {
    lock.writeLock();
    MCell* c = findCell(*at);
    if (c != nullptr && journal != nullptr) {
      // An empty record (one created with its row) is undone as a creation.
      if (c->isEmpty()) {
        journal->beginElement(this, MRowStore::JOURNAL_CELL_CREATED);
        c->address.write(journal);
      } else {
        journal->beginElement(this, MRowStore::JOURNAL_CELL);
        c->write(journal);
      }
      journal->endElement();
    }
    if (c == nullptr) c = getOrCreateCell(at, journal, 1);
    if (c != nullptr) {
      char* end = nullptr;
      double v = std::strtod(text, &end);
      if (*text != 0 && end != nullptr && *end == 0) c->setNumberValue(v);
      else c->setStringValue(text);
    }
    lock.writeUnlock();
    change->add(at);
    notifyChange(handled, CHANGED_VALUES, change, journal);
  }
  // The model's own spill reset, not the counting one of the test model.
  void resetSpills() override { MModel::resetSpills(); }
};

// Posts request 1003 with the selection (recorded) and waits until it ran.
void put(CellModel* m, int layer, int row, int col, const char* text, const MSelection* sel) {
  auto* args = new MTextRangeArgs();
  args->address = MAddress(row, col, layer);
  args->setText(text);
  m->postRequest(1003, args, 0, sel, nullptr, nullptr, nullptr);
  m->drain();
}

// Every record of the store in walk order, as the record bytes; with contentOnly the cells
// that hold nothing are left out.
std::string dump(MModel* m, bool contentOnly) {
  MMemoryStream out;
  MReadLocked held(m->lock);
  for (MCell* c = m->firstCell(); c != nullptr; c = m->nextCell(c))
    if (!contentOnly || !c->isEmpty()) c->write(&out);
  return std::string(out.getBuffer(), static_cast<size_t>(out.getStreamLen()));
}

MCellValue valueAt(MModel* m, int layer, int row, int col) {
  MCellValue v;
  const MFormulaModel* f = m;
  MReadLocked held(m->lock);
  if (const MCell* c = f->findCell(MAddress(row, col, layer))) f->getCellValue(c, v);
  return v;
}

MRange box(int layer, int r0, int c0, int r1, int c1) {
  MRange r;
  MAddress a(r0, c0, layer), b(r1, c1, layer);
  r.init(&a, &b);
  return r;
}

// Starts a CellModel; stop() ends and deletes it.
struct Running {
  Running() : m(new CellModel()), sel(sheetSelection(0, 0)) { m->setUp(nullptr); }
  ~Running() {
    m->drain();
    sel.free();
    m->cleanUp(nullptr);
    delete m;
  }
  CellModel* m;
  MSelection sel;
};

TEST(MModelCells, CreatedCellsUndoAndRedoToIdenticalStoreDumps) {
  Running run;
  CellModel* m = run.m;
  EXPECT_EQ(dump(m, false), "");
  put(m, 0, 2, 3, "12.5", &run.sel);                 // creates row 2 up to column 3
  std::string afterFirst = dump(m, true);
  put(m, 0, 2, 3, "abc", &run.sel);                  // changes an existing cell (element 1)
  put(m, 1, 40, 0, "7", &run.sel);                   // a new row table on another layer
  put(m, 0, 2, 1, "-3", &run.sel);                   // an empty record created with its row
  m->drain();
  std::string full = dump(m, false), content = dump(m, true);
  ASSERT_EQ(m->undoCount, 4);
  EXPECT_EQ(valueAt(m, 0, 2, 3).kind, MCellValue::TEXT);
  EXPECT_EQ(valueAt(m, 0, 2, 1).kind, MCellValue::NUMBER);

  // Back to the first request: texts and numbers restored, created cells empty again.
  for (int i = 0; i < 3; ++i) m->postRequest(1007, nullptr, 0, &run.sel, nullptr, nullptr, nullptr);
  m->drain();
  EXPECT_EQ(dump(m, true), afterFirst);
  MCellValue v = valueAt(m, 0, 2, 3);
  ASSERT_EQ(v.kind, MCellValue::NUMBER);
  EXPECT_EQ(v.number, 12.5);
  EXPECT_EQ(valueAt(m, 1, 40, 0).kind, MCellValue::CODE) << "the created cell stays as an empty record";
  EXPECT_EQ(valueAt(m, 1, 40, 0).code, 0);
  m->postRequest(1007, nullptr, 0, &run.sel, nullptr, nullptr, nullptr);
  m->drain();
  EXPECT_EQ(dump(m, true), "") << "every cell empty once the first creation is undone";
  EXPECT_EQ(m->undoCount, 0);

  // Redo all four: byte for byte the store as the requests left it.
  for (int i = 0; i < 4; ++i) m->postRequest(1008, nullptr, 0, &run.sel, nullptr, nullptr, nullptr);
  m->drain();
  EXPECT_EQ(dump(m, false), full);
  EXPECT_EQ(dump(m, true), content);
  EXPECT_EQ(m->redoCount, 0);

  // And the round trip holds a second time (the inverses written by the replay replay too).
  for (int i = 0; i < 4; ++i) m->postRequest(1007, nullptr, 0, &run.sel, nullptr, nullptr, nullptr);
  m->drain();
  EXPECT_EQ(dump(m, true), "");
  for (int i = 0; i < 4; ++i) m->postRequest(1008, nullptr, 0, &run.sel, nullptr, nullptr, nullptr);
  m->drain();
  EXPECT_EQ(dump(m, false), full);
}

TEST(MModelCells, ReplayOfACutShortCellElementRestoresNothing) {
  CellModel m;
  MAddress a1(0, 0, 0);
  MCell* c = m.getOrCreateCell(&a1, nullptr, 0);
  ASSERT_NE(c, nullptr);
  c->setNumberValue(5);
  MSelection sel = sheetSelection(0, 0);
  {
    // A kind 1 element whose record stops inside the value.
    MJournal j(&m, &sel);
    MCell saved;
    saved.initAt(0, 0, 0);
    saved.setNumberValue(123456.75);
    MMemoryStream s;
    saved.write(&s);
    saved.free(nullptr);
    j.beginElement(&m, MRowStore::JOURNAL_CELL);
    j.write(s.getBuffer(), s.getStreamLen() - 3);
    j.endElement();
    MChange change;
    j.undo(&change, nullptr);
  }
  EXPECT_EQ(m.findCell(MAddress(0, 0, 0))->getNumber(), 5.0);
  sel.free();
}

// The evaluator's side of a workbook over the model: reads go to the model, the code and
// the result stay with the formula cell given here.
class ModelEval : public MEvalModel {
 public:
  explicit ModelEval(const MFormulaModel* m) : model(m) {}
  const MCell* findCell(const MAddress& at) const override { return model->findCell(at); }
  void getCellValue(const MCell* c, MCellValue& out) const override { model->getCellValue(c, out); }
  bool isCellPending(const MCell* c) const override { return model->isCellPending(c); }
  bool forEachCell(const MAddress& first, const MAddress& last, CellVisitor visit, void* context) const override {
    return model->forEachCell(first, last, visit, context);
  }
  int getLayerCount() const override { return model->getLayerCount(); }
  const char* getLayerName(int layer) const override { return model->getLayerName(layer); }
  const MRange* findLabelWithHint(const char* name, int hint, int* index) const override {
    return model->findLabelWithHint(name, hint, index);
  }
  const MAddress& getCellAddress(const MCell* c) const override { return c->address; }
  uint8_t* getFormulaCode(const MCell*) const override { return code; }
  void setErrorValue(MCell* c, int v) override { c->setErrorValue(v); }
  void setStringValue(MCell* c, const char* t) override { c->setStringValue(t); }
  void setNumberValue(MCell* c, double v) override { c->setNumberValue(v); }
  void setValueArray(MCell* c, const MValueArray* a) override { c->setValueArray(a); }
  MVornModel* getFacade() const override { return nullptr; }

  const MFormulaModel* model;
  uint8_t* code = nullptr;
};

TEST(MModelCells, FormulasResolveLayerNamesAndNamedRangesThroughTheModel) {
  Running run;
  CellModel* m = run.m;
  m->postRequest(1031, nullptr, 0, &run.sel, nullptr, nullptr, nullptr);
  m->postRequest(1051, new MTextArgs("Costs", nullptr, 1), 0, &run.sel, nullptr, nullptr, nullptr);
  put(m, 1, 1, 1, "40", &run.sel);  // [Costs]B2
  put(m, 0, 0, 0, "2", &run.sel);   // A1
  put(m, 0, 1, 0, "3", &run.sel);   // A2
  MRange total = box(0, 0, 0, 1, 0), solo = box(0, 0, 0, 0, 0);
  m->postRequest(1041, new MLabelArgs(&total, "Total"), 0, &run.sel, nullptr, nullptr, nullptr);
  m->postRequest(1041, new MLabelArgs(&solo, "Alpha"), 0, &run.sel, nullptr, nullptr, nullptr);
  m->drain();
  total._free();
  solo._free();

  MFormulaModel* f = m;
  MReadLocked held(m->lock);
  ASSERT_EQ(f->getLayerCount(), 2);
  EXPECT_EQ(f->getLayerName(0), nullptr) << "a layer without a name lends none";
  EXPECT_STREQ(f->getLayerName(1), "Costs");
  EXPECT_EQ(f->getLayerName(2), nullptr);
  EXPECT_EQ(f->getLayerName(-1), nullptr);

  // The named ranges as the list holds them, found ignoring case, with or without the hint.
  struct Case {
    const char* name;
    int hint;
    int index;
  } cases[] = {{"Total", 1, 1}, {"TOTAL", 0, 1}, {"alpha", 0, 0}, {"alpha", 9, 0}, {"Nope", 0, -1}};
  for (const Case& k : cases) {
    int index = -2;
    const MRange* r = f->findLabelWithHint(k.name, k.hint, &index);
    EXPECT_EQ(index, k.index) << k.name;
    EXPECT_EQ(r != nullptr, k.index >= 0) << k.name;
    if (r != nullptr) {
      EXPECT_EQ(r, m->labels->rangeAt(k.index)) << k.name;
    }
  }

  // The compiler takes the layer name from the model, the printer writes it back.
  MAddress at(2, 2, 0);
  int length = 0, error = 0, start = 0, end = 0;
  struct FreeCode {
    void operator()(uint8_t* p) const { MFree(p); }
  };
  std::unique_ptr<uint8_t, FreeCode> code(
      compileFormula(f, "=[costs]B2+SUM(Total)*Alpha", at, 0, &length, &error, &start, &end));
  ASSERT_NE(code, nullptr) << "compiler error " << error;
  char* text = nullptr;
  int capacity = 0;
  EXPECT_EQ(printFormula(m, code.get(), &text, &capacity, at), 1);
  EXPECT_STREQ(text != nullptr ? text : "", "=[Costs]B2+SUM(Total)*Alpha");
  if (text != nullptr) MFree(text);
  uint8_t* bad = compileFormula(f, "=[Nope]B2", at, 0, &length, &error, &start, &end);
  EXPECT_EQ(bad, nullptr) << "a layer name the model does not have";
  if (bad != nullptr) MFree(bad);

  // The evaluator reads the named ranges and cells through the model: 40 + (2 + 3) * 2.
  ModelEval eval(f);
  eval.code = code.get();
  MCell cell;
  cell.initAt(2, 2, 0);
  auto stack = std::make_unique<MStack>(&at, &eval);
  EXPECT_EQ(evaluateFormula(&cell, &eval, stack.get(), nullptr, 0), 1);
  EXPECT_EQ(cell.getKind(), MCell::KIND_NUMBER);
  if (cell.getKind() == MCell::KIND_NUMBER) {
    EXPECT_EQ(cell.getNumber(), 50.0);
  }
  cell.free(nullptr);
}

TEST(MModelCells, StackPopsFlattenTheStoredValuesOfARange) {
  Running run;
  CellModel* m = run.m;
  put(m, 0, 3, 1, "1.5", &run.sel);   // B4
  put(m, 0, 3, 3, "word", &run.sel);  // D4 (C4 is created empty with the row)
  put(m, 0, 5, 2, "-8", &run.sel);    // C6; row 5 has A-B empty records, row 4 none at all
  put(m, 2, 3, 2, "99", &run.sel);    // the same place on layer C
  m->drain();

  MFormulaModel* f = m;
  MAddress origin(0, 0, 0);
  auto stack = std::make_unique<MStack>(&origin, f);
  // B4:D6 on layers A to C: one output row per sheet row per layer, three columns each.
  MRange r;
  MAddress a(3, 1, 0), b(5, 3, 2);
  r.init(&a, &b);
  MValue v;
  v.setRange(r);
  r._free();
  ASSERT_EQ(stack->push(v), 0);
  MValue out;
  {
    MReadLocked held(m->lock);
    stack->popValue(out, -1);
  }
  ASSERT_EQ(out.getKind(), MValue::ARRAY);
  const MValueArray& arr = out.getArray();
  ASSERT_EQ(arr.getRows(), 9);
  ASSERT_EQ(arr.getColumns(), 3);
  // "n:x" a number, "t:x" a text, "0" a cell with code 0 (empty or missing).
  auto cellText = [&](int row, int col) -> std::string {
    const MValueArrayCell* c = arr.cellAt(row, col);
    if (c == nullptr) return "0";
    switch (c->type) {
      case MValueArrayCell::NUMBER: {
        char t[32];
        std::snprintf(t, sizeof t, "n:%g", c->number);
        return t;
      }
      case MValueArrayCell::TEXT: return std::string("t:") + c->text.getText();
      default: return c->code == 0 ? "0" : "e:" + std::to_string(c->code);
    }
  };
  const char* expect[9][3] = {
      {"n:1.5", "0", "t:word"}, {"0", "0", "0"}, {"0", "n:-8", "0"},   // layer A rows 4-6
      {"0", "0", "0"},          {"0", "0", "0"}, {"0", "0", "0"},      // layer B: nothing stored
      {"0", "n:99", "0"},       {"0", "0", "0"}, {"0", "0", "0"},      // layer C
  };
  for (int row = 0; row < 9; ++row)
    for (int col = 0; col < 3; ++col) EXPECT_EQ(cellText(row, col), expect[row][col]) << row << "," << col;
}

// Spills are forgotten when sizes or formats change, under the writer lock, while painters
// read them under the reader lock.
TEST(MModelCells, SizeAndFormatChangesResetEverySpill) {
  Running run;
  CellModel* m = run.m;
  put(m, 0, 4, 3, "long label", &run.sel);
  put(m, 1, 0, 1, "x", &run.sel);
  auto setSpills = [&] {
    m->lock.writeLock();
    for (MCell* c = m->firstCell(); c != nullptr; c = m->nextCell(c)) c->setSpill(1, 2);
    m->lock.writeUnlock();
  };
  // "k" a known spill, "?" a forgotten one, per cell in walk order.
  auto spills = [&] {
    std::string s;
    MReadLocked held(m->lock);
    for (MCell* c = m->firstCell(); c != nullptr; c = m->nextCell(c))
      s += c->getSpillLeft() == MCell::SPILL_UNKNOWN && c->getSpillRight() == MCell::SPILL_UNKNOWN ? '?' : 'k';
    return s;
  };
  std::atomic<bool> stop{false};
  std::thread painter([&] {
    while (!stop.load()) {
      MReadLocked held(m->lock);
      int sum = 0;
      for (MCell* c = m->firstCell(); c != nullptr; c = m->nextCell(c)) sum += c->getSpillRight();
      (void)sum;
    }
  });
  struct Case {
    int mask;
    const char* after;
  } cases[] = {
      {MModel::CHANGED_VALUES | MModel::CHANGED_DISPLAY, "kkkkkk"},
      {MModel::CHANGED_SIZES, "??????"},
      {MModel::CHANGED_FORMATS, "??????"},
      {MModel::CHANGED_CONTENTS, "kkkkkk"},
  };
  for (const Case& k : cases) {
    setSpills();
    m->change(k.mask, 0, &run.sel);
    m->drain();
    EXPECT_EQ(spills(), k.after) << "mask " << std::hex << k.mask;
  }
  stop = true;
  painter.join();
}

struct Visit {
  MAddress at;
  const MCell* cell;
};

bool record(void* context, const MAddress& at, const MCell* cell) {
  auto* seen = static_cast<std::vector<Visit>*>(context);
  seen->push_back({at, cell});
  return seen->size() < 1000;
}

TEST(MModelCells, ForEachCellVisitsOnlyStoredCellsInStorageOrder) {
  Running run;
  CellModel* m = run.m;
  const int placed[][3] = {{0, 4, 2}, {0, 1, 5}, {0, 1, 1}, {1, 0, 0}, {1, 6, 3}, {3, 2, 2}, {0, 30, 0}};
  for (const auto& p : placed) put(m, p[0], p[1], p[2], "1", &run.sel);
  m->drain();

  const MFormulaModel* f = m;
  struct Box {
    int l0, r0, c0, l1, r1, c1;
  } boxes[] = {
      {0, 0, 0, 3, 8, 6},   // everything but row 30
      {0, 1, 2, 1, 5, 4},   // inner columns: cells before column 2 are skipped
      {1, 0, 0, 2, 7, 7},   // layer 2 has no table
      {0, 9, 0, 0, 29, 9},  // rows without blocks only
      {0, 0, 0, 4, 400, 900},
  };
  MReadLocked held(m->lock);
  for (const Box& k : boxes) {
    MAddress first(k.r0, k.c0, k.l0), last(k.r1, k.c1, k.l1);
    // Every stored record of the box, layer by layer, row by row, columns ascending.
    std::vector<MAddress> expect;
    for (int l = k.l0; l <= k.l1; ++l)
      for (int r = k.r0; r <= k.r1; ++r)
        for (int c = k.c0; c <= k.c1; ++c)
          if (f->findCell(MAddress(r, c, l)) != nullptr) expect.emplace_back(r, c, l);
    std::vector<Visit> seen;
    EXPECT_TRUE(f->forEachCell(first, last, record, &seen));
    ASSERT_EQ(seen.size(), expect.size()) << "box from layer " << k.l0 << " row " << k.r0;
    for (size_t i = 0; i < seen.size(); ++i) {
      EXPECT_EQ(seen[i].at, expect[i]) << i;
      EXPECT_EQ(seen[i].cell, f->findCell(expect[i])) << i;
      EXPECT_TRUE(seen[i].cell->address.sameCell(expect[i])) << i;
    }
  }
  // The first box holds the rows 1 (columns 0-5), 4 (0-2) on layer A, 0 (0) and 6 (0-3) on
  // layer B and 2 (0-2) on layer D: 6 + 3 + 1 + 4 + 3 cells.
  std::vector<Visit> all;
  f->forEachCell(MAddress(0, 0, 0), MAddress(8, 6, 3), record, &all);
  EXPECT_EQ(all.size(), 17u);

  // A visitor that says stop ends the walk at once.
  struct Stop {
    static bool after3(void* context, const MAddress&, const MCell*) { return ++*static_cast<int*>(context) < 3; }
  };
  int calls = 0;
  EXPECT_FALSE(f->forEachCell(MAddress(0, 0, 0), MAddress(8, 6, 3), &Stop::after3, &calls));
  EXPECT_EQ(calls, 3);
}

}  // namespace
