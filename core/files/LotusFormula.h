// Lotus worksheet formulas: the record framing shared by the WKS/WK1, WK3/WK4 and
// multi-sheet (BOF 0x1001) families, their three translation tables, the decoders that turn
// Lotus byte code into our formula text and the encoders that turn a cell's compiled code
// into WK1 or WK3 byte code.
//
// Nothing is translated on a guess: a formula that cannot be carried exactly (an opcode
// without a table row, malformed code, a text that would change the formula's syntax, a
// function whose Lotus namesake counts or orders its arguments differently) gives no text
// or no code, and the file code keeps the cell's value and counts it into the warning
// MERR_FORMULA_NOT_TRANSLATED.
#pragma once

#include <cstdint>
#include <string>

#include "base/MAddress.h"

class MCell;
class MFormulaModel;
class MModel;

namespace lotus {

// One row of a translation table (16 bytes): the spelling printed into formula text, the
// Lotus opcode (-1 in the closing rows), the argument count (-1 unary operator, -2 binary,
// 0-4 fixed, 99 a count byte follows the opcode) and our opcode (-1 none).
struct MFormulaMapEntry {
  const char* name;
  int32_t foreign;
  int32_t count;
  int32_t own;
};

enum Family { WK1 = 0, WK3 = 1, MULTI = 2 };

// The table of a family (its closing row and the "@ADDIN(" row after it included) and its
// row count: 258, 279 and 274.
const MFormulaMapEntry* formulaTable(Family family, int* rows);
// The first row with the Lotus opcode, or null when the family has none (the closing row
// ends every search).
const MFormulaMapEntry* findForeignRow(Family family, int opcode);
// The index of the first row with our opcode, or -1.
int findOwnRow(Family family, int own);

// Decoders: a new MMalloc text that begins with "=", or null when the formula cannot be
// translated.  code holds length bytes (the end opcode 3 must lie within them).  The model
// (may be null) tells layer names from references.
// reuseKey (may be null) receives the formula's code with its reference operands blanked and
// its references as offsets and absolute parts behind it: two formulas with equal keys
// compile to the same code wherever they stand, which lets a reader compile a column of
// copied formulas once.
char* decodeWK1Formula(const MFormulaModel* model, const uint8_t* code, int length, const MAddress& cell,
                       int rowMask, std::string* reuseKey = nullptr);
char* decodeWK3Formula(const MFormulaModel* model, const uint8_t* code, int length, const MAddress& cell,
                       std::string* reuseKey = nullptr);
// The multi-sheet variant: the reference area starts refOffset bytes into code.
char* decodeLotus1001Formula(const MFormulaModel* model, const uint8_t* code, int length, int refOffset,
                             const MAddress& cell);

// Encoders: a new MMalloc buffer of Lotus byte code (ending in opcode 3) with its size in
// *length, or null (*length 0) when the cell's formula cannot be expressed.  The caller holds
// the model's read lock (WK1 named ranges are written as their current cells).
uint8_t* encodeWK1Formula(MModel* model, const MCell* cell, int* length);
uint8_t* encodeWK3Formula(MModel* model, const MCell* cell, int* length);
// The same from compiled code (its length word first) of a formula in `cell`.
uint8_t* encodeWK1Code(MModel* model, const uint8_t* code, const MAddress& cell, int* length);
uint8_t* encodeWK3Code(MModel* model, const uint8_t* code, const MAddress& cell, int* length);

// The longest code the writers store, and the size at which encoding gives up.
constexpr int theLOTUS_MAX_CODE = 2048;
constexpr int theLOTUS_ENCODE_LIMIT = 4096;
// The longest text constant a formula carries.
constexpr int theLOTUS_MAX_TEXT = 240;
// The operand stack of the decoders.
constexpr int theLOTUS_STACK = 200;

// 10-byte extended-precision floats of the WK3 family.
double readExtended(const uint8_t* p);
void writeExtended(uint8_t* p, double v);
// The WK3 packed small number (records 0x18 and opcode 5).
double unpackSmallNumber(int word);

}  // namespace lotus
