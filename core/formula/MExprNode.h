// Expression trees for formula text: the printer rebuilds one from compiled code, and the
// readers of foreign worksheet formats build them from foreign formula bytes.
//
// Nodes live in one growable array (MMalloc, grown by growExprNodes) and refer to each other
// by index, -1 for none.  An argument list of n > 1 arguments is a right-leaning chain of
// n - 1 argument links: the first link's left child is the first argument, its right child
// the next link, and the last link's right child the last argument; a function's right child
// is the first link (or the only argument, or -1 for none).
#pragma once

#include "base/MAddress.h"
#include "base/MRange.h"

struct MFunc;
class MValueArray;

struct MExprNode {
  enum Kind {
    FUNCTION = 1,
    TEXT = 2,
    NUMBER = 3,  // also the state of a fresh node
    ADDIN = 4,
    LABEL = 5,
    CONSTANT = 6,
    RANGE = 7,
    ADDRESS = 8,
    OPERATOR = 9,
    ARG_LINK = 12,
    ARRAY = 13,
    ERROR = 15,
    RANGE_PAIR = 16  // a range given as two addresses (foreign decoders)
  };
  // The foreign operator code of the decoders' parentheses (initParens).
  enum { FOREIGN_PARENS = 4 };

  int left;
  int right;
  int kind;
  MRange range;           // RANGE
  const MFunc* row;       // FUNCTION, CONSTANT, OPERATOR from own code; null for a foreign op
  const char* text;       // TEXT, ADDIN, LABEL: not owned (the code block or the decoder's)
  double number;          // NUMBER
  MAddress address;       // ADDRESS; first corner of RANGE_PAIR
  MAddress address2;      // second corner of RANGE_PAIR
  MValueArray* array;     // ARRAY: owned
  int errorCode;          // ERROR
  int foreignOp;          // OPERATOR built by a foreign decoder (row null)
  int hasArguments;       // ADDIN

  // A fresh node: kind 3 (number 0), no children, empty range and payload.
  void init();
  // Kind 9 with a foreign operator code: no operand, only a right one, or both.
  void initOp(int code);
  void initOp(int code, int rightChild);
  void initOp(int code, int leftChild, int rightChild);
  // The decoders' parentheses: kind 9, foreign code 4, the operand as right child.
  void initParens(int operand);
  // An operator of the tables with one operand (a prefix operator) or two.
  void initUnary(const MFunc* r, int rightChild);
  void initBinary(const MFunc* r, int leftChild, int rightChild);
  // A function without arguments, or with its first argument (or first link).
  void initFunction(const MFunc* r);
  void initFunction(const MFunc* r, int first);
  // An add-in call; name includes its "("; first is -1 without arguments.
  void initAddIn(const char* name, int withArguments, int first);
  void initConstant(const MFunc* r);
  void initString(const char* t);
  void initLabel(const char* name);
  void initNumber(double v);
  void initError(int code);
  void initAddress(const MAddress& a);
  // Takes ownership of the array (MValueArray made with new).
  void initArray(MValueArray* a);
  // The range is copied.
  void initRange(const MRange& r);
  void initRangePair(const MAddress& first, const MAddress& second);
  // An argument link with the argument as left child and no right child yet.
  void initArgLink(int leftChild);
  void setRight(int rightChild) { right = rightChild; }
  // Frees an owned array and the range; the node must be initialised again before reuse.
  void clear();
};

// Makes index a valid entry of *nodes: doubles capacity (64 when it is 0) until it exceeds
// index and initialises the new entries.  False when memory runs out (the array is then
// unchanged).
bool growExprNodes(MExprNode** nodes, int index, int& capacity);
// Clears the first count nodes and frees the array.
void freeExprNodes(MExprNode* nodes, int count);
