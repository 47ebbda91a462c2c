// Two-dimensional arrays of typed cells: array values of formulas, array constants inside
// compiled code, array values of cells and the operands of the matrix operations.
//
// Storage is row-major with a row stride of the column capacity: cell (r, c) lies at
// r * columnCapacity + c.  A fresh or cleared array is 1 x 1 with capacities 1 and no
// storage: its one cell reads as cleared until something is written.  Writing beyond the edge
// grows the array (capacities double) and leaves the new cells cleared.
//
// Sizes are bounded: rows and columns fit 16 bits, and an array never holds more than
// theMAXARRAYCELLS cells; a write that would need more is dropped (the setters report false).
//
// Code form (inside compiled formula code behind opcode 16), little-endian: u16 rows,
// u16 columns, then the cells row by row, each a u32 type and then type 0: i32 code; type 1:
// the text's bytes and a NUL, zero-padded so that text, NUL and padding take a multiple of 4
// bytes; type 2: a double.
//
// Stream form: rows and columns as 4-byte integers, then each cell row by row: u16 type, then
// type 0: 4 bytes; type 1: the MString stream form; type 2: 8 bytes.
//
// Text form: "{" rows separated by ";", cells by ","; a text between double quotes exactly as
// held (nothing escaped), a number in general form, a code cell as 0; "}".
#pragma once

#include <cstdint>

#include "base/MString.h"

class MCodeWriter;
class MStream;

struct MValueArrayCell {
  enum { CODE = 0, TEXT = 1, NUMBER = 2 };

  // A cleared cell: type 0 with payload 0.
  MValueArrayCell() : type(CODE), number(0.0) {}

  uint32_t type;
  union {
    int32_t code;  // type 0: an error code, 0 for a cell that holds nothing
    double number; // type 2
    MString text;  // type 1: owned by the array that holds the cell
  };
};

// The most cells one array holds (about 64 MB of cells).
extern const int theMAXARRAYCELLS;

class MValueArray {
 public:
  MValueArray();
  ~MValueArray();
  MValueArray(const MValueArray&) = delete;
  MValueArray& operator=(const MValueArray&) = delete;

  // rows x columns cleared cells, capacities equal to the size (no storage when either is
  // 0).  False, and the array cleared, when the size is beyond the bounds or memory fails.
  bool allocate(int rows, int columns);
  bool allocateSingle() { return allocate(1, 1); }
  // Frees every text and the storage: back to 1 x 1, capacities 1, no storage.
  void clear();
  // A deep copy (texts duplicated, numbers unchanged).
  void copyFrom(const MValueArray& other);
  // Takes over the storage and the four counts; the other keeps its capacities but has no
  // storage and 0 rows and columns.
  void takeFrom(MValueArray& other);
  // Makes (row, column) a valid cell.
  bool growTo(int row, int column);
  // Makes room for rows x columns cells without changing the size, so that later writes
  // within it do not move the cells again.
  bool reserve(int rows, int columns);

  bool setCell(int row, int column, const MValueArrayCell& cell);
  bool setInteger(int row, int column, int v);
  // With clamp set: NaN or a magnitude below 1e-20 gives 0.0, beyond 1e32 gives +-1e32.
  bool setNumber(int row, int column, double v, int clamp);
  // A copy of the text (null gives the empty text).
  bool setString(int row, int column, const char* text);

  // The cell, or null for a cell that is cleared because nothing was ever stored there
  // (outside the array or no storage).
  // Inline: the matrix functions and the aggregates read every cell through it.
  const MValueArrayCell* cellAt(int row, int column) const {
    if (cells == nullptr || row < 0 || column < 0 || row >= rows || column >= columns || row >= rowCapacity ||
        column >= columnCapacity)
      return nullptr;
    return &cells[row * columnCapacity + column];
  }
  // Type 2 the number; type 1 the text read as a number (0.0 when it is none); else 0.0.
  double numberAt(int row, int column) const;
  // out 0.0 and isNumber 0 first; type 0 returns its code; type 1 sets isNumber when the text
  // reads as a number, with the number; type 2 the number and isNumber 1.  Result 0 but for
  // type 0.
  int numberAt(int row, int column, double& out, int& isNumber) const;

  // Same size and every cell pair of the same type and content (texts ignoring case).
  bool equals(const MValueArray& other) const;
  // One more column: those from `at` move right and column `at` is cleared in every row.
  bool insertColumn(int at);

  // Appends the text form to a growable MMalloc buffer (checkSize rules); a null *buffer is
  // allocated.  False when memory fails (the text is then cut short but terminated).
  bool appendText(char** buffer, int* capacity) const;
  void writeCode(MCodeWriter& out) const;
  // Builds the array from its code form at code, reading no byte at or past code + limit.
  // The bytes read, or -1 (the array cleared) when the form does not fit.
  int readCode(const uint8_t* code, int limit);
  void write(MStream* s) const;
  // False, the array cleared and the stream marked damaged, when the record is damaged.
  bool read(MStream* s);

  // ---- Matrix algebra (formula/MatrixAlgebra.cpp) ----
  // Cells are read as numbers (numberAt: texts that read as numbers count, other cells 0.0)
  // and the results written as number cells without clamping; each works on a dense copy
  // of doubles and replaces the array in place.  Results are 0, 23 (shapes that do not fit)
  // or 24 (a singular matrix); on an error the array is unchanged.
  // this becomes this x other: 23 unless other's rows equal this one's columns.
  int multiply(const MValueArray& other);
  // Rows and columns exchanged, cells of every type moved as they are.
  void transpose();
  // The inverse of a square array by LU decomposition with partial pivoting.
  int invert();
  // this is X (m x p), y is Y (m x q): y becomes (X^T X)^-1 X^T Y (p x q).
  int regress(MValueArray& y) const;

  int getRows() const { return rows; }
  int getColumns() const { return columns; }
  int getRowCapacity() const { return rowCapacity; }
  int getColumnCapacity() const { return columnCapacity; }
  bool hasStorage() const { return cells != nullptr; }

 private:
  MValueArrayCell* writableCell(int row, int column);
  bool setCapacities(int rowCapacity, int columnCapacity);
  void releaseCell(MValueArrayCell& c);

  MValueArrayCell* cells;
  uint16_t rows;
  uint16_t columns;
  uint16_t rowCapacity;
  uint16_t columnCapacity;
};

// LU decomposition (the factors of Crout's method with partial pivoting and implicit row
// scaling, computed by row elimination) of the n x n doubles a (row-major), in place: index
// receives the pivot row of each column and parity +-1 the sign of the row exchanges.  Of
// pivots of equal merit the last row wins.  A row of zeros, or a pivot whose scaled magnitude
// is at most n x DBL_EPSILON, makes the matrix singular (24).
int luDecomposeDense(double* a, int n, int* index, double* parity);
// Solves the decomposed system for b in place.
void luBackSubstituteDense(const double* a, int n, const int* index, double* b);
// The same on an array: 23 when it is not square; the array becomes its decomposition.
int luDecompose(MValueArray& a, int* index, double* parity);
void luBackSubstitute(const MValueArray& a, const int* index, double* b);
