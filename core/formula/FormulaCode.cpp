/*
 * Turns addresses, numbers, texts and function opcodes into the bytes of compiled formula code and
 * reads them back. A writer object collects tokens in a growing buffer and stamps the total length
 * in front when it is finished; its first error sticks and silences each later write. On the
 * reading side, one routine measures a token's operands by its opcode, and the block check walks
 * from token to token with it. Writer and measurer share the same size rules and the same
 * argument-count table, so a change to one side's layout has to be made on the other as well. The
 * operand decoders take no limit, so their bytes must be known to be present before they are
 * called.
 */
#include "formula/FormulaCode.h"

#include <cfloat>
#include <cmath>
#include <cstddef>
#include <cstring>

#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MStrings.h"
#include "formula/MValueArray.h"

namespace {

const int kFirstWriterCapacity = 64;

// Opcodes from 1 to 384 whose token carries a u16 argument count, as (first, last) runs.
const int kArgCountRuns[][2] = {
    {12, 12},   {25, 25},   {27, 27},   {31, 33},   {39, 39},   {42, 43},   {71, 73},
    {76, 77},   {87, 89},   {92, 99},   {101, 107}, {109, 109}, {134, 137}, {157, 158},
    {176, 177}, {181, 182}, {189, 191}, {198, 199}, {202, 203}, {209, 209}, {215, 215},
    {220, 223}, {285, 285}, {288, 290}, {296, 297}, {306, 312}, {323, 323}, {325, 325},
    {330, 333}, {340, 341}, {346, 346}};

// The position behind a NUL-terminated text at position, with the pad byte added when that
// position is odd; -1 when no NUL lies before limit or the pad passes it.
int pastText(const uint8_t* code, int position, int limit) {
  // The parity test works on the offset in the block, which equals padding by text length only
  // while operands start at even offsets. "AB" at 6 has its NUL at 8, so 9 is rounded up to 10;
  // "A" at 6 has its NUL at 7 and ends at 8 with no pad.
  if (position < 0 || position >= limit) return -1;
  const void* nul = std::memchr(code + position, 0, static_cast<size_t>(limit - position));
  if (nul == nullptr) return -1;
  int p = static_cast<int>(static_cast<const uint8_t*>(nul) - code) + 1;
  if (p & 1) ++p;
  return p <= limit ? p : -1;
}

// The narrowing to eight signed bits makes the upper half negative: 0xFE becomes -2, 0x7F stays
// 127.
int signExtend8(int b) { return static_cast<int8_t>(static_cast<uint8_t>(b)); }

}  // namespace

int32_t readCodeI32(const uint8_t* p) {
  // Each byte is widened to unsigned before its shift, because shifting a high byte into bit 31 of
  // a signed int could overflow.
  uint32_t v = static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) |
               (static_cast<uint32_t>(p[2]) << 16) | (static_cast<uint32_t>(p[3]) << 24);
  return static_cast<int32_t>(v);
}

float readCodeSingle(const uint8_t* p) {
  uint32_t v = static_cast<uint32_t>(readCodeI32(p));
  float f;
  // The bits are copied rather than the pointer cast, which avoids both the alignment and the
  // aliasing rules; code blocks do not align their operands.
  std::memcpy(&f, &v, sizeof f);
  return f;
}

double readCodeDouble(const uint8_t* p) {
  uint64_t v = 0;
  // Starts at the highest byte, so p[0] ends up in the lowest eight bits whatever the machine's
  // byte order.
  for (int i = 7; i >= 0; --i) v = (v << 8) | p[i];
  double d;
  std::memcpy(&d, &v, sizeof d);
  return d;
}

// Only the low 16 bits are kept, with no range check. A negative value survives in two's
// complement: -1 is stored as FF FF, and readCodeI16 gives -1 again.
void writeCodeU16(uint8_t* p, int v) {
  p[0] = static_cast<uint8_t>(v & 0xFF);
  p[1] = static_cast<uint8_t>((v >> 8) & 0xFF);
}

void writeCodeI32(uint8_t* p, int32_t v) {
  uint32_t u = static_cast<uint32_t>(v);
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
}

void writeCodeSingle(uint8_t* p, float v) {
  uint32_t u;
  std::memcpy(&u, &v, sizeof u);
  writeCodeI32(p, static_cast<int32_t>(u));
}

void writeCodeDouble(uint8_t* p, double v) {
  uint64_t u;
  std::memcpy(&u, &v, sizeof u);
  for (int i = 0; i < 8; ++i) p[i] = static_cast<uint8_t>((u >> (8 * i)) & 0xFF);
}

// nextTokenPos and putFunction both decide by this answer, so a wrong run in the table would shift
// the position of every token behind such a function. Opcodes 385 to 415 have operands of other
// kinds and match no run.
bool hasArgCountWord(int opcode) {
  if (opcode > theOP_RANGE_LAST) return true;
  for (const auto& run : kArgCountRuns)
    if (opcode >= run[0] && opcode <= run[1]) return true;
  return false;
}

int addressFormOfOpcode(int opcode) {
  switch (opcode) {
    case theOP_ADDRESS4: return 4;
    case theOP_ADDRESS1: return 1;
    case theOP_ADDRESS2: return 2;
    case theOP_ADDRESS3: return 3;
    // 0 is also the true form of theOP_ADDRESS0, so the result alone does not show that the opcode
    // is an address; nextTokenPos asks isAddressOpcode first.
    default: return 0;
  }
}

int addressOpcode(int form) {
  switch (form) {
    case 0: return theOP_ADDRESS0;
    case 1: return theOP_ADDRESS1;
    case 2: return theOP_ADDRESS2;
    case 3: return theOP_ADDRESS3;
    case 4: return theOP_ADDRESS4;
    default: return 0;
  }
}

bool isAddressOpcode(int opcode) {
  return opcode == theOP_ADDRESS0 || opcode == theOP_ADDRESS1 || opcode == theOP_ADDRESS2 ||
         opcode == theOP_ADDRESS3 || opcode == theOP_ADDRESS4;
}

// Second forms 0 to 3 fill 392 to 411 in rows of four, and second form 4 with first forms 0 to 3
// takes 412 to 415. The pair (4, 4) has no place in that run and uses 66. Forms (1, 2) give 392 +
// 4 + 2 = 398.
int rangeOpcode(int firstForm, int secondForm, int dflt) {
  if (firstForm < 0 || firstForm > 4 || secondForm < 0 || secondForm > 4) return dflt;
  if (firstForm == 4 && secondForm == 4) return theOP_RANGE44;
  if (secondForm == 4) return 412 + firstForm;
  return theOP_RANGE_FIRST + 4 * firstForm + secondForm;
}

bool isRangeOpcode(int opcode) {
  return opcode == theOP_RANGE44 || (opcode >= theOP_RANGE_FIRST && opcode <= theOP_RANGE_LAST);
}

bool rangeFormsOfOpcode(int opcode, int& firstForm, int& secondForm) {
  if (opcode == theOP_RANGE44) {
    firstForm = secondForm = 4;
    return true;
  }
  if (opcode < theOP_RANGE_FIRST || opcode > theOP_RANGE_LAST) return false;
  // Undoes the numbering of rangeOpcode: 398 gives k = 6, hence forms 1 and 2; 413 gives k = 21,
  // hence forms 1 and 4.
  int k = opcode - theOP_RANGE_FIRST;
  if (k >= 20) {
    firstForm = k - 20;
    secondForm = 4;
  } else {
    firstForm = k / 4;
    secondForm = k % 4;
  }
  return true;
}

int addressFormSize(int form) {
  switch (form) {
    case 0: return 2;
    case 1:
    case 2:
    case 3: return 4;
    case 4: return 8;
    default: return 0;
  }
}

// Values are cut to the field widths without a check, so the caller must pick a form that the
// address fits. Forms 1 to 3 are written alike; only the decoder tells signed offsets from
// unsigned absolute parts. Form 0 drops the layer altogether.
int encodeAddressOperand(uint8_t* code, int position, int form, const MAddress& a) {
  uint8_t* p = code + position;
  uint32_t row = static_cast<uint32_t>(a.row);
  switch (form) {
    case 0:
      p[0] = static_cast<uint8_t>(row & 0xFF);
      p[1] = static_cast<uint8_t>(a.col & 0xFF);
      break;
    case 1:
    case 2:
    case 3:
      writeCodeU16(p, static_cast<int>(row & 0xFFFF));
      p[2] = static_cast<uint8_t>(a.col & 0xFF);
      p[3] = static_cast<uint8_t>(a.getLayer() & 0xFF);
      break;
    case 4:
      writeCodeU16(p, a.layer);
      writeCodeU16(p + 2, a.col);
      writeCodeI32(p + 4, a.row);
      break;
    default: return position;
  }
  return position + addressFormSize(form);
}

int decodeAddressOperand(const uint8_t* code, int position, int form, MAddress& out) {
  const uint8_t* p = code + position;
  // Built whole and stored at once: the evaluator reads the address back as one word straight
  // away, which separate stores of its fields would make wait for them.
  MAddress a;
  switch (form) {
    case 0:
      // Offsets are widened with their sign and then cut to the address's own field width. A row
      // offset of -2 is kept as 0xFFFFFE, written as the byte FE, and comes back as 0xFFFFFE.
      a.layer = 0;
      a.row = signExtend8(p[0]) & 0xFFFFFF;
      a.col = static_cast<uint16_t>(signExtend8(p[1]) & 0xFFFF);
      break;
    case 1:
      a.layer = static_cast<uint16_t>(signExtend8(p[3]) & MAddress::LAYER_MASK);
      a.row = readCodeI16(p) & 0xFFFFFF;
      a.col = static_cast<uint16_t>(signExtend8(p[2]) & 0xFFFF);
      break;
    case 2:
      // This form means that all three parts are absolute, so the flags are supplied here; the
      // operand itself does not hold them.
      a.layer = static_cast<uint16_t>(p[3] | MAddress::ROW_ABS | MAddress::COL_ABS | MAddress::LAYER_ABS);
      a.row = readCodeU16(p);
      a.col = p[2];
      break;
    case 3:
      // The mask has to come before the flags are added: a negative layer offset is sign-extended
      // and would otherwise set bits above the layer field.
      a.layer = static_cast<uint16_t>((signExtend8(p[3]) & MAddress::LAYER_MASK) | MAddress::ROW_ABS |
                                      MAddress::COL_ABS);
      a.row = readCodeU16(p);
      a.col = p[2];
      break;
    case 4:
      a.layer = static_cast<uint16_t>(readCodeU16(p));
      a.col = static_cast<uint16_t>(readCodeU16(p + 2));
      a.row = readCodeI32(p + 4);
      break;
    default: return position;
  }
  static_assert(sizeof(MAddress) == 8 && offsetof(MAddress, layer) == 0 && offsetof(MAddress, col) == 2 &&
                    offsetof(MAddress, row) == 4,
                "the address is one word: layer, column, row");
  // Puts the layer in the low 16 bits, the column above it and the row in the upper half, which
  // matches the asserted field offsets on a little-endian machine.
  uint64_t word = uint64_t{a.layer} | uint64_t{a.col} << 16 | uint64_t{static_cast<uint32_t>(a.row)} << 32;
  std::memcpy(static_cast<void*>(&out), &word, sizeof word);
  return position + addressFormSize(form);
}

int decodeAddressByOpcode(const uint8_t* code, int position, int opcode, MAddress& out) {
  return decodeAddressOperand(code, position, addressFormOfOpcode(opcode), out);
}

int decodeRangeOperand(const uint8_t* code, int position, int opcode, MAddress& first,
                       MAddress& second) {
  int f1, f2;
  if (!rangeFormsOfOpcode(opcode, f1, f2)) return position;
  // The second corner has no fixed offset; it starts where the first one ended, so the corners
  // must be decoded in this order.
  position = decodeAddressOperand(code, position, f1, first);
  return decodeAddressOperand(code, position, f2, second);
}

// Integers are tried first: 32767 gives 0, while 32768 and -32768 give 1. An integer outside the
// i32 range can still be a single: 3000000000 is exact in single precision and gives 2.
int numberConstantKind(double v) {
  if (std::isfinite(v) && v == std::floor(v) && v >= -2147418112.0 && v <= 2147483647.0)
    return (v >= -32767.0 && v <= 32767.0) ? 0 : 1;
  // A finite double beyond the single range cannot be converted; infinities can.
  if (std::isfinite(v) && std::fabs(v) > FLT_MAX) return 3;
  // The round trip through float shows whether anything is lost: 0.5 gives 2 and 0.1 gives 3.
  // Infinity compares equal and becomes a single; NaN never equals itself and falls through to
  // double.
  if (static_cast<double>(static_cast<float>(v)) == v) return 2;
  return 3;
}

int numberConstantOpcode(int kind) {
  switch (kind) {
    case 0: return theOP_INT16;
    case 1: return theOP_INT32;
    case 2: return theOP_SINGLE;
    default: return theOP_DOUBLE;
  }
}

// The opcode is handed back rather than written, since it belongs in front of the operand. The
// buffer needs room for up to 8 bytes.
int encodeNumberConstant(uint8_t* code, int position, double v, int& opcode) {
  int kind = numberConstantKind(v);
  opcode = numberConstantOpcode(kind);
  uint8_t* p = code + position;
  switch (kind) {
    case 0: writeCodeU16(p, static_cast<int>(v) & 0xFFFF); return position + 2;
    case 1: writeCodeI32(p, static_cast<int32_t>(v)); return position + 4;
    case 2: writeCodeSingle(p, static_cast<float>(v)); return position + 4;
    default: writeCodeDouble(p, v); return position + 8;
  }
}

double decodeNumberConstant(const uint8_t* code, int position, int opcode) {
  const uint8_t* p = code + position;
  switch (opcode) {
    case theOP_INT16: return readCodeI16(p);
    case theOP_INT32: return readCodeI32(p);
    case theOP_SINGLE: return readCodeSingle(p);
    case theOP_DOUBLE: return readCodeDouble(p);
    default: return 0.0;
  }
}

int arrayConstantSize(const uint8_t* code, int position, int limit) {
  if (position < 0 || limit - position < 4) return -1;
  // The product is taken in 64 bits because 65535 rows by 65535 columns would overflow an int.
  int64_t cells = static_cast<int64_t>(readCodeU16(code + position)) * readCodeU16(code + position + 2);
  int p = position + 4;
  // Every cell takes at least its 4-byte type word, so this loop ends within limit / 4 rounds.
  for (int64_t i = 0; i < cells; ++i) {
    if (limit - p < 4) return -1;
    uint32_t type = static_cast<uint32_t>(readCodeI32(code + p));
    p += 4;
    // Type 0 takes 4 bytes behind its type word, type 2 takes 8, and a text is padded to a
    // multiple of 4; other types have the type word alone. A one-cell array holding "ABCD" takes 4
    // + 4 + 8 = 16 bytes, its 5 bytes of text and NUL being rounded up to 8.
    if (type == 0) {
      p += 4;
    } else if (type == 1) {
      const void* nul = p < limit ? std::memchr(code + p, 0, static_cast<size_t>(limit - p)) : nullptr;
      if (nul == nullptr) return -1;
      int n = static_cast<int>(static_cast<const uint8_t*>(nul) - (code + p)) + 1;
      p += (n + 3) & ~3;
    } else if (type == 2) {
      p += 8;
    }
    if (p > limit) return -1;
  }
  return p - position;
}

int nextTokenPos(int opcode, const uint8_t* code, int position, int limit) {
  int n = 0;
  switch (opcode) {
    case theOP_DOUBLE: n = 8; break;
    case theOP_INT32:
    case theOP_SINGLE: n = 4; break;
    case theOP_INT16:
    case theOP_ERROR:
    case theOP_NEGATE:
    case theOP_UNARY_PLUS:
    case theOP_NOT: n = 2; break;
    case theOP_TEXT: return pastText(code, position, limit);
    // The cached index is stepped over before the search for the NUL, since its own bytes may be
    // zero; the add-in token has two such words.
    case theOP_LABEL: return limit - position < 2 ? -1 : pastText(code, position + 2, limit);
    case theOP_ADDIN: return limit - position < 4 ? -1 : pastText(code, position + 4, limit);
    case theOP_ARRAY: {
      int size = arrayConstantSize(code, position, limit);
      return size < 0 ? -1 : position + size;
    }
    case theOP_END_NESTED:
    case theOP_NOP: n = 0; break;
    default: {
      int f1, f2;
      if (isAddressOpcode(opcode))
        n = addressFormSize(addressFormOfOpcode(opcode));
      else if (rangeFormsOfOpcode(opcode, f1, f2))
        n = addressFormSize(f1) + addressFormSize(f2);
      else if (hasArgCountWord(opcode))
        n = 2;
    }
  }
  // Compares the space left instead of adding n to the position first. The text and array cases
  // have returned already, after checks of their own.
  if (position < 0 || position > limit || limit - position < n) return -1;
  return position + n;
}

// The bytes 06 00 82 01 07 00 pass: the length is 6, opcode 386 at offset 2 has its operand at 4,
// and the next position is 6. With a length word of 5 the operand no longer fits and the result is
// 0. A block of the length word alone passes too.
int checkFormulaCode(const uint8_t* code, int available) {
  if (code == nullptr || available < 2) return 0;
  int length = codeLength(code);
  if (length < 2 || length > available) return 0;
  int pos = 2;
  // Ends for any input, because each round moves on by at least the two bytes of an opcode.
  while (pos < length) {
    if (length - pos < 2) return 0;
    int op = readCodeU16(code + pos);
    pos = nextTokenPos(op, code, pos + 2, length);
    if (pos < 0) return 0;
  }
  return 1;
}

// Counting starts at 2 to leave room for the length word that finish() fills in; no memory is
// taken until the first write.
MCodeWriter::MCodeWriter() : buf(nullptr), used(2), capacity(0), err(0) {}

MCodeWriter::~MCodeWriter() { MFree(buf); }

// The returned pointer holds only until the next call, which may move the buffer. On refusal
// nothing is counted as used, and the stored error makes all later calls return null.
uint8_t* MCodeWriter::reserve(int n) {
  if (err != 0) return nullptr;
  if (n < 0 || n > theMAXCODELENGTH - used) {
    err = theERR_CODE_TOO_LONG;
    return nullptr;
  }
  if (used + n > capacity) {
    int cap = capacity == 0 ? kFirstWriterCapacity : capacity;
    while (cap < used + n) cap *= 2;
    // Doubling from 64 can reach 65536, one more than allowed. The cut to 65535 still leaves
    // enough room, because used + n was checked against that maximum above.
    if (cap > theMAXCODELENGTH) cap = theMAXCODELENGTH;
    // The result goes into a variable of its own, so a failed allocation does not overwrite buf,
    // which finish() or the destructor still has to free.
    uint8_t* grown = static_cast<uint8_t*>(MRealloc(buf, cap));
    if (grown == nullptr) {
      err = MERR_GENERAL;
      return nullptr;
    }
    buf = grown;
    capacity = cap;
  }
  uint8_t* p = buf + used;
  used += n;
  return p;
}

void MCodeWriter::putU16(int v) {
  if (uint8_t* p = reserve(2)) writeCodeU16(p, v);
}

void MCodeWriter::putI32(int32_t v) {
  if (uint8_t* p = reserve(4)) writeCodeI32(p, v);
}

void MCodeWriter::putBytes(const void* data, int n) {
  if (n <= 0) return;
  if (uint8_t* p = reserve(n)) std::memcpy(p, data, static_cast<size_t>(n));
}

void MCodeWriter::putTextOperand(const char* text) {
  int len = MStrLen(text);
  // Tested before textOperandSize, whose addition could overflow for a length near the int
  // maximum.
  if (len > theMAXCODELENGTH) {
    reserve(theMAXCODELENGTH + 1);  // records the refusal
    return;
  }
  int size = textOperandSize(len);
  if (uint8_t* p = reserve(size)) {
    if (len > 0) std::memcpy(p, text, static_cast<size_t>(len));
    // Writes the NUL and any pad together: a text of 2 bytes gets two zeros, one of 3 bytes gets
    // one, and an empty text consists of two zeros.
    std::memset(p + len, 0, static_cast<size_t>(size - len));
  }
}

// The operand is encoded aside first because its opcode, known only afterwards, must precede it in
// the block.
void MCodeWriter::putNumber(double v) {
  uint8_t tmp[8];
  int op;
  int n = encodeNumberConstant(tmp, 0, v, op);
  putOpcode(op);
  putBytes(tmp, n);
}

void MCodeWriter::putText(const char* text) {
  putOpcode(theOP_TEXT);
  putTextOperand(text);
}

void MCodeWriter::putErrorConstant(int code) {
  putOpcode(theOP_ERROR);
  putU16(code);
}

namespace {

// The form an address is written in: the compact forms cannot hold the "no address" flag.
int formOf(const MAddress& a) { return a.isEmpty() ? 4 : addressSizeClass(&a); }

}  // namespace

void MCodeWriter::putAddress(const MAddress& a) {
  int form = formOf(a);
  uint8_t tmp[8];
  int n = encodeAddressOperand(tmp, 0, form, a);
  putOpcode(addressOpcode(form));
  putBytes(tmp, n);
}

// Each corner picks its own form. With forms 0 and 4 the operands take 2 + 8 = 10 bytes behind
// opcode 412; the buffer fits the largest case, two corners of 8 bytes.
void MCodeWriter::putRange(const MAddress& first, const MAddress& second) {
  int f1 = formOf(first), f2 = formOf(second);
  uint8_t tmp[16];
  int n = encodeAddressOperand(tmp, 0, f1, first);
  n = encodeAddressOperand(tmp, n, f2, second);
  putOpcode(rangeOpcode(f1, f2, theOP_RANGE44));
  putBytes(tmp, n);
}

void MCodeWriter::putLabel(const char* name, int cachedIndex) {
  putOpcode(theOP_LABEL);
  putU16(cachedIndex);
  putTextOperand(name);
}

void MCodeWriter::putAddIn(const char* nameWithParen, int argCount, int cachedIndex) {
  putOpcode(theOP_ADDIN);
  putU16(argCount);
  putU16(cachedIndex);
  putTextOperand(nameWithParen);
}

void MCodeWriter::putArray(const MValueArray& a) {
  putOpcode(theOP_ARRAY);
  a.writeCode(*this);
}

// For an opcode without a count word argCount is dropped, since a reader would take the extra word
// for the next opcode.
void MCodeWriter::putFunction(int opcode, int argCount) {
  putOpcode(opcode);
  if (hasArgCountWord(opcode)) putU16(argCount);
}

// Writes only the operator and its form word; a placeholder operand must already have been written
// by the caller, in front of the real one.
void MCodeWriter::putUnary(int opcode, bool placeholder) {
  putOpcode(opcode);
  putU16(placeholder ? 0 : theUNARY_ONE_OPERAND);
}

uint8_t* MCodeWriter::finish(int* length) {
  // Code of nothing but the length word still needs a block to hold it.
  if (err == 0 && buf == nullptr) reserve(0);
  uint8_t* out = nullptr;
  // The error is tested again because the reservation just above may itself have failed.
  if (err == 0) {
    writeCodeU16(buf, used);
    out = buf;
    if (length != nullptr) *length = used;
  } else {
    MFree(buf);
    if (length != nullptr) *length = 0;
  }
  // Clearing buf hands the block over to the caller; otherwise the destructor would free it as
  // well. The error is not cleared, so a writer that failed stays unusable, while one that
  // succeeded can start a new block.
  buf = nullptr;
  used = 2;
  capacity = 0;
  return out;
}
