// The workbook reads of the special functions (@CELL, GETINPUT, RUNSCRIPT): plain reads on
// the model thread inside an evaluation, which already holds the model's write lock (not
// re-entrant), so none of them takes a lock.
#include "base/MStrings.h"
#include "draw/MFormat.h"
#include "model/MCell.h"
#include "model/MCellSupport.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"

char* MModel::getEditText(const MCell* cell) const {
  if (cell == nullptr) return nullptr;
  char* text = nullptr;
  cell->getEditText(const_cast<MModel*>(this), &text, 0);
  return text;
}

MEvalModel::MCellFormatInfo MModel::getCellFormatInfo(const MCell* cell) const {
  auto* self = const_cast<MModel*>(this);
  const MFormat* f = cell != nullptr ? cellSupport::formatOfCell(cell, self) : modelTables::formatAt(self, 0);
  return {f->code, cellSupport::alignmentOf(f), (f->attributes & MFormat::PROTECTED) != 0};
}

int MModel::getColumnWidth(int layer, int column) const {
  MLayer* l = layerWorkers::layerAt(const_cast<MModel*>(this), layer);
  return l != nullptr ? l->getColSize(column) : 0;
}

MAddress MModel::getCurrentAddress() const {
  MAddress a = currentCell;
  a.setRowAbs(true);
  a.setColAbs(true);
  a.setLayerAbs(true);
  return a;
}
