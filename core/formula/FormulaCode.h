// Compiled formula code: the byte string a formula is kept, evaluated, copied and stored as.
//
// Layout (little-endian, no alignment but the padding stated): a u16 total length of the
// block in bytes, the length word included, then tokens up to that length.  A token is a u16
// opcode followed by its operands; operands of an operator or function come before it
// (postfix), so A1+2 is the address of A1, the number 2, then opcode 1.  Every token has an
// even size, so every opcode starts at an even offset.
//
// Operands by opcode:
//   0 double (8)   385 i32 (4)   386 i16 (2)   390 single (4)
//   13 text: the bytes, a NUL and one pad byte when the text's length is even
//   16 array constant in the code form of MValueArray (u16 rows, u16 columns, typed cells)
//   248 u16 error code          305 named range: u16 cached index, then the name as for 13
//   304 add-in call: u16 argument count, u16 cached index, then the name with its "(" as 13
//   389/387/388/391/18 one cell address in form 0/1/2/3/4 (2, 4, 4, 4, 8 bytes)
//   392-415 and 66 a range: both corners, each in its form
//   9, 11, 65 (prefix -, + and #NOT#) a u16 operand-form word: below 20000 the code holds a
//     placeholder operand (the number 0) in front of the real one, which readers drop
//   14 end of nested code, 15 no operation: nothing
//   the functions listed by hasArgCountWord and every opcode above 415: a u16 argument count
//   every other opcode from 1 to 384: nothing (the count comes from the function table)
//
// Cell address forms (relative parts are offsets from the formula's own cell, kept in the
// address's field widths: row 24 bits, column 16, layer 12):
//   0  s8 row offset, s8 column offset; layer offset 0              nothing absolute
//   1  s16 row offset, s8 column offset, s8 layer offset            nothing absolute
//   2  u16 row, u8 column, u8 layer                                 all absolute
//   3  u16 row, u8 column, s8 layer offset                          row and column absolute
//   4  the MAddress itself: u16 layer word with flags, u16 column, i32 row
//
// Every reader here is bounded by a limit (the block's length): operands that would run
// past it are reported as damage (-1), never read.
#pragma once

#include <cstdint>

#include "base/MAddress.h"
#include "base/MErrorCodes.h"

class MValueArray;

// Opcodes with a meaning of their own in the code format.
enum {
  theOP_DOUBLE = 0,
  theOP_ADD = 1,
  theOP_NEGATE = 9,
  theOP_UNARY_PLUS = 11,
  theOP_TEXT = 13,
  theOP_END_NESTED = 14,
  theOP_NOP = 15,
  theOP_ARRAY = 16,
  theOP_ADDRESS4 = 18,
  theOP_PAREN = 58,
  theOP_NOT = 65,
  theOP_RANGE44 = 66,
  theOP_ERROR = 248,
  theOP_ADDIN = 304,
  theOP_LABEL = 305,
  theOP_INT32 = 385,
  theOP_INT16 = 386,
  theOP_ADDRESS1 = 387,
  theOP_ADDRESS2 = 388,
  theOP_ADDRESS0 = 389,
  theOP_SINGLE = 390,
  theOP_ADDRESS3 = 391,
  theOP_RANGE_FIRST = 392,
  theOP_RANGE_LAST = 415
};

// Operand-form words of the prefix operators: from this value on, one operand.
constexpr int theUNARY_ONE_OPERAND = 20000;
// The largest code block the 16-bit length word can describe.
constexpr int theMAXCODELENGTH = 65535;
// The error of code that would pass theMAXCODELENGTH bytes ("Unknown Parsing Error"): the
// formula is refused rather than stored cut short.
constexpr int theERR_CODE_TOO_LONG = MERR_UNKNOWN_PARSE;

// Little-endian field access.  The caller guarantees the bytes are there.
inline int readCodeU16(const uint8_t* p) { return p[0] | (p[1] << 8); }
inline int readCodeI16(const uint8_t* p) { return static_cast<int16_t>(readCodeU16(p)); }
int32_t readCodeI32(const uint8_t* p);
float readCodeSingle(const uint8_t* p);
double readCodeDouble(const uint8_t* p);
void writeCodeU16(uint8_t* p, int v);
void writeCodeI32(uint8_t* p, int32_t v);
void writeCodeSingle(uint8_t* p, float v);
void writeCodeDouble(uint8_t* p, double v);

// Whether the opcode carries a u16 argument count behind it.
bool hasArgCountWord(int opcode);
// Whether a prefix operator's operand-form word says the code holds a placeholder operand.
inline bool unaryHasPlaceholder(int formWord) { return formWord < theUNARY_ONE_OPERAND; }

// 18 gives 4, 387 gives 1, 388 gives 2, 391 gives 3, every other opcode 0.
int addressFormOfOpcode(int opcode);
// 0 gives 389, 1 gives 387, 2 gives 388, 3 gives 391, 4 gives 18, others 0.
int addressOpcode(int form);
// Whether the opcode is one of the five single-address tokens.
bool isAddressOpcode(int opcode);
// The range opcode of a pair of forms (0-4 each); any other pair gives dflt.
int rangeOpcode(int firstForm, int secondForm, int dflt);
// Whether the opcode is a range token (392-415 or 66).
bool isRangeOpcode(int opcode);
// The forms of both corners of a range opcode; false (forms untouched) for other opcodes.
bool rangeFormsOfOpcode(int opcode, int& firstForm, int& secondForm);
// Bytes of an address in a form (2, 4, 4, 4, 8); 0 for an unknown form.
int addressFormSize(int form);

// Writes the address in the form at code + position and returns the position behind it;
// an unknown form writes nothing and returns the position.
int encodeAddressOperand(uint8_t* code, int position, int form, const MAddress& a);
// Reads an address in the form; an unknown form leaves out unchanged and returns the position.
int decodeAddressOperand(const uint8_t* code, int position, int form, MAddress& out);
// The same with the form taken from the opcode (addressFormOfOpcode).
int decodeAddressByOpcode(const uint8_t* code, int position, int opcode, MAddress& out);
// Both corners of a range token; another opcode reads nothing and returns the position.
int decodeRangeOperand(const uint8_t* code, int position, int opcode, MAddress& first,
                       MAddress& second);

// The narrowest exact form of a number constant: 0 i16 (integral, -32767..32767), 1 i32
// (integral, -2147418112..2147483647), 2 single (exact in single precision), 3 double.
int numberConstantKind(double v);
// The opcode of each kind: 386, 385, 390, 0.
int numberConstantOpcode(int kind);
// Writes the number's operand in its narrowest form; opcode receives 386, 385, 390 or 0.
int encodeNumberConstant(uint8_t* code, int position, double v, int& opcode);
// Reads the operand of a number token (0, 385, 386, 390) at the position; 0.0 for another
// opcode.
double decodeNumberConstant(const uint8_t* code, int position, int opcode);

// Bytes a text operand of that length takes: the text, its NUL, and a pad byte when the
// length is even.
inline int textOperandSize(int length) { return (length + 2) & ~1; }
// Bytes of the array constant at the position, its header included, or -1 when it does not
// fit within limit.
int arrayConstantSize(const uint8_t* code, int position, int limit);

// The position of the next opcode, given the opcode and the position just behind it, or -1
// when the operands run past limit (damaged code).  A text is measured up to its NUL and the
// pad byte added when the position behind the NUL is odd; an array constant is measured by
// its cells.  Opcode 14 takes no operand, as the evaluator runs it.
int nextTokenPos(int opcode, const uint8_t* code, int position, int limit);

// The total length word of a block.
inline int codeLength(const uint8_t* code) { return readCodeU16(code); }
// 1 when a block of `available` bytes holds sound code: a length word from 2 to available,
// and tokens that each end within it.
int checkFormulaCode(const uint8_t* code, int available);

// Builds a code block token by token.  The length word is written by finish().  Code that
// would pass theMAXCODELENGTH bytes is refused: error() turns theERR_CODE_TOO_LONG, further
// writes are dropped and finish() gives null.  A failed allocation gives MERR_GENERAL (30).
class MCodeWriter {
 public:
  MCodeWriter();
  ~MCodeWriter();
  MCodeWriter(const MCodeWriter&) = delete;
  MCodeWriter& operator=(const MCodeWriter&) = delete;

  // Raw pieces.
  void putOpcode(int opcode) { putU16(opcode); }
  void putU16(int v);
  void putI32(int32_t v);
  void putBytes(const void* data, int n);
  // A NUL-terminated text padded with zeros to an even size (as operand of 13, 304, 305).
  void putTextOperand(const char* text);

  // Whole tokens.
  void putNumber(double v);
  // The text constant token (13).  Null writes the empty text.
  void putText(const char* text);
  void putErrorConstant(int code);
  // One address in the form its parts fit (addressSizeClass), with its opcode.
  void putAddress(const MAddress& a);
  // A range token: both corners in the forms they fit.
  void putRange(const MAddress& first, const MAddress& second);
  void putLabel(const char* name, int cachedIndex);
  void putAddIn(const char* nameWithParen, int argCount, int cachedIndex);
  void putArray(const MValueArray& a);
  // An operator or function; the argument count is written when the opcode carries one.
  void putFunction(int opcode, int argCount);
  // A prefix operator with its operand-form word: placeholder true when the code holds the
  // placeholder operand in front of the real one.
  void putUnary(int opcode, bool placeholder);

  // Bytes written so far, the length word included.
  int length() const { return used; }
  int error() const { return err; }
  // The block (MMalloc; the caller frees it) with its length word set; null when an error
  // was met.  length receives the block's size.  The writer is empty afterwards; error()
  // keeps the error that stopped it.
  uint8_t* finish(int* length);

 private:
  uint8_t* reserve(int n);

  uint8_t* buf;
  int used;
  int capacity;
  int err;
};
