// MModelHost: the table of what the workbook model asks of the application controller.
//
// The controller layer declares it and fills it in (MGController installs its table while it
// exists); the model calls it through the entries of model/MModelHost.h, which give neutral
// answers where no table or entry is installed.  A test or a front end may install a table of
// its own instead of building a controller.
#pragma once

#include <cstdint>

#include "pm/types.h"

class MAddress;
class MFont;
class MGController;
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
  // The size a new layer starts with.
  void (*getDefaultLayerSize)(int* rows, int* columns);
  // Tells the front end that a recalculation is still running (its state line).
  void (*postRecalcState)();
  // Queues a script (a copy is kept) to run on the macro thread.
  void (*queueMacro)(const char* text);
  // The add-ins' hooks around a model's life: non-zero from the two "about to" hooks
  // blocks the entry or the save.
  int (*addInDataAboutToBeEntered)(MVornModel* owner, const MAddress* cell, const char* text);
  void (*addInOpened)(MVornModel* owner);
  int (*addInAboutToSave)(MVornModel* owner);
  // The controller whose message pump runs while a poster waits for a model's answer (null:
  // the poster just waits).
  MGController* (*waitingController)();
  // Progress of a part of a longer job: percent of the span from..to.
  void (*setProgressInRange)(int from, int to, int percent);
  void (*showStatusText)(const char* text);
  // MGController::allowWorkbookCode: 1 when the code that came with the workbook may run.
  int (*allowWorkbookCode)(MVornModel* owner, const char* fileName);
};

// Installs the table (null restores the defaults) and returns the previous one.  The table
// must stay alive while installed.
const MModelHost* setModelHost(const MModelHost* host);
// The table in force, or null.
const MModelHost* modelHostTable();
