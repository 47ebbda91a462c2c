// MVornModel: the one object through which programs, views, selections, the controller and
// add-ins use a workbook.  It holds the workbook's MModel and hides it: nobody outside sees
// the model, its thread or its lock.
//
// Each operation is one of:
//   - a query that runs on the caller's thread under the model's read lock;
//   - a direct read of one 32-bit field (counts, flags, the undo depth), no lock;
//   - a forwarding to a model operation that takes the lock itself or needs none;
//   - a change: the arguments are packed into an argument record and a message, posted to
//     the model's thread, and (as a rule) the caller sleeps until the model carried it out;
//     the error comes back in the caller's MException, an answer in a result record;
//   - a body of its own (add-in checks, named data, rectangles, layer names ...).
//
// Ownership while a request runs: the message and its argument record belong to the model
// from the post on.  The completion event, the caller's error holder and the result record
// stay the poster's, and a waiting poster never returns before the model has finished with
// them, also when the main thread's message pump asks the wait to end early (it then goes on
// waiting without pumping).  Requests that do not wait carry no error holder, result or event.
//
// The operations are declared in their slot order; there is one field, the model.  Types of
// subsystems that are not part of the core library yet (frames' settings, the view state,
// page setups and page lists, DDE links, the password, the in-cell editor) appear here as
// pointers only.
#pragma once

#include <cstdint>

#include "base/MAddress.h"
#include "base/MErrorCodes.h"
#include "base/MObject.h"
#include "base/MRange.h"
#include "base/MRect.h"
#include "base/MSelection.h"
#include "draw/MColor.h"

class MClipStream;
class MDDEClientItem;
class MDraw;
class MEditString;
class MException;
class MFont;
class MFormat;
class MFrame;
class MGController;
class MGraphSettings;
class MImage;
class MInterest;
class MMessage;
class MModel;
class MPassword;
class MPosition;
class MPrintHead;
class MPrintPages;
class MRequestArgs;
class MStream;
class VornCellData;
struct MAddInValue;
struct MVornModelWait;

class MVornModel : public MObject {
 public:
  // Row heading width and column heading height of every workbook window.
  enum { ROW_HEADER_WIDTH = 36, COL_HEADER_HEIGHT = 18 };
  // Errors the facade raises itself, before anything is posted.

  // Creates the model (its thread does not run until setUp).
  MVornModel();
  // Adopts the model that makeModel builds for this facade (the model keeps the facade as its
  // owner).  The seam through which tests put a recording model behind the facade.
  explicit MVornModel(MModel* (*makeModel)(MVornModel* owner));
  // Deletes the model; it must have been stopped with cleanUp first.
  ~MVornModel() override;
  MVornModel(const MVornModel&) = delete;
  MVornModel& operator=(const MVornModel&) = delete;

  // Forwards to MModel::drawCells unchanged (the model takes its reader lock unless flag
  // 0x100 says the caller holds it).
  virtual void drawCells(MDraw* draw, const MRect* view, const MRect* update, const MAddress* origin,
                         const MSelection* selection, int flags, const MSelection* pointing, float colHeadingHeight,
                         float rowHeadingWidth, int columnTitleCount, const char** columnTitles,
                         const MAddress* editAddress, MEditString* editString, int unused1, int unused2);
  // Painting (MPaint.cpp), on the painting thread, under the model's reader lock unless
  // flags has 0x100 (the caller holds it).  drawFrames: the frames of the origin's layer that
  // meet the update rectangle, lowest order first, each clipped around the opaque frames
  // above it (0x10 draws nothing, 0x400 passes -1 as the frames' flag, 0x800 leaves out
  // opaque frames).  excludeOpaqueFrames: cuts the opaque frames that meet the update out of
  // the clip (not with 0x1000) and returns how many there are (0 at once with 0x10).
  // drawCell: the cell under in-place edit with its caret or selection inverted, translated
  // by (dx, dy); nothing for a cell above or left of the origin.
  void drawFrames(MDraw* draw, const MRect* update, const MAddress* origin, const MSelection* selection, int flags);
  int excludeOpaqueFrames(MDraw* draw, const MRect* update, const MAddress* origin, int flags);
  void drawCell(MDraw* draw, const MAddress* origin, int flags, float dy, float dx, const MAddress* cell,
                MEditString* edit);
  virtual void getRangeText(const MRange* range, const MAddress* base, char** buffer, int* capacity);
  virtual void setCellText(const MAddress* cell, const char* text, int entryFlags, int handled, MException* err,
                           const MSelection* sel);
  virtual int visibleColsBefore(int layer, int col);
  virtual int visibleRowsBefore(int layer, int row);
  virtual int colOfVisibleIndex(int layer, int n);
  virtual int rowOfVisibleIndex(int layer, int n);
  virtual int lastVisibleCol(int layer);
  virtual int lastVisibleRow(int layer);
  virtual void getVisibleSize(int layer, int* rows, int* cols);
  virtual void getLayerSize(int layer, int* rows, int* cols);
  virtual void setLayerSize(int layer, int rows, int cols, int handled, const MSelection* sel, MException* err);
  virtual void addressToText(const MAddress* address, char* out, int size, int baseLayer);
  virtual int parseAddress(const char* text, const MAddress* base, MAddress* out, int* length);
  virtual int hasCell(const MAddress* cell);
  virtual int isCellFilled(const MAddress* cell);
  virtual void getCellRectClamped(const MAddress* origin, const MAddress* cell, MRect* out);
  virtual void getItemRect(const MAddress* origin, const MAddress* first, const MAddress* second, MRect* out);
  virtual void getRangeRect(const MAddress* origin, const MRange* range, MRect* out);
  virtual int getFrameRect(const MAddress* origin, const char* name, MRect* out);
  virtual void applyFormat(const MRange* range, const MFormat* format, int handled, const MSelection* sel,
                           MException* err);
  virtual void applyFont(const MRange* range, const MFont* font, int handled, const MSelection* sel,
                         MException* err);
  virtual void copyByOffset(const MRange* range, const MAddress* to, int handled, MException* err,
                            const MSelection* sel);
  virtual void moveRange(const MRange* range, const MAddress* to, int handled, MException* err,
                         const MSelection* sel);
  virtual void insertAggregate(const MRange* range, int kind, const MSelection* sel, int handled, MException* err);
  virtual void convertCells(const MRange* range, int type, const MSelection* sel, int handled, MException* err);
  virtual void clearSpecial(const MRange* range, int what, const MSelection* sel, int handled, MException* err);
  virtual void clearRange(const MRange* range, const MSelection* sel, int handled, MException* err);
  virtual void clearSelection(const MSelection* target, const MSelection* sel, int handled, MException* err);
  virtual void fillSmartWithBase(const MAddress* base, const MRange* range, int handled, const MSelection* sel,
                                 MException* err);
  virtual void fillWithBase(const MAddress* base, const MRange* range, int handled, const MSelection* sel,
                            MException* err);
  virtual void fillSmartRight(const MRange* range, int handled, const MSelection* sel, MException* err);
  virtual void fillSmartDown(const MRange* range, int handled, const MSelection* sel, MException* err);
  virtual void fillRight(const MRange* range, int handled, const MSelection* sel, MException* err);
  virtual void fillDown(const MRange* range, int handled, const MSelection* sel, MException* err);
  virtual void setColWidths(const MRange* range, int width, const MSelection* sel, int handled, MException* err);
  virtual void setRowHeights(const MRange* range, int height, const MSelection* sel, int handled, MException* err);
  virtual int getColWidth(int layer, int col);
  virtual int getRowHeight(int layer, int row);
  virtual int isRowHidden(int layer, int row);
  virtual int isColHidden(int layer, int col);
  virtual MAddress addressFromPoint(const MAddress* origin, const MPoint* point, int clamp);
  virtual void setUp(MGController* controller);
  virtual void cleanUp(MGController* controller);
  virtual void setFileName(const char* name, int handled);
  virtual void openFile(const char* fileName, MException* err);
  virtual void readFile(MStream* in, int handled, MException* err);
  virtual char* getFileName();
  virtual int isNamed();
  virtual void setNamed(int named);
  virtual void removeInterest(MInterest* interest);
  virtual void addInterest(MInterest* interest);
  virtual void saveFile(MException* err, const MRange* range);
  virtual void exportText(MStream* out, MException* err, const MRange* range, const char* separator,
                          const char* lineEnd, int flags);
  virtual void writeNativeFile(MStream* out, MException* err, const MRange* range);
  virtual int isModified();
  virtual int getInterestCount();
  virtual int parseRangeList(const char* text, const MAddress* base, MRange* out, int* length);
  virtual int getUndoCount();
  virtual int getRedoCount();
  virtual int recalc(const MAddress* at, int handled);
  virtual int recalcRange(const MAddress* at, const MRange* range, int handled);
  virtual void redisplayAll();
  virtual int undo(const MSelection* sel, int handled, MSelection* restored);
  virtual int redo(const MSelection* sel, int handled, MSelection* restored);
  virtual void copy(const MSelection* what, int option, MClipStream* clip);
  virtual void cut(const MSelection* what, int option, MClipStream* clip, const MSelection* sel, int handled,
                   MException* err);
  virtual void paste(const MSelection* target, int mode, MClipStream* clip, const MSelection* sel, int handled,
                     MException* err);
  virtual char* getCellEditText(const MAddress* cell, int raw);
  virtual char* getCellDisplayText(const MAddress* cell);
  virtual char** getLayerNames(int* count);
  virtual int getLayerCount();
  virtual char* getLayerName(int layer);
  virtual void addLayer(int handled, MException* err, const MSelection* sel);
  virtual void deleteLayer(int layer, int handled, MException* err, const MSelection* sel);
  virtual void setLayerName(int layer, const char* name, int handled, const MSelection* sel);
  virtual void setBorders(const MSelection* where, int borders, int handled, const MSelection* sel,
                          MException* err);
  virtual int usesRealTimeData();
  virtual void setModified(int modified);
  virtual int getRowHeaderWidth();
  virtual int getColHeaderHeight();
  virtual char* loadScriptText(const char* name);
  virtual int hasCloseScripts();
  virtual void runCloseScripts();
  virtual void runOpenScripts();
  virtual int getScriptFlags(const char* name);
  virtual void setScriptFlags(const char* name, int flags, int handled, const MSelection* sel);
  virtual char* getScriptTextAt(int index);
  virtual void setScript(const char* name, const char* text, int value, int handled, const MSelection* sel);
  virtual void deleteScript(const char* name, int handled, const MSelection* sel);
  virtual char** getScriptNames(int* count);
  virtual char* nextScriptName();
  virtual int getScriptCount();
  virtual char* getScriptName(int index);
  virtual void renameScript(int index, const char* newName, int handled, const MSelection* sel);
  virtual char** getCurrencySettings();
  virtual void setCurrencySettings(char** settings, int handled, const MSelection* sel);
  virtual int addFont(const MFont* font);
  virtual char* newFrame(const MRect* rect, const MAddress* anchor, int kind, const MRange* range, int handled,
                         const MSelection* sel);
  virtual MGraphSettings* getFrameSettings(const char* name);
  virtual void setFrameSettings(const char* name, const MGraphSettings* settings, int handled,
                                const MSelection* sel);
  virtual void changeFrameKind(const char* name, int kind, int handled, const MSelection* sel);
  virtual int frameHitPart(const char* name, const MAddress* origin, const MPoint* point);
  virtual void frameToFront(const char* name, int value, int handled, const MSelection* sel);
  virtual char** getFrameNames(int* count);
  virtual char* newPictureFrame(const MPoint* at, const MAddress* anchor, MImage* picture, int handled,
                                const MSelection* sel);
  // The frame belongs to the model from this call on, whatever the outcome.
  virtual char* addFrame(const MPoint* at, const MAddress* anchor, MFrame* frame, int handled,
                         const MSelection* sel);
  virtual void addFrameOfKind(int kind, const MAddress* anchor, const MRect* rect, int lineWidth,
                              int orientationOrArrows, int handled, const MSelection* sel);
  virtual int hasFrameWithRect(int layer, const MRect* rect);
  virtual int frameAt(const MAddress* origin, const MPoint* point, char** name);
  virtual void setFrameColor(MColor color, const char* name, const MAddress* origin, const MPoint* point,
                             const MSelection* sel, int handled);
  virtual void setFrameFillColor(MColor color, const char* name, const MAddress* origin, const MPoint* point,
                                 const MSelection* sel, int handled);
  virtual void setFrameFont(const MFont* font, const char* name, const MAddress* origin, const MPoint* point,
                            const MSelection* sel, int handled);
  virtual char* getLabelNameAt(int index, MRange* range);
  virtual int getLabelCount();
  virtual char** getLabelNames(int* count);
  virtual void defineLabel(const char* name, const MRange* range, int handled, const MSelection* sel);
  virtual void deleteLabel(const char* name, int handled, const MSelection* sel);
  virtual int getLabelRange(const char* name, MRange* range);
  virtual void setLayerColor(int layer, MColor color, int which, int handled, const MSelection* sel,
                             MException* err);
  virtual int setUndoDepth(int depth);
  virtual int getUndoDepth();
  virtual int isLayerProtected(int layer);
  virtual void setLayerProtection(int layer, int on, int handled, const MSelection* sel);
  virtual int getLayerShowGrid(int layer);
  virtual void setLayerShowGrid(int layer, int on, int handled, const MSelection* sel);
  virtual void getDefaultSizes(int layer, int* colWidth, int* rowHeight);
  virtual void setLayerDefaultSizes(int layer, int colWidth, int rowHeight, int handled, const MSelection* sel);
  virtual int isAutoRecalc();
  virtual void setAutoRecalc(int on, int handled, const MSelection* sel);
  virtual int getCalcMode();
  virtual void setCalcMode(int mode, int handled, const MSelection* sel);
  virtual int getIterations();
  virtual void setIterations(int count, int handled, const MSelection* sel);
  virtual void getCellFormatAndFont(const MAddress* cell, MFormat* format, MFont* font);
  virtual void printPages(MDraw* draw, const MRect* page, const MPrintHead* setup, int fromPage, int toPage,
                          MException* err);
  virtual void printPagesLocked(MDraw* draw, const MRect* page, const MPrintHead* setup, int fromPage, int toPage,
                                MException* err);
  virtual void getPrintHead(MPrintHead* out);
  virtual void setPrintHead(const MPrintHead* setup, int handled, const MSelection* sel);
  virtual void setFontStyle(int style, const MRange* range, int handled, const MSelection* sel, MException* err);
  virtual void setFontNameSize(const char* face, int size, const MRange* range, int handled, const MSelection* sel,
                               MException* err);
  virtual void setLayerFont(int layer, const MFont* font, int handled, const MSelection* sel, MException* err);
  virtual void importText(MStream* in, const MAddress* at, int handled, const MSelection* sel, MException* err);
  virtual void importDelimited(MStream* in, const MAddress* at, int handled, const MSelection* sel,
                               MException* err, int flags);
  virtual void setPosition(const MPosition* position);
  virtual MPosition* getPosition();
  virtual void find(const char* text, int options, int direction, const MRange* range, const MAddress* from,
                    MAddress* found);
  virtual void replaceInCell(const char* text, const char* replacement, int options, int handled,
                             const MAddress* cell, MException* err, const MSelection* sel);
  virtual int findAndReplace(const char* text, const char* replacement, int options, int handled,
                             const MRange* range, MException* err, const MSelection* sel);
  virtual void sortRange(const MRange* range, int headerFlag, int byColumns, int keyCount, const int* keys,
                         const int* directions, int handled, const MSelection* sel, MException* err);
  virtual int getSaveType();
  virtual void setSaveType(int type);
  virtual MPassword* getPassword();
  virtual int getDDEItemCount();
  virtual MDDEClientItem* getDDEItem(int index);
  virtual void addDDEItem(const char* name, const char* application, const char* topic, const char* item,
                          const char* target, int handled, const MSelection* sel, MException* err);
  virtual void removeDDEItem(int index, int handled, const MSelection* sel, MException* err);
  virtual MDDEClientItem* newDDEItem();
  // The consent state of the workbook's own code (MModel::CODE_ALLOWED, CODE_NOT_ASKED or
  // CODE_REFUSED) and the front end's answer (MVornModelConsent.cpp).
  int getCodeConsent();
  void setCodeConsent(int state);
  // What of the workbook's own code the file brought: WORKBOOK_CODE_SCRIPTS (open or close
  // scripts), WORKBOOK_CODE_LINKS (stored DDE links), WORKBOOK_CODE_FORMULAS (RUNSCRIPT or
  // SIGNAL formulas), WORKBOOK_CODE_BUTTONS (frames with a script), or 0.
  enum { WORKBOOK_CODE_SCRIPTS = 1, WORKBOOK_CODE_LINKS = 2, WORKBOOK_CODE_FORMULAS = 4, WORKBOOK_CODE_BUTTONS = 8 };
  int getWorkbookCodeKinds();
  // Starts the links stored in the workbook's file, asking once whether its code may run
  // (the front end calls it on the main thread once the file's windows are up).
  virtual void startStoredLinks();
  virtual void getWindowScales(float* scales);
  virtual void setWindowScales(const float* scales);
  virtual int duplicateFrame(const char* name, const MPoint* at, const char* newName, int handled,
                             const MSelection* sel);
  virtual int isTextFrame(const char* name);
  virtual char* getFrameText(const char* name);
  virtual void setFrameText(const char* name, const char* text, int handled, const MSelection* sel);
  virtual void setNamedData(const char* name, int length, const void* data);
  virtual int getNamedData(const char* name, int* length, void** data);
  virtual int setTypedValue(const MAddInValue* value, int handled);
  virtual void getCellAddInValue(MAddInValue* value);
  virtual int isLabelEdge(const MAddress* cell, const MRange* range);
  virtual void extendLabelOnEntry(const MAddress* cell, const MRange* range, int handled, const MSelection* sel,
                                  MException* err);
  virtual MPrintPages* paginate(const MRect* page, const MPrintHead* setup);
  virtual void drawPrintPage(MDraw* draw, const MPrintPages* pages, int page, const MRect* area, float scale,
                             const MPrintHead* setup);
  virtual void findDataEdgeLeft(int mode, const MAddress* from, MAddress* out);
  virtual void findDataEdgeRight(int mode, const MAddress* from, MAddress* out);
  virtual void findDataEdgeUp(int mode, const MAddress* from, MAddress* out);
  virtual void findDataEdgeDown(int mode, const MAddress* from, MAddress* out);
  virtual void getLastCell(MAddress* cell);
  virtual void fitRowHeights(const MRange* range, int handled, const MSelection* sel, MException* err);
  virtual void fitColWidths(const MRange* range, int handled, const MSelection* sel, MException* err);
  virtual void putCellData(const VornCellData* cells, int count, int options, int handled, const MSelection* sel,
                           MException* err);
  virtual VornCellData* getCellData(int* count, const MRange* range, int options);
  virtual int startPrintJob(const char* jobName, const MPrintHead* setup);
  virtual void* renderFrameBitmap(const char* name, int* size);
  virtual void* renderFrameMetafile(const char* name, int* size);

 private:
  // Installs the controller's model link, the selections' script-name query and the model
  // host's owner deletion (once per process).
  static void installSeams();
  // The message forms of the requests (see MVornModel.cpp).
  // Posts a message that carries a completion event and waits until the model is done with
  // it: the poster's records stay valid until this returns.  1 when it ran, 0 when refused.
  int send(MMessage* message, MVornModelWait& wait);
  // Posts a message without completion; returns at once with the post's result.
  int postNoWait(MMessage* message, bool clearRepeats);
  // Request with the caller's (or a null) selection, recorded, waiting.
  int request(int code, MRequestArgs* args, int handled, const MSelection* sel, MException* err,
              void* result = nullptr);
  // Request without selection, not recorded, waiting.
  int requestUnrecorded(int code, MRequestArgs* args, int handled, MException* err, void* result = nullptr);
  // The model's frame of that name, or null; the caller holds the read lock.
  MFrame* frameNamed(const char* name);
  // Copy of the rectangle of the first cell reaching to the second's far corner; no lock.
  void itemRect(const MAddress* origin, const MAddress* first, const MAddress* second, MRect* out);

  MModel* model;
};
