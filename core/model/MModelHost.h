// MModelHost: what the workbook model asks of the application controller.
//
// The model reaches the controller through these entries.  Each goes to the process's
// controller (theController) when one exists; a test or a front end may install its own
// table (setModelHost, controller/MModelHost.h, the controller's side of the seam), whose
// non-null entries are used instead.  Without either, the
// neutral defaults hold, so that the core library runs without a front end:
//   addModel / removeModel   nothing (removeModel goes through MGController::detachModel,
//                            which is safe while the controller is being destroyed)
//   postMsg                  WinPostMsg
//   setProgress              nothing
//   tickTime                 curTickTime while the controller's watcher runs, else
//                            hundredths of a second of the monotonic clock
//   getDefaultUndoAndLayers  undo depth 10, 1 layer
//   getCurrencyChars         set 0: "." "," "$" ""; other sets: "." "," "" ""
//   getDefaultFont           "10.Helvetica"
//   deleteOwner              see MModel::ownerDeleteThread
//   getDefaultLayerSize      32 rows, 32 columns
//   postRecalcState, queueMacro, addInOpened   nothing
//   addInDataAboutToBeEntered, addInAboutToSave   0 (nothing blocks)
//   waitingController        none
//   setProgressInRange, showStatusText   nothing
//   allowWorkbookCode        0: workbook code does not run unless a front end allows it
// Rules: none of these is called with the model's lock held, and the controller must not
// hold its models lock while calling into a model.
#pragma once

#include <cstdint>

#include "controller/MModelHost.h"
#include "pm/types.h"

class MFont;
class MModel;
class MVornModel;

// The entries in force (the installed one, or the default).
namespace modelHost {
int addModel(MVornModel* owner);
void removeModel(MVornModel* owner);
BOOL postMsg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void setProgress(int percent);
uint32_t tickTime();
void getDefaultUndoAndLayers(int* undoLevels, int* layers);
const char* getCurrencyChars(int set, int part);
void getDefaultFont(MFont* font);
void deleteOwner(MVornModel* owner, MModel* model);
void getDefaultLayerSize(int* rows, int* columns);
void postRecalcState();
void queueMacro(const char* text);
int addInDataAboutToBeEntered(MVornModel* owner, const MAddress* cell, const char* text);
void addInOpened(MVornModel* owner);
int addInAboutToSave(MVornModel* owner);
MGController* waitingController();
void setProgressInRange(int from, int to, int percent);
void showStatusText(const char* text);
int allowWorkbookCode(MVornModel* owner, const char* fileName);
}  // namespace modelHost

// The facade's deletion of an owner (its destructor deletes the model), installed by the
// facade's unit; deleteOwner uses it when the table in force has no deleteOwner entry and the
// model has an owner.  Returns the previous one.
typedef void (*MOwnerDeleter)(MVornModel* owner);
MOwnerDeleter setOwnerDeleter(MOwnerDeleter deleter);
