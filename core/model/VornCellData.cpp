/*
 * Implements the cell record around two facts: the type tag says whether the value is a text to
 * free, and two bits of the flag word say whether the format and font are the record's own. The
 * value, format and font setters first pass through a free helper that also resets the matching
 * tag or bit, so a stale pointer is not freed twice. Copying fills a constructed record through
 * those same setters, while moving and assigning exchange all fields with another record.
 */
#include "model/VornCellData.h"

#include <new>
#include <type_traits>
#include <utility>

#include "base/MMemory.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"

// Owned formats and fonts live in pool blocks and are given back with MFree alone.
static_assert(std::is_trivially_destructible_v<MFormat>);
static_assert(std::is_trivially_destructible_v<MFont>);

namespace {

// A new pool copy of *f, or null when f is null or the block cannot be had.
template <typename T>
T* poolCopyOf(const T* f) {
  if (f == nullptr) return nullptr;
  void* block = MMalloc(static_cast<int>(sizeof(T)));
  if (block == nullptr) return nullptr;
  // The pool hands out raw memory, so the object is constructed in place before init fills it from
  // the source.
  T* copy = new (block) T;
  copy->init(f);
  return copy;
}

}  // namespace

VornCellData::VornCellData()
    : type(TYPE_NONE), formula(nullptr), format(nullptr), font(nullptr), flags(0) {
  value.word = 0;
}

VornCellData::~VornCellData() { release(); }

VornCellData::VornCellData(const VornCellData& other) : VornCellData() {
  address = other.address;
  // Nothing is owned yet, so the ownership bits are masked out; the copy setters below set them
  // again when their allocation succeeds. Source flags 0x21 start here as 0x01 and become 0x21
  // once the format is copied.
  flags = other.flags & ~static_cast<uint32_t>(FORMAT_OWNED | FONT_OWNED);
  switch (other.type) {
    case TYPE_ERROR: setErrorValue(other.value.error); break;
    case TYPE_STRING: setStringValue(other.value.text); break;
    case TYPE_NUMBER: setNumberValue(other.value.number); break;
    default: break;
  }
  setFormulaString(other.formula);
  if (other.flags & FORMAT_OWNED) {
    setCopyOfFormat(other.format);
  } else {
    format = other.format;
  }
  if (other.flags & FONT_OWNED) {
    setCopyOfFont(other.font);
  } else {
    font = other.font;
  }
}

VornCellData::VornCellData(VornCellData&& other) noexcept : VornCellData() { swap(other); }

VornCellData& VornCellData::operator=(const VornCellData& other) {
  if (this != &other) {
    // The temporary takes over the old contents in the swap and frees them when it goes out of
    // scope.
    VornCellData copy(other);
    swap(copy);
  }
  return *this;
}

VornCellData& VornCellData::operator=(VornCellData&& other) noexcept {
  if (this != &other) {
    // Released before the swap so that other is left in the constructed state instead of holding
    // this record's old contents.
    release();
    swap(other);
  }
  return *this;
}

void VornCellData::swap(VornCellData& other) noexcept {
  std::swap(type, other.type);
  std::swap(address, other.address);
  std::swap(value, other.value);
  std::swap(formula, other.formula);
  std::swap(format, other.format);
  std::swap(font, other.font);
  std::swap(flags, other.flags);
}

void VornCellData::release() {
  freeValueText();
  MFree(formula);
  formula = nullptr;
  freeOwnedFormat();
  freeOwnedFont();
  format = nullptr;
  font = nullptr;
  address.makeEmpty();
  // Cleared after the two helpers above, which read the ownership bits to decide what to free.
  flags = 0;
}

void VornCellData::freeValueText() {
  // The union member is a pointer for this type alone; under another type the same bytes are a
  // number or an error code.
  if (type == TYPE_STRING) MFree(value.text);
  type = TYPE_NONE;
  value.word = 0;
}

void VornCellData::freeOwnedFormat() {
  if (flags & FORMAT_OWNED) MFree(const_cast<MFormat*>(format));
  format = nullptr;
  flags &= ~static_cast<uint32_t>(FORMAT_OWNED);
}

void VornCellData::freeOwnedFont() {
  if (flags & FONT_OWNED) MFree(const_cast<MFont*>(font));
  font = nullptr;
  flags &= ~static_cast<uint32_t>(FONT_OWNED);
}

void VornCellData::setErrorValue(int code) {
  freeValueText();
  type = TYPE_ERROR;
  value.error = code;
}

void VornCellData::setStringValue(const char* text) {
  // Copied before the old text goes, so that the record's own text may be passed in.
  char* copy = copyOfString(text);
  freeValueText();
  if (copy == nullptr) return;
  type = TYPE_STRING;
  value.text = copy;
}

void VornCellData::setNumberValue(double number) {
  freeValueText();
  type = TYPE_NUMBER;
  value.number = number;
}

void VornCellData::setFormulaString(const char* text) {
  // Copied before the free, because text may be the record's own formula.
  char* copy = copyOfString(text);
  MFree(formula);
  formula = copy;
}

void VornCellData::setFormat(const MFormat* f) {
  if (f != nullptr && f == format) return;  // already held; an owned one stays owned
  freeOwnedFormat();
  format = f;
}

void VornCellData::setCopyOfFormat(const MFormat* f) {
  // The copy comes first since f may be the owned format that the next call frees.
  MFormat* copy = poolCopyOf(f);
  freeOwnedFormat();
  format = copy;
  if (copy != nullptr) flags |= FORMAT_OWNED;
}

void VornCellData::setFont(const MFont* f) {
  if (f != nullptr && f == font) return;
  freeOwnedFont();
  font = f;
}

void VornCellData::setCopyOfFont(const MFont* f) {
  MFont* copy = poolCopyOf(f);
  freeOwnedFont();
  font = copy;
  if (copy != nullptr) flags |= FONT_OWNED;
}
