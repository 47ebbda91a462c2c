// The model's side of the formula engine's fast reads.
#include "model/MModel.h"

const MRowStore* MModel::getRowStore() const { return &store; }
