// A workbook stand-in for the formula compiler tests: layers with optional names (for
// references such as [Sales]A1) and the reference-to-text operations of the printer.  It
// holds no cells and no named ranges.
#pragma once

#include "ReferenceTextStandIn.h"
#include "formula/MFormulaModel.h"

class FormulaTestModel : public MFormulaModel, public ReferenceTextStandIn {
 public:
  explicit FormulaTestModel(std::vector<std::string> names = {})
      : ReferenceTextStandIn(std::move(names)) {}

  const MCell* findCell(const MAddress&) const override { return nullptr; }
  void getCellValue(const MCell*, MCellValue& out) const override { out = MCellValue(); }
  bool isCellPending(const MCell*) const override { return false; }
  bool forEachCell(const MAddress&, const MAddress&, CellVisitor, void*) const override {
    return true;
  }
  int getLayerCount() const override { return static_cast<int>(layerNames.size()); }
  const char* getLayerName(int layer) const override { return layerName(layer); }
  const MRange* findLabelWithHint(const char*, int, int*) const override { return nullptr; }
};
