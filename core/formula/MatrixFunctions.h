// The matrix functions of the formula language (MULT, MMULT, INVERT, MINVERSE, TRANSPOSE,
// REGRESS and their "@" spellings); see formula/MatrixFunctions.cpp.  Installed when the
// core library loads.
#pragma once

// Installs the handlers of every opcode of the family (again: harmless).
bool registerMatrixFunctions();
