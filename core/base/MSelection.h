// What a workbook window has selected: the current cell and blocks of a sheet layer, frames
// selected by name, or a whole script layer; plus the selection it last had on every other
// layer it visited, so that switching back restores it.
//
// A plain value without a destructor: the owner calls free().  Copies are deep.
#pragma once

#include <cstdint>

#include "base/MAddress.h"
#include "base/MRange.h"

class MFont;
class MFormat;
class MStream;
class MVornModel;

// How a selection learns the name of a script layer from its workbook: a new MMalloc copy of
// the name of script `index`.  The model facade installs it; without one (or without a model)
// a selection switched to a script layer has no name.
typedef char* (*MScriptNameQuery)(MVornModel* model, int index);
// Installs the query (null removes it) and returns the previous one.
MScriptNameQuery setScriptNameQuery(MScriptNameQuery query);

class MSelection {
 public:
  // Bit 16 of the layer word: a script layer (bits 0-15 the script's number).
  static constexpr int32_t SCRIPT_LAYER = 0x10000;
  // Nested selections deeper than this in a stream are damage.
  static constexpr int MAX_STREAM_DEPTH = 64;

  // Bits 0-15 the layer (or script) number; any of bits 16-31 set: not a sheet layer.
  int32_t layerWord;
  MAddress current;
  MAddress anchor;
  MRange range;
  int32_t frameCount;
  char** frames;
  char* name;
  int32_t nestedCount;
  MSelection* nested;
  // Carried by every copy, emptied by init and makeScript, never written to streams.
  MAddress runTime1;
  MAddress runTime2;

  // The empty selection.
  MSelection() { init(); }
  MSelection(const MSelection& other) { init(&other, 1); }

  void init();
  void init(const MSelection* other, int withNested);
  void init(MStream* s);
  void write(MStream* s) const;
  void free();
  MSelection& operator=(const MSelection& other);
  MSelection& operator=(const MSelection* other);
  void copyExceptOtherSelections(const MSelection* other);

  int isSheetLayer() const { return (layerWord & 0xFFFF0000) == 0 ? 1 : 0; }
  int isScriptLayer() const { return (layerWord & SCRIPT_LAYER) != 0 ? 1 : 0; }
  int isASpreadsheet() const { return isSheetLayer() && frameCount == 0 ? 1 : 0; }
  int hasSelection() const { return isSheetLayer() && !range.isEmpty() ? 1 : 0; }
  int isFrameSelected() const { return isSheetLayer() ? frameCount : 0; }
  int isFrameSelected(const char* frameName) const;
  int isZapped() const;
  MSelection* findSelection(int word) const;

  int getLayer() const { return layerWord; }
  const MAddress* getCurrent() const { return &current; }
  const MAddress* getAnchor() const { return &anchor; }
  const MRange* getRange() const { return &range; }

  void set(const MAddress* a);
  void setAddressAndRange(const MAddress* a, const MRange* r);
  void setAdButNotRange(const MAddress* a) { current = *a; }
  void setAndSort(const MAddress* min, const MAddress* max);
  void setAndSortItem(int i, const MAddress* min, const MAddress* max);
  void fillRange(MRange* out) const;
  void makeARange();
  void makeNoGraph();
  void makeScript();
  void setFrameSelection(const char* frameName);
  void zapToLayer();
  void setLayer(int word, MVornModel* model);
  void prime(int word, const MAddress* a);
  void prime(int word, const MAddress* a, const MRange* r);
  void prime(int word, const MSelection* s);
  int areDifferent(const MSelection* other) const;
  int deltaOnlyRange(const MSelection* other) const;

  // What the selection shows of its workbook (the edit line, the status line, dialogs and
  // menus ask these); each asks the facade, which reads under the model's reader lock.  Built
  // by the model layer (model/MSelectionTexts.cpp).  Every text returned is a new MMalloc
  // block for the caller, except getLayerName's.
  // 1 for a sheet selection without frames; with frames, whether the first is a text frame.
  int canEditContents(MVornModel* model) const;
  // The first selected frame's text when it is a text frame, else the current cell's edit
  // text; an empty text otherwise.
  char* getSelectionContents(MVornModel* model) const;
  // The script's name, the first frame's name, or the current cell's address with its layer.
  char* getSelectionName(MVornModel* model) const;
  // The text of the whole selection; size receives the size of the buffer returned (0 for a
  // script or frame name, 100 for a single address).
  char* getSelectionRange(MVornModel* model, int& size);
  // On a script layer with a name: the model's current name of the script, kept as the
  // selection's name and lent; otherwise an empty text the caller must not free.
  const char* getLayerName(MVornModel* model);
  // Reset first; with frames selected the frame count, else 0 (the current cell's format or
  // font filled in on a sheet without frames).
  int getSelectionFormat(MVornModel* model, MFormat* format);
  int getSelectionFont(MVornModel* model, MFont* font);

 private:
  void readFrom(MStream* s, int depth);
  // Takes over other's storage; other is left empty without being freed.
  void takeFrom(MSelection& other);
  void appendNested(const MSelection* s, int withNested);
};

// A selection owned by the scope it is declared in: freed on every way out of it.
class MLocalSelection : public MSelection {
 public:
  MLocalSelection() = default;
  MLocalSelection(const MLocalSelection& other) = default;
  explicit MLocalSelection(const MSelection& other) : MSelection(other) {}
  using MSelection::operator=;
  MLocalSelection& operator=(const MLocalSelection& other) = default;
  ~MLocalSelection() { free(); }
};
