// The complete format of a cell, a 60-byte record that is also its file form: six colours,
// the font index, the number-format code, the attribute bits and the set mask that says
// which parts mergeFormat applies.
#pragma once

#include <cstdint>

#include "draw/MColor.h"

class MStream;

class MFormat {
 public:
  // Attribute bits (the word at offset 52).
  enum : uint32_t {
    LEFT_BORDER = 0x3,
    RIGHT_BORDER = 0xC,
    TOP_BORDER = 0x30,
    BOTTOM_BORDER = 0xC0,
    HALIGN = 0x700,
    PROTECTED = 0x800,
    INPUT_TYPE = 0x7000,
    SPARE_FLAG = 0x8000,
    UNDERLINE = 0x30000,
    WRAP = 0x40000,
    HIDE_ZERO = 0x80000,
    VALIGN = 0x300000,
    LAYER_BACKGROUND = 0x400000,
    DEFAULT_ATTRIBUTES = 0x400800
  };
  // Set mask bits (offset 56).
  enum : uint32_t {
    SET_TEXT_COLOR = 0x1,
    SET_LEFT_COLOR = 0x2,
    SET_RIGHT_COLOR = 0x4,
    SET_TOP_COLOR = 0x8,
    SET_BOTTOM_COLOR = 0x10,
    SET_LEFT_BORDER = 0x20,
    SET_RIGHT_BORDER = 0x40,
    SET_TOP_BORDER = 0x80,
    SET_BOTTOM_BORDER = 0x100,
    SET_HALIGN = 0x200,
    SET_PROTECTED = 0x400,
    SET_INPUT_TYPE = 0x800,
    SET_SPARE_FLAG = 0x1000,
    SET_UNDERLINE = 0x2000,
    SET_WRAP = 0x4000,
    SET_HIDE_ZERO = 0x8000,
    SET_VALIGN = 0x10000,
    SET_BACKGROUND = 0x20000,
    SET_FONT = 0x40000,
    SET_DECIMALS = 0x80000,
    SET_CODE = 0x100000
  };
  // Number-format families (bits 9-11 of the code).
  enum : uint16_t { FAMILY_MASK = 0xE00, FAMILY_FIXED = 0x200, FAMILY_CURRENCY = 0x400, FAMILY_DATE = 0x600 };

  MColor textColor;
  MColor backColor;
  MColor leftColor;
  MColor rightColor;
  MColor topColor;
  MColor bottomColor;
  uint16_t fontIndex;
  uint16_t code;
  uint32_t attributes;
  uint32_t setMask;

  void init();
  void init(const MFormat* other) { *this = *other; }
  void init(MStream* s);
  void write(MStream* s) const;

  // Stores the code of a keyword or date pattern (case-insensitive) and returns 1; an
  // unknown keyword stores 0 (general) and returns 0.  Decimals 0-15 replace the low 4 bits
  // of a fixed or currency code.  The set mask is not changed.
  int setFormat(const char* keyword, int decimals);
  // Applies every part of other whose set-mask bit is on; this format's own mask stays.
  void mergeFormat(const MFormat& other);
};

static_assert(sizeof(MFormat) == 60, "MFormat is a 60-byte record");
