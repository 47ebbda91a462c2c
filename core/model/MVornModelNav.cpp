// The facade's cell and navigation queries: each runs the model's query under the read lock.
#include "base/MMemory.h"
#include "model/MCell.h"
#include "model/MModel.h"
#include "model/MVornModel.h"

#include <cstdio>

namespace {
class ReadLock {
 public:
  explicit ReadLock(MModel* m) : m_(m) { m_->lock.readLock(); }
  ~ReadLock() { m_->lock.readUnlock(); }
  ReadLock(const ReadLock&) = delete;
  ReadLock& operator=(const ReadLock&) = delete;

 private:
  MModel* m_;
};

void pending(const char* what) { std::fprintf(stderr, "vorn: %s is not available yet\n", what); }
}  // namespace

int MVornModel::hasCell(const MAddress* cell) {
  if (cell == nullptr) return 0;
  ReadLock lock(model);
  return model->findCell(*cell) != nullptr ? 1 : 0;
}

int MVornModel::isCellFilled(const MAddress* cell) {
  if (cell == nullptr) return 0;
  ReadLock lock(model);
  const MCell* c = model->findCell(*cell);
  return c != nullptr && !c->isEmpty() ? 1 : 0;
}

char* MVornModel::getCellEditText(const MAddress*, int) {
  pending("getCellEditText");
  return nullptr;
}

char* MVornModel::getCellDisplayText(const MAddress*) {
  pending("getCellDisplayText");
  return nullptr;
}

void MVornModel::findDataEdgeLeft(int, const MAddress* from, MAddress* out) {
  if (from != nullptr && out != nullptr) *out = *from;
  pending("findDataEdgeLeft");
}
void MVornModel::findDataEdgeRight(int, const MAddress* from, MAddress* out) {
  if (from != nullptr && out != nullptr) *out = *from;
  pending("findDataEdgeRight");
}
void MVornModel::findDataEdgeUp(int, const MAddress* from, MAddress* out) {
  if (from != nullptr && out != nullptr) *out = *from;
  pending("findDataEdgeUp");
}
void MVornModel::findDataEdgeDown(int, const MAddress* from, MAddress* out) {
  if (from != nullptr && out != nullptr) *out = *from;
  pending("findDataEdgeDown");
}
void MVornModel::getLastCell(MAddress*) { pending("getLastCell"); }
