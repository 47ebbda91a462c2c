/*
 * Fills expression tree nodes and manages the array that holds them. An initialiser first puts the
 * whole node into the fresh state with init and then sets just what its kind uses, so nothing of
 * an earlier use survives. Children are plain indexes, which stay valid when growExprNodes moves
 * the array; pointers to nodes do not. A node that owns an array or a filled range needs clear
 * before it is initialised again, since init overwrites without freeing.
 */
#include "formula/MExprNode.h"

#include "base/MMemory.h"
#include "formula/MValueArray.h"

void MExprNode::init() {
  left = -1;
  right = -1;
  kind = NUMBER;
  range.init();
  row = nullptr;
  text = nullptr;
  number = 0.0;
  address.makeEmpty();
  address2.makeEmpty();
  array = nullptr;
  errorCode = 0;
  foreignOp = 0;
  hasArguments = 0;
}

void MExprNode::initOp(int code) { initOp(code, -1, -1); }

void MExprNode::initOp(int code, int rightChild) { initOp(code, -1, rightChild); }

void MExprNode::initOp(int code, int leftChild, int rightChild) {
  init();
  kind = OPERATOR;
  foreignOp = code;
  left = leftChild;
  right = rightChild;
}

void MExprNode::initParens(int operand) { initOp(FOREIGN_PARENS, -1, operand); }

void MExprNode::initUnary(const MFunc* r, int rightChild) { initBinary(r, -1, rightChild); }

void MExprNode::initBinary(const MFunc* r, int leftChild, int rightChild) {
  init();
  kind = OPERATOR;
  row = r;
  left = leftChild;
  right = rightChild;
}

void MExprNode::initFunction(const MFunc* r) { initFunction(r, -1); }

void MExprNode::initFunction(const MFunc* r, int first) {
  init();
  kind = FUNCTION;
  row = r;
  right = first;
}

void MExprNode::initAddIn(const char* name, int withArguments, int first) {
  init();
  kind = ADDIN;
  text = name;
  hasArguments = withArguments;
  right = first;
}

void MExprNode::initConstant(const MFunc* r) {
  init();
  kind = CONSTANT;
  row = r;
}

void MExprNode::initString(const char* t) {
  init();
  kind = TEXT;
  text = t;
}

void MExprNode::initLabel(const char* name) {
  init();
  kind = LABEL;
  text = name;
}

// kind is already NUMBER after init, so the value alone is set.
void MExprNode::initNumber(double v) {
  init();
  number = v;
}

void MExprNode::initError(int code) {
  init();
  kind = ERROR;
  errorCode = code;
}

void MExprNode::initAddress(const MAddress& a) {
  init();
  kind = ADDRESS;
  address = a;
}

void MExprNode::initArray(MValueArray* a) {
  init();
  kind = ARRAY;
  array = a;
}

void MExprNode::initRange(const MRange& r) {
  init();
  kind = RANGE;
  range = r;
}

void MExprNode::initRangePair(const MAddress& first, const MAddress& second) {
  init();
  kind = RANGE_PAIR;
  address = first;
  address2 = second;
}

void MExprNode::initArgLink(int leftChild) {
  init();
  kind = ARG_LINK;
  left = leftChild;
}

// The array is deleted only while kind still says ARRAY, so kind must not be changed on a node
// that owns one. kind and the child indexes stay as they were.
void MExprNode::clear() {
  if (kind == ARRAY) {
    delete array;
    array = nullptr;
  }
  range._free();
  range.init();
}

bool growExprNodes(MExprNode** nodes, int index, int& capacity) {
  if (nodes == nullptr || index < 0) return false;
  if (*nodes != nullptr && index < capacity) return true;
  int old = *nodes != nullptr ? capacity : 0;
  // Index 200 with no array yet goes 64, 128, 256. The 64-bit arithmetic lets the byte limit be
  // tested before the size is narrowed to int.
  long long fresh = old > 0 ? old : 64;
  while (fresh <= index) fresh *= 2;
  long long bytes = fresh * static_cast<long long>(sizeof(MExprNode));
  if (bytes > 0x7FFFFFFF) return false;
  void* grown = MRealloc(*nodes, static_cast<int>(bytes));
  if (grown == nullptr) return false;
  *nodes = static_cast<MExprNode*>(grown);
  // Only the added entries are raw memory; starting at old keeps the existing nodes.
  for (int i = old; i < fresh; ++i) (*nodes)[i].init();
  capacity = static_cast<int>(fresh);
  return true;
}

void freeExprNodes(MExprNode* nodes, int count) {
  if (nodes == nullptr) return;
  for (int i = 0; i < count; ++i) nodes[i].clear();
  MFree(nodes);
}
