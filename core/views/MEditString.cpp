/*
 * Turns key codes, clipboard text and cell references into changes of one text buffer, keeping
 * selection, caret, scroll position and undo text in step. Edits typically save the undo text, set
 * a selection, and then go through removeSelection or insertAtStart, which move the bytes and
 * collapse the selection. setEditRange clamps to the cached textLength, so that length has to be
 * updated before the selection is. The undo text is taken when editing begins, not at each key, so
 * one undo takes back the whole run of edits.
 */
#include "views/MEditString.h"

#include <cctype>
#include <cstring>

#include "base/MAddress.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "controller/MGController.h"
#include "draw/MDraw.h"
#include "formula/EditSupport.h"
#include "formula/FuncTables.h"
#include "model/MClipStream.h"
#include "model/MVornModel.h"

namespace {

constexpr int kF2 = 3932160;
constexpr int kF4 = 4063232;
constexpr int kHome = 18400;
constexpr int kEnd = 20448;
constexpr int kInsert = 21216;
constexpr int kDelete = 21472;
constexpr int kLeft = 19424;
constexpr int kRight = 19936;
constexpr int kCtrlLeft = 29664;
constexpr int kCtrlRight = 29920;
constexpr int kEsc = 283;

char* copyText(const char* s) {
  size_t n = std::strlen(s);
  char* c = static_cast<char*>(MMalloc(static_cast<int>(n + 1)));
  if (c != nullptr) std::memcpy(c, s, n + 1);
  return c;
}

bool isRefChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '$' || c == '[' || c == ']';
}

bool isAlnum(char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; }

void beep() { MBeep(500, 200); }

// Width of count characters in the draw's current font.
float drawWidth(void* ctx, const char* s, int count) {
  return static_cast<MDraw*>(ctx)->widthOf(s, count, nullptr, nullptr);
}

}  // namespace

MEditString::MEditString(const char* t, int start, int end, int point, MVornModel* m) {
  if (t == nullptr) t = "";
  int n = static_cast<int>(std::strlen(t));
  // Capacity leaves out the 10 extra bytes allocated below. A 600-byte text gets capacity 610 in a
  // block of 620; a short one gets 512 in a block of 522.
  capacity = n + 10 > 512 ? n + 10 : 512;
  text = static_cast<char*>(MMalloc(capacity + 10));
  if (text == nullptr) {
    // Nothing can be edited without a buffer; keep an empty text in a minimal one.
    capacity = 0;
    text = static_cast<char*>(MMalloc(10));
    n = 0;
  }
  if (text != nullptr) {
    std::memcpy(text, t, static_cast<size_t>(n));
    text[n] = '\0';
  }
  textLength = n;
  // Stored as given, without the clamping of setEditRange, so the caller must pass positions that
  // lie inside the text.
  selStart = start;
  selEnd = end;
  isEditing = start != end ? 1 : 0;
  pointing = point;
  model = m;
  font.init();
}

MEditString::~MEditString() {
  MFree(text);
  MFree(undoText);
}

int MEditString::grow(int newCapacity, int slack) {
  // The slack is allocated but not counted in capacity: grow(643, 64) asks for 707 bytes and
  // records 643. The members change after the null test, so on failure they still describe the old
  // block.
  char* p = static_cast<char*>(MRealloc(text, newCapacity + slack));
  if (p == nullptr) return 0;
  text = p;
  capacity = newCapacity;
  return 1;
}

void MEditString::setModel(MVornModel* m) { model = m; }

int MEditString::handleKey(int key, int flags) {
  const bool shift = (flags & 1) != 0;
  const bool ctrlOrAlt = (flags & 6) != 0;
  // Printable codes are tried first. 127 is excluded because it deletes, further down, and
  // combinations with the bits of mask 6 are left to the later tests.
  if (key >= 32 && key <= 254 && key != 127 && !ctrlOrAlt) {
    rememberUndo();
    char s[2] = {static_cast<char>(key), '\0'};
    insertAtStart(s);
    // Pointing is worked out anew after each typed character: the "(" that completes "=SUM(" turns
    // it on, since a reference may follow there.
    pointing = canPointAt(selEnd);
    return 0;
  }
  if (key == kF2) {
    rememberUndo();
    setEditRange(textLength, textLength, 0);
    pointing = 0;
    return 0;
  }
  if (key == kF4) {
    cycleAbsolute();
    pointing = 0;
    return 0;
  }
  if (key == kInsert && shift) {
    MClipStream clip(theHAB);
    pasteFromClip(&clip);
    return 0;
  }
  if (key == 1 || key == kHome) {
    if (shift && pointing == 0) {
      // anchor is the end that stays put and extent the end that Shift moves. The anchor is set
      // when no selection exists and kept otherwise. With the caret at 5, Shift+Home gives anchor
      // 5, extent 0 and the selection 0 to 5; Shift+Right then moves extent to 1 and selects 1 to
      // 5.
      if (selStart == selEnd) anchor = selStart;
      extent = 0;
      setEditRange(0, anchor, 0);
      setCaret(0);
    } else {
      setEditRange(0, 0, 0);
      setCaret(0);
    }
    rememberUndo();
    return 0;
  }
  if (key == 5 || key == kEnd) {
    rememberUndo();
    if (shift && pointing == 0) {
      if (selStart == selEnd) anchor = selStart;
      extent = textLength;
      setEditRange(anchor, textLength, 0);
      setCaret(extent);
    } else {
      setEditRange(textLength, textLength, 0);
      setCaret(textLength);
    }
    return 0;
  }
  // Without a selection, code 23 drops through to the control code test near the end and is
  // consumed without effect.
  if (key == 23 && selStart != selEnd) {
    rememberUndo();
    removeSelection();
    return 0;
  }
  if (key == 8) {
    rememberUndo();
    if (selStart != selEnd) {
      removeSelection();
    } else if (selStart >= 1) {
      // Selects the character before the caret so that removeSelection does the work in both
      // cases. At position 0 nothing is removed, yet the key still counts as consumed.
      setEditRange(selStart - 1, selStart, 0);
      removeSelection();
    }
    pointing = 0;
    return 0;
  }
  if (key == 127 || key == kDelete || key == 4) {
    rememberUndo();
    if (selStart != selEnd) {
      removeSelection();
    } else if (selEnd < textLength) {
      setEditRange(selStart, selStart + 1, 0);
      removeSelection();
    }
    pointing = 0;
    return 0;
  }
  if (key == kLeft || key == kCtrlLeft || key == 2) {
    rememberUndo();
    int result = 0;
    if (shift) {
      if (selStart != selEnd) {
        if (extent >= 1) --extent;
      } else {
        anchor = selStart;
        extent = selStart - 1;
      }
      setEditRange(anchor < extent ? anchor : extent, anchor < extent ? extent : anchor, 0);
      setCaret(extent);
      return 0;
    }
    // A selection collapses to its start without a further step: 3 to 7 becomes a caret at 3. At
    // the start of the text the result is 1, which hands the key back to the caller.
    if (selStart != selEnd) setEditRange(selStart, selStart, 0);
    else if (selStart > 0) setEditRange(selStart - 1, selStart - 1, 0);
    else result = 1;
    setCaret(selStart);
    return result;
  }
  if (key == kRight || key == kCtrlRight || key == 6) {
    rememberUndo();
    int result = 0;
    if (shift) {
      if (selStart != selEnd) {
        if (extent < textLength) ++extent;
      } else {
        anchor = selStart;
        extent = selStart + 1;
      }
      setEditRange(anchor < extent ? anchor : extent, anchor < extent ? extent : anchor, 0);
      setCaret(extent);
      return 0;
    }
    // Mirrors the Left case: a selection of 3 to 7 becomes a caret at 7. At the end of the text
    // the caller gets the key, except for Ctrl+Right in an empty text, which is consumed.
    if (selStart != selEnd) setEditRange(selEnd, selEnd, 0);
    else if (selEnd < textLength) setEditRange(selEnd + 1, selEnd + 1, 0);
    else if (!(key == kCtrlRight && textLength == 0)) result = 1;
    setCaret(selEnd);
    return result;
  }
  if (key == kEsc) {
    // undo sets canRedo and redo clears it, so repeated Esc switches between the two texts until
    // rememberUndo, called by the next edit, clears canRedo.
    if (canRedo != 0) redo();
    else undo();
    return 0;
  }
  // Other control codes are swallowed here; Tab, line feed and carriage return go back to the
  // caller.
  if (key >= 0 && key < 32 && key != 13 && key != 10 && key != 9) return 0;
  return 1;
}

int MEditString::editGetDoSomething(int key, int flags) {
  if (key >= 32 && key <= 254 && key != 127 && (flags & 6) == 0) return 0;
  switch (key) {
    case kF2:
    case 1:
    case kHome:
    case 5:
    case kEnd:
    case 23:
    case 8:
    case 127:
    case kDelete:
    case 4:
    case kCtrlLeft:
    case kCtrlRight:
      return 0;
    case kInsert:
      // Insert is claimed with Shift, when handleKey pastes; plain Insert stays with the caller.
      return (flags & 1) != 0 ? 0 : 1;
    default:
      return 1;
  }
}

void MEditString::setString(const char* s) {
  if (s == nullptr) s = "";
  int n = static_cast<int>(std::strlen(s));
  int cap = capacity;
  // Capacity is 0 after a failed first allocation, and doubling 0 would loop forever. Otherwise
  // the size doubles until 10 bytes are spare: with capacity 512, a text of 502 bytes fits, while
  // one of 600 raises it to 1024.
  if (cap < 1) cap = 1;
  while (cap - 10 < n) cap *= 2;
  if (cap != capacity && grow(cap, 10) == 0) return;  // no memory: the text stays as it was
  std::memcpy(text, s, static_cast<size_t>(n) + 1);
  textLength = n;
  setEditRange(0, textLength, 0);
  setCaret(0);
  // Leaving the editing state makes the next edit save this new text for undo. canRedo is cleared
  // as well, because the stored undo text belongs to the text just replaced.
  setIsEditing(0);
  canRedo = 0;
}

void MEditString::selectRange(int start, int end, int c) {
  // Selecting counts as the start of editing, so the text is saved for undo even before a
  // character changes.
  rememberUndo();
  setEditRange(start, end, 0);
  setCaret(c);
}

char* MEditString::getText() { return text; }
int MEditString::getIsEditing() { return isEditing; }
void MEditString::setIsEditing(int on) { isEditing = on; }

// Keeps both ends within 0 to textLength and selectionFlag in step with them. The ends are not
// swapped, so start must not exceed end: removeSelection and insertAtStart use selEnd - selStart
// as a byte count.
void MEditString::setEditRange(int start, int end, int) {
  if (start < 0) start = 0;
  if (start > textLength) start = textLength;
  if (end < 0) end = 0;
  if (end > textLength) end = textLength;
  selStart = start;
  selEnd = end;
  selectionFlag = end != start ? 1 : 0;
}

void MEditString::rememberUndo() {
  // The text is saved on entering the editing state and later calls leave it alone. After
  // setString("10"), typing 5 and 6 gives "56" while the undo text remains "10", so one undo
  // returns to "10".
  if (isEditing == 0) {
    char* copy = copyText(text);
    if (copy != nullptr) {
      MFree(undoText);
      undoText = copy;
    }
  }
  canRedo = 0;
  isEditing = 1;
}

namespace {
// Exchanges the buffer's text with the undo text; false (nothing changed) when the buffer
// cannot hold the undo text.
bool exchangeTexts(char*& text, char*& undoText, int& length, int& capacity,
                   int (*growFn)(MEditString*, int), MEditString* self) {
  int n = static_cast<int>(std::strlen(undoText));
  // Growth comes before anything is exchanged, so a failure changes nothing. text and capacity are
  // references to the members, so a block moved by grow is seen here at once. When n equals
  // capacity, the terminator lies in the slack behind it.
  if (n > capacity && growFn(self, n) == 0) return false;
  char* previous = copyText(text);
  if (previous == nullptr) return false;
  std::memcpy(text, undoText, static_cast<size_t>(n) + 1);
  length = n;
  MFree(undoText);
  undoText = previous;
  return true;
}
}  // namespace

void MEditString::undo() {
  if (isEditing == 0 || undoText == nullptr) return;
  // Being inside a member function, the lambda may call the protected grow, which the free
  // function could not; having no capture, it converts to a plain function pointer.
  auto g = [](MEditString* s, int need) { return s->grow(need + 128, 10); };
  if (!exchangeTexts(text, undoText, textLength, capacity, g, this)) return;
  // Editing ends here, so the next edit saves the restored text afresh.
  isEditing = 0;
  setEditRange(0, textLength, 0);
  setCaret(0);
  canRedo = 1;
}

void MEditString::redo() {
  if (canRedo == 0 || undoText == nullptr) return;
  auto g = [](MEditString* s, int need) { return s->grow(need + 128, 10); };
  if (!exchangeTexts(text, undoText, textLength, capacity, g, this)) return;
  // The undo text is the earlier text again, and staying in the editing state keeps rememberUndo
  // from overwriting it, so a further undo works.
  isEditing = 1;
  setEditRange(0, textLength, 0);
  setCaret(0);
  canRedo = 0;
}

// Replaces the selection and leaves the caret behind the inserted text. s must not point into the
// buffer itself, since growing may move the block and the steps below shift its bytes.
void MEditString::insertAtStart(const char* s) {
  if (s == nullptr) return;
  int n = static_cast<int>(std::strlen(s));
  // Grow before the selection goes, so that a failed growth leaves the text as it was.
  int after = textLength - (selEnd - selStart);
  // Growth adds 128 bytes of room beyond the need: 510 bytes plus 5 at capacity 512 need 515, so
  // capacity becomes 643.
  if (after + n >= capacity && grow(after + n + 128, 64) == 0) return;
  if (selStart != selEnd) removeSelection();
  // The tail overlaps its new place, hence memmove; the extra byte carries the terminator along.
  std::memmove(text + selStart + n, text + selStart, static_cast<size_t>(textLength - selStart) + 1);
  std::memcpy(text + selStart, s, static_cast<size_t>(n));
  // Updated before setEditRange, which would otherwise clamp the new caret to the old length.
  textLength += n;
  setEditRange(selStart + n, selStart + n, 0);
  setCaret(selStart);
}

void MEditString::insertRefAtStart(const char* ref) {
  setIsEditing(1);
  // Finds the last character before the selection that is not a blank, to decide whether the
  // reference needs something to join it to the text.
  int i = selStart - 1;
  while (i >= 0 && text[i] == ' ') --i;
  if (i >= 1) {
    char c = text[i];
    if (c == ')' || c == '}' || c == '"' || isAlnum(c)) {
      int depth = 0;
      for (int k = 0; k <= i; ++k) {
        if (text[k] == '(') ++depth;
        else if (text[k] == ')') --depth;
      }
      // Inside an open parenthesis the joint is a comma, after a quote "&", and otherwise "+".
      // Adding B2 turns "=SUM(A1" into "=SUM(A1,B2" and "=A1" into "=A1+B2"; after "=A1+" nothing
      // is added. This insertion also replaces the selection, so the reference follows at the new
      // caret.
      insertAtStart(depth > 0 ? "," : (c == '"' ? "&" : "+"));
    }
  }
  insertAtStart(ref);
}

void MEditString::removeSelection() {
  if (selStart == selEnd) return;
  if (selStart == 0 && selEnd == textLength) {
    text[0] = '\0';
    textLength = 0;
  } else {
    // The count includes the terminator and uses the old length, so textLength shrinks afterwards.
    // Removing 1 to 3 from "abcdef" moves the four bytes of "def" and its terminator, which leaves
    // "adef".
    std::memmove(text + selStart, text + selEnd, static_cast<size_t>(textLength - selEnd) + 1);
    textLength -= selEnd - selStart;
  }
  setEditRange(selStart, selStart, 0);
  setCaret(selStart);
}

int MEditString::getSelStart() { return selStart; }
int MEditString::getSelEnd() { return selEnd; }
int MEditString::isCaretShown() { return caretShown; }
void MEditString::setCaretShown(int on) { caretShown = on; }

// Decides from the first two characters: "=" is enough, "+5" counts but "--" does not, and "@"
// needs an ASCII letter after it. Reading text[1] stays in the buffer, because text[0] is not the
// terminator when it is read.
int MEditString::isEditingFormula() {
  if (text == nullptr) return 0;
  char c = text[0];
  if (c == '=') return 1;
  if (c == '+' || c == '-') return (text[1] == '+' || text[1] == '-') ? 0 : 1;
  if (c == '@') return std::isalpha(static_cast<unsigned char>(text[1])) != 0 && (static_cast<unsigned char>(text[1]) < 128) ? 1 : 0;
  return 0;
}

int MEditString::canPointHere() {
  if (pointingEnabled == 0 || pointing == 0 || text == nullptr) return 0;
  return canPointAt(selStart);
}

void MEditString::selectArguments(int from, int maxLength) {
  if (from < 0) from = 0;
  if (from > textLength) return;
  // Takes the text between the first "(" at or after from and the next ")", or the end of the text
  // when none follows. In "=SUM(A1,B2)" this selects 5 to 10 with the caret at 10, provided
  // maxLength is at least 5. Otherwise the selection stays as it was.
  const char* open = std::strchr(text + from, '(');
  if (open == nullptr) return;
  int start = static_cast<int>(open - text) + 1;
  if (start >= textLength) return;
  const char* close = std::strchr(text + start, ')');
  int end = close != nullptr ? static_cast<int>(close - text) : textLength;
  if (end - start <= maxLength) selectRange(start, end, end);
}

void MEditString::copyToClip(MClipStream* clip) {
  if (clip == nullptr) return;
  int n = selEnd - selStart;
  char* part = static_cast<char*>(MMalloc(n + 1));
  if (part == nullptr) return;
  std::memcpy(part, text + selStart, static_cast<size_t>(n));
  part[n] = '\0';
  clip->beginWrite();
  clip->newBuffer();
  clip->write(part, n + 1);  // the clipboard's text carries its terminator
  clip->endText();
  MFree(part);
}

void MEditString::pasteFromClip(MClipStream* clip) {
  if (clip == nullptr || clip->hasText() == 0) return;
  clip->readText();
  const char* t = clip->getText();
  if (t == nullptr) return;
  char* copy = copyText(t);
  if (copy == nullptr) return;
  // Keeps the first line of the clipboard text. Without a line break, strcspn gives the full
  // length and the write lands on the terminator.
  copy[std::strcspn(copy, "\r\n")] = '\0';
  insertAtStart(copy);
  MFree(copy);
  rememberUndo();
}

int MEditString::canPointAt(int pos) {
  if (pointingEnabled == 0 || text == nullptr) return 0;
  char c = text[0];
  if (c != '=' && c != '@' && c != '+' && c != '-') return 0;
  if (pos > textLength) pos = textLength;
  if (pos < 0) pos = 0;
  // Blanks before pos are skipped, so in "=SUM(A1, " position 9 steps back to 8 and finds the
  // comma.
  int p = pos;
  while (p > 0 && text[p - 1] == ' ') --p;
  if (p > 0 && (text[p - 1] == '(' || text[p - 1] == ',' || text[p - 1] == ':')) return 1;
  for (int i = 0; i < oprsCnt; ++i) {
    const char* name = oprs[i].name;
    if (name == nullptr) continue;
    int n = static_cast<int>(std::strlen(name));
    // A name longer than the text before p is skipped, which keeps the comparison below from
    // reading ahead of the buffer.
    if (n == 0 || n > p) continue;
    bool same = true;
    for (int k = 0; k < n && same; ++k)
      same = std::toupper(static_cast<unsigned char>(text[p - n + k])) == std::toupper(static_cast<unsigned char>(name[k]));
    if (same) return 1;
  }
  return 0;
}

void MEditString::cycleAbsolute() {
  if (model == nullptr) return;
  MAddress base(0, 0, layer);
  if (selStart == selEnd) {
    // With a bare caret, the token is widened in both directions over the characters a reference
    // may contain, so the caret can stand anywhere in or beside it.
    int start = selStart;
    while (start > 0 && isRefChar(text[start - 1])) --start;
    int end = selStart;
    while (end < textLength && isRefChar(text[end])) ++end;
    // The token is text[start, end); the caret at the very end takes the last character.
    if (end == start) {
      beep();
      return;
    }
    int n = end - start;
    char* token = static_cast<char*>(MMalloc(n + 1));
    if (token == nullptr) return;
    std::memcpy(token, text + start, static_cast<size_t>(n));
    token[n] = '\0';
    MAddress a;
    int length = 0;
    int ok = model->parseAddress(token, &base, &a, &length);
    MFree(token);
    if (ok == 0) {
      beep();
      return;
    }
    a.doMerge(&base);
    // The three markers form a number from 0 to 7 that is stepped by one and wraps. No marker (0)
    // becomes row (1), then column (2), then both (3); the layer bit joins from 4 on, and 7
    // returns to 0.
    int bits = (a.isRowAbs() ? 1 : 0) | (a.isColAbs() ? 2 : 0) | (a.isLayerAbs() ? 4 : 0);
    bits = (bits + 1) % 8;
    a.setRowAbs((bits & 1) != 0);
    a.setColAbs((bits & 2) != 0);
    a.setLayerAbs((bits & 4) != 0);
    char out[256];
    out[0] = '\0';
    model->addressToText(&a, out, static_cast<int>(sizeof out), layer);
    // Selecting the token first lets insertAtStart replace it, and saves the undo text on the way.
    selectRange(start, end, start);
    insertAtStart(out);
    return;
  }
  // A letter or digit just outside the selection means that it cuts through a token, as "B1" does
  // in "=AB12"; such a selection is refused.
  if ((selStart > 0 && isAlnum(text[selStart - 1])) || (selEnd < textLength && isAlnum(text[selEnd]))) {
    beep();
    return;
  }
  int n = selEnd - selStart;
  char* part = static_cast<char*>(MMalloc(n + 1));
  if (part == nullptr) return;
  std::memcpy(part, text + selStart, static_cast<size_t>(n));
  part[n] = '\0';
  MAddress a;
  int length = 0;
  if (model->parseAddress(part, &base, &a, &length) == 0 || length >= n) {
    MFree(part);
    beep();
    return;
  }
  MLocalRange range;
  length = 0;
  int ok = model->parseRangeList(part, &base, &range, &length);
  MFree(part);
  // The selection is replaced as a whole, so the parsed length has to match it exactly.
  if (ok == 0 || length != n) return;
  range.doMerge(&base);
  range.setAbs((range.getAbs() + 1) % 8);
  int size = 64;
  char* out = static_cast<char*>(MMalloc(size));
  if (out == nullptr) return;
  out[0] = '\0';
  // Buffer and size go by address, so the pointer used and freed below is the one this call leaves
  // behind.
  model->getRangeText(&range, &base, &out, &size);
  // Kept because insertAtStart moves selStart behind the new text. Selecting the result again lets
  // another F4 continue the cycle on the same range.
  int start = selStart;
  insertAtStart(out);
  selectRange(start, start + static_cast<int>(std::strlen(out)), start);
  MFree(out);
}

void MEditString::setLayer(int l) { layer = l; }
int MEditString::getLayer() { return layer; }

int MEditString::firstVisibleFor(const char* t, int first, int c, float width,
                                 float (*widthOfRun)(void*, const char*, int), void* ctx) {
  if (first >= c) return first;
  // Walk back from the caret, adding one character at a time, to find the smallest start
  // whose run still fits; the first visible character never moves left of `first`.
  float w = 0.0f;
  int smallest = c;
  // With characters 10 wide, width 50, first 0 and caret 10, the start moves back to 6, where 40 +
  // 5 still fits; at 5 the sum is 55 and the loop stops. If not even one character fits, the caret
  // itself is returned.
  for (int f = c - 1; f >= first; --f) {
    w += widthOfRun(ctx, t + f, 1);
    if (static_cast<int>(w + 5) >= width) break;
    smallest = f;
  }
  return smallest > first ? smallest : first;
}

void MEditString::scrollToCaret(MDraw* draw, const MRect* box) {
  if (box->x + box->width < 10) {
    firstVisible = 0;
    return;
  }
  int c = caret;
  // A caret of -1 stands for no position of its own: the selection start is used and scrolling
  // begins again from the left.
  if (c == -1) {
    c = selStart;
    firstVisible = 0;
  }
  if (c > textLength) c = textLength;
  // firstVisibleFor does not move the start to the left, so once the caret is at or before the
  // first visible character the search restarts from 0.
  if (firstVisible >= c) firstVisible = 0;
  firstVisible = firstVisibleFor(text, firstVisible, c, box->width, drawWidth, draw);
}

void MEditString::setCaret(int c) { caret = c; }
int MEditString::getCaret() { return caret; }
int MEditString::getFirstVisible() { return firstVisible; }
void MEditString::setCaretRepaint(int on) { caretRepaint = on; }
int MEditString::getCaretRepaint() { return caretRepaint; }

void MEditString::setAnchor(int i) {
  anchor = i;
  // Both ends start at i, so a following extendTo or Shift movement measures from there.
  extent = i;
}

void MEditString::setClickFlags(int f) { clickFlags = f; }
void MEditString::collapseToAnchor() { setEditRange(anchor, anchor, 0); }

void MEditString::extendTo(int i) {
  // The ends are put in order here, as setEditRange requires: anchor 5 and i 2 select 2 to 5, with
  // the caret at 2.
  setEditRange(anchor < i ? anchor : i, anchor < i ? i : anchor, 0);
  setCaret(i);
}

void MEditString::setPointingEnabled(int on) { pointingEnabled = on; }
int MEditString::isPointingEnabled() { return pointingEnabled; }
void MEditString::setFont(const MFont* f) { font.init(f); }

int MEditString::indexAtX(const char* t, int first, int x, float (*widthOfRun)(void*, const char*, int),
                          void* ctx) {
  int length = static_cast<int>(std::strlen(t));
  if (first > length) first = length;
  if (first < 0) first = 0;
  int remaining = length - first;
  int n = 0;
  // The text is taken to begin 4 units in from x 0, so an x up to 4 gives the first visible index.
  float w = 4.0f;
  float previous = w;
  while (static_cast<float>(x) > w && n < remaining) {
    previous = w;
    w += widthOfRun(ctx, t + first + n, 1);
    ++n;
  }
  // The loop stops after the character that contains x; a hit in its left half goes back before
  // it. With characters 10 wide, the second spans 14 to 24: x 18 gives index 1 and x 20 gives 2.
  // An x beyond the text gives its length.
  if (n > 0 && static_cast<float>(x) <= previous + (w - previous) * 0.5f) --n;
  int r = first + n;
  if (r < 0) r = 0;
  if (r > length) r = length;
  return r;
}

int MEditString::charIndexAtX(int x) {
  MGController* c = theController;
  MDraw draw(0UL, c != nullptr ? c->useRGBColors() : 0, 32.0f, 0);
  // Measures with this object's own font copy, so setFont must have been given the font the text
  // is painted in for clicks to hit the right character.
  draw.setFont(&font, 0);
  return indexAtX(text, firstVisible, x, drawWidth, &draw);
}

int MEditString::hasSelection() { return selectionFlag; }
