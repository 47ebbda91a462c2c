// Formula text from compiled code: what the cell editor shows for a formula.
//
// printFormula rebuilds an MExprNode tree from the postfix code and prints it in order:
// operators between their operands, functions as their name (which ends with "("), their
// arguments joined by "," and a ")".  No blanks and no parentheses are added; parentheses
// appear only where the code holds the grouping function "(".  Texts are written between
// double quotes as they are held, numbers in general form, array constants in their text
// form, error constants as their short tags, references through the model.
#pragma once

#include <cstdint>

#include "base/MAddress.h"
#include "base/MRange.h"

struct MExprNode;

// How the printer writes references: the workbook model's operations, in the reference
// syntax of the formula language.
class MReferenceText {
 public:
  // The text of a resolved address into out, which holds size bytes (the text is cut there
  // and always terminated): a layer prefix ("[", "$" when the
  // layer is absolute, the layer's name or letters, "]") when baseLayer is -1, the layer
  // differs from baseLayer or the layer is absolute; then "$" and the column letters, "$"
  // and the row number, each "$" only for an absolute part.
  virtual void addressToText(const MAddress* address, char* out, int size, int baseLayer) = 0;
  // Appends every pair of the range, resolved against base, to the growable MMalloc text
  // (*buffer, *capacity; grown by the checkSize rules): corners joined by ":", pairs by ",",
  // each corner written as addressToText does with base's layer.
  virtual void rangeToText(const MRange* range, const MAddress* base, char** buffer,
                           int* capacity) = 0;

 protected:
  ~MReferenceText() = default;
};

// The most entries the printer's stack of pending subexpressions holds.
constexpr int theMAXPRINTSTACK = 512;

// Appends "=" and the text of the code of the formula in cell to the growable MMalloc text
// (*buffer, *capacity; a null *buffer is allocated).  1 on success; 0 when the code is
// damaged (a token that runs past the length word, an operator without its operands, more
// than theMAXPRINTSTACK pending subexpressions), when it holds references and there is no
// model, or when memory runs out: the text is then left as it was.
int printFormula(MReferenceText* model, const uint8_t* code, char** buffer, int* capacity,
                 const MAddress& cell);

// Appends the text of the subtree at root (-1 appends nothing) to the growable text.  Nodes
// of foreign operator codes and ranges given as two addresses add nothing of their own; their
// operands are printed.  1 on success, 0 as for printFormula (the text left as it was).
int printExprTree(MReferenceText* model, const MExprNode* nodes, int root, char** buffer,
                  int* capacity, const MAddress& cell);
