// What painting the cell under in-place edit reads of its editor.  The editor (MEditString)
// is a view class, above the model; the views install this table so that the model's
// MVornModel::drawCell can read it.  Until a table is installed drawCell paints nothing.
#pragma once

class MDraw;
class MEditString;
class MFont;
class MRect;

struct MCellEditorOps {
  // The text, lent (stays valid until the editor changes).
  const char* (*text)(MEditString* edit);
  // Selection start and end as character indexes (equal when nothing is selected).
  int (*selStart)(MEditString* edit);
  int (*selEnd)(MEditString* edit);
  int (*firstVisible)(MEditString* edit);
  // The caret flag: with an empty selection a caret is shown only while it is set.
  int (*caretShown)(MEditString* edit);
  // Non-zero: the cell is not repainted, only a one-unit caret bar is inverted.
  int (*noPaint)(MEditString* edit);
  // Copies the editor's font whole.
  void (*font)(MEditString* edit, MFont* out);
  // Moves the first visible character so that the caret shows within the cell's width.
  void (*scrollToCaret)(MEditString* edit, MDraw* draw, const MRect* cell);
};

// Installs the table (null removes it); returns the table it replaces.
const MCellEditorOps* setCellEditorOps(const MCellEditorOps* ops);
const MCellEditorOps* cellEditorOps();
