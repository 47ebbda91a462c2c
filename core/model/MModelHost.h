// MModelHost: what the workbook model asks of the application controller.
//
// The model reaches the controller through these entries.  Each goes to the process's
// controller (theController) when one exists; a test or a front end may install its own
// table (setModelHost), whose non-null entries are used instead.  Without either, the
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
//   setProgressInRange       nothing
//   showStatusText           nothing
//   queueMacro               nothing (no macro runner: the text is dropped)
//   allowWorkbookCode        0: workbook code does not run unless a front end allows it
// Rules: none of these is called with the model's lock held, and the controller must not
// hold its models lock while calling into a model.
#pragma once

#include <cstdint>

#include "pm/types.h"

class MFont;
class MModel;
class MVornModel;

struct MModelHost {
  int (*addModel)(MVornModel* owner);
  void (*removeModel)(MVornModel* owner);
  BOOL (*postMsg)(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
  void (*setProgress)(int percent);
  uint32_t (*tickTime)();
  void (*getDefaultUndoAndLayers)(int* undoLevels, int* layers);
  const char* (*getCurrencyChars)(int set, int part);
  void (*getDefaultFont)(MFont* font);
  // Deletes the facade that owns the model; its destructor deletes the model.  Called on the
  // short-lived thread that ends a model whose last observer left, after the model's thread
  // has stopped.  Default: the model is deleted directly.
  void (*deleteOwner)(MVornModel* owner, MModel* model);
  // Progress of a part of a longer job: percent of the span from..to.
  void (*setProgressInRange)(int from, int to, int percent);
  void (*showStatusText)(const char* text);
  // Hands a macro text to the macro thread, which runs it later (the text is copied).
  void (*queueMacro)(const char* text);
  // MGController::allowWorkbookCode: 1 when the code of the workbook may run.
  int (*allowWorkbookCode)(MVornModel* owner, const char* fileName);
};

// Installs the table (null restores the defaults) and returns the previous one.  The table
// must stay alive while installed.
const MModelHost* setModelHost(const MModelHost* host);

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
void setProgressInRange(int from, int to, int percent);
void showStatusText(const char* text);
void queueMacro(const char* text);
int allowWorkbookCode(MVornModel* owner, const char* fileName);
}  // namespace modelHost

// The facade's deletion of an owner (its destructor deletes the model), installed by the
// facade's unit; deleteOwner uses it when the table in force has no deleteOwner entry and the
// model has an owner.  Returns the previous one.
typedef void (*MOwnerDeleter)(MVornModel* owner);
MOwnerDeleter setOwnerDeleter(MOwnerDeleter deleter);
