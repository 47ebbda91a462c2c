// The formula compiler: the text typed into a cell becomes compiled code (formula/FormulaCode.h).
//
// Two passes.  An operator-precedence parser builds a tree of MFormulaNode objects, then a
// code generator walks the tree in postfix order and writes the code.  A failure is reported
// by an error code and the character positions of the offending text (counted from the
// text's first character, the "=" included), which the cell editor selects:
//
//    1  an operand is expected and nothing is recognised (start = end = that position)
//    2  an operator is expected and none is recognised (start = end = that position)
//    3  the text does not start with "=", "+", "-" or "@" (0, 0)
//    4  ")" with no open function              5  "]" after an operand
//    7  "," outside a function, add-in call or array constant
//    8  "}" with no open array constant        9  ";" outside an array constant
//   10  code that would need more than theMAXFORMULASTACK values to evaluate, or more than
//       theMAXCODELENGTH bytes: refused rather than stored in a form nothing can run
//   11  an array element that is neither a number nor a text, or an array without elements
//   21  a function with too few or too many arguments (an add-in call: more than
//       theMAXARGLINKS + 1), an operator without its operands
//   30  memory ran out
//   40  a number beyond the range of a double (1E+400)
//
// The parser is lenient where typing is: "(" and "{" need not be closed, an empty argument
// counts as 0 (SUM(A1,,B1) passes three arguments) unless it is the last (SUM(A1,) passes
// one), and texts are kept exactly as typed between their outer quotes.  A ")" closes the
// innermost call that is still open: right behind a call that has been closed, also one
// without arguments (ABS(foo())-1), it closes the call around that one.
//
// A prefix "-", "+" or "#NOT#" becomes the binary operator read next with an inserted 0 as
// its left operand (-A1 is 0-A1), except right behind an operator of precedence 4 or more
// (+ - & * / ^ and the prefix operators themselves): there it binds to its operand alone and
// is written in its one-operand form, so A1*-B1 is A1*(-B1) and 2^-A1 is 2^(-A1).  A number
// with its sign is read as the number (-5), and so are signs bound in front of a number
// (A1*- 5 and A1*--5 hold the numbers -5 and 5), so that printed code reads back the same.
//
// Names that merely begin with a constant's name are references or names: PI1 is the cell
// in column PI, TODAY_SALES a named range; PI, NOW and PI() are the constants.
//
// Every walk over the tree keeps its own bounded stack on the heap, so nesting depth never
// threatens the thread's stack.  The compiler runs on the thread that calls it, touching only
// its own tree and buffer and the sorted function tables.
#pragma once

#include <cstdint>

#include "base/MAddress.h"
#include "base/MRange.h"
#include "formula/MFormulaModel.h"
#include "formula/MValue.h"

struct MFunc;
class MCodeWriter;

// The most values evaluating a formula may hold at once: the evaluation stack's size.  The
// printer rebuilds formulas on a stack of the same size, so all code the compiler writes can
// be shown again.
constexpr int theMAXFORMULASTACK = 512;
// The most argument links one function call may hold (so at most 101 arguments are counted).
constexpr int theMAXARGLINKS = 100;

// The compiler's errors are those of base/MErrorCodes.h (MERR_EXPECT_OPERAND to
// MERR_BAD_ARRAY_ELEMENT, MERR_ARGUMENT_COUNT, MERR_NUMBER_TOO_LARGE); a formula too complex
// to compile is theERR_TOO_COMPLEX.
constexpr int theERR_TOO_COMPLEX = MERR_UNKNOWN_PARSE;

// A node of the parse tree.
struct MFormulaNode {
  enum Kind {
    ROOT = 0,      // holds the whole expression as its right child
    FUNCTION = 1,  // row; arguments as the right child (one, or a chain of links)
    TEXT = 2,      // text
    NUMBER = 3,    // number
    ADDIN = 4,     // text: the name with its "("; arguments as for FUNCTION
    LABEL = 5,     // text: a named range
    CONSTANT = 6,  // row
    RANGE = 7,     // range
    ADDRESS = 8,   // address
    OPERATOR = 9,  // row; operands left and right (a bound prefix operator has only right)
    ARG_LINK = 12, // ",": left the argument, right the rest of the list
    ARRAY = 13,    // "{": the elements as the right child
    ROW_LINK = 14, // ";": left the element, right the rest
    ERROR = 15     // errorCode
  };

  MFormulaNode* left;
  MFormulaNode* right;
  MFormulaNode* parent;
  const MFunc* row;
  int kind;
  char* text;  // owned (new[])
  double number;
  int start;
  int end;
  MRange range;
  MAddress address;
  int errorCode;
  // A function or add-in whose ")" has been read: a further ")" closes the one around it.
  bool closed;
  // A prefix operator that binds to its operand alone (one-operand form in code).
  bool prefixBound;

  // A new node: kind 3, number 0, no row, no address, empty range; null when memory fails.
  static MFormulaNode* create(int kind, int start, int end);
  // Frees the node and its whole subtree (texts, ranges, children).
  static void freeTree(MFormulaNode* node);

  void setKind(int k, const MFunc* r) {
    kind = k;
    row = r;
  }
  // The row's fields; opcode -1 and minimum, maximum 0 without a row.
  int minimum() const;
  int maximum() const;
  int opcode() const;
  // The row's minimum for operators, 0 for every other kind.
  int precedence() const;
};

// Compiles text for the formula in cell (the base of relative references).  Unless noPrefix
// is set the text must start with "=" (skipped) or "+", "-", "@" (kept).  The result is new
// MMalloc code that the caller frees, with its length in *length; null on failure with the
// error and its span.  The model supplies layer names for references; any out-pointer may be
// null.
uint8_t* compileFormula(MFormulaModel* model, const char* text, MAddress cell, int noPrefix,
                        int* length, int* error, int* errorStart, int* errorEnd);

// The parse pass alone: the root of a new tree (freed with MFormulaNode::freeTree), or null
// with the error and its span.
MFormulaNode* parseFormula(MFormulaModel* model, const char* text, const MAddress& cell,
                           int noPrefix, int* error, int* errorStart, int* errorEnd);

// The generator alone: new MMalloc code for a tree, or null with the error and its span.
uint8_t* generateCode(const MFormulaNode* root, int* length, int* error, int* errorStart,
                      int* errorEnd);

// Writes the code of one subtree in postfix order.  *depth is the number of values the code
// written so far leaves for the evaluator and *maxDepth the most it held; both are updated.
// 1 on success, 0 with the error and its span.
int emitNode(const MFormulaNode* node, MCodeWriter& out, int* depth, int* maxDepth, int* error,
             int* errorStart, int* errorEnd);
