/*
 * Turns cell references in text into MAddress and MRange values. readAddress does the character
 * work for one reference, and the public functions build on it: parseRange calls it twice around a
 * separator, parseRangeOrAddress falls back to a single reference, and parseRangeList repeats that
 * between commas. Each reader matches only at the start of the text and hands back a length, which
 * the next step uses to continue; isAddressText alone demands that nothing follows.
 */
#include "formula/CellRefText.h"

#include "base/MRange.h"
#include "base/MStrings.h"
#include "formula/MFormulaModel.h"

namespace {

bool isLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

// A character that would make the text before it part of a label.
bool continuesName(char c) { return isLetter(c) || isDigit(c) || c == '_' || c == '\\' || c == '$' || c == '?'; }

// The index of the layer named by the length characters at name, ignoring case; -1 when none.
int layerByName(const MFormulaModel* model, const char* name, int length) {
  if (model == nullptr) return -1;
  int n = model->getLayerCount();
  for (int i = 0; i < n; ++i) {
    const char* layerName = model->getLayerName(i);
    // The lengths are compared first because MStrNCmpCI looks at length characters only: without
    // that test "Sal" would match a layer called "Sales". When two layers share a name the lower
    // index wins.
    if (layerName != nullptr && MStrLen(layerName) == length && MStrNCmpCI(layerName, name, length) == 0)
      return i;
  }
  return -1;
}

// One reference; hasPrefix tells whether it carried a layer prefix.
int readAddress(const MFormulaModel* model, const char* text, const MAddress& base, MAddress& out, int& length,
                bool& hasPrefix) {
  if (text == nullptr) return 0;
  const char* p = text;
  bool layerAbs = false, colAbs = false, rowAbs = false;
  int layer = base.getLayer();
  hasPrefix = false;
  if (*p == '[') {
    ++p;
    if (*p == '$') {
      layerAbs = true;
      ++p;
    }
    int n = 0;
    while (n <= theMAXLAYERNAME && p[n] != 0 && p[n] != ']') ++n;
    // The scan gives up at 17 characters, so a "[" with no near "]" fails here without running
    // through the rest of the text.
    if (p[n] != ']' || n < 1 || n > theMAXLAYERNAME) return 0;
    bool letters = n <= 2 && isLetter(p[0]) && (n == 1 || isLetter(p[1]));
    if (letters) {
      layer = lettersToIndex(p, n, theMAXLAYER);
      if (layer > theMAXLAYER) return 0;
    } else {
      layer = layerByName(model, p, n);
      if (layer < 0) return 0;
    }
    p += n + 1;
    hasPrefix = true;
  }
  if (*p == '$') {
    colAbs = true;
    ++p;
  }
  const char* letters = p;
  while (isLetter(*p) && p - letters < 4) ++p;
  int nLetters = static_cast<int>(p - letters);
  if (nLetters < 1 || nLetters > 3) return 0;
  if (*p == '$') {
    rowAbs = true;
    ++p;
  }
  const char* digits = p;
  int number = 0;
  while (isDigit(*p) && p - digits < 10) {
    // Only six digits are added up, so number stays at or below 999999 and cannot overflow; the
    // further digits are counted just to make nDigits exceed 6 and fail.
    if (p - digits < 6) number = number * 10 + (*p - '0');
    ++p;
  }
  int nDigits = static_cast<int>(p - digits);
  if (nDigits < 1 || nDigits > 6) return 0;
  // "A1B" and "A1_x" are refused here. A "." is let through on purpose, since "A1..D9" needs the
  // first corner to end before the dots.
  if (continuesName(*p)) return 0;
  int col = lettersToIndex(letters, nLetters, theMAXCOL);
  if (col > theMAXCOL) return 0;
  int row = number - 1;
  if (row < 0 || row > theMAXROW) return 0;

  MAddress a;
  a.layer = 0;
  if (rowAbs) {
    a.row = row;
    a.setRowAbs(true);
  } else {
    // A negative offset wraps within 24 bits: A1 read from base row 4 gives 0 - 4, stored as
    // 0xFFFFFC. The column does the same in 16 bits.
    a.row = static_cast<int32_t>(static_cast<uint32_t>(row - base.row) & 0xFFFFFFu);
  }
  if (colAbs) {
    a.col = static_cast<uint16_t>(col);
    a.setColAbs(true);
  } else {
    a.col = static_cast<uint16_t>((col - base.col) & 0xFFFF);
  }
  if (hasPrefix && layerAbs) {
    a.setLayer(layer);
    a.setLayerAbs(true);
  } else if (hasPrefix) {
    // The offset is masked to the layer field, so a prefix naming a layer before the base's wraps
    // in the same way as a row or column.
    a.setLayer((layer - base.getLayer()) & MAddress::LAYER_MASK);
  }
  out = a;
  length = static_cast<int>(p - text);
  return 1;
}

// A separator between the corners of a range: its length, or 0.
int separatorAt(const char* p) {
  if (*p == ':') return 1;
  if (p[0] == '.' && p[1] == '.') return 2;
  return 0;
}

}  // namespace

int lettersToIndex(const char* letters, int length, int max) {
  if (letters == nullptr || length < 1) return max + 1;
  long long v = 0;
  for (int i = 0; i < length; ++i) {
    char c = letters[i];
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    if (c < 'A' || c > 'Z') return max + 1;
    // Every letter but the last adds one extra, which makes "A" and "AA" differ: "AA" goes 1, then
    // 1 * 26 + 0 = 26, and "ZZ" goes 26, then 26 * 26 + 25 = 701.
    v = v * 26 + (c - 'A') + (i < length - 1 ? 1 : 0);
    if (v > max) return max + 1;
  }
  return static_cast<int>(v);
}

int parseAddress(const MFormulaModel* model, const char* text, const MAddress& base, MAddress& out,
                 int& length) {
  bool hasPrefix;
  return readAddress(model, text, base, out, length, hasPrefix);
}

int parseRange(const MFormulaModel* model, const char* text, const MAddress& base, MRange& out, int& length) {
  MAddress first, second;
  int n1, n2;
  bool prefix1, prefix2;
  if (!readAddress(model, text, base, first, n1, prefix1)) return 0;
  int sep = separatorAt(text + n1);
  if (sep == 0) return 0;
  if (!readAddress(model, text + n1 + sep, base, second, n2, prefix2)) return 0;
  // The absolute flag must be copied with the layer field, otherwise an absolute layer would be
  // resolved as an offset for the second corner.
  if (!prefix2) {
    second.setLayer(first.getLayer());
    second.setLayerAbs(first.isLayerAbs());
  }
  out.set(&first, &second);
  length = n1 + sep + n2;
  return 1;
}

int parseRangeOrAddress(const MFormulaModel* model, const char* text, const MAddress& base, MRange& out,
                        int& length) {
  if (parseRange(model, text, base, out, length)) return 1;
  MAddress a;
  int n;
  if (!parseAddress(model, text, base, a, n)) return 0;
  out.set(&a);
  length = n;
  return 1;
}

int parseRangeList(const MFormulaModel* model, const char* text, const MAddress& base, MRange& out,
                   int& length) {
  if (text == nullptr) return 0;
  out.makeEmpty();
  const char* p = passWhiteSpace(text);
  int items = 0;
  const char* end = text;
  for (;;) {
    MLocalRange item;
    int n;
    if (!parseRangeOrAddress(model, p, base, item, n)) break;
    MAddress a, b;
    item.getItem(0, a, b);
    out.addRange(&a, &b);
    ++items;
    p = passWhiteSpace(p + n);
    // end moves only after an item was read, so a comma with no reference behind it is not
    // counted: "A1,x" gives length 2.
    end = p;
    if (*p != ',') break;
    p = passWhiteSpace(p + 1);
  }
  if (items == 0) return 0;
  length = static_cast<int>(end - text);
  return 1;
}

int isAddressText(const MFormulaModel* model, const char* text, const MAddress& base, MAddress& out) {
  MAddress a;
  int n;
  // A null text fails inside parseAddress, before text[n] is looked at.
  if (!parseAddress(model, text, base, a, n) || text[n] != 0) return 0;
  out = a;
  return 1;
}
