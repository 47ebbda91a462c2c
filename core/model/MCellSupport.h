// Small helpers that cell entry, display text, navigation and the range operations share.
// Internal to the model.
#pragma once

#include "draw/MFormat.h"
#include "model/MCell.h"
#include "model/MFormatTable.h"

class MModel;

namespace cellSupport {

// The format a cell has when it is looked at without a model.
inline const MFormat* defaultFormat() {
  static const MFormat format = [] {
    MFormat f;
    f.init();
    return f;
  }();
  return &format;
}

// The cell's entry in the model's format table; the default format without a model.
inline const MFormat* formatOfCell(const MCell* cell, MModel* model) {
  return model != nullptr ? modelTables::formatAt(model, cell->getFormat()) : defaultFormat();
}

// Horizontal alignment (attribute bits 8-10): 0 smart, 1 left, 2 right, 3 centre, 4-7 stored only.
inline int alignmentOf(const MFormat* f) { return static_cast<int>((f->attributes & MFormat::HALIGN) >> 8); }

// Whether a stored cell holds a formula or a value.  Unlike MCell::isEmpty its format does
// not count: a cell that only carries a format stops no label's spill and no cursor jump,
// and emptying it has nothing to clear.
inline bool isFilled(const MCell* c) {
  return c->hasFormula() || c->getKind() != MCell::KIND_ERROR || c->getErrorCode() != 0;
}

}  // namespace cellSupport
