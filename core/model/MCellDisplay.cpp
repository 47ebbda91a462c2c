// Display text of cells: number display by format code, the cached display text, its width
// in the cell's font and how far a long label spills over its neighbours.
#include <cmath>
#include <cstring>

#include "base/MMemory.h"
#include "draw/MDraw.h"
#include "draw/MFont.h"
#include "formula/ErrorTag.h"
#include "formula/MNational.h"
#include "formula/MValueArray.h"
#include "formula/NumberFormat.h"
#include "model/MCell.h"
#include "model/MCellSupport.h"
#include "model/MFormatTable.h"
#include "model/MLayer.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"

using namespace cellSupport;

namespace {

// These two codes are singled out because they override the cell's kind: getDisplayText tests them
// before it looks at number, error or array. formatNumber writes no text for either.
constexpr int CODE_TEXT = 0x040;
constexpr int CODE_HIDDEN = 0x080;

// The text of a number by the cell's format: empty for a hidden zero.
char* numberText(MModel* model, const MFormat* format, int formatIndex, double v) {
  // The tolerance catches rounding residue: 0.1 + 0.2 - 0.3 leaves about 5.5e-17, which counts as
  // zero here and shows nothing.
  if ((format->attributes & MFormat::HIDE_ZERO) != 0 && std::fabs(v) < 1e-12) return copyOfString("");
  char buffer[theFORMATBUFFER];
  if (model != nullptr) {
    model->formatNumberByIndex(formatIndex, v, buffer);
  } else {
    formatGeneral(v, buffer);
  }
  return copyOfString(buffer);
}

char* errorText(int code) {
  if (code == 0) return copyOfString("");
  char tag[theSHORTERRORSIZE];
  getShortErrorString(code, tag);
  return copyOfString(tag);
}

// Spill extents are stored as uint8_t. Without the limits 300 would wrap to 44 and -1 to 255.
int clampExtent(int v) { return v < 0 ? 0 : (v > 254 ? 254 : v); }

}  // namespace

// ---- Number display ----

void MModel::formatCurrency(int decimals, int set, double value, char* out) {
  // Only sets 0 to 3 index the currency arrays; another number falls back to set 0 rather than
  // reading past them.
  if (set < 0 || set > 3) set = 0;
  ::formatCurrency(value, decimals, out, currencyPrefix[set], currencySuffix[set], static_cast<char>(currencySepB[set]),
                   static_cast<char>(currencySepA[set]));
}

MEvalModel::MCurrencyStyle MModel::getCurrencyStyle(int set) const {
  if (set < 0 || set > 3) set = 0;
  return MCurrencyStyle{currencyPrefix[set], currencySuffix[set], static_cast<char>(currencySepB[set]),
                        static_cast<char>(currencySepA[set])};
}

void MModel::formatNumber(double value, int code, char* out) {
  int d = code & 0xF;
  // Cleared first, so the branches below that write nothing still leave a valid empty string. No
  // size is passed: the caller's buffer must hold the longest result, as numberText's
  // theFORMATBUFFER array does.
  out[0] = '\0';
  // The tests form a ladder, each relying on the ones above having failed, so their order matters.
  // The low four bits mostly carry the decimals: 0x242 gives scientific with 2.
  if (code < 0x040 || (code >= 0x800 && code < 0x1000)) {
    formatGeneral(value, out);
  } else if (code < 0x200) {
    // Text and hidden formats, and codes nothing writes: no text.
  } else if (code < 0x240) {
    formatFixed(value, d, out);
  } else if (code < 0x280) {
    formatSci(value, d, out);
  } else if (code < 0x2C0) {
    formatPercent(value, d, out);
  } else if (code < 0x400) {
    // No text.
  } else if (code < 0x440) {
    // Bits 4 and 5 pick the currency set: 0x412 means set 1 with 2 decimals.
    formatCurrency(d, (code >> 4) & 3, value, out);
  } else if (code < 0x600) {
    ::formatCurrency(value, d, out, "", "", ',', nationalDecimalChar());
  } else if (code < 0x640) {
    // Dates use six bits for the style, so 0x631 is style 49; times use four, so 0x644 is style 4.
    formatDate(code & 0x3F, out, value);
  } else if (code < 0x800) {
    formatTime(code & 0xF, out, value);
  } else {
    std::strcpy(out, "FormatError");
  }
}

void MModel::formatNumberByIndex(int formatIndex, double value, char* out) {
  formatNumber(value, modelTables::formatAt(this, formatIndex)->code, out);
}

// ---- Display text ----

const char* MCell::getDisplayText(MModel* model, char* buffer, int* isNumber) {
  int kind = getKind();
  const MValueArray* array = getArray();
  const MValueArrayCell* first = nullptr;
  if (array != nullptr && array->getRows() > 0 && array->getColumns() > 0) first = array->cellAt(0, 0);
  // Set before the cached text is returned, so the caller gets the flag on every path.
  if (isNumber != nullptr)
    *isNumber = kind == KIND_NUMBER || (first != nullptr && first->type == MValueArrayCell::NUMBER) ? 1 : 0;
  // The cached text is trusted as it stands. Code that changes the value or the format must call
  // freeDisplayText, as setFromText and setCellText do.
  if (const char* cached = getDisplayText()) return cached;

  const MFormat* format = formatOfCell(this, model);
  // A label is its own display text: it needs no formatting and is not copied.
  if (kind == KIND_STRING && format->code != CODE_TEXT && format->code != CODE_HIDDEN) return getString();

  char* text = nullptr;
  if (format->code == CODE_TEXT) {
    // Shows what the editor would start from: a formula's source, or a label with its alignment
    // prefix, so a left-aligned abc appears as 'abc.
    getEditText(model, &text, 0);
  } else if (format->code == CODE_HIDDEN) {
    text = copyOfString("");
  } else if (kind == KIND_ERROR) {
    text = errorText(getErrorCode());
  } else if (kind == KIND_NUMBER) {
    text = numberText(model, format, getFormat(), getNumber());
  } else if (first == nullptr) {
    text = copyOfString("");
  } else if (first->type == MValueArrayCell::TEXT) {
    text = copyOfString(first->text.getText() != nullptr ? first->text.getText() : "");
  } else if (first->type == MValueArrayCell::NUMBER) {
    // Of an array value, only the top left element is displayed.
    text = numberText(model, format, getFormat(), first->number);
  } else {
    text = errorText(first->code);
  }

  // A null result leaves the text owned here, which is why it is freed after the copy below;
  // otherwise it must not be freed.
  if (const char* cached = publishDisplayText(text)) return cached;
  // No side slot to keep the text in: hand it out in the caller's buffer.
  size_t n = std::strlen(text);
  if (n >= static_cast<size_t>(DISPLAY_BUFFER)) n = DISPLAY_BUFFER - 1;
  std::memcpy(buffer, text, n);
  buffer[n] = '\0';
  MFree(text);
  return buffer;
}

char* MModel::getCellDisplayText(const MAddress* cell) {
  MCell* c = cell != nullptr ? findCell(*cell) : nullptr;
  if (c == nullptr) return nullptr;
  char* buffer = static_cast<char*>(MMalloc(MCell::DISPLAY_BUFFER));
  const char* text = c->getDisplayText(this, buffer, nullptr);
  // The text may lie in the buffer or belong to the cell, so it is copied before the buffer goes.
  // The caller owns the copy and releases it with MFree.
  char* copy = copyOfString(text);
  MFree(buffer);
  return copy;
}

// ---- Width and spill ----

void MCell::measureText(MModel* model, MDraw* draw) {
  // The width then stays as it was, possibly UNMEASURED, which computeSpill checks for after
  // calling this.
  if (draw == nullptr) return;
  const MFormat* format = formatOfCell(this, model);
  MFont fallback;
  const MFont* font = &fallback;
  if (model != nullptr) {
    font = modelTables::fontAt(model, format->fontIndex);
  } else {
    fallback.init();
  }
  draw->setFont(font, 0);
  char* buffer = static_cast<char*>(MMalloc(DISPLAY_BUFFER));
  const char* text = getDisplayText(model, buffer, nullptr);
  float advance = 0;
  float width = draw->widthOf(text, nullptr, &advance);
  MFree(buffer);
  if (advance > width) width = advance;
  // 0xFFFF means "not measured": a wider text is stored as the widest measured width.
  long w = width > 0 ? static_cast<long>(width) : 0;
  if (w >= UNMEASURED) w = UNMEASURED - 1;
  setTextWidth(static_cast<uint16_t>(w));
}

void MCell::computeSpill(MModel* model, MDraw* draw) {
  // Known extents are kept until something sets them back to SPILL_UNKNOWN, as resetRowSpills does
  // for the whole row after an entry.
  if (getSpillLeft() != SPILL_UNKNOWN && getSpillRight() != SPILL_UNKNOWN) return;
  const MFormat* format = formatOfCell(this, model);
  MLayer* layer = model != nullptr ? layerWorkers::layerAt(model, address.getLayer()) : nullptr;
  if (getKind() != KIND_STRING || (format->attributes & MFormat::WRAP) != 0 || format->code == CODE_HIDDEN ||
      layer == nullptr) {
    setSpill(0, 0);
    return;
  }
  int col = address.col;
  int w = layer->getColSize(col);
  if (getTextWidth() == UNMEASURED) measureText(model, draw);
  int t = getTextWidth();
  if (t == UNMEASURED || w > t) {
    setSpill(0, 0);
    return;
  }
  int maxLeft = col < 254 ? col : 254;
  int maxRight = theMAXCOL - col < 254 ? theMAXCOL - col : 254;

  // The neighbours are the records beside this one in its row's block; a record that is not
  // the store's own (a saved copy) has none to look at and does not spill.
  MCell* rowStart = model->rowFirstCell(address.row, address.getLayer());
  int count = model->store.rowCount(address.row, address.getLayer());
  if (rowStart == nullptr || col >= count || rowStart + col != this) {
    setSpill(0, 0);
    return;
  }
  // Only the nearest filled cell matters. For column 5 with a filled column 2, the gap is 2. If
  // that neighbour spills 1 to the right, 1 column remains; if it spills 4, it is cut back to 2
  // and this cell gets nothing on that side.
  for (int p = col - 1; p >= 0; --p) {
    MCell* n = rowStart + p;
    if (!isFilled(n)) continue;
    if (col - p - 1 < maxLeft) maxLeft = col - p - 1;
    int extent = n->getSpillRight();
    // An unknown extent takes no room: that neighbour will find this cell's extent when its own
    // spill is computed.
    if (extent != SPILL_UNKNOWN) {
      if (col - p <= extent) {
        n->setSpillRight(static_cast<uint8_t>(col - p - 1));
        maxLeft = 0;
      } else {
        maxLeft -= extent;
      }
    }
    break;
  }
  // Mirror of the left scan. Columns past the row's stored cells hold no neighbour, so there only
  // maxRight limits the spill.
  for (int q = col + 1; q < count; ++q) {
    MCell* n = rowStart + q;
    if (!isFilled(n)) continue;
    if (q - col - 1 < maxRight) maxRight = q - col - 1;
    int extent = n->getSpillLeft();
    if (extent != SPILL_UNKNOWN) {
      if (q - col <= extent) {
        n->setSpillLeft(static_cast<uint8_t>(q - col - 1));
        maxRight = 0;
      } else {
        maxRight -= extent;
      }
    }
    break;
  }
  if (maxLeft < 0) maxLeft = 0;
  if (maxRight < 0) maxRight = 0;

  int x0 = layer->getColStart(0, col);
  int left = 0, right = 0;
  switch (alignmentOf(format)) {
    case 0:
    case 1:
      // With columns 50 wide, column 2 starts at 100; a text 120 wide ends at 220, in column 4, so
      // it spills 2.
      right = layer->getColFromPoint(0, x0 + t) - col;
      if (right > maxRight) right = maxRight;
      break;
    case 2: {
      // The overhang t - w goes left: 100 - (120 - 50) = 30 lies in column 0, a spill of 2.
      int x = x0 - (t - w);
      if (x < 0) x = 0;
      left = col - layer->getColFromPoint(0, x);
      if (left > maxLeft) left = maxLeft;
      break;
    }
    case 3: {
      // The text is centred on the column's middle: from 65 to 185 in the same example, one column
      // each way. Each side is then limited on its own.
      int x = x0 + w / 2 - t / 2;
      if (x < 0) x = 0;
      left = col - layer->getColFromPoint(0, x);
      if (left > maxLeft) left = maxLeft;
      right = layer->getColFromPoint(0, x0 + t / 2 + w / 2) - col;
      if (right > maxRight) right = maxRight;
      break;
    }
    default: break;
  }
  setSpill(static_cast<uint8_t>(clampExtent(left)), static_cast<uint8_t>(clampExtent(right)));
}
