// The model's side of the formula engine's fast reads.
#include "model/MModel.h"

const MRowWalkView* MModel::getRowWalk() const { return &store; }
