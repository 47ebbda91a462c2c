// MLayer: one sheet of a workbook, with its colours, font, grid switch, name, protection and
// read-only flags, its extent and its column and row rulers.  All sheet geometry goes
// through the layer to its rulers.
//
// A plain record (no virtual operations): init() makes it, free() releases its name and run
// arrays.  The model keeps its layers in one array (count, capacity, records) and changes
// them only on its thread, under its writer lock.
//
// Layer record (little-endian, back to back):
//   colour 0, colour 3, colour 1, colour 2   each MColor: u32 RGB, u32 second word
//   font u32, show grid u32
//   name   u32 length counting the terminating zero, then the bytes; 0xFFFFFFFF for none
//   protection u32, rows u32, columns u32, read-only u32
//   column ruler, row ruler   (MRuler records)
// The older record is the same without the read-only word.
#pragma once

#include <cstdint>

#include "draw/MColor.h"
#include "model/MJournalKinds.h"
#include "model/MRuler.h"

class MChange;
class MFont;
class MJournal;
class MModel;
class MStream;

class MLayer {
 public:
  enum { COLUMN_RULER = 1, ROW_RULER = 0 };
  enum { SIZES_ELEMENT = MJournalKind::sizes };
  enum { DEFAULT_COLUMN_WIDTH = 72 };
  static constexpr uint32_t DEFAULT_BACKGROUND = 0xFFFFFF;
  static constexpr uint32_t DEFAULT_GREY = 0xCCCCCC;

  // Stored in this order: colour 0, 3, 1, 2 (the numbers are those of setColor).
  MColor color0;
  MColor color3;
  MColor color1;
  MColor color2;
  int32_t font;
  int32_t showGrid;
  char* name;
  int32_t protection;
  int32_t readOnly;
  MModel* model;
  MRuler colRuler;
  MRuler rowRuler;
  int32_t rows;
  int32_t cols;

  // A new layer with the defaults: white colour 0, light grey 1-3, the bold 14-point
  // Helvetica (added to the model's font table without journaling), grid on, no name,
  // unprotected, writable, columns 72 wide, rows the model's font 0 point size + 6 high, the
  // controller's default extent.  The model may be null (font index 1, rows 18 high).  Runs
  // on the model thread without the model's lock (a font append takes it).
  void init(MModel* model);
  // A layer read from the layer record, or from the older record.
  void init(MModel* model, MStream* s);
  void initOld(MModel* model, MStream* s);
  // Frees the name and rulers, then reads the record into the layer (model kept).
  void read(MStream* s);
  void readOld(MStream* s);
  void write(MStream* s) const;
  void free();

  // Sizes: 0 for an item outside the extent.
  int getColSize(int col) const;
  int getRowSize(int row) const;
  // From the start of item `from` to the start of item `to`, `to` first held to the extent.
  int getColStart(int from, int to) const;
  int getRowStart(int from, int to) const;
  int getColFromPoint(int from, int offset) const { return colRuler.itemFromPoint(from, offset); }
  int getRowFromPoint(int from, int offset) const { return rowRuler.itemFromPoint(from, offset); }

  int isColHidden(int col) const { return colRuler.isHidden(col); }
  int isRowHidden(int row) const { return rowRuler.isHidden(row); }
  int isColPageBreak(int col) const { return colRuler.isPageBreak(col); }
  int isRowPageBreak(int row) const { return rowRuler.isPageBreak(row); }

  // Journaled as element 15 (layer index, ruler number, ruler operation).
  void setColSize(int col, int size, MJournal* journal, MChange* change);
  void setRowSize(int row, int size, MJournal* journal, MChange* change);
  // Every item from first to last (one element each, as the single setters write), with the
  // ruler's starts worked out once at the end.
  void setColSizes(int first, int last, int size, MJournal* journal, MChange* change);
  void setRowSizes(int first, int last, int size, MJournal* journal, MChange* change);
  // Not journaled (file readers); hiding item 0 is refused.
  void setColHidden(int col, int hide) { colRuler.setHidden(col, hide); }
  void setRowHidden(int row, int hide) { rowRuler.setHidden(row, hide); }
  void setColPageBreak(int col, int on) { colRuler.setPageBreak(col, on); }
  void setRowPageBreak(int row, int on) { rowRuler.setPageBreak(row, on); }
  void setDefaultColWidth(int width) { colRuler.setDefaultSize(width); }
  void setDefaultRowHeight(int height) { rowRuler.setDefaultSize(height); }
  void setDefaultSizes(int colWidth, int rowHeight);
  int getDefaultColWidth() const { return colRuler.defaultSize; }
  int getDefaultRowHeight() const { return rowRuler.defaultSize; }
  void getDefaultSizes(int* colWidth, int* rowHeight) const;
  // Index 0-3; other indexes change nothing.
  void setColor(int index, MColor color);
  // Index 0-3; colour 0 for other indexes.
  MColor getColor(int index) const;
  // A copy of the text; null or empty removes the name.
  void setName(const char* text);

  // Visible items: counts and positions that skip hidden rows and columns.
  int visibleRowsBefore(int n) const;
  int visibleColsBefore(int n) const;
  int rowOfVisibleIndex(int n) const;
  int colOfVisibleIndex(int n) const;
  int lastVisibleRow() const;
  int lastVisibleCol() const;
  void getVisibleSize(int* visibleRows, int* visibleCols) const;

  // Replays a journal element 15 whose header and layer index were read from `from`.
  void doUndo(int kind, MJournal* from, MJournal* other, MChange* change);

  // The layer's place in its model's array (0 without a model).
  int indexInModel() const;

 private:
  void readRecord(MStream* s, bool withReadOnly);
  void setSize(MRuler& ruler, int rulerNumber, int item, int size, MJournal* journal, MChange* change,
               bool restart = true);
  void setSizes(MRuler& ruler, int rulerNumber, int first, int last, int size, MJournal* journal, MChange* change);
};
