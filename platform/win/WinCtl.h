// Inside of the dialogs and controls: the one style every control draws in, the dialog font
// and its metrics (shared by the layout and the painting, so a text laid out inside a
// control is drawn inside it), notifications and the procedures of the control classes.
#pragma once

#include "WinInternal.h"

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace vorn::wm::ctl {

// ---- The style --------------------------------------------------------------------------
// Light and calm: white fields and buttons on a light grey dialog, soft grey borders, one
// blue accent for focus, the default button, checked boxes and selections.
constexpr LONG kDialogBg = 0xF6F5F4;
constexpr LONG kText = 0x241F31;
constexpr LONG kTextDisabled = 0xA09E9B;
constexpr LONG kBorder = 0xBDBAB5;
constexpr LONG kBorderDisabled = 0xDEDDDA;
constexpr LONG kFace = 0xFFFFFF;
constexpr LONG kFacePressed = 0xE3E2E0;
constexpr LONG kFaceDisabled = 0xF2F1F0;
constexpr LONG kAccent = 0x3584E4;
constexpr LONG kAccentDark = 0x1C71D8;
constexpr LONG kAccentText = 0xFFFFFF;
constexpr LONG kSelection = 0x3584E4;
constexpr LONG kSelectionText = 0xFFFFFF;
constexpr LONG kTrack = 0xE9E8E6;
constexpr LONG kThumb = 0xB0ADA8;

// ---- Fonts ------------------------------------------------------------------------------
// A font named as presentation parameters name it: "<points>.<face>".
struct Font {
  std::string spec;
  std::string face;
  double points = 10;
  LONG ascent = 0;    // pels above the baseline
  LONG descent = 0;   // pels below it
  LONG lineH = 0;     // ascent + descent
  LONG aveW = 0;      // average character width
  HPS measure = 0;    // a PS with the font selected, for text widths
};

// The font of a given spec (cached for the process); a spec that names no usable font
// gives the dialog font.
const Font& fontFor(const std::string& spec);
// The font a window draws with: its PP_FONTNAMESIZE, inherited from its owners and parents,
// else the dialog font.
const Font& fontOf(HWND hwnd);
// Width of a text (code page 850, without "~").
LONG textWidth(const Font& f, const std::string& text);
// Selects the font into a PS (logical font id 1).
void selectFont(HPS hps, const Font& f);

// The text without its "~" and the position of the mnemonic character (-1: none).
std::string stripMnemonic(const std::string& text, int* pos);
// The lower-cased mnemonic character of a text, or 0.
unsigned char mnemonicOf(const std::string& text);

// Colours: the window's presentation parameter (inherited) or the default.
LONG colorOf(HWND hwnd, ULONG ppId, LONG def);

// ---- Drawing ----------------------------------------------------------------------------
// Rectangles are inclusive-exclusive, window coordinates (y up).
void fill(HPS hps, const RECTL& r, LONG rgb);
void outline(HPS hps, const RECTL& r, LONG rgb, LONG width = 1);
void line(HPS hps, POINTL a, POINTL b, LONG rgb);
// Text at a baseline; with a mnemonic position the character is underlined.  Clipped to clip
// when given.
void text(HPS hps, const Font& f, LONG x, LONG baseline, const std::string& plain, LONG rgb,
          int mnemonic = -1, const RECTL* clip = nullptr);
// The focus ring: two pels of accent just inside r.
void focusRing(HPS hps, const RECTL& r);
// A small arrow (a filled triangle) centred in r: dir 0 up, 1 down, 2 left, 3 right.
void arrow(HPS hps, const RECTL& r, int dir, LONG rgb);
// Begins painting a control: PS with RGB colours and its font; returns 0 when nothing to do.
HPS beginPaint(HWND hwnd, RECTL* rect, const Font** font);

// ---- Shared metrics (layout and painting use the same) ----------------------------------
LONG padX(const Font& f);          // horizontal padding inside buttons and fields
LONG fieldHeight(const Font& f);   // entry field, combo box, spin button
LONG buttonHeight(const Font& f);  // push button
LONG checkSize(const Font& f);     // the box of a check box or radio button
LONG scrollBarSize();              // breadth of a scroll bar
// The baseline's distance from the top of a control of height h drawing one text line
// vertically centred.
LONG centredBaselineFromTop(const Font& f, LONG h);

// ---- Window helpers ---------------------------------------------------------------------
struct Info {
  ULONG style = 0;
  USHORT id = 0;
  LONG cx = 0, cy = 0;
  HWND owner = 0;
  std::string text;
  bool enabled = true;
};
Info infoOf(HWND hwnd);
// WM_CONTROL(id, code, hwnd) to the control's owner.
MRESULT notify(HWND hwnd, USHORT code, MPARAM mp2 = nullptr);
bool hasFocus(HWND hwnd);
// The per-window state of a control, kept by the control class in its window words behind
// QWL_USER (window word 0 stays the program's: views bind themselves to controls there).
constexpr LONG kStateWord = 8;
// A procedure the control chains to (the combo box's entry field keeps its own here).
constexpr LONG kChainWord = 16;
constexpr ULONG kControlWords = 24;
template <typename T>
T* stateOf(HWND hwnd) {
  return static_cast<T*>(WinQueryWindowPtr(hwnd, kStateWord));
}
template <typename T>
void setState(HWND hwnd, T* p) {
  WinSetWindowPtr(hwnd, kStateWord, p);
}
// The character and virtual key of a WM_CHAR, and whether it is a key release.
struct Key {
  USHORT fs;
  USHORT ch;
  USHORT vk;
  bool up() const { return (fs & KC_KEYUP) != 0; }
  bool vkey() const { return (fs & KC_VIRTUALKEY) != 0; }
  bool chr() const { return (fs & KC_CHAR) != 0; }
};
Key keyOf(MPARAM mp1, MPARAM mp2);

// Clipboard hook of the entry field and the MLE: cut, copy, paste and clear of the selection
// go through these (the clipboard family fills them in).  Copy puts text on the clipboard;
// paste returns FALSE when the clipboard holds no text.
struct ClipboardHooks {
  std::atomic<BOOL (*)(HWND hwnd, const std::string& cp850)> putText{nullptr};
  std::atomic<BOOL (*)(HWND hwnd, std::string* cp850)> getText{nullptr};
};
ClipboardHooks& clipboardHooks();

// Text placement shared by the layout and the painting of the text-bearing controls: where
// the text of a control of that class and style starts (x, from the left) and its baseline
// (from the top), for a control w x h and a text tw wide.
void textPlacement(const std::string& cls, ULONG style, LONG w, LONG h, const Font& f, LONG tw,
                   LONG* x, LONG* baseFromTop);

// The lines of a word-wrapped text at a width (static texts with DT_WORDBREAK).
std::vector<std::string> wrapText(const Font& f, const std::string& text, LONG width);

// Creates and lays out a dialog from a template (WinLoadDlg after finding it; the layer's
// own dialogs pass theirs directly).
HWND loadDialog(const VornDlgTemplate* t, HWND parent, HWND owner, PFNWP proc, HMODULE hmod,
                ULONG id, PVOID createParams);

// A message box as a dialog of the layer (the headless host answers them itself).
ULONG dialogMessageBox(HWND owner, const char* text, const char* caption, ULONG style);

// Sets a window's text without telling the window (the control keeps it in step itself).
void setTextQuietly(HWND hwnd, const std::string& text);

// ---- Control classes --------------------------------------------------------------------
MRESULT buttonProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT staticProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT entryProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT listProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT comboProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT spinProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT scrollProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT mleProc(HWND, ULONG, MPARAM, MPARAM);
MRESULT notebookProc(HWND, ULONG, MPARAM, MPARAM);

// Adds the control classes to the class table (State::mu held).
void addControlClassesLocked(std::map<std::string, std::unique_ptr<Class>>& classes);

// Internal message: the window text was set (WinSetWindowText); controls that keep their
// text in their own form (the MLE) read it again.
constexpr ULONG WM_VORN_TEXTCHANGED = 0x0FF1;
// Internal list box message: item mp1 is shown greyed and cannot be selected (mp2 TRUE).
constexpr ULONG LM_VORN_DISABLEITEM = 0x0FF2;

}  // namespace vorn::wm::ctl
