// A workbook stand-in for the evaluator's tests: the cell store of StandInModel plus formula
// cells (compiled from text with the real compiler) and the storing of results, behind the
// interface the inner model implements for the evaluator.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "StandInModel.h"
#include "base/MChange.h"
#include "base/MMemory.h"
#include "formula/FormulaCompiler.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"


namespace vorn::test {

class EvalStandIn : public MEvalModel {
 public:
  using Cell = StandInModel::Cell;

  EvalStandIn() : stack(std::make_unique<MStack>(nullptr, this)) {}
  ~EvalStandIn() override {
    for (const Cell* c : lent) codes[c] = nullptr;
    for (auto& [cell, code] : codes) MFree(code);
  }

  StandInModel store;  // values, pending flags, layers and named ranges

  // A formula cell holding no value yet; false (with a test failure) when the text does not
  // compile.
  bool formula(int layer, int row, int col, const char* text) {
    MAddress at(row, col, layer);
    int length = 0, error = 0, start = 0, end = 0;
    uint8_t* code = compileFormula(this, text, at, 0, &length, &error, &start, &end);
    EXPECT_NE(code, nullptr) << text << " gives compiler error " << error;
    if (code == nullptr) return false;
    setCode(layer, row, col, code);
    return true;
  }
  // A formula cell with hand-made code (an MMalloc block that the stand-in takes over).
  void setCode(int layer, int row, int col, uint8_t* code) {
    Cell& c = store.put(layer, row, col);
    c.kind = MCellValue::NONE;
    auto l = std::find(lent.begin(), lent.end(), &c);
    if (l != lent.end()) lent.erase(l);  // the old code was the caller's
    else MFree(codes[&c]);
    codes[&c] = code;
    addresses[&c] = MAddress(row, col, layer);
  }
  // A formula cell whose code stays the caller's (never freed here).
  void lendCode(int layer, int row, int col, uint8_t* code) {
    setCode(layer, row, col, nullptr);
    codes[&store.put(layer, row, col)] = code;
    lent.push_back(&store.put(layer, row, col));
  }
  uint8_t* codeOf(int layer, int row, int col) {
    auto it = codes.find(&store.put(layer, row, col));
    return it == codes.end() ? nullptr : it->second;
  }

  // Evaluates the formula cell; result of evaluateFormula.
  int eval(int layer, int row, int col, int checkMode = 0) {
    Cell& c = store.put(layer, row, col);
    addresses.emplace(&c, MAddress(row, col, layer));
    return evaluateFormula(reinterpret_cast<MCell*>(&c), this, stack.get(), &changes, checkMode);
  }
  const Cell& cell(int layer, int row, int col) { return store.put(layer, row, col); }

  // MFormulaModel, by the store.
  const MCell* findCell(const MAddress& at) const override { return store.findCell(at); }
  void getCellValue(const MCell* c, MCellValue& out) const override { store.getCellValue(c, out); }
  bool isCellPending(const MCell* c) const override { return store.isCellPending(c); }
  bool forEachCell(const MAddress& first, const MAddress& last, CellVisitor visit,
                   void* context) const override {
    return store.forEachCell(first, last, visit, context);
  }
  int getLayerCount() const override { return store.getLayerCount(); }
  const char* getLayerName(int layer) const override { return store.getLayerName(layer); }
  const MRange* findLabelWithHint(const char* name, int hint, int* index) const override {
    ++labelLookups;
    lastHint = hint;
    return store.findLabelWithHint(name, hint, index);
  }

  // MEvalModel.
  const MAddress& getCellAddress(const MCell* c) const override {
    return addresses.at(reinterpret_cast<const Cell*>(c));
  }
  uint8_t* getFormulaCode(const MCell* c) const override {
    auto it = codes.find(reinterpret_cast<const Cell*>(c));
    return it == codes.end() ? nullptr : it->second;
  }
  void setErrorValue(MCell* c, int code) override {
    Cell& x = *reinterpret_cast<Cell*>(c);
    x.kind = MCellValue::CODE;
    x.code = code;
    ++stores;
  }
  void setStringValue(MCell* c, const char* text) override {
    Cell& x = *reinterpret_cast<Cell*>(c);
    x.kind = MCellValue::TEXT;
    x.text = text;
    ++stores;
  }
  void setNumberValue(MCell* c, double value) override {
    Cell& x = *reinterpret_cast<Cell*>(c);
    x.kind = MCellValue::NUMBER;
    x.number = value;
    ++stores;
  }
  void setValueArray(MCell* c, const MValueArray* array) override {
    Cell& x = *reinterpret_cast<Cell*>(c);
    x.kind = MCellValue::ARRAY;
    x.array = std::make_unique<MValueArray>();
    x.array->copyFrom(*array);
    ++stores;
  }
  MVornModel* getFacade() const override { return facade; }

  // The workbook reads of the text, information and lookup functions.
  const char* getFileName() const override { return fileName.empty() ? nullptr : fileName.c_str(); }
  MCurrencyStyle getCurrencyStyle(int set) const override {
    lastCurrencySet = set;
    return currency;
  }
  MAddress endOfDataDown(const MAddress* at) const override { return endOfData(*at, 1, 0); }
  MAddress endOfDataRight(const MAddress* at) const override { return endOfData(*at, 0, 1); }

  std::unique_ptr<MStack> stack;
  std::string fileName;
  MCurrencyStyle currency{"$", nullptr, ',', '.'};
  mutable int lastCurrencySet = -1;
  MChange changes;
  MVornModel* facade = nullptr;
  int stores = 0;
  mutable int labelLookups = 0;
  mutable int lastHint = -1;

 private:
  // Steps while the next cell holds a value or a formula; the stepped part becomes relative.
  MAddress endOfData(const MAddress& at, int down, int right) const {
    MAddress r = at;
    for (;;) {
      MAddress next(r.getRow() + down, r.getCol() + right, r.getLayer());
      if (next.getRow() > theMAXROW || next.getCol() > theMAXCOL) break;
      const MCell* c = findCell(next);
      if (c == nullptr) break;
      MCellValue v;
      getCellValue(c, v);
      bool filled = getFormulaCode(c) != nullptr || (v.kind != MCellValue::NONE && !(v.kind == MCellValue::CODE && v.code == 0));
      if (!filled) break;
      r.setRow(next.getRow());
      r.setCol(next.getCol());
    }
    if (down != 0) r.setRowAbs(false);
    else r.setColAbs(false);
    return r;
  }

  std::map<const Cell*, uint8_t*> codes;
  std::map<const Cell*, MAddress> addresses;
  std::vector<const Cell*> lent;
};

}  // namespace vorn::test
