// The facade's cell-text and navigation queries: each runs the model's query under the read
// lock (hasCell and isCellFilled take it themselves).
#include "model/MModel.h"
#include "model/MVornModel.h"

// Answers the front end's questions about a cell's contents and about where the data ends. A null
// cell, origin or output pointer ends a call before the model is asked: the queries that return a
// value then give 0 or null, and the edge and last-cell queries leave the output as the caller set
// it. Past that check a call goes to the model's method of the same name, with the lock held until
// it returns. No call depends on an earlier one, so they can come in any order.
int MVornModel::hasCell(const MAddress* cell) { return cell != nullptr ? model->hasCell(cell) : 0; }

int MVornModel::isCellFilled(const MAddress* cell) { return cell != nullptr ? model->isCellFilled(cell) : 0; }

char* MVornModel::getCellEditText(const MAddress* cell, int raw) {
  if (cell == nullptr) return nullptr;
  MReadLocked lock(model->lock);
  return model->getCellEditText(cell, raw);
}

char* MVornModel::getCellDisplayText(const MAddress* cell) {
  if (cell == nullptr) return nullptr;
  MReadLocked lock(model->lock);
  return model->getCellDisplayText(cell);
}

void MVornModel::findDataEdgeLeft(int mode, const MAddress* from, MAddress* out) {
  if (from == nullptr || out == nullptr) return;
  MReadLocked lock(model->lock);
  model->findDataEdgeLeft(mode, from, out);
}

void MVornModel::findDataEdgeRight(int mode, const MAddress* from, MAddress* out) {
  if (from == nullptr || out == nullptr) return;
  MReadLocked lock(model->lock);
  model->findDataEdgeRight(mode, from, out);
}

void MVornModel::findDataEdgeUp(int mode, const MAddress* from, MAddress* out) {
  if (from == nullptr || out == nullptr) return;
  MReadLocked lock(model->lock);
  model->findDataEdgeUp(mode, from, out);
}

void MVornModel::findDataEdgeDown(int mode, const MAddress* from, MAddress* out) {
  if (from == nullptr || out == nullptr) return;
  MReadLocked lock(model->lock);
  model->findDataEdgeDown(mode, from, out);
}

void MVornModel::getLastCell(MAddress* cell) {
  if (cell == nullptr) return;
  MReadLocked lock(model->lock);
  model->getLastCell(cell);
}
