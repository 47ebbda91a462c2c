/*
 * Shifts, compares, orders, prints and stores cell addresses and references. Shifts wrap each part
 * to its own width, so a negative offset is held as a large positive number. Writing picks the
 * shortest of three forms and marks it in the first byte, which reading uses to choose its branch,
 * so writeInto and read must change together. The sort builds on the swap methods, which move a
 * part together with its absolute flag.
 */
#include "base/MAddress.h"

#include <cstdio>

#include "base/MStream.h"
#include "base/colCellStr.h"

// Indexes count from 0: 18277 is the last of 26 + 676 + 17576 names of one to three letters, 701
// the last of 26 + 676.
const int theMAXROW = 32766;
const int theMAXCOL = 18277;
const int theMAXLAYER = 701;

// Moving row 0 by -1 gives 16777215, not -1. Merged later with base row 5, that wraps round to row
// 4.
void MAddress::offset(int rows, int cols, int layers) {
  addRow(rows);
  addCol(cols);
  addLayer(layers);
}

void MAddress::offsetAbs(int rows, int cols, int layers) {
  if (isRowAbs()) addRow(rows);
  if (isColAbs()) addCol(cols);
  if (isLayerAbs()) addLayer(layers);
}

void MAddress::offsetRel(int rows, int cols, int layers) {
  if (!isRowAbs()) addRow(rows);
  if (!isColAbs()) addCol(cols);
  if (!isLayerAbs()) addLayer(layers);
}

// The flag travels with its value, so an absolute row stays absolute in whichever address it ends
// up.
void MAddress::swapRowInfo(MAddress& other) {
  int32_t r = row;
  row = other.row;
  other.row = r;
  bool a = isRowAbs();
  setRowAbs(other.isRowAbs());
  other.setRowAbs(a);
}

void MAddress::swapColInfo(MAddress& other) {
  uint16_t c = col;
  col = other.col;
  other.col = c;
  bool a = isColAbs();
  setColAbs(other.isColAbs());
  other.setColAbs(a);
}

void MAddress::swapLayerInfo(MAddress& other) {
  int l = getLayer();
  setLayer(other.getLayer());
  other.setLayer(l);
  bool a = isLayerAbs();
  setLayerAbs(other.isLayerAbs());
  other.setLayerAbs(a);
}

int MAddress::inRange(const MAddress* min, const MAddress* max) const {
  if (isEmpty() || min->isEmpty()) return 0;
  // An empty max means that min alone is the range. Flags play no part in either test.
  if (max->isEmpty()) return sameCell(*min) ? 1 : 0;
  return min->row <= row && row <= max->row && min->col <= col && col <= max->col &&
                 min->getLayer() <= getLayer() && getLayer() <= max->getLayer()
             ? 1
             : 0;
}

char* MAddress::toStr(char* out, int currentLayer, const char* layerName) const {
  int n = 0;
  char letters[4];
  // The layer is left out only when it is the current one and relative. Row 4 absolute, column 0
  // on layer 1, seen from layer 0, gives [B]A$5.
  if (currentLayer == -1 || getLayer() != currentLayer || isLayerAbs()) {
    out[n++] = '[';
    if (isLayerAbs()) out[n++] = '$';
    if (layerName == nullptr) colCellStr(getLayer(), letters, theMAXLAYER);
    for (const char* p = layerName != nullptr ? layerName : letters; *p; ++p) out[n++] = *p;
    out[n++] = ']';
  }
  if (isColAbs()) out[n++] = '$';
  colCellStr(col, letters, theMAXCOL);
  for (const char* p = letters; *p; ++p) out[n++] = *p;
  if (isRowAbs()) out[n++] = '$';
  int r = row;
  if (r < 0) r = 0;
  if (r > theMAXROW) r = theMAXROW;
  // At most 5 digits and the terminator: the row is clamped to 1..32767.
  std::snprintf(out + n, 6, "%d", r + 1);
  return out;
}

void MAddress::write(MStream* s) const {
  uint8_t bytes[WRITTEN_MAX];
  s->write(bytes, writeInto(bytes));
}

int MAddress::writeInto(uint8_t* out) const {
  // The empty marker counts as a flag too, so an empty address takes the nine-byte form, the only
  // one that keeps the flags.
  bool plain = (layer & FLAG_MASK) == 0;
  int l = getLayer();
  auto put16 = [&](int at, int v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  // Low bytes go first: layer 1, column 2, row 300 becomes 81 02 2C 01 in hex.
  if (plain && l < 128 && col < 256 && row >= 0 && row < 65536) {
    out[0] = static_cast<uint8_t>(0x80 | l);
    out[1] = static_cast<uint8_t>(col);
    put16(2, row);
    return 4;
  }
  // Bit 7 stays clear and bit 6 is set, which leaves six bits for the layer and keeps the byte
  // from being 0, the mark of the nine-byte form.
  if (plain && l < 64 && row >= 0 && row < 65536) {
    out[0] = static_cast<uint8_t>(0x40 | l);
    put16(1, col);
    put16(3, row);
    return 5;
  }
  out[0] = 0;
  put16(1, layer);
  put16(3, col);
  const uint32_t r = static_cast<uint32_t>(row);
  put16(5, static_cast<int>(r & 0xFFFF));
  put16(7, static_cast<int>(r >> 16));
  return 9;
}

void MAddress::read(MStream* s) {
  // Variant 1 has no form byte: always eight bytes, in the order row, layer word, column.
  if (s->getFileVariant() == 1) {
    if (!s->canRead(1, 8)) {
      s->setDamaged();
      return;
    }
    uint32_t r = s->readLong();
    uint16_t w = static_cast<uint16_t>(s->readUShort());
    uint16_t c = static_cast<uint16_t>(s->readUShort());
    row = static_cast<int32_t>(r);
    layer = w;
    col = c;
    return;
  }
  // Four bytes is the shortest form. The longer ones check again for their remaining bytes before
  // assigning anything, so a damaged read leaves the address unchanged.
  if (!s->canRead(1, 4)) {
    s->setDamaged();
    return;
  }
  int first = s->readByte();
  if (first == 0) {
    if (!s->canRead(1, 8)) {
      s->setDamaged();
      return;
    }
    layer = static_cast<uint16_t>(s->readUShort());
    col = static_cast<uint16_t>(s->readUShort());
    row = static_cast<int32_t>(s->readLong());
  } else if (first & 0x80) {
    layer = static_cast<uint16_t>(first & 0x7F);
    col = static_cast<uint16_t>(s->readByte());
    row = s->readUShort();
  } else if (first & 0x40) {
    if (!s->canRead(1, 4)) {
      s->setDamaged();
      return;
    }
    layer = static_cast<uint16_t>(first & 0x3F);
    col = static_cast<uint16_t>(s->readUShort());
    row = s->readUShort();
  } else {
    // No writer produces a first byte of 1-63: the data is damaged.
    s->setDamaged();
  }
}

void sortAddresses(MAddress& first, MAddress& second) {
  if (second.isEmpty()) return;
  if (first.isEmpty()) {
    first = second;
    second.makeEmpty();
    return;
  }
  // Parts are swapped independently, so the corners may become cells that neither address named:
  // row 5, column 1 and row 2, column 3 become row 2, column 1 and row 5, column 3.
  if (first.row > second.row) first.swapRowInfo(second);
  if (first.col > second.col) first.swapColInfo(second);
  if (first.getLayer() > second.getLayer()) first.swapLayerInfo(second);
}

int addressSizeClass(const MAddress* a) {
  bool ra = a->isRowAbs(), ca = a->isColAbs(), la = a->isLayerAbs();
  uint32_t row = static_cast<uint32_t>(a->row);
  unsigned col = a->col;
  unsigned lay = static_cast<unsigned>(a->getLayer());
  if (ra && ca && la && row < 65535 && col < 255 && lay < 255) return 2;
  if (ra && ca && !la && row < 65535 && col < 255 && (lay < 127 || lay > 3968)) return 3;
  if (!ra && !ca && !la) {
    // Masking makes a row stored as -1 equal to one wrapped to 0xFFFFFF. The high ranges here are
    // small negative offsets: above 0xFFFF80 means -127 to -1, as does a layer above 3968.
    uint32_t r24 = row & 0xFFFFFFu;
    if (lay == 0 && (r24 < 127 || r24 > 0xFFFF80u) && (col < 127 || col > 0xFF80)) return 0;
    if ((lay < 127 || lay > 3968) && (col < 127 || col > 0xFF80) && (r24 < 0x7FFF || r24 > 0xFF8000u))
      return 1;
  }
  return 4;
}
