// Formulas of Excel BIFF3 and BIFF4 worksheets: their token strings (Excel's published
// formula tokens, postfix like our own code) translated to and from compiled formula code.
//
// Two maps tie Excel to our opcodes: the operator map (token, operand count, our opcode) and
// the function map (Excel's built-in function number, its argument count or 99 for a
// variable count, our opcode).  Every own opcode has one row; an Excel number has one row
// per spelling of ours, the first of them the one a file's function decodes to.
//
// Where our function and Excel's of the same number count differently (a 0-based start or
// offset here, 1-based there; arguments in another order) the call is rewritten exactly on
// the way in and out, or, where no exact rewrite is known, not translated at all: the cell
// then keeps (reading) or is written as (writing) its value, and the caller counts it into
// the warning MERR_FORMULA_NOT_TRANSLATED.
#pragma once

#include <cstdint>

#include "base/MAddress.h"

struct MFormulaMapEntry {
  // Marks the rows; a null name closes the map.  Never compared.
  const char* name;
  // The operator map: the token.  The function map: Excel's function number.
  int16_t excel;
  // Operand count; 99 in the function map for a variable count.
  int16_t count;
  int opcode;
};

extern const MFormulaMapEntry excelOperatorMap[];
extern const MFormulaMapEntry excelFunctionMap[];
extern const int excelOperatorMapCount;
extern const int excelFunctionMapCount;

// The row of the own opcode, or -1.
int findExcelFunctionRow(int opcode);
int findExcelOperatorRow(int opcode);
// The first function map row with that Excel number (the spelling a file decodes to), or -1.
int findExcelNumberRow(int excelNumber);

// The FORMULA record type of BIFF3; any other type is taken as BIFF4.
constexpr int theEXCEL_BIFF3_FORMULA = 0x206;
// How deep names may refer to names; a deeper chain (a name defined through itself, say)
// is not translated.
constexpr int theEXCEL_NAME_DEPTH = 16;
// The longest text constant a token can hold.
constexpr int theEXCEL_MAX_TEXT = 250;

// Appends the compiled code of `tokenCount` token bytes to *code (an MMalloc buffer of
// *capacity bytes, grown by doubling whenever fewer than 280 bytes are free) from *used on,
// and advances *used; the caller writes the length word.  The formula's relative
// references are offsets from `cell`.  Names: the file's NAME records in order, each with
// its text and formula tokens; a name whose text is given (not null, not empty) is one the
// workbook holds as a named range and is referred to by that text, the others decode their
// tokens in place.  On failure *used is -1 (the buffer stays the caller's).
void decodeExcelFormula(uint8_t** code, int* used, int* capacity, const uint8_t* tokens,
                        int tokenCount, int recordType, int nameCount,
                        const char* const* nameTexts, const uint8_t* const* nameFormulas,
                        const int* nameFormulaLengths, const MAddress& cell);

// The Excel tokens of the compiled code of a formula in `cell` (its length word first), as a
// new MMalloc buffer with *outLength bytes; null with *outLength 0 when the formula cannot be
// written.  Named ranges are written as the 1-based position of their name in `names`
// (compared without regard to case).
uint8_t* encodeExcelFormulaCode(const uint8_t* code, const MAddress& cell, int recordType,
                                const char* const* names, int nameCount, int* outLength);
