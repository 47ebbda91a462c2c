// The model's file workers, forwarded to the file layer's table (MModelFiles.h).
#include "model/MModelFiles.h"

#include <atomic>

#include "base/MChange.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MStrings.h"
#include "model/MModel.h"

namespace {
// Each worker here loads the installed table once and passes its own arguments on with the model
// put in front; with no table installed it reports through notBuilt instead. The atomic pointer is
// the only state they share, so a table can be swapped while other threads call. Just the table
// pointer is tested, not its entries, so an installed table has to fill in all six.
std::atomic<const MModelFileOps*> installed{nullptr};
}  // namespace

// The table is kept by address, not copied, so it must outlive every call made through it.
const MModelFileOps* setModelFileOps(const MModelFileOps* ops) { return installed.exchange(ops); }
const MModelFileOps* modelFileOps() { return installed.load(); }

void MModel::saveFile(MException* error, const MRange* filter) {
  if (const MModelFileOps* ops = modelFileOps()) return ops->saveFile(this, error, filter);
  notBuilt("saveFile", error);
}

void MModel::openFile(int handled, MException* error) {
  if (const MModelFileOps* ops = modelFileOps()) return ops->openFile(this, handled, error);
  notBuilt("openFile", error);
}

void MModel::readFile(MStream* stream, int handled, MException* error) {
  if (const MModelFileOps* ops = modelFileOps()) return ops->readFile(this, stream, handled, error);
  notBuilt("readFile", error);
}

void MModel::writeNativeFile(MStream* stream, MException* error, const MRange* filter) {
  if (const MModelFileOps* ops = modelFileOps()) return ops->writeNativeFile(this, stream, error, filter);
  notBuilt("writeNativeFile", error);
}

void MModel::readNativeFile(MStream* stream, MException* error) {
  if (const MModelFileOps* ops = modelFileOps()) return ops->readNativeFile(this, stream, error);
  notBuilt("readNativeFile", error);
}

void MModel::importText(MStream* stream, const MAddress* start, int handled, MException* error, MChange* change,
                        MJournal* journal) {
  if (const MModelFileOps* ops = modelFileOps())
    return ops->importText(this, stream, start, handled, error, change, journal);
  notBuilt("importText", error);
}
