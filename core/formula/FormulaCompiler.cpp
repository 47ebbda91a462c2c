#include "formula/FormulaCompiler.h"

#include <cmath>
#include <mutex>
#include <new>
#include <vector>

#include "base/MException.h"
#include "formula/CellInput.h"
#include "formula/CellRefText.h"
#include "formula/ErrorTag.h"
#include "formula/FormulaCode.h"
#include "formula/FuncTables.h"
#include "formula/MValueArray.h"

namespace {

constexpr int MERR_NO_MEMORY = MERR_GENERAL;

// The tree lives only inside one compilation; its nodes and texts come from the C++ heap,
// which keeps no chunk bookkeeping for such short-lived blocks.
char* copyText(const char* p, int n) {
  char* t = new (std::nothrow) char[n + 1];
  if (t == nullptr) return nullptr;
  for (int i = 0; i < n; ++i) t[i] = p[i];
  t[n] = 0;
  return t;
}

void report(int* error, int* errorStart, int* errorEnd, int code, int start, int end) {
  if (error != nullptr) *error = code;
  if (errorStart != nullptr) *errorStart = start;
  if (errorEnd != nullptr) *errorEnd = end;
}

bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '@';
}

// The prefix operators' opcodes, which carry an operand-form word.
bool isUnaryRow(const MFunc* row) {
  return row != nullptr && (row->opcode == theOP_NEGATE || row->opcode == theOP_UNARY_PLUS ||
                            row->opcode == theOP_NOT);
}

// A prefix "-" or "+" bound to its operand alone.
bool isBoundSign(const MFormulaNode* n) {
  return n != nullptr && n->kind == MFormulaNode::OPERATOR && n->prefixBound &&
         n->row != nullptr &&
         (n->row->opcode == theOP_NEGATE || n->row->opcode == theOP_UNARY_PLUS);
}

// Where the rows of each first character lie in a sorted table.  Names are sorted ignoring
// case, so the rows that begin with one character (A-Z folded) are contiguous, and findFunc
// needs to look at those rows only: no other row can be a prefix of the text.  A character
// whose rows are not contiguous is looked up in the whole table.
class FirstCharIndex {
 public:
  void build(MFunc* t, int n) {
    table = t;
    for (int c = 0; c < 256; ++c) begin[c] = end[c] = -1;
    for (int i = 0; i < n; ++i) {
      int c = fold(t[i].name[0]);
      if (begin[c] == -1) {
        begin[c] = i;
        end[c] = i + 1;
      } else if (end[c] == i) {
        end[c] = i + 1;
      } else {
        begin[c] = 0;  // not contiguous: the whole table
        end[c] = n;
      }
    }
  }
  const MFunc* find(const char* text) const {
    int c = fold(text[0]);
    if (begin[c] < 0) return nullptr;
    return findFunc(text, table + begin[c], end[c] - begin[c]);
  }

 private:
  static int fold(char ch) {
    unsigned char c = static_cast<unsigned char>(ch);
    return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c;
  }
  MFunc* table = nullptr;
  int begin[256];
  int end[256];
};

struct TableIndexes {
  FirstCharIndex functions;
  FirstCharIndex operators;
  FirstCharIndex constants;
  FirstCharIndex prefixes;
};

const TableIndexes& tableIndexes() {
  static TableIndexes indexes;
  static std::once_flag once;
  std::call_once(once, [] {
    sortFuncTables();
    indexes.functions.build(vornFuncs, vornFuncsCnt);
    indexes.operators.build(oprs, oprsCnt);
    indexes.constants.build(cons, consCnt);
    indexes.prefixes.build(unaryOprs, unaryOprsCnt);
  });
  return indexes;
}

// The parser's working state for one text.
class Parser {
 public:
  Parser(MFormulaModel* m, const char* t, const MAddress& c)
      : tables(tableIndexes()), model(m), text(t), cell(c) {}

  MFormulaNode* run(int noPrefix, int* error, int* errorStart, int* errorEnd);

 private:
  bool fail(int code, int start, int end) {
    err = code;
    errStart = start;
    errEnd = end;
    return false;
  }
  MFormulaNode* make(int kind, const MFunc* row, int start, int end) {
    MFormulaNode* n = MFormulaNode::create(kind, start, end);
    if (n == nullptr) {
      fail(MERR_NO_MEMORY, start, end);
      return nullptr;
    }
    n->row = row;
    return n;
  }
  // Hangs the node as the right child of the current node, which it becomes.
  void attach(MFormulaNode* n) {
    n->parent = current;
    current->right = n;
    current = n;
  }
  // Makes the bound sign at current, and every bound sign right above it, part of the
  // number that follows it, which ends at `end`.
  void foldSign(double value, int end);
  bool operand();
  bool operatorToken();
  bool insertOperator(const MFunc* row, int length);
  bool insertLink(int kind, bool fromCurrent, int missingError);
  bool close(bool array);

  const TableIndexes& tables;
  MFormulaModel* model;
  const char* text;
  MAddress cell;
  MFormulaNode* root = nullptr;
  MFormulaNode* current = nullptr;
  int pos = 0;
  bool operandState = true;
  int err = 0;
  int errStart = 0;
  int errEnd = 0;
};

MFormulaNode* Parser::run(int noPrefix, int* error, int* errorStart, int* errorEnd) {
  if (text == nullptr) text = "";
  if (!noPrefix) {
    if (text[0] == '=') {
      pos = 1;
    } else if (text[0] != '+' && text[0] != '-' && text[0] != '@') {
      report(error, errorStart, errorEnd, MERR_NOT_FORMULA, 0, 0);
      return nullptr;
    }
  }
  root = MFormulaNode::create(MFormulaNode::ROOT, 0, 0);
  if (root == nullptr) {
    report(error, errorStart, errorEnd, MERR_NO_MEMORY, 0, 0);
    return nullptr;
  }
  current = root;
  bool ok = true;
  for (;;) {
    while (text[pos] == ' ' || text[pos] == '\t') ++pos;
    if (text[pos] == 0) break;
    ok = operandState ? operand() : operatorToken();
    if (!ok) break;
  }
  if (!ok) {
    MFormulaNode::freeTree(root);
    report(error, errorStart, errorEnd, err, errStart, errEnd);
    return nullptr;
  }
  return root;
}

void Parser::foldSign(double value, int end) {
  MFormulaNode* sign = current;
  sign->number = sign->opcode() == theOP_NEGATE ? -value : value;
  sign->kind = MFormulaNode::NUMBER;
  sign->row = nullptr;
  sign->prefixBound = false;
  sign->end = end;
  while (isBoundSign(sign->parent) && sign->parent->right == sign) {
    MFormulaNode* outer = sign->parent;
    outer->number = outer->opcode() == theOP_NEGATE ? -sign->number : sign->number;
    outer->kind = MFormulaNode::NUMBER;
    outer->row = nullptr;
    outer->prefixBound = false;
    outer->end = sign->end;
    outer->right = nullptr;
    MFormulaNode::freeTree(sign);
    sign = outer;
  }
  current = sign;
}

bool Parser::operand() {
  const char* p = text + pos;
  int length = 0;
  MFormulaNode* n = nullptr;

  if (current->right != nullptr) return fail(MERR_EXPECT_OPERAND, pos, pos);

  // A quoted text: everything between the outer quotes, exactly as typed.
  if (isString(p, &length)) {
    if ((n = make(MFormulaNode::TEXT, nullptr, pos, pos + length)) == nullptr) return false;
    if ((n->text = copyText(p + 1, length - 2)) == nullptr) {
      MFormulaNode::freeTree(n);
      return fail(MERR_NO_MEMORY, pos, pos + length);
    }
    attach(n);
    pos += length;
    operandState = false;
    return true;
  }

  // An error typed by its short tag.
  int code = 0;
  if ((length = parseErrorTag(p, &code)) > 0) {
    if ((n = make(MFormulaNode::ERROR, nullptr, pos, pos + length)) == nullptr) return false;
    n->errorCode = code;
    attach(n);
    pos += length;
    operandState = false;
    return true;
  }

  // A function: its name runs up to a "(" that directly follows it, so only such a run can
  // name one.
  int run = 0;
  while (isNameChar(p[run])) ++run;
  if (p[run] == '(') {
    if (const MFunc* f = tables.functions.find(p)) {
      if ((n = make(MFormulaNode::FUNCTION, f, pos, pos + f->nameLength)) == nullptr) return false;
      attach(n);
      pos += f->nameLength;
      return true;
    }
  }

  // A constant, unless its name only begins a longer name (PI1, TODAY_SALES).
  int labelLength = 0;
  bool label = isLabel(p, &labelLength) != 0;
  if (run > 0) {
    if (const MFunc* c = tables.constants.find(p)) {
      if (!label || labelLength <= c->nameLength) {
        if ((n = make(MFormulaNode::CONSTANT, c, pos, pos + c->nameLength)) == nullptr)
          return false;
        attach(n);
        pos += c->nameLength;
        operandState = false;
        return true;
      }
    }
  }

  // A name directly followed by "(": an add-in function.
  if (label && p[labelLength] == '(') {
    if ((n = make(MFormulaNode::ADDIN, nullptr, pos, pos + labelLength + 1)) == nullptr)
      return false;
    if ((n->text = copyText(p, labelLength + 1)) == nullptr) {
      MFormulaNode::freeTree(n);
      return fail(MERR_NO_MEMORY, pos, pos + labelLength + 1);
    }
    attach(n);
    pos += labelLength + 1;
    return true;
  }

  if (*p == '{') {
    if ((n = make(MFormulaNode::ARRAY, nullptr, pos, pos + 1)) == nullptr) return false;
    attach(n);
    pos += 1;
    return true;
  }

  MLocalRange range;
  if (parseRange(model, p, cell, range, length)) {
    if ((n = make(MFormulaNode::RANGE, nullptr, pos, pos + length)) == nullptr) return false;
    n->range = range;
    attach(n);
    pos += length;
    operandState = false;
    return true;
  }

  MAddress address;
  if (parseAddress(model, p, cell, address, length)) {
    if ((n = make(MFormulaNode::ADDRESS, nullptr, pos, pos + length)) == nullptr) return false;
    n->address = address;
    attach(n);
    pos += length;
    operandState = false;
    return true;
  }

  if (label) {
    if ((n = make(MFormulaNode::LABEL, nullptr, pos, pos + labelLength)) == nullptr) return false;
    if ((n->text = copyText(p, labelLength)) == nullptr) {
      MFormulaNode::freeTree(n);
      return fail(MERR_NO_MEMORY, pos, pos + labelLength);
    }
    attach(n);
    pos += labelLength;
    operandState = false;
    return true;
  }

  double value = 0.0;
  if (isNumberLen(p, &value, &length)) {
    // Digits beyond the range of a double would be kept as infinity, which is shown as a
    // text that does not read back as a number.
    if (!std::isfinite(value)) return fail(MERR_NUMBER_TOO_LARGE, pos, pos + length);
    if (isBoundSign(current) && current->right == nullptr) {
      // A bound "-" or "+" right in front of a number (A1*- 5) is part of the number, as
      // the sign is when it touches the digits: the code then reads back the same from the
      // text it prints.
      foldSign(value, pos + length);
      pos += length;
      operandState = false;
      return true;
    }
    if ((n = make(MFormulaNode::NUMBER, nullptr, pos, pos + length)) == nullptr) return false;
    n->number = value;
    attach(n);
    pos += length;
    operandState = false;
    return true;
  }

  const MFunc* prefix = tables.prefixes.find(p);
  if (prefix != nullptr && current->kind == MFormulaNode::OPERATOR &&
      current->precedence() >= thePREC_ADD) {
    // Behind + - & * / ^ or another prefix operator the prefix operator takes its operand
    // alone: A1*-B1 is A1*(-B1).
    if ((n = make(MFormulaNode::OPERATOR, prefix, pos, pos + prefix->nameLength)) == nullptr)
      return false;
    n->prefixBound = true;
    attach(n);
    pos += prefix->nameLength;
    return true;
  }
  if (prefix == nullptr && (*p == ',' || *p == ';') && isBoundSign(current) && current->right == nullptr) {
    // An empty argument right behind a bound sign (1/-,) is a 0 with that sign, as the
    // text printed for it ("1/-0") reads back.
    foldSign(0.0, pos);
    operandState = false;
    return true;
  }
  if (prefix != nullptr || *p == ',' || *p == ';') {
    // An inserted 0: the left operand of the operator read next (-A1 is 0-A1), or an empty
    // argument.  It consumes nothing.
    if ((n = make(MFormulaNode::NUMBER, nullptr, pos, pos)) == nullptr) return false;
    attach(n);
    operandState = false;
    return true;
  }

  if (*p == ')') {
    // Closes an empty argument list: the ")" is read again as an operator.
    operandState = false;
    return true;
  }
  return fail(MERR_EXPECT_OPERAND, pos, pos);
}

bool Parser::insertOperator(const MFunc* row, int length) {
  int precedence = row->minimum;
  MFormulaNode* n = current;
  while (n->parent != nullptr && n->parent->kind == MFormulaNode::OPERATOR &&
         n->parent->precedence() >= precedence)
    n = n->parent;
  MFormulaNode* above = n->parent;
  if (above == nullptr) return fail(MERR_EXPECT_OPERATOR, pos, pos);
  MFormulaNode* op = make(MFormulaNode::OPERATOR, row, pos, pos + length);
  if (op == nullptr) return false;
  if (above->right == n)
    above->right = op;
  else
    above->left = op;
  op->parent = above;
  op->left = n;
  n->parent = op;
  current = op;
  pos += length;
  operandState = true;
  return true;
}

bool Parser::insertLink(int kind, bool fromCurrent, int missingError) {
  MFormulaNode* n = current;
  if (!fromCurrent && (n->kind == MFormulaNode::FUNCTION || n->kind == MFormulaNode::ADDIN ||
                       n->kind == MFormulaNode::ARRAY))
    n = n->parent;
  while (n != nullptr && n->kind != MFormulaNode::FUNCTION && n->kind != MFormulaNode::ADDIN &&
         n->kind != MFormulaNode::ARRAY && n->kind != MFormulaNode::ARG_LINK &&
         n->kind != MFormulaNode::ROW_LINK) {
    n = n->kind == MFormulaNode::ROOT ? nullptr : n->parent;
  }
  if (n == nullptr) return fail(missingError, pos, pos + 1);
  MFormulaNode* link = make(kind, nullptr, pos, pos + 1);
  if (link == nullptr) return false;
  link->left = n->right;
  if (link->left != nullptr) link->left->parent = link;
  link->parent = n;
  n->right = link;
  current = link;
  pos += 1;
  operandState = true;
  return true;
}

bool Parser::close(bool array) {
  // A node that has been closed already, or that has operands, is not the one to close.
  MFormulaNode* n = current;
  if (n->left != nullptr || n->right != nullptr || n->closed) n = n->parent;
  for (;;) {
    if (n == nullptr || n->kind == MFormulaNode::ROOT) {
      n = nullptr;
      break;
    }
    if (array) {
      if (n->kind == MFormulaNode::ARRAY) break;
      if (n->kind == MFormulaNode::FUNCTION || n->kind == MFormulaNode::ADDIN) {
        n = nullptr;
        break;
      }
    } else if (n->kind == MFormulaNode::FUNCTION || n->kind == MFormulaNode::ADDIN) {
      break;
    }
    n = n->parent;
  }
  if (n == nullptr)
    return fail(array ? MERR_NO_OPEN_BRACE : MERR_NO_OPEN_PAREN, pos, pos + 1);
  n->closed = true;
  current = n;
  pos += 1;
  return true;
}

bool Parser::operatorToken() {
  const char* p = text + pos;
  const MFunc* op = tables.operators.find(p);
  if (op == nullptr) {
    // A prefix-only operator (#NOT#) stands here only behind the 0 that operand() put in
    // for it, which consumed nothing; behind a real operand (A1#NOT#B1) it is a missing
    // operator, never one that drops what stands before it.
    op = tables.prefixes.find(p);
    bool placeholder = current->kind == MFormulaNode::NUMBER && current->start == pos && current->end == pos;
    if (op != nullptr && !placeholder) return fail(MERR_EXPECT_OPERATOR, pos, pos);
  }
  if (op != nullptr) return insertOperator(op, op->nameLength);
  switch (*p) {
    case ',':
      return insertLink(MFormulaNode::ARG_LINK, false, MERR_UNEXPECTED_COMMA);
    case ';':
      return insertLink(MFormulaNode::ROW_LINK, true, MERR_UNEXPECTED_SEMICOLON);
    case ')':
      return close(false);
    case ']':
      return fail(MERR_NO_OPEN_BRACKET, pos, pos + 1);
    case '}':
      return close(true);
    default:
      return fail(MERR_EXPECT_OPERATOR, pos, pos);
  }
}

// Code generation.

struct Emitter {
  MCodeWriter& out;
  int* depth;
  int* maxDepth;
  int err = 0;
  int errStart = 0;
  int errEnd = 0;

  bool fail(int code, const MFormulaNode* n) {
    err = code;
    errStart = n != nullptr ? n->start : 0;
    errEnd = n != nullptr ? n->end : 0;
    return false;
  }
  // Accounts for a token that takes `consumed` values and leaves one.
  bool produced(const MFormulaNode* n, int consumed) {
    if (out.error() != 0) return fail(out.error(), n);
    *depth += 1 - consumed;
    if (*depth > *maxDepth) *maxDepth = *depth;
    if (*depth > theMAXFORMULASTACK) return fail(theERR_TOO_COMPLEX, n);
    return true;
  }
  // The arguments hanging under a function or add-in: the links of its chain, plus one when
  // the chain ends in a node; -1 beyond theMAXARGLINKS links.
  static int countArguments(const MFormulaNode* n) {
    int links = 0;
    const MFormulaNode* c = n->right;
    while (c != nullptr && c->kind == MFormulaNode::ARG_LINK) {
      if (++links > theMAXARGLINKS) return -1;
      c = c->right;
    }
    return links + (c != nullptr ? 1 : 0);
  }
  bool storeElement(MValueArray& a, const MFormulaNode* e, const MFormulaNode* at, int r,
                    int c) {
    if (e == nullptr) return fail(MERR_BAD_ARRAY_ELEMENT, at);
    bool ok;
    if (e->kind == MFormulaNode::NUMBER)
      ok = a.setNumber(r, c, e->number, 0);
    else if (e->kind == MFormulaNode::TEXT)
      ok = a.setString(r, c, e->text);
    else
      return fail(MERR_BAD_ARRAY_ELEMENT, e);
    return ok || fail(theERR_TOO_COMPLEX, e);
  }
  bool array(const MFormulaNode* n) {
    const MFormulaNode* chain = n->right;
    if (chain == nullptr) {
      err = MERR_BAD_ARRAY_ELEMENT;
      errStart = errEnd = 0;
      return false;
    }
    MValueArray a;
    int r = 0;
    int c = 0;
    const MFormulaNode* last = n;
    while (chain != nullptr &&
           (chain->kind == MFormulaNode::ARG_LINK || chain->kind == MFormulaNode::ROW_LINK)) {
      if (!storeElement(a, chain->left, chain, r, c)) return false;
      if (chain->kind == MFormulaNode::ARG_LINK) {
        ++c;
      } else {
        ++r;
        c = 0;
      }
      last = chain;
      chain = chain->right;
    }
    if (!storeElement(a, chain, last, r, c)) return false;
    out.putArray(a);
    return produced(n, 0);
  }
  bool node(const MFormulaNode* n) {
    switch (n->kind) {
      case MFormulaNode::ROOT:
      case MFormulaNode::ARG_LINK:
        return true;
      case MFormulaNode::FUNCTION: {
        int count = countArguments(n);
        if (count < 0 || count < n->minimum() || count > n->maximum())
          return fail(MERR_ARGUMENT_COUNT, n);
        out.putFunction(n->opcode(), count);
        return produced(n, count);
      }
      case MFormulaNode::TEXT:
        out.putText(n->text);
        return produced(n, 0);
      case MFormulaNode::NUMBER:
        out.putNumber(n->number);
        return produced(n, 0);
      case MFormulaNode::ADDIN: {
        int count = countArguments(n);
        if (count < 0) return fail(MERR_ARGUMENT_COUNT, n);
        out.putAddIn(n->text, count, 0);
        return produced(n, count);
      }
      case MFormulaNode::LABEL:
        out.putLabel(n->text, 0);
        return produced(n, 0);
      case MFormulaNode::CONSTANT:
        out.putOpcode(n->opcode());
        return produced(n, 0);
      case MFormulaNode::RANGE: {
        MAddress first;
        MAddress second;
        n->range.getItem(0, first, second);
        out.putRange(first, second);
        return produced(n, 0);
      }
      case MFormulaNode::ADDRESS:
        out.putAddress(n->address);
        return produced(n, 0);
      case MFormulaNode::OPERATOR:
        if (n->right == nullptr || (n->left == nullptr && !n->prefixBound))
          return fail(MERR_ARGUMENT_COUNT, n);
        if (isUnaryRow(n->row)) {
          out.putUnary(n->opcode(), !n->prefixBound);
        } else {
          out.putFunction(n->opcode(), 2);
        }
        return produced(n, n->prefixBound ? 1 : 2);
      case MFormulaNode::ROW_LINK:
        return fail(MERR_UNEXPECTED_SEMICOLON, n);
      case MFormulaNode::ERROR:
        out.putErrorConstant(n->errorCode);
        return produced(n, 0);
      default:
        return fail(theERR_TOO_COMPLEX, n);
    }
  }
};

}  // namespace

MFormulaNode* MFormulaNode::create(int kind, int start, int end) {
  MFormulaNode* n = new (std::nothrow) MFormulaNode;
  if (n == nullptr) return nullptr;
  n->left = n->right = n->parent = nullptr;
  n->row = nullptr;
  n->kind = kind;
  n->text = nullptr;
  n->number = 0.0;
  n->start = start;
  n->end = end;
  n->range.init();
  n->address.makeEmpty();
  n->errorCode = 0;
  n->closed = false;
  n->prefixBound = false;
  return n;
}

void MFormulaNode::freeTree(MFormulaNode* node) {
  // Iterative, so that deep trees cannot exhaust the thread's stack: each node's children
  // are queued before the node is freed.
  std::vector<MFormulaNode*> pending;
  if (node != nullptr) pending.push_back(node);
  while (!pending.empty()) {
    MFormulaNode* n = pending.back();
    pending.pop_back();
    if (n->left != nullptr) pending.push_back(n->left);
    if (n->right != nullptr) pending.push_back(n->right);
    delete[] n->text;
    n->range._free();
    delete n;
  }
}

int MFormulaNode::minimum() const { return row != nullptr ? row->minimum : 0; }
int MFormulaNode::maximum() const { return row != nullptr ? row->maximum : 0; }
int MFormulaNode::opcode() const { return row != nullptr ? row->opcode : -1; }
int MFormulaNode::precedence() const { return kind == OPERATOR ? minimum() : 0; }

MFormulaNode* parseFormula(MFormulaModel* model, const char* text, const MAddress& cell,
                           int noPrefix, int* error, int* errorStart, int* errorEnd) {
  Parser parser(model, text, cell);
  return parser.run(noPrefix, error, errorStart, errorEnd);
}

int emitNode(const MFormulaNode* node, MCodeWriter& out, int* depth, int* maxDepth, int* error,
             int* errorStart, int* errorEnd) {
  Emitter e{out, depth, maxDepth};
  struct Frame {
    const MFormulaNode* node;
    int stage;  // 0 left next, 1 right next, 2 the node itself
  };
  std::vector<Frame> stack;
  if (node != nullptr) stack.push_back({node, 0});
  while (!stack.empty()) {
    Frame& f = stack.back();
    const MFormulaNode* n = f.node;
    if (f.stage == 0 && n->kind == MFormulaNode::ARRAY) {
      // An array constant is written whole from its elements.
      stack.pop_back();
      if (!e.array(n)) {
        report(error, errorStart, errorEnd, e.err, e.errStart, e.errEnd);
        return 0;
      }
      continue;
    }
    if (f.stage == 0) {
      f.stage = 1;
      if (n->left != nullptr) stack.push_back({n->left, 0});
      continue;
    }
    if (f.stage == 1) {
      f.stage = 2;
      if (n->right != nullptr) stack.push_back({n->right, 0});
      continue;
    }
    stack.pop_back();
    if (!e.node(n)) {
      report(error, errorStart, errorEnd, e.err, e.errStart, e.errEnd);
      return 0;
    }
  }
  return 1;
}

uint8_t* generateCode(const MFormulaNode* root, int* length, int* error, int* errorStart,
                      int* errorEnd) {
  MCodeWriter out;
  int depth = 0;
  int maxDepth = 0;
  if (!emitNode(root, out, &depth, &maxDepth, error, errorStart, errorEnd)) return nullptr;
  int n = 0;
  uint8_t* code = out.finish(&n);
  if (code == nullptr) {
    report(error, errorStart, errorEnd, out.error() != 0 ? out.error() : MERR_NO_MEMORY, 0, 0);
    return nullptr;
  }
  if (length != nullptr) *length = n;
  return code;
}

uint8_t* compileFormula(MFormulaModel* model, const char* text, MAddress cell, int noPrefix,
                        int* length, int* error, int* errorStart, int* errorEnd) {
  MFormulaNode* root = parseFormula(model, text, cell, noPrefix, error, errorStart, errorEnd);
  if (root == nullptr) return nullptr;
  uint8_t* code = generateCode(root, length, error, errorStart, errorEnd);
  MFormulaNode::freeTree(root);
  return code;
}
