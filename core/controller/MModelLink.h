// How the controller reaches the workbook model facade.
//
// The controller keeps the open models as opaque MVornModel pointers and asks them only
// through this table, which the model facade installs once (setModelLink) when its unit
// starts.  Until a table is installed the controller treats every model as untitled,
// unmodified, without feed values, and the add-in services that act on a model do nothing
// and return 0.
//
// Rules for the facade's side:
//   - texts returned as new are MMalloc blocks the controller frees;
//   - the controller never holds its models lock during these calls, so they may take the
//     model's own locks;
//   - a model leaves the controller (MGController::detachModel) before its destruction takes
//     the model's write lock; detachModel waits for controller lookups that may still be
//     using the model, so it must not be called with the model's lock held.
#pragma once

struct MAddInValue;
class MVornModel;

struct MModelLink {
  // The models list and the feed watcher.
  char* (*getFileName)(MVornModel* model);  // new text, or null when untitled
  int (*isNamed)(MVornModel* model);        // saved under its name
  int (*isModified)(MVornModel* model);
  void (*setModified)(MVornModel* model, int modified);
  int (*usesRealTimeData)(MVornModel* model);
  int (*isAutoRecalc)(MVornModel* model);
  void (*recalc)(MVornModel* model);  // posts a recalculation request, no waiting

  // The add-in services (each forwards to the facade operation of the same name; handled is
  // the value the request carries; int results are the request's error code unless said).
  void (*setFileName)(MVornModel* model, const char* name, int flag);
  // New texts of at least 64 bytes, absolute references.
  char* (*addressToText)(MVornModel* model, int row, int column, int layer);
  char* (*rangeToText)(MVornModel* model, int row1, int column1, int layer1, int row2, int column2,
                       int layer2);
  // Fills kind and value of the record from the cell at its address; 0 when there is no cell.
  int (*getCellAddInValue)(MVornModel* model, MAddInValue* value);
  int (*setTypedValue)(MVornModel* model, const MAddInValue* value, int handled);
  int (*setLayerSize)(MVornModel* model, int layer, int rows, int columns, int handled);
  void (*setNamedData)(MVornModel* model, const char* name, const void* data, int length);
  // The named block itself (not a copy) and its length; null when the name does not exist.
  const void* (*getNamedData)(MVornModel* model, const char* name, int* length);
  int (*setColWidth)(MVornModel* model, int layer, int column, int width, int handled);
  int (*setRowHeight)(MVornModel* model, int layer, int row, int height, int handled);
  int (*getColWidth)(MVornModel* model, int layer, int column);
  int (*getRowHeight)(MVornModel* model, int layer, int row);
  int (*getLayerCount)(MVornModel* model);
  void (*getLayerSize)(MVornModel* model, int layer, int* rows, int* columns);
  void (*redisplayAll)(MVornModel* model);
  int (*setCellText)(MVornModel* model, const char* text, int layer, int row, int column,
                     int handled);
  char* (*getCellEditText)(MVornModel* model, int layer, int row, int column);
  char* (*getCellDisplayText)(MVornModel* model, int layer, int row, int column);
  void (*addLayer)(MVornModel* model, int handled);
  int (*saveFile)(MVornModel* model);
  // 1 when the text is a cell address (layer 0 the default layer); the outputs are written in
  // both cases.
  int (*parseAddress)(MVornModel* model, const char* text, int* row, int* column, int* layer);
  // The named range of that name, else the text parsed as a list of ranges (default layer 0):
  // the number of pairs (0 when neither works); pair `index` (when below the count) goes to
  // out: row1, column1, layer1, row2, column2, layer2, a single cell given twice.
  int (*rangePairs)(MVornModel* model, const char* text, int index, int out[6]);
};

// Installs the facade's table (null removes it) and returns the previous one.  The table
// must stay alive while installed.
const MModelLink* setModelLink(const MModelLink* link);
// The table in force, or null.
const MModelLink* modelLink();
