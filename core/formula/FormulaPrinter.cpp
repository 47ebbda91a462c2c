#include "formula/FormulaPrinter.h"

#include <cstring>
#include <mutex>
#include <new>
#include <vector>

#include "base/MMemory.h"
#include "base/MStrings.h"
#include "formula/ErrorTag.h"
#include "formula/FormulaCode.h"
#include "formula/FuncTables.h"
#include "formula/MExprNode.h"
#include "formula/MValueArray.h"
#include "formula/NumberFormat.h"

namespace {

// The row of every opcode that has one, and which table holds it, looked up once: printing
// meets an opcode at every token, and the tables are scanned row by row.
enum RowTable { NO_ROW, CONSTANT_ROW, PREFIX_ROW, OPERATOR_ROW, FUNCTION_ROW };
constexpr int theROWINDEXSIZE = 416;
struct RowIndex {
  const MFunc* row[theROWINDEXSIZE];
  RowTable table[theROWINDEXSIZE];
};

const RowIndex& rowIndex() {
  static RowIndex index;
  static std::once_flag once;
  std::call_once(once, [] {
    sortFuncTables();
    for (int op = 0; op < theROWINDEXSIZE; ++op) {
      index.row[op] = nullptr;
      index.table[op] = NO_ROW;
      struct {
        MFunc* table;
        int count;
        RowTable kind;
      } tables[] = {{cons, consCnt, CONSTANT_ROW},
                    {unaryOprs, unaryOprsCnt, PREFIX_ROW},
                    {oprs, oprsCnt, OPERATOR_ROW},
                    {vornFuncs, vornFuncsCnt, FUNCTION_ROW}};
      for (auto& t : tables) {
        if (const MFunc* f = findFuncByOpcode(op, t.table, t.count)) {
          index.row[op] = f;
          index.table[op] = t.kind;
          break;
        }
      }
    }
  });
  return index;
}

// Whether the text printed so far and a token that begins with `next` would read back as
// other tokens:
// - an operator name split across the two ("1<OR" then ">2" reads as the operator "<OR>",
//   "<AND>" and "<XOR>" likewise), or
// - a name, constant or reference followed by an operator that begins with "\", which a
//   name may hold ("_" then "\>1" reads as the name "_\", "Q9" then "\>1" as "Q9\").
bool isNameChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '$' ||
         c == '.' || c == '?' || c == '\\' || c == '_';
}

// Operator names are read without regard to the case of their letters.
char folded(char c);

bool sameFolded(const char* a, const char* b, int n) {
  for (int i = 0; i < n; ++i) {
    char x = folded(a[i]);
    if (x != folded(b[i]) || x == 0) return false;
  }
  return true;
}

char folded(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

// Which pairs of characters stand next to each other inside an operator name (letters
// folded): a boundary whose two characters are no such pair cannot split one, which
// settles nearly every boundary at once.
struct OperatorPairs {
  bool pair[256][256] = {};
  OperatorPairs() {
    for (const MFunc* table : {static_cast<const MFunc*>(oprs), static_cast<const MFunc*>(unaryOprs)})
      for (const MFunc* f = table; f->name != nullptr; ++f)
        for (const char* c = f->name; c[0] != 0 && c[1] != 0; ++c)
          pair[static_cast<unsigned char>(folded(c[0]))][static_cast<unsigned char>(folded(c[1]))] = true;
  }
};

bool splitsAnOperator(const char* text, int length, const char* next) {
  static const OperatorPairs pairs;
  if (length < 1 || !pairs.pair[static_cast<unsigned char>(folded(text[length - 1]))][static_cast<unsigned char>(folded(next[0]))])
    return false;
  for (const MFunc* table : {static_cast<const MFunc*>(oprs), static_cast<const MFunc*>(unaryOprs)}) {
    for (const MFunc* f = table; f->name != nullptr; ++f) {
      int n = MStrLen(f->name);
      for (int k = 1; k < n && k <= length; ++k) {
        if (sameFolded(text + length - k, f->name, k) && sameFolded(next, f->name + k, n - k)) return true;
      }
    }
  }
  return false;
}

// Appends to a growable MMalloc text, keeping its length at hand.
class Text {
 public:
  Text(char** b, int* c) : buffer(b), capacity(c) {
    if (*buffer != nullptr) {
      length = MStrLen(*buffer);
      start = length;
    }
  }
  bool ok() const { return good; }
  bool reserve(int n) {
    if (!good) return false;
    if (*buffer != nullptr && length + n + 50 < *capacity) return true;
    int fresh = *buffer != nullptr && *capacity > 0 ? *capacity : 256;
    while (length + n + 50 >= fresh) {
      if (fresh > 0x3FFFFFFF) return good = false;
      fresh *= 2;
    }
    void* grown = MRealloc(*buffer, fresh);
    if (grown == nullptr) return good = false;
    bool wasNull = *buffer == nullptr;
    *buffer = static_cast<char*>(grown);
    if (wasNull) (*buffer)[0] = 0;
    *capacity = fresh;
    return true;
  }
  void put(const char* s) { put(s, MStrLen(s)); }
  void put(const char* s, int n) {
    if (!reserve(n)) return;
    for (int i = 0; i < n; ++i) (*buffer)[length + i] = s[i];
    length += n;
    (*buffer)[length] = 0;
  }
  void putChar(char c) { put(&c, 1); }
  // After an operation that appended to the buffer on its own.
  void resync() {
    if (*buffer != nullptr) length += MStrLen(*buffer + length);
  }
  int size() const { return length; }
  // Puts a blank in front of the token printed from `at` on when it and the text before it
  // would read back as other tokens; afterName says that the text before ends in a name.
  void keepApart(int at, bool afterName) {
    if (!good || *buffer == nullptr || at <= 0 || at >= length) return;
    const char* next = *buffer + at;
    bool merges = (afterName && next[0] == '\\' && isNameChar((*buffer)[at - 1])) ||
                  splitsAnOperator(*buffer, at, next);
    if (!merges || !reserve(1)) return;
    std::memmove(*buffer + at + 1, *buffer + at, static_cast<size_t>(length - at + 1));
    (*buffer)[at] = ' ';
    ++length;
  }
  // Back to the text as it was before this printing.
  void undo() {
    if (*buffer != nullptr) (*buffer)[start] = 0;
  }
  char** buffer;
  int* capacity;

 private:
  int length = 0;
  int start = 0;
  bool good = true;
};

bool printNodeText(MReferenceText* model, const MExprNode& n, Text& out, const MAddress& cell) {
  switch (n.kind) {
    case MExprNode::FUNCTION:
    case MExprNode::CONSTANT:
    case MExprNode::OPERATOR:
      if (n.row != nullptr) out.put(n.row->name);
      return out.ok();
    case MExprNode::TEXT:
      out.putChar('"');
      out.put(n.text != nullptr ? n.text : "");
      out.putChar('"');
      return out.ok();
    case MExprNode::NUMBER: {
      char digits[theFORMATBUFFER];
      formatFormulaNumber(n.number, digits);
      out.put(digits);
      return out.ok();
    }
    case MExprNode::ADDIN:
    case MExprNode::LABEL:
      out.put(n.text != nullptr ? n.text : "");
      return out.ok();
    case MExprNode::RANGE:
      if (model == nullptr || !out.reserve(0)) return false;
      model->rangeToText(&n.range, &cell, out.buffer, out.capacity);
      if (*out.buffer == nullptr) return false;
      out.resync();
      return true;
    case MExprNode::ADDRESS: {
      if (model == nullptr) return false;
      MAddress a = n.address;
      a.doMerge(&cell);
      char text[256];
      text[0] = 0;
      model->addressToText(&a, text, sizeof text, cell.getLayer());
      out.put(text);
      return out.ok();
    }
    case MExprNode::ARG_LINK:
      out.putChar(',');
      return out.ok();
    case MExprNode::ARRAY:
      if (n.array == nullptr || !out.reserve(0)) return false;
      if (!n.array->appendText(out.buffer, out.capacity)) return false;
      out.resync();
      return true;
    case MExprNode::ERROR: {
      char tag[theSHORTERRORSIZE];
      getShortErrorString(n.errorCode, tag);
      out.put(tag);
      return out.ok();
    }
    default:
      return true;
  }
}

// A depth far beyond any tree that code of at most theMAXCODELENGTH bytes can give: a walk
// that gets deeper is going round a loop of indexes in a hand-built tree.
constexpr int theMAXTREEDEPTH = 1 << 16;

bool printTree(MReferenceText* model, const MExprNode* nodes, int root, Text& out,
               const MAddress& cell) {
  if (root < 0) return true;
  if (nodes == nullptr) return false;
  struct Frame {
    int node;
    int stage;  // 0 left next, 1 own text and right next, 2 done
  };
  std::vector<Frame> stack;
  stack.push_back({root, 0});
  bool lastWasName = false;
  while (!stack.empty()) {
    if (static_cast<int>(stack.size()) > theMAXTREEDEPTH) return false;
    Frame& f = stack.back();
    const MExprNode& n = nodes[f.node];
    if (f.stage == 0) {
      f.stage = 1;
      if (n.left >= 0) stack.push_back({n.left, 0});
      continue;
    }
    if (f.stage == 1) {
      f.stage = 2;
      int at = out.size();
      if (!printNodeText(model, n, out, cell)) return false;
      out.keepApart(at, lastWasName);
      // A name, constant or reference that ends in a name character would take a "\" behind
      // it into itself ("Q9\" is a name, not Q9); a number would not.
      lastWasName = n.kind != MExprNode::NUMBER;
      if (n.right >= 0) stack.push_back({n.right, 0});
      continue;
    }
    if (n.kind == MExprNode::FUNCTION || n.kind == MExprNode::ADDIN) {
      out.putChar(')');
      lastWasName = false;
    }
    if (!out.ok()) return false;
    stack.pop_back();
  }
  return true;
}

// Rebuilds the tree of a code block.
class Rebuilder {
 public:
  Rebuilder() = default;
  ~Rebuilder() {
    for (int i = 0; i < count; ++i) nodes[i].clear();
    if (nodes != inlineNodes) MFree(nodes);
  }

  bool run(const uint8_t* code);
  int top() const { return depth > 0 ? stack[depth - 1] : -1; }
  const MExprNode* tree() const { return nodes; }

 private:
  // The first nodes live inside the rebuilder, so that printing a formula of ordinary size
  // takes nothing from the heap; beyond them the nodes move to a growing heap array.
  int add() {
    if (count == capacity) {
      if (nodes == inlineNodes) {
        MExprNode* heap = nullptr;
        int heapCapacity = 0;
        if (!growExprNodes(&heap, 2 * capacity - 1, heapCapacity)) return -1;
        // Nodes hold no pointers into themselves, so their bytes can move.
        std::memcpy(static_cast<void*>(heap), static_cast<const void*>(inlineNodes),
                    sizeof inlineNodes);
        nodes = heap;
        capacity = heapCapacity;
      } else if (!growExprNodes(&nodes, count, capacity)) {
        return -1;
      }
    }
    nodes[count].init();
    return count++;
  }
  bool push(int node) {
    if (node < 0 || depth >= theMAXPRINTSTACK) return false;
    stack[depth++] = node;
    return true;
  }
  // The node over the top `n` entries as arguments: none, the top entry, or a chain of links
  // over them in the order in which they were pushed.  -1 when memory runs out.
  int argumentChain(int n, bool* ok) {
    *ok = true;
    if (n == 0) return -1;
    int chain = stack[depth - 1];
    for (int i = depth - 2; i >= depth - n; --i) {
      int link = add();
      if (link < 0) {
        *ok = false;
        return -1;
      }
      nodes[link].initArgLink(stack[i]);
      nodes[link].setRight(chain);
      chain = link;
    }
    depth -= n;
    return chain;
  }

  static constexpr int kInlineNodes = 64;
  MExprNode inlineNodes[kInlineNodes];
  MExprNode* nodes = inlineNodes;
  int count = 0;
  int capacity = kInlineNodes;
  int stack[theMAXPRINTSTACK];
  int depth = 0;
};

bool Rebuilder::run(const uint8_t* code) {
  const RowIndex& index = rowIndex();
  int limit = codeLength(code);
  if (limit < 2) return false;
  int pos = 2;
  while (pos < limit) {
    if (pos + 2 > limit) return false;
    int op = readCodeU16(code + pos);
    int operands = pos + 2;
    int next = nextTokenPos(op, code, operands, limit);
    if (next < 0 || next <= pos || next > limit) return false;
    int node = -1;
    switch (op) {
      case theOP_DOUBLE:
      case theOP_INT32:
      case theOP_INT16:
      case theOP_SINGLE:
        if ((node = add()) < 0) return false;
        nodes[node].initNumber(decodeNumberConstant(code, operands, op));
        break;
      case theOP_TEXT:
        if ((node = add()) < 0) return false;
        nodes[node].initString(reinterpret_cast<const char*>(code + operands));
        break;
      case theOP_LABEL:
        if ((node = add()) < 0) return false;
        nodes[node].initLabel(reinterpret_cast<const char*>(code + operands + 2));
        break;
      case theOP_ERROR:
        if ((node = add()) < 0) return false;
        nodes[node].initError(readCodeU16(code + operands));
        break;
      case theOP_ARRAY: {
        MValueArray* a = new (std::nothrow) MValueArray;
        if (a == nullptr) return false;
        if (a->readCode(code + operands, limit - operands) < 0 || (node = add()) < 0) {
          delete a;
          return false;
        }
        nodes[node].initArray(a);
        break;
      }
      case theOP_NOP:
        break;
      case theOP_ADDIN: {
        int n = readCodeU16(code + operands);
        if (n > depth) return false;
        bool ok = true;
        int first = argumentChain(n, &ok);
        if (!ok || (node = add()) < 0) return false;
        nodes[node].initAddIn(reinterpret_cast<const char*>(code + operands + 4), n > 0, first);
        break;
      }
      default:
        if (isAddressOpcode(op)) {
          MAddress a;
          decodeAddressByOpcode(code, operands, op, a);
          if ((node = add()) < 0) return false;
          nodes[node].initAddress(a);
        } else if (isRangeOpcode(op)) {
          MAddress first;
          MAddress second;
          decodeRangeOperand(code, operands, op, first, second);
          MLocalRange r;
          r.init(&first, &second);
          if ((node = add()) < 0) return false;
          nodes[node].initRange(r);
        } else if (op < theROWINDEXSIZE && index.table[op] != NO_ROW) {
          const MFunc* row = index.row[op];
          switch (index.table[op]) {
            case CONSTANT_ROW:
              if ((node = add()) < 0) return false;
              nodes[node].initConstant(row);
              break;
            case PREFIX_ROW: {
              // Below 20000 the code holds the placeholder 0 in front of the operand.
              bool placeholder = unaryHasPlaceholder(readCodeU16(code + operands));
              if (depth < (placeholder ? 2 : 1)) return false;
              int operand = stack[--depth];
              if (placeholder) --depth;
              if ((node = add()) < 0) return false;
              nodes[node].initUnary(row, operand);
              break;
            }
            case OPERATOR_ROW: {
              if (depth < 2) return false;
              int right = stack[--depth];
              int left = stack[--depth];
              if ((node = add()) < 0) return false;
              nodes[node].initBinary(row, left, right);
              break;
            }
            default: {
              int n = row->minimum;
              if (row->minimum != row->maximum && hasArgCountWord(op))
                n = readCodeU16(code + operands);
              if (n > depth) return false;
              bool ok = true;
              int first = argumentChain(n, &ok);
              if (!ok || (node = add()) < 0) return false;
              nodes[node].initFunction(row, first);
              break;
            }
          }
        }
        // Any other opcode adds nothing.
        break;
    }
    if (node >= 0 && !push(node)) return false;
    pos = next;
  }
  return true;
}

}  // namespace

int printExprTree(MReferenceText* model, const MExprNode* nodes, int root, char** buffer,
                  int* capacity, const MAddress& cell) {
  if (buffer == nullptr || capacity == nullptr) return 0;
  Text out(buffer, capacity);
  if (!out.reserve(0) || !printTree(model, nodes, root, out, cell)) {
    out.undo();
    return 0;
  }
  return 1;
}

int printFormula(MReferenceText* model, const uint8_t* code, char** buffer, int* capacity,
                 const MAddress& cell) {
  if (code == nullptr || buffer == nullptr || capacity == nullptr) return 0;
  Rebuilder tree;
  if (!tree.run(code)) return 0;
  Text out(buffer, capacity);
  out.putChar('=');
  if (!out.ok() || !printTree(model, tree.tree(), tree.top(), out, cell)) {
    out.undo();
    return 0;
  }
  return 1;
}
