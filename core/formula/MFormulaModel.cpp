#include "formula/MFormulaModel.h"

MFormulaModel::~MFormulaModel() = default;
