// The workbook window's modal questions and the file dialog it runs, in one place.  The
// file dialog is reached through a replaceable runner, so that tests can answer it the way
// the dialog would (the chosen name and type) without a person at the screen.
#pragma once

#include <string>

#include "pm/win.h"

class MException;
class MVornModel;
class MWorkbookWindow;

namespace wbsupport {

// The answers of Workbook Closing (3050).
enum { CLOSE_SAVE = 1, CLOSE_DISCARD = 102, CLOSE_CANCEL = 2 };

// Dialog 3050 for the file name, owned by the application frame: CLOSE_SAVE, CLOSE_DISCARD or
// CLOSE_CANCEL (also when the dialog could not run).
int askClosing(MWorkbookWindow* window, const char* fileName);
// Dialog 3250 for the file name: 1 OK (replace it), anything else keeps it.
int askOverwrite(MWorkbookWindow* window, const char* fileName);
// The template text of a dialog item with "%s" replaced by the name (any length).
std::string formatted(const char* templateText, const char* name);

// Runs the file dialog: nonzero when it ran (lReturn then says OK or Cancel).
using FileDialogRunner = HWND (*)(HWND parent, HWND owner, FILEDLG* dialog);
// Replaces the runner (null puts WinFileDlg back); returns the previous one.
FileDialogRunner setFileDialogRunner(FileDialogRunner runner);
HWND runFileDialog(HWND parent, HWND owner, FILEDLG* dialog);

// Whether anything (a file, a folder, a link) exists under the name, asked of the file
// system: a file that cannot be read, or that another program holds, exists too.
bool pathExists(const char* cp850Name);
// Whether the name is a regular file (an import opens nothing else).
bool isRegularFile(const char* cp850Name);

// Hands the stored text of the workbook's script of that name, with a carriage return after
// it, to the controller's script runner (nothing when there is no such script).
void runNamedScript(MVornModel* model, const char* name, MException* error);

// Takes the display messages a removed interest had already posted to the window off the
// queue and frees their change records (nothing else would: the window is going).
void dropPostedChanges(HWND window);

}  // namespace wbsupport
