// One cell of a workbook (layer, column, row), or a reference whose parts are each absolute
// or an offset from the cell that holds it.  8 bytes, no virtual operations.
#pragma once

#include <cstdint>

class MStream;

// Highest row, column and layer index.
extern const int theMAXROW;    // 32766
extern const int theMAXCOL;    // 18277 (ZZZ)
extern const int theMAXLAYER;  // 701 (ZZ)

class MAddress {
 public:
  enum : uint16_t {
    LAYER_MASK = 0x0FFF,
    ROW_ABS = 0x1000,
    COL_ABS = 0x2000,
    LAYER_ABS = 0x4000,
    NO_ADDRESS = 0x8000,
    FLAG_MASK = 0xF000
  };

  // Layer word: bits 0-11 layer (or its 12-bit offset), then the flags above.
  uint16_t layer;
  // Column (or its 16-bit offset).
  uint16_t col;
  // Row (or its offset, held within 24 bits by the offset operations).
  int32_t row;

  // Plain value construction (row, column, layer; no flags); the default is the empty
  // address.
  MAddress() : layer(NO_ADDRESS), col(0), row(0) {}
  MAddress(int r, int c, int l) : layer(static_cast<uint16_t>(l & LAYER_MASK)), col(static_cast<uint16_t>(c)), row(r) {}

  static MAddress empty() { return MAddress(); }

  bool isEmpty() const { return (layer & NO_ADDRESS) != 0; }
  void makeEmpty() { layer = NO_ADDRESS; col = 0; row = 0; }
  void set(int r, int c, int l) { row = r; col = static_cast<uint16_t>(c); layer = static_cast<uint16_t>(l & LAYER_MASK); }

  int getRow() const { return row; }
  int getCol() const { return col; }
  int getLayer() const { return layer & LAYER_MASK; }
  int getFlags() const { return layer & FLAG_MASK; }
  bool isRowAbs() const { return (layer & ROW_ABS) != 0; }
  bool isColAbs() const { return (layer & COL_ABS) != 0; }
  bool isLayerAbs() const { return (layer & LAYER_ABS) != 0; }
  void setRow(int r) { row = r; }
  void setCol(int c) { col = static_cast<uint16_t>(c); }
  void setLayer(int l) { layer = static_cast<uint16_t>((layer & FLAG_MASK) | (l & LAYER_MASK)); }
  void setRowAbs(bool on) { setFlag(ROW_ABS, on); }
  void setColAbs(bool on) { setFlag(COL_ABS, on); }
  void setLayerAbs(bool on) { setFlag(LAYER_ABS, on); }
  void setFlag(uint16_t flag, bool on) { layer = static_cast<uint16_t>(on ? (layer | flag) : (layer & ~flag)); }

  // Same row, column and layer number (flags ignored).
  bool sameCell(const MAddress& o) const { return row == o.row && col == o.col && getLayer() == o.getLayer(); }
  // Every byte equal, flags included.
  bool operator==(const MAddress& o) const { return layer == o.layer && col == o.col && row == o.row; }
  bool operator!=(const MAddress& o) const { return !(*this == o); }

  void offset(int rows, int cols, int layers);
  void offsetAbs(int rows, int cols, int layers);
  void offsetRel(int rows, int cols, int layers);
  void swapRowInfo(MAddress& other);
  void swapColInfo(MAddress& other);
  void swapLayerInfo(MAddress& other);
  // Resolves the relative parts against base (inline: every cell reference of every
  // evaluation goes through it).
  void doMerge(const MAddress* base) {
    if (isEmpty()) return;
    if (!isRowAbs())
      row = static_cast<int32_t>((static_cast<uint32_t>(base->row) + static_cast<uint32_t>(row)) & 0xFFFFFFu);
    if (!isColAbs()) col = static_cast<uint16_t>((base->col + col) & 0xFFFF);
    if (!isLayerAbs()) setLayer((base->layer + layer) & LAYER_MASK);
  }
  int inRange(const MAddress* min, const MAddress* max) const;
  // The text form, at most 15 characters and the terminator; out holds at least 16 bytes.
  char* toStr(char* out, int currentLayer) const { return toStr(out, currentLayer, nullptr); }
  // The same with the layer, where the form shows it, written as layerName (its letters when
  // null); out holds at least 16 bytes more than the name.
  char* toStr(char* out, int currentLayer, const char* layerName) const;
  void write(MStream* s) const;
  // The bytes write() writes, put at out (room for WRITTEN_MAX); returns their count.
  static constexpr int WRITTEN_MAX = 9;
  int writeInto(uint8_t* out) const;
  void read(MStream* s);

 private:
  void addRow(int rows) { row = static_cast<int32_t>((static_cast<uint32_t>(row) + static_cast<uint32_t>(rows)) & 0xFFFFFFu); }
  void addCol(int cols) { col = static_cast<uint16_t>((col + cols) & 0xFFFF); }
  void addLayer(int layers) {
    layer = static_cast<uint16_t>((layer & FLAG_MASK) | ((getLayer() + layers) & LAYER_MASK));
  }
};

static_assert(sizeof(MAddress) == 8, "MAddress is an 8-byte value");

// Normalises a corner pair: first gets the minimum and second the maximum of each part.
void sortAddresses(MAddress& first, MAddress& second);
// 0 to 4: how compactly a reference can be stored in compiled code.
int addressSizeClass(const MAddress* a);
