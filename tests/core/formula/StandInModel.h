// A small workbook stand-in for the formula data's tests: cells with values and pending
// flags, named layers and named ranges, behind the interface the real model implements.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "base/MRange.h"
#include "base/MStrings.h"
#include "formula/MFormulaModel.h"
#include "formula/MValueArray.h"

namespace vorn::test {

// Keeps cells in a map ordered by layer, row and column, and hands them out as MCell pointers that
// are really addresses of its own Cell entries. A test fills it through the setters; the evaluator
// then gets a pointer from findCell or forEachCell and passes it back to getCellValue or
// isCellPending, which cast it to Cell again. Pointers from any other model must therefore never
// reach those two. Map nodes don't move, so the pointers survive later additions.
class StandInModel : public MFormulaModel {
 public:
  struct Cell {
    int kind = MCellValue::NONE;
    int code = 0;
    std::string text;
    double number = 0.0;
    std::unique_ptr<MValueArray> array;
    bool pending = false;
  };

  ~StandInModel() override {
    for (auto& [name, range] : labels) range._free();
  }

  // Creates the cell on first use, otherwise returns the existing one with its old fields and
  // pending flag; the setters below overwrite just the kind and their own value.
  Cell& put(int layer, int row, int col) { return cells[{layer, row, col}]; }
  void number(int layer, int row, int col, double v) {
    Cell& c = put(layer, row, col);
    c.kind = MCellValue::NUMBER;
    c.number = v;
  }
  void text(int layer, int row, int col, const char* t) {
    Cell& c = put(layer, row, col);
    c.kind = MCellValue::TEXT;
    c.text = t;
  }
  void error(int layer, int row, int col, int code) {
    Cell& c = put(layer, row, col);
    c.kind = MCellValue::CODE;
    c.code = code;
  }
  // Leaves an entry in the map, so findCell returns a cell of kind NONE here but null for a place
  // never put.
  void noValue(int layer, int row, int col) { put(layer, row, col).kind = MCellValue::NONE; }
  MValueArray& array(int layer, int row, int col) {
    Cell& c = put(layer, row, col);
    c.kind = MCellValue::ARRAY;
    c.array = std::make_unique<MValueArray>();
    return *c.array;
  }
  void addLayer(const char* name) { layers.push_back(name ? name : ""); }
  void addLabel(const char* name, const MAddress& first, const MAddress& second) {
    MRange r;
    r.set(&first, &second);
    labels[name] = r;
  }

  const MCell* findCell(const MAddress& at) const override {
    // Misses count too; forEachCell doesn't add to this.
    ++lookups;
    auto it = cells.find({at.getLayer(), at.row, at.col});
    return it == cells.end() ? nullptr : reinterpret_cast<const MCell*>(&it->second);
  }
  void getCellValue(const MCell* cell, MCellValue& out) const override {
    const Cell* c = reinterpret_cast<const Cell*>(cell);
    out = MCellValue();
    out.kind = c->kind;
    out.code = c->code;
    // Borrowed from the cell, like the array below: valid until that cell is changed or the model
    // goes.
    out.text = c->text.c_str();
    out.number = c->number;
    out.array = c->array.get();
  }
  bool isCellPending(const MCell* cell) const override { return reinterpret_cast<const Cell*>(cell)->pending; }
  bool forEachCell(const MAddress& first, const MAddress& last, CellVisitor visit, void* context) const override {
    for (auto it = cells.lower_bound({first.getLayer(), 0, 0}); it != cells.end(); ++it) {
      auto [l, r, c] = it->first;
      if (l > last.getLayer()) break;
      // Skips instead of stopping, because keys run row by row: for A1..B2, C1 is passed over
      // before A2 turns up.
      if (r < first.row || r > last.row || c < first.col || c > last.col) continue;
      MAddress at(r, c, l);
      if (!visit(context, at, reinterpret_cast<const MCell*>(&it->second))) return false;
    }
    return true;
  }
  int getLayerCount() const override { return static_cast<int>(layers.size()); }
  const char* getLayerName(int layer) const override {
    return layer >= 0 && layer < getLayerCount() ? layers[layer].c_str() : nullptr;
  }
  const MRange* findLabelWithHint(const char* name, int, int* index) const override {
    int i = 0;
    for (const auto& [n, r] : labels) {
      // The map sorts by exact case, so a match ignoring case needs this scan; index is the
      // position in that sorted order.
      if (MStrCmpCI(n.c_str(), name) == 0) {
        if (index) *index = i;
        return &r;
      }
      ++i;
    }
    return nullptr;
  }

  mutable int lookups = 0;

 private:
  std::map<std::tuple<int, int, int>, Cell> cells;
  std::vector<std::string> layers;
  std::map<std::string, MRange> labels;
};

}  // namespace vorn::test
