// The workbook model's reference-to-text operations for the formula printer tests, written
// as the workbook model writes them: a layer prefix when the base layer is -1, the layer
// differs from it or the layer part is absolute; the layer's name when it has one, else its
// letters; rows clamped to the sheet.
#pragma once

#include <string>
#include <vector>

#include "base/MAddress.h"
#include "base/MRange.h"
#include "base/MStrings.h"
#include "base/colCellStr.h"
#include "formula/FormulaPrinter.h"

class ReferenceTextStandIn : public MReferenceText {
 public:
  // Layer i has the name names[i] ("" for none).
  explicit ReferenceTextStandIn(std::vector<std::string> names = {}) : layerNames(std::move(names)) {}
  virtual ~ReferenceTextStandIn() = default;

  const char* layerName(int layer) const {
    if (layer < 0 || layer >= static_cast<int>(layerNames.size())) return nullptr;
    return layerNames[layer].c_str();
  }

  void addressToText(const MAddress* a, char* out, int size, int baseLayer) override {
    std::string s;
    int layer = a->getLayer();
    if (baseLayer == -1 || layer != baseLayer || a->isLayerAbs()) {
      s += '[';
      if (a->isLayerAbs()) s += '$';
      const char* name = layerName(layer);
      if (name != nullptr && name[0] != 0) {
        s += name;
      } else {
        char letters[8];
        colCellStr(layer, letters, theMAXLAYER);
        s += letters;
      }
      s += ']';
    }
    if (a->isColAbs()) s += '$';
    char letters[8];
    colCellStr(a->getCol(), letters, theMAXCOL);
    s += letters;
    int row = a->getRow();
    if (row < 0) row = 0;
    if (row > theMAXROW) row = theMAXROW;
    if (a->isRowAbs()) s += '$';
    s += std::to_string(row + 1);
    if (size <= 0) return;
    MStrNCpy(out, s.c_str(), size - 1);
    out[size - 1] = 0;
  }

  void rangeToText(const MRange* range, const MAddress* base, char** buffer,
                   int* capacity) override {
    int n = range->getCount();
    for (int i = 0; i < n; ++i) {
      MAddress first;
      MAddress second;
      range->getItem(i, first, second);
      if (first.isEmpty()) continue;
      char text[256];
      first.doMerge(base);
      addressToText(&first, text, sizeof text, base->getLayer());
      checkSizeChar(buffer, text, capacity);
      MStrCat(*buffer, text);
      if (!second.isEmpty()) {
        second.doMerge(base);
        addressToText(&second, text, sizeof text, base->getLayer());
        checkSize(buffer, 1, capacity);
        MStrCat(*buffer, ":");
        checkSizeChar(buffer, text, capacity);
        MStrCat(*buffer, text);
      }
      if (i + 1 < n) {
        checkSize(buffer, 1, capacity);
        MStrCat(*buffer, ",");
      }
    }
  }

 protected:
  std::vector<std::string> layerNames;
};
