// MAsciiImportDialog: the text import options, dialog 13000 "Ascii Import".  Five check
// boxes choose the field delimiters; a run returns the option word that the model's
// delimited-text import reads: one bit per chosen delimiter, or CANCELLED.  Every run starts
// with all boxes unchecked.  One object serves the process: the first import creates and
// prepares it, later ones only run it.
//
// "Cancel", and the system's cancel command (Esc, or closing the dialog), return CANCELLED:
// nothing is imported.  The owner is the application frame when "ASCIIONTOP" is 1 (the
// default), else the desktop.  Main thread only.
#pragma once

#include "views/MWindow.h"

class MAsciiImportDialog : public MWindow {
 public:
  static constexpr int DIALOG_ID = 13000;
  static constexpr int CANCELLED = 0x100000;
  enum { ID_CANCEL = 13001, ID_OK = 13002 };
  enum { BLANK = 0x01, TAB = 0x02, COMMA = 0x04, SEMICOLON = 0x08, COLON = 0x80 };

  MAsciiImportDialog();
  ~MAsciiImportDialog() override;

  int control(int id, int notifyCode, int& handled) override;
  MRESULT winDestroy(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winInitDlg(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winOther(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;

  virtual int readOptions(ULONG dialog);
  virtual void prepare();
  virtual int run();

  // A command of the dialog: Cancel ends it with CANCELLED, OK reads the boxes and ends it.
  int dialogCommand(int id, int* handled, ULONG dialog);

  int getOptions() const { return options; }
  int isOnTop() const { return onTop; }

 private:
  int options = 0;
  int onTop = 1;
};
