// VornCellData: the record in which callers outside the model hand the contents of one cell to
// the model and get them back, usually in arrays (new VornCellData[n], released with
// delete[]).  A record carries at most one value (an error code, a text or a number), an
// optional formula text, an optional format and font, and five style flags that ask for bold
// and italic changes without a full font.
//
// Ownership.  The value text (while the type is TYPE_STRING) and the formula text are always
// the record's own copies.  The format and the font are either borrowed from the caller
// (setFormat, setFont: never freed by the record) or owned copies (setCopyOfFormat,
// setCopyOfFont: flag FORMAT_OWNED / FONT_OWNED, freed with the record).  Everything a record
// owns comes from the core memory pools (MMalloc / MFree).
//
// Copying a record copies what it owns (new texts, new owned format and font) and shares
// what it borrows, so the copy and the original can be changed and destroyed independently.
// Assigning a new record (rec = VornCellData()) gives everything back and leaves the
// constructed state.
#pragma once

#include <cstdint>

#include "base/MAddress.h"

class MFont;
class MFormat;

class VornCellData {
 public:
  // Kinds of value.
  enum : int32_t { TYPE_NONE = -1, TYPE_ERROR = 0, TYPE_STRING = 1, TYPE_NUMBER = 2 };
  // Bits of the flag word.
  enum : uint32_t {
    MAKE_BOLD = 0x01,
    MAKE_ITALIC = 0x02,
    MAKE_PLAIN = 0x04,
    TOGGLE_BOLD = 0x08,
    TOGGLE_ITALIC = 0x10,
    FORMAT_OWNED = 0x20,
    FONT_OWNED = 0x40
  };

  // No value, empty address, no formula, format or font, no flags.
  VornCellData();
  ~VornCellData();
  VornCellData(const VornCellData& other);
  VornCellData(VornCellData&& other) noexcept;
  VornCellData& operator=(const VornCellData& other);
  VornCellData& operator=(VornCellData&& other) noexcept;

  int getType() const { return type; }

  // The address field; an address with the empty flag means that none was given.
  MAddress* getAddress() { return &address; }
  const MAddress* getAddress() const { return &address; }
  // Copies *a into the record; null makes the address empty.
  void setAddress(const MAddress* a) { address = a != nullptr ? *a : MAddress(); }

  // The value read by its type: 0, null and 0.0 when the record holds another kind.
  int getErrorValue() const { return type == TYPE_ERROR ? value.error : 0; }
  const char* getStringValue() const { return type == TYPE_STRING ? value.text : nullptr; }
  double getNumberValue() const { return type == TYPE_NUMBER ? value.number : 0.0; }

  // Each replaces the value, freeing a previous text.  setStringValue keeps a copy of text; a
  // null text (or a copy that cannot be allocated) leaves the record without a value.
  void setErrorValue(int code);
  void setStringValue(const char* text);
  void setNumberValue(double number);

  // The formula text, or null.  setFormulaString keeps a copy; null clears it.
  const char* getFormulaString() const { return formula; }
  void setFormulaString(const char* text);

  const MFormat* getFormat() const { return format; }
  const MFont* getFont() const { return font; }
  // Stores the caller's pointer (null for none), borrowed: the record never frees it.  A
  // previously owned format or font is freed first, unless it is the very pointer given,
  // which then stays owned.
  void setFormat(const MFormat* f);
  void setFont(const MFont* f);
  // Stores a new owned copy of *f; null (or a copy that cannot be allocated) leaves none.
  // The source may be the record's own current format or font.
  void setCopyOfFormat(const MFormat* f);
  void setCopyOfFont(const MFont* f);

  // Style flags: 1 when set, else 0.
  int getMakeBold() const { return (flags & MAKE_BOLD) != 0; }
  int getMakeItalic() const { return (flags & MAKE_ITALIC) != 0; }
  int getMakePlain() const { return (flags & MAKE_PLAIN) != 0; }
  int getToggleBold() const { return (flags & TOGGLE_BOLD) != 0; }
  int getToggleItalic() const { return (flags & TOGGLE_ITALIC) != 0; }
  void setMakeBold() { flags |= MAKE_BOLD; }
  void setMakeItalic() { flags |= MAKE_ITALIC; }
  void setMakePlain() { flags |= MAKE_PLAIN; }
  void setToggleBold() { flags |= TOGGLE_BOLD; }
  void setToggleItalic() { flags |= TOGGLE_ITALIC; }
  void clearMakeBold() { flags &= ~static_cast<uint32_t>(MAKE_BOLD); }
  void clearMakeItalic() { flags &= ~static_cast<uint32_t>(MAKE_ITALIC); }
  void clearMakePlain() { flags &= ~static_cast<uint32_t>(MAKE_PLAIN); }
  void clearToggleBold() { flags &= ~static_cast<uint32_t>(TOGGLE_BOLD); }
  void clearToggleItalic() { flags &= ~static_cast<uint32_t>(TOGGLE_ITALIC); }

 private:
  // Gives back the value text, formula text and owned format and font, and returns to the
  // constructed state.
  void release();
  void freeValueText();
  void freeOwnedFormat();
  void freeOwnedFont();
  void swap(VornCellData& other) noexcept;

  int32_t type;
  MAddress address;
  union Value {
    int32_t error;
    char* text;
    double number;
    uint64_t word;
  } value;
  char* formula;
  const MFormat* format;
  const MFont* font;
  uint32_t flags;
};
