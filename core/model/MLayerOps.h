// The model's layer operations: the workers of the layer requests, the replay of the layer
// journal elements, and the glue through which the model engine builds and reads its layers.
//
// Workers run on the model thread inside a request.  Each writes its undo element into the
// journal when one is given, takes the model's writer lock around its stores, adds what it
// touched to the change, releases the lock and ends with MModel::notifyChange.
//
//   worker                 request  element  mask
//   addLayer               1031     12       0x100
//   setLayerName           1051     13       0x100
//   setLayerFont           1069     13       0x10100
//   setLayerColor          1043     13       0x10100
//   setLayerProtection     1045     13       0        (no view is told)
//   setLayerShowGrid       1046     13       0x10100
//   setLayerDefaultSizes   1047     13       0x10100
//
// Journal elements: 12 layer added (u32 index), 13 layer record (u32 layer, the old layer
// record), 14 layer deleted (u32 layer, its record), 15 row or column sizes (u32 layer, u32
// ruler, ruler operation).
//
// Every changing worker marks the workbook modified, renaming too, so closing asks to save.
// Requests naming a layer at or beyond the count do nothing.
#pragma once

#include "draw/MColor.h"
#include "model/MJournalKinds.h"

class MChange;
class MException;
class MFont;
class MJournal;
class MLayer;
class MModel;

namespace layerWorkers {

enum {
  ADDED = MJournalKind::layerAdded,
  RECORD = MJournalKind::layerRecord,
  DELETED = MJournalKind::layerDeleted,
  SIZES = MJournalKind::sizes
};
enum { SHORTEST_NAME = 3, LONGEST_NAME = 16 };

void addLayer(MModel* model, int handled, MException* error, MChange* change, MJournal* journal);
// A text of 1-2 or more than 16 bytes is ignored; an empty one removes the name.
void setLayerName(MModel* model, int layer, const char* text, int handled, MChange* change, MJournal* journal);
void setLayerFont(MModel* model, int layer, const MFont* font, int handled, MException* error, MChange* change,
                  MJournal* journal);
// which: 0-3 (other values change nothing).
void setLayerColor(MModel* model, int layer, MColor color, int which, int handled, MException* error,
                   MChange* change, MJournal* journal);
void setLayerProtection(MModel* model, int layer, int on, int handled, MChange* change, MJournal* journal);
void setLayerShowGrid(MModel* model, int layer, int on, int handled, MChange* change, MJournal* journal);
void setLayerDefaultSizes(MModel* model, int layer, int width, int height, int handled, MChange* change,
                          MJournal* journal);

// Replays elements 12-15 (header read from `in`); 1 when the kind is one of them, else 0.
// Element 12 takes the layer record away without moving cells: the layer it names is the
// newest, and the cells of later requests were taken back before it.
int replayElement(MModel* model, int kind, MJournal* in, MChange* change, MJournal* other);

// The layer at the index, null outside 0..count-1.
MLayer* layerAt(MModel* model, int layer);

}  // namespace layerWorkers

class MAddress;
class MPoint;
class MRect;

// The model's layer queries.  Those without "Locked" take no lock of their own (the facade
// wraps them in the reader lock); the others take the model's reader lock.  A layer at or
// beyond the count answers 0 (or the empty result) unless noted.
namespace layerQueries {
void getVisibleSize(MModel* model, int layer, int* rows, int* cols);
int colOfVisibleIndex(MModel* model, int layer, int n);
int rowOfVisibleIndex(MModel* model, int layer, int n);
int lastVisibleRow(MModel* model, int layer);
int lastVisibleCol(MModel* model, int layer);
int visibleRowsBefore(MModel* model, int layer, int n);
int visibleColsBefore(MModel* model, int layer, int n);
int isColHidden(MModel* model, int layer, int col);
int isRowHidden(MModel* model, int layer, int row);
// On the origin's layer: x and y from the origin cell's column and row starts to the cell's,
// width and height the cell's column and row sizes.
void getCellRect(MModel* model, const MAddress* origin, const MAddress* cell, MRect* out);
// The cell under a point given relative to the origin cell; with clamp, held to the last
// visible row and column.  Column 0, row 0 of the origin's layer when that layer is missing.
MAddress addressFromPoint(MModel* model, const MAddress* origin, const MPoint* point, int clamp);

// -1 for a layer at or beyond the count.
int getColWidth(MModel* model, int layer, int col);
int isColHiddenLocked(MModel* model, int layer, int col);
void getDefaultSizes(MModel* model, int layer, int* width, int* height);
int getLayerShowGridLocked(MModel* model, int layer);
int isLayerProtectedLocked(MModel* model, int layer);
}  // namespace layerQueries
