// MModel: one open workbook, an active object.
//
// Every change to the workbook is a request (codes 1000-1085) that runs on the model's own
// thread, one at a time, in the order posted; a request posted from the model's thread runs
// at once, inside the call.  Other threads read the workbook directly under the model's
// readers/writer lock.  Programs and views hold the facade (MVornModel), which creates the
// model, forwards queries and turns each changing operation into a request.
//
// The request cycle (nts_dispatchMessage) gives each request a change set (MChange) and,
// when undo is on and the request is recorded with a selection, a journal (MJournal); the
// handler unpacks the argument record and calls the worker.  Workers end with notifyChange,
// called after they released the write lock: the model lock is never held while observers
// are told or a message is queued.
//
// Workers are virtual members so that the subsystems that build them (cells, names, scripts,
// frames, files, DDE links) plug in by overriding or defining them.  A worker that is not
// built yet answers with error MERR_GENERAL ("<name> is not available yet") in the poster's
// error holder, and with a line on stderr when the poster gave none: never a silent success.
// Built here: 1004 setNamed, 1007 undo, 1008 redo, 1027 set-modified, 1044 setUndoDepth,
// 1048 setAutoRecalc, 1049 setCalcMode, 1050 setIterations, and through the layer and table
// code 1023 addFont and the layer requests (1032 with the cell moves, see below).
//
// What other code plugs in:
//   - Layers (MLayer): `layers` is an array of layerCapacity layer objects of which
//     layerCount are in use.  The layer code installs MModelLayerOps (setModelLayerOps) to
//     build and free them and to answer names, sizes and protection.  The layer requests
//     1031, 1043, 1045-1047, 1051 and 1069, the layer queries and the replay of kinds 12-15
//     are the layer code's (layerWorkers, layerQueries), called from here.  Request 1032
//     (delete layer) moves the later layers' cells and lives with the cell moves
//     (MMoveCopy.cpp).
//   - Workers of other subsystems: their defaults live in MModelPending.cpp; the code that
//     builds a worker defines it in its own file and removes the default there.
//   - Format and font tables: formatTable and fontTable (MFormatTable, MFontTable), built
//     here (format 0 the default format, font 0 the controller's default font, font 1
//     "14.Helvetica" bold); findFormat/addFormat/findFont/addFont (request 1023) and the
//     replay of journal kinds 5-8 run the table code over them (modelTables).
//   - Cells: `store` (MRowStore) holds every cell record; the model forwards the store's
//     operations (getOrCreateCell, the walkers, the run ends, the undo primitives) to it,
//     resets spills through it and replays journal kinds 0 (cell created) and 1 (saved cell)
//     here.  Kind 9 belongs to the cell workers; kind 24 (a sort's reordering) to the sort
//     code (replayReorder).
//   - The formula engine reads the model through MFormulaModel: cells and values from the
//     store, layer names from the layers, named ranges from the label list.
//   - Frames: noteFrames / idleFrames, the frame arrays, kinds 16-18.
//   - Journal kinds: replayElement replays kinds 5-8 and 12-15 through the table and layer
//     code and kind 4 itself; every other kind is replayed by the subsystem that writes it
//     (override or extend replayElement).
#pragma once

#include <atomic>
#include <cstdint>

#include "base/MAddress.h"
#include "base/MBaseObject.h"
#include "base/MRange.h"
#include "base/MReadWriteLock.h"
#include "base/MRect.h"
#include "base/MSelection.h"
#include "draw/MColor.h"
#include "draw/MFont.h"
#include "draw/MFormat.h"
#include "formula/FormulaPrinter.h"
#include "formula/MEvaluator.h"
#include "formula/MFormulaModel.h"
#include "model/MFormatTable.h"
#include "model/MJournalKinds.h"
#include "model/MPassword.h"
#include "model/MRequestCodes.h"
#include "model/MRowStore.h"

class MChange;
class MClipStream;
class MDDEClientItem;
class MDraw;
class MEditString;
class MException;
class MFrame;
class MGController;
class MGraphSettings;
class MImage;
class MInterest;
class MInterestList;
class MKeptRecords;
class MJournal;
class MLabelList;
class MLayer;
class MMessage;
class MModel;
class MRequestArgs;
struct MRecalcState;
class MPosition;
class MPrintHead;
class MStack;
class MStream;
class MValue;
class MVornModel;

// How the model builds and reads its layers; installed by the layer code.
struct MModelLayerOps {
  // A new array of capacity layers, the first count initialised for the model.
  MLayer* (*createLayers)(MModel* model, int count, int capacity);
  // Frees the array and the count layers in it.
  void (*freeLayers)(MLayer* layers, int count);
  // A new MMalloc copy of the layer's name, or null when it has none.
  char* (*copyName)(const MLayer* layer);
  void (*getSize)(const MLayer* layer, int* rows, int* cols);
  int (*isProtected)(const MLayer* layer);
  // The layer at index i of an array.
  MLayer* (*at)(MLayer* layers, int i);
};
const MModelLayerOps* setModelLayerOps(const MModelLayerOps* ops);
// The table in force, or null.
const MModelLayerOps* modelLayerOps();

// A model field that the facade reads without taking the model's lock (counts and flags
// such as "modified" that views poll): the model thread's stores and those reads are atomic,
// so they never race.  Reads and writes look like those of a plain int.
typedef std::atomic<int32_t> MField;

class MModel : public MBaseObject, public MReferenceText, public MEvalModel {
 public:
  // Notification bits of workers (and of the handled word).
  enum {
    CHANGED_VALUES = 0x1,
    CHANGED_DISPLAY = 0x10,
    CHANGED_SIZES = 0x100,
    CHANGED_CONTENTS = 0x1000,
    CHANGED_FORMATS = 0x10000,
    CHANGED_RESET = 0x100000,
    // The bits of a handled word that notifyChange reads: each one it holds flips the same
    // bit of the worker's mask.
    CHANGED_ALL = CHANGED_VALUES | CHANGED_DISPLAY | CHANGED_SIZES | CHANGED_CONTENTS | CHANGED_FORMATS
  };
  enum { FIRST_REQUEST = MRequest::first, LAST_REQUEST = MRequest::last };

  explicit MModel(MVornModel* owner);
  ~MModel() override;

  void setUp(MGController* controller) override;
  // Runs the teardown of links on the model's own thread, then stops the thread.
  void cleanUp(MGController* controller) override;
  void nts_dispatchMessage(MMessage* message) override;
  void idle() override;

  // Observers.
  void addInterest(MInterest* observer);
  // When no observer is left, a new thread ends the model (ownerDeleteThread); the call
  // returns at once.  The caller must not touch the model afterwards.
  void removeInterest(MInterest* observer);
  static void ownerDeleteThread(void* model);

  // The end of every changing operation (see the header comment); call without the lock.
  void notifyChange(int handled, int mask, MChange* change, MJournal* journal);
  // Mode 0 a new command, 1 after undo (redo stack), 2 after redo (undo stack).
  void pushJournal(MJournal* journal, int mode);
  void setUndoDepth(int depth);
  int checkInterrupt();
  // The time slice of a worker that holds the write lock over many cells, called after each
  // cell: when more than 40 ticks passed since the model's last yield, records the tick,
  // releases the write lock, gives up the processor and takes the lock again (1); else 0.
  int yieldWriteLock();
  void setAutoRecalcQuiet(int on, MJournal* journal);
  void redisplayAll();

  // Queries.
  // A new MMalloc copy of the layer's name, or of its letters when it has none; takes the
  // read lock and the caller frees the copy.  (The const overload below is the formula
  // engine's: it lends the stored name and takes no lock.)
  char* getLayerName(int layer);
  void getLayerSize(int layer, int* rows, int* cols);
  int isLayerProtected(int layer);
  const char* getFileName() const override { return fileName; }
  void setNamed(int on) { named = on; }
  void addressToText(const MAddress* address, char* out, int size, int baseLayer) override;

  // The format and font tables (the model thread stores; lookups under the reader lock).
  // The index of an equal format, trying the last match first; -1 when there is none.
  int findFormat(const MFormat* format);
  // The index of the equal format or of the new copy appended (kind 5 when journaled).
  int addFormat(const MFormat* format, MJournal* journal, int locked);
  // The index of a font of the same size and face; -1 when there is none.
  int findFont(const MFont* font);

  // Layer geometry.  These take no lock of their own (the facade wraps them in the reader
  // lock); a layer at or beyond the count answers 0 or the empty result.
  void getVisibleSize(int layer, int* rows, int* cols);
  int colOfVisibleIndex(int layer, int n);
  int rowOfVisibleIndex(int layer, int n);
  int lastVisibleRow(int layer);
  int lastVisibleCol(int layer);
  int visibleRowsBefore(int layer, int n);
  int visibleColsBefore(int layer, int n);
  int isColHidden(int layer, int col);
  int isRowHidden(int layer, int row);
  // On the origin's layer: from the origin cell's column and row starts to the cell's; width
  // and height the cell's column and row sizes.
  void getCellRect(const MAddress* origin, const MAddress* cell, MRect* out);
  // The cell under a point relative to the origin cell; with clamp, held to the last
  // visible row and column.
  MAddress addressFromPoint(const MAddress* origin, const MPoint* point, int clamp);
  // These take the reader lock.  getColWidth answers -1 for a layer at or beyond the count.
  int getColWidth(int layer, int col);
  int isColHiddenLocked(int layer, int col);
  void getDefaultSizes(int layer, int* width, int* height);
  int getLayerShowGridLocked(int layer);
  int isLayerProtectedLocked(int layer);
  void rangeToText(const MRange* range, const MAddress* base, char** buffer,
                   int* capacity) override;

  // Undo and redo (requests 1007 and 1008).
  int undo(MSelection* out, int handled, MChange* change, MJournal* redo);
  int redo(MSelection* out, int handled, MChange* change, MJournal* undo);
  // Replays one element whose header was read from `in`; inverse into `other` when given.
  virtual void replayElement(int kind, MJournal* in, MChange* change, MJournal* other);

  // Request table facts.
  static const char* requestName(int code);
  // 0 not recorded, 1 recorded with a selection, 2 recorded without a selection (ends the
  // undo history), 3 never posted.  Read-only requests (1025 copy, 1078 write to a stream,
  // 1082 find, 1084 read cell data, 1085 export) are not recorded: they leave the undo
  // history alone.
  static int requestRecording(int code);
  // Whether the poster of the request waits for it to run.
  static int requestWaits(int code, int hasErrorHolder);
  // Posts a request following the table: recorded requests carry the selection, the
  // poster waits where the table says so.  The model owns args from here on.  1 when the
  // request was queued or ran, 0 when the queue is closed.
  int postRequest(int code, MRequestArgs* args, int handled, const MSelection* selection,
                  MException* error, void* result, MGController* controller);

  // ---- Workers (argument order as the request table gives it) ----
  virtual void saveFile(MException* error, const MRange* range);
  virtual void openFile(int handled, MException* error);
  virtual void setFileName(const char* name, int handled);
  virtual void setCellText(const MAddress* cell, const char* text, int flags, int handled, MException* error,
                           MChange* change, MJournal* journal, int extra);
  virtual void applyFormat(const MRange* range, const MFormat* format, int handled, MChange* change,
                           MJournal* journal, MException* error);
  virtual void recalc(const MAddress* start, int handled, MChange* change);
  virtual void fillSmartRight(const MRange* range, int handled, MChange* change, MJournal* journal, MException* error);
  virtual void fillSmartDown(const MRange* range, int handled, MChange* change, MJournal* journal, MException* error);
  virtual void fillSmartWithBase(const MAddress* base, const MRange* range, int handled, MChange* change,
                                 MJournal* journal, MException* error);
  virtual void fillRight(const MRange* range, int handled, MChange* change, MJournal* journal, MException* error);
  virtual void fillDown(const MRange* range, int handled, MChange* change, MJournal* journal, MException* error);
  virtual void fillWithBase(const MAddress* base, const MRange* range, int handled, MChange* change,
                            MJournal* journal, MException* error);
  virtual void clearRange(const MRange* range, MChange* change, MJournal* journal, int handled, MException* error);
  virtual void clearSpecial(const MRange* range, int what, MChange* change, MJournal* journal, int handled,
                            MException* error);
  virtual void convertCells(const MRange* range, int type, MChange* change, MJournal* journal, int handled,
                            MException* error);
  virtual void insertAggregate(const MRange* range, int kind, MChange* change, MJournal* journal, int handled,
                               MException* error);
  virtual void setLayerSize(int layer, int rows, int cols, int handled, MChange* change, MJournal* journal,
                            MException* error, int extra);
  // The layer's protection flag (journal element 2), used by undo and the worksheet reader:
  // 0, or error 33 (read-only model) or 32 (read-only layer) with nothing changed; the error
  // goes to error when given.  No notification.
  int setLayerProtectFlag(int layer, int flag, MJournal* journal, MException* error);
  virtual void copyByOffset(const MRange* range, const MAddress* offset, MChange* change, MJournal* journal,
                            int handled, MException* error, int extra1, int extra2);
  // Request 1023: the index of the equal font or of the new copy appended (journaled as kind
  // 7 when a journal is given); locked 1 when the caller holds the writer lock.  -1 only
  // when the table could not grow.
  virtual int addFont(const MFont* font, MJournal* journal, int locked);
  virtual void cut(const MSelection* selection, int mode, MClipStream* clip, int handled, MException* error,
                   MChange* change, MJournal* journal);
  virtual void copy(const MSelection* selection, int mode, MClipStream* clip);
  // Copy of a range: the plain text, the private data, the rich text and (for a named
  // workbook) the link text into the clip stream; an empty range writes nothing.
  virtual void copyRange(const MRange* range, MClipStream* clip);
  // Copy of a frame: the private data (version, source with the frame flag, the frame's
  // record), its pictures and the link text naming it; nothing for an unknown name.
  virtual void copyFrame(const char* name, MClipStream* clip);
  // The identity copy writes as the source model: the model's registry id mixed with a value
  // drawn once per process, so a copy from another running program never counts as this
  // model's own.
  static uint32_t clipIdentity(MModel* model);
  // Paste of the clip stream's private data (preferred) or text into the target range in a
  // paste mode (0 all, 1 values, 2 formats, 3 transpose, 4 insert down, 5 insert right, 6 move,
  // 7 link).  Shape, permission and the sheet's edge are checked, and damaged private data
  // refused (error 222), before anything changes.
  virtual void pasteClip(const MRange* target, int mode, MClipStream* clip, int handled, MException* error,
                         MChange* change, MJournal* journal);
  virtual void paste(const MSelection* selection, int mode, MClipStream* clip, int handled, MException* error,
                     MChange* change, MJournal* journal);
  virtual void moveRange(const MRange* range, const MAddress* offset, MChange* change, MJournal* journal,
                         int handled, MException* error);
  virtual void setScript(const char* name, const char* text, int flags, int handled, MChange* change,
                         MJournal* journal);
  virtual void deleteScript(const char* name, int handled, MChange* change, MJournal* journal);
  virtual void addLayer(int handled, MException* error, MChange* change, MJournal* journal);
  virtual void deleteLayer(int layer, int handled, MException* error, MChange* change, MJournal* journal);
  virtual void applyFont(const MRange* range, const MFont* font, int handled, MChange* change, MJournal* journal,
                         MException* error);
  virtual void setColWidths(const MRange* range, int width, int handled, MChange* change, MJournal* journal,
                            MException* error);
  virtual void setRowHeights(const MRange* range, int height, int handled, MChange* change, MJournal* journal,
                             MException* error);
  // Frame creators return the new frame's name (the model's own text), null on failure.
  virtual const char* newFrame(const MRect* rect, const MAddress* anchor, const MRange* data, int kind,
                               int handled, MChange* change, MJournal* journal);
  virtual void setFrameColor(MColor colour, const char* name, const MAddress* origin, const MPoint* point,
                             int handled, MChange* change, MJournal* journal);
  virtual void setFrameFont(const MFont* font, const char* name, const MAddress* origin, const MPoint* point,
                            int handled, MChange* change, MJournal* journal);
  virtual void setFrameFillColor(MColor colour, const char* name, const MAddress* origin, const MPoint* point,
                                 int handled, MChange* change, MJournal* journal);
  virtual const char* newPictureFrame(const MPoint* position, const MAddress* anchor, MImage* image, int handled,
                                      MChange* change, MJournal* journal);
  virtual void defineLabel(const char* name, const MRange* range, int handled, MChange* change, MJournal* journal);
  virtual void deleteLabel(const char* name, int handled, MChange* change, MJournal* journal);
  virtual void setLayerColor(int layer, MColor colour, int which, int handled, MException* error,
                             MChange* change, MJournal* journal);
  virtual void setLayerProtection(int layer, int on, int handled, MChange* change, MJournal* journal);
  virtual void setLayerShowGrid(int layer, int on, int handled, MChange* change, MJournal* journal);
  virtual void setLayerDefaultSizes(int layer, int width, int height, int handled, MChange* change,
                                    MJournal* journal);
  virtual void setAutoRecalc(int on, int handled, MChange* change, MJournal* journal);
  virtual void setCalcMode(int mode, int handled, MChange* change, MJournal* journal);
  virtual void setIterations(int count, int handled, MChange* change, MJournal* journal);
  virtual void setLayerName(int layer, const char* name, int handled, MChange* change, MJournal* journal);
  virtual void renameScript(int index, const char* name, int handled, MChange* change, MJournal* journal);
  virtual void setPrintHead(const MPrintHead* head, int handled, MChange* change, MJournal* journal);
  virtual void printPages(MDraw* target, const MRect* rect, const MPrintHead* head, int firstPage, int lastPage,
                          MException* error, int a, int b, int c, int d);
  virtual void setFrameSettings(const char* name, const MGraphSettings* settings, int handled, MChange* change,
                                MJournal* journal);
  virtual void changeFrameKind(const char* name, int kind, int handled, MChange* change, MJournal* journal);
  virtual void clearSelection(const MSelection* selection, MChange* change, MJournal* journal, int handled,
                              MException* error);
  virtual void frameToFront(const char* name, int value, int handled, MChange* change, MJournal* journal);
  virtual void setBorders(const MSelection* selection, int word, int handled, MChange* change, MJournal* journal,
                          MException* error);
  virtual void setCurrencySettings(char** texts, int handled, MChange* change, MJournal* journal);
  virtual void recalcRange(const MAddress* start, const MRange* range, int handled, MChange* change);
  virtual void setFontNameSize(const char* face, int size, const MRange* range, int handled, MException* error,
                               MChange* change, MJournal* journal);
  virtual void setFontStyle(int style, const MRange* range, int handled, MException* error, MChange* change,
                            MJournal* journal);
  virtual void importText(MStream* stream, const MAddress* start, int handled, MException* error,
                          MChange* change, MJournal* journal);
  virtual void importDelimited(MStream* stream, const MAddress* start, int flags, int handled, MException* error,
                               MChange* change, MJournal* journal);
  virtual const char* addFrame(const MPoint* point, const MAddress* anchor, MFrame* frame, int handled,
                               MChange* change, MJournal* journal);
  virtual void sortRange(const MRange* range, int header, int byColumns, int keyCount, const int32_t* keys,
                         const int32_t* directions, int handled, MChange* change, MJournal* journal,
                         MException* error);
  virtual void setScriptFlags(const char* name, int flags, int handled, MChange* change, MJournal* journal);
  virtual void setLayerFont(int layer, const MFont* font, int handled, MException* error, MChange* change,
                            MJournal* journal);
  // Builds the link object of request 1070 (null while the link code is not built).
  virtual MDDEClientItem* makeDDEItem(const char* name, const char* application, const char* topic,
                                      const char* item, const MRange* target);
  virtual void addDDEItem(MDDEClientItem* item, int handled, MChange* change, MJournal* journal);
  virtual void removeDDEItem(int index, int handled, MChange* change, MJournal* journal);
  // Pastes a DDE link's data (values only) into the selection on the model's thread.  A link
  // update is no undo step: nothing is journaled and the redo stack is kept; errors of the
  // paste are dropped.
  void pasteLinkData(const MSelection* selection, int mode, MClipStream* clip, int handled);
  virtual void duplicateFrame(const char* name, const MPoint* position, const char* newName, int handled,
                              const MSelection* selection, MChange* change, MJournal* journal);
  virtual void setFrameText(const char* name, const char* text, int handled, const MSelection* selection,
                            MChange* change, MJournal* journal);
  virtual void setTypedValue(const MAddress* cell, const MValue* value, int handled, MException* error,
                             MChange* change, MJournal* journal);
  virtual void extendLabelOnEntry(const MAddress* cell, const MRange* range, int handled, MException* error,
                                  MChange* change, MJournal* journal);
  virtual void fitRowHeights(int handled, const MRange* range, const MSelection* selection, MException* error,
                             MJournal* journal, MChange* change);
  virtual void fitColWidths(int handled, const MRange* range, const MSelection* selection, MException* error,
                            MJournal* journal, MChange* change);
  virtual void writeNativeFile(MStream* stream, MException* error, const MRange* range);
  virtual void readFile(MStream* stream, int handled, MException* error);
  // The own format's reader, behind readFile's sniffer (the stream placed after the magic,
  // its form selector set); a damaged file gives error 204 naming the record.
  virtual void readNativeFile(MStream* stream, MException* error);
  virtual void replaceInCell(const char* find, const char* replacement, int flags, int handled,
                             const MAddress* cell, MException* error, MChange* change, MJournal* journal);
  virtual int findAndReplace(const char* find, const char* replacement, int flags, int handled,
                             const MRange* range, MException* error, MChange* change, MJournal* journal);
  virtual void find(const char* text, int options, int direction, const MRange* range, const MAddress* start,
                    MAddress* found);
  virtual void putCellData(void* array, int count, int options, int handled, MException* error,
                           MChange* change, MJournal* journal);
  // The new array (the poster frees it) with its element count in *count; null when none.
  virtual void* getCellData(int* count, const MRange* range, int options);
  virtual void exportText(MStream* stream, MException* error, const MRange* range, const char* separator,
                          const char* lineEnd, int flags);
  // Rebuilds the import character sets (importSeparators, importQuote) from the low byte of
  // the import flags: field separators ':' (0x80), blank (0x01), tab (0x02), ',' (0x04) and
  // ';' (0x08) at offset 0, the row separators CR and LF at 16, the ignored characters (the
  // tab unless it separates, Ctrl-Z) at 32 and the blank at 48, each NUL-terminated.
  void setImportSeparators(int flags);

  // ---- The cell store (forwarded to `store`; see MRowStore for each operation) ----
  // Lookups and walks run under the reader lock (or on the model thread); getOrCreateCell,
  // preCreateCells and the undo primitives take the writer lock as MRowStore says;
  // resetAllDisplayTexts changes every cell and wants the writer lock held by the caller.
  // The cell at the address, created with the cells before it in its row when missing
  // (journal element 0 when a journal is given); locked 1 when the caller holds the writer
  // lock.  Null outside the sheet.
  MCell* getOrCreateCell(const MAddress* at, MJournal* journal, int locked);
  MCell* findCell(const MAddress& at);
  void preCreateCells(const MRange* range, MJournal* journal);
  MCell* rowFirstCell(int row, int layer);
  MCell* firstCellOfLayer(int layer);
  MCell* firstCellOfNextRowInLayer(const MAddress* at);
  MCell* firstCellOfNextRow(const MAddress* at);
  MCell* firstCell();
  MCell* nextCell(MCell* cell);
  MAddress endOfUsedRunRight(const MAddress* at) const;
  MAddress endOfDataRight(const MAddress* at) const override;
  MAddress endOfDataDown(const MAddress* at) const override;
  void resetAllDisplayTexts();
  // Undo primitives: empties a cell created by the undone request (its contents saved as
  // element 1 into journal), and puts a saved cell back (the cell it replaces saved into
  // journal).
  void clearCreatedCell(const MAddress* at, MJournal* journal);
  MCell* restoreCell(const MCell* saved, MJournal* journal);

  // ---- Cell entry and display text (MCellEntry.cpp, MCellDisplay.cpp) ----
  // Edit permission of a range: 0 when it may be changed, else 33 (read-only model), 32
  // (read-only layer) or 31 (protected cell).  The check runs with or without an error
  // holder; a given holder gets the code, and one that already holds an error makes the
  // result that error.  Runs on the model thread (or under the read lock).
  int checkEditRange(const MRange* range, MException* error);
  int checkEditCell(const MAddress* cell, MException* error);
  // New MMalloc texts (the caller frees them), null when the cell has no record; the caller
  // holds the read lock (the facade) or runs on the model thread.
  char* getCellEditText(const MAddress* cell, int raw);
  char* getCellDisplayText(const MAddress* cell);
  // Number display by format code; out holds theFORMATBUFFER bytes (formula/NumberFormat.h).
  void formatNumber(double value, int code, char* out);
  void formatNumberByIndex(int formatIndex, double value, char* out);

  // ---- Cell drawing (MDrawCells.cpp) ----
  // Paints the part `update` of the view rectangle `view` (headings included) of the origin's
  // layer, the origin cell at the top-left of the cell area, into a drawing whose y grows
  // downward.  Flags: 0x01 no row headings, 0x02 no column headings, 0x10 screen (frames
  // left to the caller), 0x20 print look, 0x80 grid all the same in print look, 0x100 the
  // caller holds the reader lock, 0x200 frames only.  The edited cell gets no text.  The
  // selections, the edit string and the last two words are not read.  Leaves the drawing
  // translated to the cell area's corner and clipped to the update rectangle.
  void drawCells(MDraw* draw, const MRect* view, const MRect* update, const MAddress* origin,
                 const MSelection* selection, int flags, const MSelection* pointing, float colHeadingHeight,
                 float rowHeadingWidth, int columnTitleCount, const char** columnTitles, const MAddress* editAddress,
                 MEditString* editString, int unused1, int unused2);
  // The workbook's currency set (0-3) with the places given.
  void formatCurrency(int decimals, int set, double value, char* out);
  // The worksheet format byte of a format index, and the format index of a byte (the new
  // format journaled as element 5 when a journal is given).
  int toLotusFormat(int formatIndex);
  int fromLotusFormat(int formatByte, MJournal* journal);

  // ---- Layer size and navigation (MLayerSize.cpp, MNavigation.cpp) ----
  // setLayerSize (request 1019, above) refuses a missing layer, a read-only model (error 33)
  // or layer (error 32) and negative counts; counts above the sheet's limits become the
  // limits.  With locked = 1 the caller holds the writer lock and notifies itself after
  // releasing it: the worker then only adds the sizes bit to the journal's mask.
  enum { JOURNAL_LAYER_SIZE = MJournalKind::layerSize };
  // Replays journal element 3 (header read from `in`): the size without notification, the
  // current size written as element 3 into `other`.
  void replayLayerSize(MJournal* in, MChange* change, MJournal* other);
  // Navigation and used-area queries.  hasCell and isCellFilled take the reader lock; the
  // others take none (the facade holds the reader lock around them, or the model thread
  // calls them).  A cell is filled when it holds a formula or a value, whatever its format.
  // 1 when a cell record exists at the address.
  int hasCell(const MAddress* at);
  // 1 when the cell at the address is filled.
  int isCellFilled(const MAddress* at);
  // The cursor's jump from `from` along its column (down, up) or row (left, right), hidden
  // rows and columns skipped.  Mode 0: the next filled cell.  Mode 1: the last filled cell
  // of the run that starts next to `from`, or, when the next cell is not filled, the next
  // filled cell beyond the gap.  Without a result: the layer's last shown row or column
  // (down, right) or row or column 0 (up, left).  A found cell carries the layer and no
  // flags; an edge result keeps from's flags but makes the moved part relative.  A start
  // outside the sheet or on a missing layer gives `from` back.
  void findDataEdgeDown(int mode, const MAddress* from, MAddress* result);
  void findDataEdgeUp(int mode, const MAddress* from, MAddress* result);
  void findDataEdgeLeft(int mode, const MAddress* from, MAddress* result);
  void findDataEdgeRight(int mode, const MAddress* from, MAddress* result);
  // On return the address holds the largest row and the largest column of the filled cells
  // of its layer in shown rows and columns, both relative; (0, 0) when there is none.
  void getLastCell(MAddress* at);
  // The bounding box of the layer's used cells (filled, or formatted with a border or off
  // the layer's background) and of the frames on it; both (layer, 0, 0) when nothing is.
  void getUsedArea(int layer, MAddress* first, MAddress* last);

  // ---- Moving, copying and sorting cells (MMoveCopy.cpp, MSort.cpp) ----
  // Grows the workbook so that the address fits: adds layers up to the address's layer
  // (addLayer) and widens its layer (setLayerSize) when the row or column lies beyond it;
  // growth is journaled into journal.  keepLock 0: the caller holds the writer lock, which
  // is released around each growth step and around the 0x100 notification (sent with
  // handled); keepLock 1: the lock stays held for the size change and no notification is
  // sent (the caller reports the growth in its own mask).  1 when anything grew; 0 for an
  // empty or off-sheet address or when nothing needed to grow.
  int extendToAddress(const MAddress* at, int keepLock, int handled, MChange* change, MJournal* journal,
                      MException* error);
  // Empties every cell of the range that holds a formula or a value (element 1 each when
  // journaled; formats stay).  locked 1: the caller holds the writer lock.
  void clearRangeContents(const MRange* range, MJournal* journal, int locked);
  // Replays journal element 24 (a sort's reordering); 1 when kind is 24, else 0.
  int replayReorder(int kind, MJournal* in, MChange* change, MJournal* other);
  // Frees the store's rows of every layer at or beyond the layer count that holds nothing
  // (a layer with a non-empty cell keeps its rows); takes the writer lock.
  void dropRowsBeyondLayers();

  // ---- MFormulaModel: the formula engine's reads (the caller holds the read lock) ----
  const MCell* findCell(const MAddress& at) const override;
  void getCellValue(const MCell* cell, MCellValue& out) const override;
  bool isCellPending(const MCell* cell) const override;
  bool forEachCell(const MAddress& first, const MAddress& last, CellVisitor visit, void* context) const override;
  int getLayerCount() const override;
  // The layer's stored name (null for a layer without one or beyond the count), lent.
  const char* getLayerName(int layer) const override;
  const MRange* findLabelWithHint(const char* name, int hint, int* index) const override;
  // The formula engine walks ranges of the store inline (model/MModelFormula.cpp).
  const MRowWalkView* getRowWalk() const override;

  // ---- Recalculation (MRecalc.cpp) and the evaluator's side of the model (MModelEval.cpp) ----
  // recalc (request 1006) and recalcRange (request 1061) are the workers declared above.
  // Rebuilds the formula-cell list for the calculation mode (called with the list dirty, on
  // the model thread, without the lock): 1 interrupted (a continuation 1006 was posted and
  // the list is dirty again), 2 built without evaluating (modes 0 and 1, or nothing to
  // build), 3 natural-order build completed (every formula cell evaluated once).
  int buildFormulaList(const MAddress* start, int handled, MChange* change);
  // The list mended in place where a formula change cannot break its order (natural order
  // only; anything else marks it dirty).  noteFormulaSet: the cell now holds a formula (new
  // or replaced: it had one before); noteFormulaDropped: the cell's formula was taken away.
  // Called under the write lock on the model thread.  The first pass after a mend checks the
  // order it relies on and rebuilds the list when it does not hold.
  void noteFormulaSet(const MCell* cell, bool replaced);
  void noteFormulaDropped(const MCell* cell);
  // What changed since every formula was last computed: an entered cell is noted (after a
  // recalculation request, automatic recalculation evaluates what depends on the entered cells
  // only); any other request, and an entry that grew the workbook, make the next
  // recalculation a whole one.  Called on the model thread.
  void noteEnteredCell(const MAddress& cell);
  void noteRequestDone(int code);
  // The recalculation of what depends on the entered cells; false (nothing evaluated) when a
  // whole recalculation is due instead.
  bool recalcDependents(const MAddress* start, int handled, MChange* change);
  // Every evaluation of the recalculation goes through here (the evaluator's result: 1
  // computed, 0 stopped at a cell still to be computed); tests count evaluations with it.
  virtual int evaluateCell(MCell* cell, MStack* stack, MChange* change, int checkMode);
  // MFormulaModel: where the last dependency check stopped (the natural-order build reads it).
  void notePendingReference(const MAddress& first, const MAddress& last) const override;
  // Whether a formula read a feed value since the flag was last cleared; read by the
  // controller's feed watcher on its own thread, hence the atomic access.
  int usesRealTimeData() const { return realTimeDataUsed.load(std::memory_order_relaxed); }
  // MEvalModel: the code and results of formula cells (the caller holds the write lock).
  const MAddress& getCellAddress(const MCell* cell) const override;
  uint8_t* getFormulaCode(const MCell* cell) const override;
  void setErrorValue(MCell* cell, int code) override;
  void setStringValue(MCell* cell, const char* text) override;
  void setNumberValue(MCell* cell, double value) override;
  void setValueArray(MCell* cell, const MValueArray* array) override;
  void takeValueArray(MCell* cell, MValueArray& array) override;
  MVornModel* getFacade() const override;
  void noteFeedRead() override;
  // The currency set as formatCurrency uses it.
  MCurrencyStyle getCurrencyStyle(int set) const override;
  // The lookups' scan, inline over the cell store (MModelEval.cpp).
  void scanLookupLine(const MAddress& first, const MAddress& last, const MLookupKey& key,
                      MLookupResult& out) const override;
  // The special functions' reads (MModelSpecialReads.cpp): plain reads, no lock taken.
  char* getEditText(const MCell* cell) const override;
  MCellFormatInfo getCellFormatInfo(const MCell* cell) const override;
  int getColumnWidth(int layer, int column) const override;
  MAddress getCurrentAddress() const override;

  // ---- Workbook code and consent (MModelConsent.cpp) ----
  // Code that came with a workbook (open and close scripts, RUNSCRIPT and SIGNAL, scripts of
  // frame buttons, DDE links stored in the file) runs only with the user's consent.  A new
  // workbook is CODE_ALLOWED; the file reader sets CODE_NOT_ASKED.  The state holds for the
  // session and is never written into a file.
  enum { CODE_ALLOWED = 0, CODE_NOT_ASKED = 1, CODE_REFUSED = 2 };
  // The default of cellCreationLimit.
  static constexpr int64_t DEFAULT_CELL_CREATION_LIMIT = 50000000;
  int getCodeConsent() const { return codeConsent.load(std::memory_order_acquire); }
  // Sets the state (a reader sets CODE_NOT_ASKED; a front end that asked may set either
  // answer); forgets that a refusal was told.
  void setCodeConsent(int state);
  // 1 when the workbook's code may run.  While not asked, asks once through
  // MGController::allowWorkbookCode (the model's host) with the workbook's file name and
  // keeps the answer.  Off the model thread, call without the model's lock (the front end
  // may prompt); on it, the lock may be held (a front end never prompts there).
  int allowWorkbookCode() override;
  // ---- Scripts (MModelScripts.cpp) ----
  // Lookups by name compare without regard to case; the caller holds the lock or runs on the
  // model thread.  findScript and getScriptFlags give -1 for a missing script.
  int findScript(const char* name) const;
  int getScriptFlags(const char* name) const;
  // The stored text (lent) for the formula engine; null when there is no such script or the
  // workbook's code may not run (asked once, see allowWorkbookCode).
  const char* getScriptTextByName(const char* name) override;
  // Under the reader lock, new copies.  getScriptName beyond the list gives the empty text;
  // getScriptTextAt takes the index as an unsigned 16-bit number and gives null beyond it;
  // loadScriptText gives the copy of the named script's text (a name never names a file),
  // null for a missing, null or empty name.
  char* getScriptName(int index);
  char** getScriptNames(int* count);
  char* getScriptTextAt(int index);
  char* nextScriptName();
  int hasCloseScripts();
  char* loadScriptText(const char* name);
  // Hands the texts of the scripts with flag 0x1 (open) or 0x2 (close) to the macro queue
  // in list order, when the workbook's code may run; refused, they are kept and the user is
  // told once.  Call without the model's lock.
  void runOpenScripts();
  void runCloseScripts();
  // Appends a script with an empty text and flags 0 unless one of that name exists (journal
  // element 10 when new); the index, or -1 for a null or empty name or when memory ran out.
  int addScript(const char* name, MJournal* journal);

  // ---- Settings (MModelSettings.cpp) ----
  // A new array of 16 new texts: prefixes 0-3, suffixes 0-3, thousands and decimal
  // separators 0-3 as one-character texts.  No lock of its own.
  char** getCurrencySettings();
  // out becomes a copy of the page setup: under the reader lock, or (copyPrintHead) for a
  // caller that holds the lock.
  void getPrintHead(MPrintHead* out);
  void copyPrintHead(MPrintHead* out);

  // Tells the user once per refusal that the workbook's code was kept and not run (the
  // status line); later calls are quiet until the state is set again.
  void tellCodeRefused();


  // ---- Frames (MFrames.cpp) ----
  // Lookups by name compare without regard to case and take the first frame in list order.
  // No lock of their own unless said: the caller holds the reader lock or runs on the model
  // thread.
  MFrame* findFrame(const char* name);
  int findFrameIndex(const char* name);
  // 1 and a new copy of the topmost frame's name at the point (relative to the origin cell,
  // on its layer), or 0 and null; of equal orders the earlier in the list wins.
  int frameAt(const MAddress* origin, const MPoint* point, char** name);
  // Whether a frame on the layer has exactly that rectangle in layer coordinates; the Locked
  // form takes the reader lock.
  int hasFrameWithRect(int layer, const MRect* rect);
  int hasFrameWithRectLocked(int layer, const MRect* rect);
  // Under the reader lock: 1 and the rectangle relative to the origin cell when the frame
  // lies on the origin's layer; else 0 and out unchanged.
  int getFrameRect(const MAddress* origin, const char* name, MRect* out);
  // Which handle of the frame the point lies on: 1-8, or -1 (see MFrames.cpp).
  int frameHitPart(const char* name, const MAddress* origin, const MPoint* point);
  // A new property set of the frame (the caller deletes it), or null.
  MGraphSettings* getFrameSettings(const char* name);
  int isTextFrame(const char* name);
  // The frame's bitmap as one block (BITMAPINFOHEADER2 of 64 bytes, colour table, bits) or
  // its drawing as metafile bytes; MMalloc blocks the caller frees, null when there is none.
  void* renderFrameBitmap(const char* name, int* size);
  void* renderFrameMetafile(const char* name, int* size);
  // Appends a frame read from a workbook file as it is (name and order kept, nothing
  // journaled); locked 1 when the caller holds the writer lock (the file reader), else it is
  // taken here.  0 when the list could not grow (the caller keeps the frame).
  int appendFrame(MFrame* frame, int locked);
  // Removes the frame (journal element 17 with its record); nothing for an unknown name.
  void deleteFrame(const char* name, MChange* change, MJournal* journal, int handled);
  // Adds a frame pasted from the clipboard (the model takes it): anchored at the target cell,
  // at 20, 20 with its own size, on top of the others, under a free Graph name when its own
  // is taken; journal element 16, mask 0x10100.
  void pasteFrame(MFrame* frame, const MAddress* anchor, int handled, MChange* change, MJournal* journal);
  // Replays journal elements 16-18; 1 when kind is one of them.
  int replayFrameElement(int kind, MJournal* in, MChange* change, MJournal* other);

  // Seams for the cell store and the frames.
  // Drops every cell's remembered text spill (the store's resetAllSpills) under the writer
  // lock, which the caller must not hold (notifyChange calls it).
  virtual void resetSpills();
  // Gives every frame the change (MFrame::noteChange).
  virtual void noteFrames(MChange* change);
  // One frame refresh pass (MFrame::idleUpdate) while no request waits: 1 at the first frame
  // that refreshed and added its cells to the change.
  virtual int idleFrames(int pass, MChange* change);
  // Ends every DDE link's conversations and deletes the links, the idle ones too (link
  // count 0).  Runs on the model's thread, whose windows the conversations use, before the
  // thread stops.
  virtual void endLinks();
  // Starts the DDE links read from a workbook file that have not started, only when the
  // workbook's code may run.  On the model's thread (the file reader) it never asks: a
  // workbook not asked about yet starts nothing.  From another thread (the front end, after
  // the file's windows are up) it asks once through allowWorkbookCode and hands the start
  // to the model's thread, without waiting.
  virtual void startStoredLinks();
  // Appends a link to the list (the file reader, which holds the writer lock; undo).  0 when
  // the list could not grow (the link is then not the model's).
  int appendLink(MDDEClientItem* link);

  // ---- Fields (read by the facade and the other parts of the model) ----
  MVornModel* owner;
  MRowStore store;  // every cell record; freed by the destructor after the thread stopped
  int32_t currencySepA[4];
  int32_t currencySepB[4];
  char* currencyPrefix[4];
  char* currencySuffix[4];
  int32_t formulaListDirty;
  MField calcMode;
  MField iterations;
  MAddress* formulaList;
  int32_t formulaCount;
  int32_t formulaCapacity;
  // Mends of the list since it was last built or checked: the first list position the next
  // pass must check (-1: none), how many mends were made, and how many cells the last
  // natural-order build found in circular references (while there are any, every formula
  // change rebuilds: it may end a circle).
  int32_t formulaMendFrom;
  int32_t formulaMends;
  int32_t formulaCircular;
  // The recalculation's record of the cells entered since the last whole recalculation and
  // the index of what formulas read (MRecalcDeps.h); made when first needed.
  MRecalcState* recalcState = nullptr;
  // Set while request 1006 runs as the automatic recalculation the model posted after a
  // change (only that one may evaluate what depends on the entries alone; one asked for
  // evaluates every formula).
  bool recalcAutomatic = false;
  // The reference at which the last dependency check stopped (see notePendingReference);
  // the natural-order build clears pendingNoted before each evaluation it asks about.
  mutable MAddress pendingFirst;
  mutable MAddress pendingLast;
  mutable bool pendingNoted = false;
  MField autoRecalc;
  int32_t readOnly;
  MLabelList* labels;  // built by the named-range code; null until then
  MInterestList* interests;
  MFormatTable formatTable;
  MFontTable fontTable;
  char* fileName;
  MField named;
  MField modified;
  MField undoCount;
  MField undoDepth;
  MField redoCount;
  MJournal** undoStack;
  MJournal** redoStack;
  int32_t undoStackCapacity;
  int32_t redoStackCapacity;
  MField realTimeDataUsed;
  MField layerCount;
  int32_t layerCapacity;
  MLayer* layers;
  MField scriptCount;
  int32_t scriptCapacity;
  char** scriptNames;
  char** scriptTexts;
  int32_t* scriptFlags;
  int32_t frameCount, frameCapacity;
  MFrame** frames;
  MField linkCount;
  int32_t linkCapacity;
  MDDEClientItem** links;
  // Links taken out of the list (request 1071, undo of 1070): idle, kept until the model
  // ends, so that late messages and pointers handed out never meet freed memory.
  int32_t retiredCount = 0;
  int32_t retiredCapacity = 0;
  MDDEClientItem** retiredLinks = nullptr;
  MPrintHead* printHead;  // the page setup, replaced whole by request 1053
  MPassword password;     // lent by the facade's getPassword; has its own lock
  MPosition* viewState;   // the saved view state (MPosition); null until one is set or read
  // Records of the workbook file whose owners are not built (DDE links, frames), kept as
  // read and written back unchanged; null when there are none.
  MKeptRecords* keptRecords;
  MAddress currentCell;
  MField saveType;
  float windowScales[32];
  MReadWriteLock lock;
  int32_t namedDataCount, namedDataCapacity;
  char** namedDataNames;
  int32_t* namedDataSizes;
  void** namedDataBlocks;
  char importSeparators[80];
  char importQuote;
  uint32_t lastInterruptCheck;
  uint32_t lastYield;  // tick of the last time slice given away by yieldWriteLock
  // The most cells one request may add to the store; a request that would add more is
  // refused before it changes anything (rows are stored dense to their last column, so a
  // format over whole rows would otherwise fill memory).
  int64_t cellCreationLimit;
  MField codeConsent;      // CODE_ALLOWED, CODE_NOT_ASKED or CODE_REFUSED
  MField codeRefusalTold;  // 1 once the user was told that code was not run

 protected:
  void queueScripts(int bit);
  // Error of a worker that is not built yet (see the header comment).
  void notBuilt(const char* worker, MException* error);

 private:
  // Private message code: the links' teardown, run on the model's thread by cleanUp.
  enum { TEARDOWN = 999, START_LINKS = 998 };
  // The current cell becomes the recalculation's start (when it has one), under the lock.
  void setRecalcStart(const MAddress* start);
  // Starts the stored links when the workbook's code may run (model thread, no asking).
  void startLinksHere();
  // Deletes every link object, active and idle, without a word to their partners, and the
  // lists (the destructor: links left then never started).
  void deleteLinks();
  // Replay of journal elements 25 (undo of an added link) and 26 (a removed link's record);
  // 0 for other kinds.
  int replayLinkElement(int kind, MJournal* in, MChange* change, MJournal* other);
  void calcSetting(MField* field, int value, int handled, MChange* change, MJournal* journal, bool dirty);
  void clearStack(MJournal** stack, MField* count);
  void dispatchRequest(MMessage* message, MChange* change, MJournal* journal);
  int replayStack(MJournal** stack, MField* count, MSelection* out, int handled, MChange* change,
                  MJournal* other);
  uint32_t journalId;
  int32_t ending;  // set once by the removal of the last observer; a model ends only once
};

// The tick counter that long work reads instead of the clock (hundredths of a second).
uint32_t modelTickTime();

// The answer of work whose subsystem is not built yet: error MERR_GENERAL "<what> is not
// available yet" in the error holder, or that line on stderr when there is none; never a
// silent success.
void reportNotAvailable(const char* what, MException* error);
