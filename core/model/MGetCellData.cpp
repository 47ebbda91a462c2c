// Request 1084: the filled cells of a range as an array of VornCellData records.
#include <algorithm>
#include <new>

#include "base/MMemory.h"
#include "base/MRange.h"
#include "model/MCell.h"
#include "model/MCellSupport.h"
#include "model/MFormatTable.h"
#include "model/MModel.h"
#include "model/MMoveSupport.h"
#include "model/VornCellData.h"

namespace {

// Calls visit(cell) for each filled cell of the range, pair by pair, each layer, row and
// column in order.  Only stored rows and cells are walked, so a range as large as the whole
// workbook costs what its stored cells cost.
template <typename Visit>
void forEachFilled(MModel* m, const MRange* range, Visit visit) {
  for (int i = 0; i < range->getCount(); ++i) {
    moveSupport::Box b;
    if (!moveSupport::pairBox(range, i, &b)) continue;
    for (int l = b.l0; l <= b.l1; ++l) {
      int rows = std::min(m->store.rowTableLength(l) - 1, b.r1);
      for (int r = b.r0; r <= rows; ++r) {
        int cols = std::min(m->store.rowCount(r, l) - 1, b.c1);
        if (cols < b.c0) continue;
        MCell* first = m->rowFirstCell(r, l);
        if (first == nullptr) continue;
        for (int c = b.c0; c <= cols; ++c) {
          MCell* cell = &first[c];
          if (cellSupport::isFilled(cell)) visit(cell, MAddress(r, c, l));
        }
      }
    }
  }
}

}  // namespace

void* MModel::getCellData(int* count, const MRange* range, int options) {
  if (count != nullptr) *count = 0;
  if (range == nullptr || range->getTotalCells() <= 0) return nullptr;
  // The array holds the filled cells only: a range over whole layers must not cost an
  // array of its area.
  int64_t filled = 0;
  forEachFilled(this, range, [&](MCell*, const MAddress&) { ++filled; });
  if (filled > 0x7FFFFFFF) filled = 0x7FFFFFFF;
  auto* records = new (std::nothrow) VornCellData[static_cast<size_t>(filled)];
  if (records == nullptr) return nullptr;
  int n = 0;
  forEachFilled(this, range, [&](MCell* cell, const MAddress& at) {
    if (n >= filled) return;
    VornCellData& rec = records[n++];
    rec.setAddress(&at);
    const MFormat* format = modelTables::formatAt(this, cell->getFormat());
    if ((options & 0x01) != 0) rec.setCopyOfFormat(format);
    if ((options & 0x02) != 0) rec.setCopyOfFont(modelTables::fontAt(this, format->fontIndex));
    if ((options & 0x04) != 0 && cell->hasFormula()) {
      char* text = nullptr;
      cell->getEditText(this, &text, 0);
      rec.setFormulaString(text);
      MFree(text);
    }
    if ((options & 0x08) != 0) {
      switch (cell->getKind()) {
        case MCell::KIND_STRING: rec.setStringValue(cell->getString()); break;
        case MCell::KIND_NUMBER: rec.setNumberValue(cell->getNumber()); break;
        case MCell::KIND_ERROR: rec.setErrorValue(cell->getErrorCode()); break;
        default: rec.setErrorValue(0); break;
      }
    }
  });
  if (count != nullptr) *count = n;
  return records;
}
