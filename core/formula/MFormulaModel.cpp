/*
 * Defines the virtual destructors of the two abstract interfaces out of line.
 */
#include "formula/MFormulaModel.h"

#include "formula/MRowWalk.h"

MFormulaModel::~MFormulaModel() = default;

MRowWalkView::~MRowWalkView() = default;
