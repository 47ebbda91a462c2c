// The value record exchanged with add-in libraries: an add-in takes its arguments from the
// evaluation stack and hands its result back through it, and reads and sets cells, in this
// form.  A plain C record at natural widths (pointers are 64 bits here).
//
// Kind 0 error code (0: none), 1 text (a heap block owned by the record), 2 number,
// 3 array: rows x columns element records of kind 0, 1 or 2 stored column by column
// (element (r, c) at index c * rows + r), the block and the elements' texts owned by the
// record.  Row, column and layer name a cell for the services that read and set cells.
#pragma once

#include <cstdint>

class MValueArray;

struct MAddInValue {
  int32_t row;       // low 24 bits
  uint16_t column;
  uint16_t layer;    // low 12 bits
  int32_t kind;
  double number;
  char* text;
  int32_t code;
  uint16_t rows;
  uint16_t columns;
  MAddInValue* elements;
};

// Kind 0, error code 0, no text, no rows, columns or elements; the address and the number are
// left as they are.  Used on a record before its first use; frees nothing.
void clearAddInValue(MAddInValue* v);
// Frees the record's text when it is of kind 1, and its element block (with the elements'
// texts) when it has one, setting each freed pointer to null; nothing else changes.
void freeAddInValue(MAddInValue* v);
// Makes the record kind 3 with the array's rows and columns and a new block of zeroed
// elements filled column by column: a code cell gives kind 0 with its code, a text cell kind
// 1 with a copy, a number cell kind 2.  What the record held before is not freed.  False
// (the record cleared) when memory fails.
bool setAddInValueFromArray(MAddInValue* v, const MValueArray* a);
