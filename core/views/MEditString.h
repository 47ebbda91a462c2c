// MEditString: the text being edited, in the edit line of the entry bar or inside a cell.
//
// It owns a growable text buffer, the selection, the caret, the first visible character (for
// horizontal scrolling), a one-step undo text and the pointing state that lets arrow keys or
// mouse clicks insert cell references while a formula is typed.  It turns key codes into
// edits, cuts, copies and pastes through a clipboard stream, inserts references with the
// right joining operator and cycles the "$" markers of the reference at the caret (F4).  It
// draws nothing; views measure and paint it.  Main thread only.
#pragma once

#include "base/MObject.h"
#include "base/MRect.h"
#include "draw/MFont.h"

class MClipStream;
class MDraw;
class MVornModel;

class MEditString : public MObject {
 public:
  // A null text gives the empty text.  The buffer holds at least 512 usable bytes.
  MEditString(const char* text, int start, int end, int pointing, MVornModel* model);
  ~MEditString() override;
  MEditString(const MEditString&) = delete;
  MEditString& operator=(const MEditString&) = delete;

  virtual void setModel(MVornModel* model);
  // 0 when the key was consumed, 1 when the caller should handle it.
  virtual int handleKey(int key, int flags);
  virtual void setString(const char* s);
  virtual void selectRange(int start, int end, int caret);
  virtual char* getText();
  virtual int getIsEditing();
  virtual void setIsEditing(int on);
  virtual void setEditRange(int start, int end, int unused);
  virtual void undo();
  virtual void redo();
  // Replaces the selection by s (inserts at the selection start).
  virtual void insertAtStart(const char* s);
  virtual void insertRefAtStart(const char* ref);
  virtual void removeSelection();
  virtual int getSelStart();
  virtual int getSelEnd();
  virtual int isCaretShown();
  virtual void setCaretShown(int on);
  virtual int isEditingFormula();
  virtual int canPointHere();
  virtual void selectArguments(int from, int maxLength);
  virtual void copyToClip(MClipStream* clip);
  virtual void pasteFromClip(MClipStream* clip);
  virtual int canPointAt(int pos);
  virtual void cycleAbsolute();
  virtual void rememberUndo();
  virtual void setLayer(int layer);
  virtual int getLayer();
  virtual void scrollToCaret(MDraw* draw, const MRect* box);
  virtual void setCaret(int caret);
  virtual int getCaret();
  virtual int getFirstVisible();
  virtual void setCaretRepaint(int on);
  virtual int getCaretRepaint();
  virtual void setAnchor(int i);
  virtual void setClickFlags(int flags);
  virtual void collapseToAnchor();
  virtual void extendTo(int i);
  virtual void setPointingEnabled(int on);
  virtual int isPointingEnabled();
  virtual void setFont(const MFont* font);
  virtual int charIndexAtX(int x);
  virtual int hasSelection();

  // Whether handleKey would leave the key to the caller (1) or consume it (0).
  static int editGetDoSomething(int key, int flags);

  // Byte length of the text.
  int length() const { return textLength; }
  int getCapacity() const { return capacity; }
  int getPointing() const { return pointing; }
  void setPointing(int on) { pointing = on; }
  int getAnchor() const { return anchor; }
  int getExtent() const { return extent; }
  int getClickFlags() const { return clickFlags; }
  int getCanRedo() const { return canRedo; }
  const MFont* getFont() const { return &font; }

  // Index of the first character from `first` for which the text from there up to `caret`,
  // plus 5, measures narrower than `width` under `widthOfRun` (the width of count characters
  // from a start); `caret` when none is.  Widths are kept running, so a long text costs one
  // pass instead of one measurement per start.
  static int firstVisibleFor(const char* text, int first, int caret, float width,
                             float (*widthOfRun)(void* ctx, const char* s, int count), void* ctx);
  // The character index at x by the hit-testing rule, for a text measured from firstVisible.
  static int indexAtX(const char* text, int firstVisible, int x,
                      float (*widthOfRun)(void* ctx, const char* s, int count), void* ctx);

 protected:
  // Makes the buffer hold at least `need` usable bytes (capacity grows to newCapacity,
  // allocation newCapacity + slack); 0 and nothing changed when memory runs out.
  int grow(int newCapacity, int slack);

  char* text = nullptr;
  char* undoText = nullptr;
  int capacity = 0;
  int isEditing = 0;
  int canRedo = 0;
  int selStart = 0;
  int selEnd = 0;
  int caretShown = 1;
  int firstVisible = 0;
  int pointing = 0;
  MVornModel* model = nullptr;
  int layer = 0;
  int caret = 0;
  int caretRepaint = 0;
  int anchor = 0;
  int selectionFlag = 0;
  int clickFlags = 0;
  int extent = 0;
  int pointingEnabled = 1;
  MFont font;
  // Kept with the text so that no operation scans it for its length.
  int textLength = 0;
};
