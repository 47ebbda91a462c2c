// The model's named-range workers: the bodies live with the label list (MLabelList.cpp).
#include "model/MLabelList.h"
#include "model/MModel.h"

// These three methods pass the model, followed by their own arguments in unchanged order, to free
// functions of the label list. Nothing is checked, locked, journaled or notified here, so that
// work rests with those functions.
void MModel::defineLabel(const char* name, const MRange* range, int handled, MChange* change,
                         MJournal* journal) {
  defineModelLabel(this, name, range, handled, change, journal);
}

void MModel::deleteLabel(const char* name, int handled, MChange* change, MJournal* journal) {
  deleteModelLabel(this, name, handled, change, journal);
}

void MModel::extendLabelOnEntry(const MAddress* cell, const MRange* range, int handled,
                                MException* error, MChange* change, MJournal* journal) {
  extendModelLabelOnEntry(this, cell, range, handled, error, change, journal);
}
