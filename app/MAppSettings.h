// MAppSettings: the program's settings kept in the user profile under "Vorn2".
//
// Read once at start-up, kept by the application window, served to the core through the
// controller's hooks and written back at the end.  The profile is outside input (another
// program, an old version or a hand edit may have written it), so every value read is held
// to the range the Preferences dialog allows: a text that is not a number reads as the
// key's default, a number outside the range is brought to its nearest limit, colours keep
// their 24 bits and currency texts their first bytes.
#pragma once

#include <cstdint>
#include <string>

#include "draw/MFont.h"

class MAppSettings {
 public:
  static constexpr const char* APP = "Vorn2";
  static constexpr int LAST_FILES = 4;
  static constexpr int CURRENCY_TEXTS = 16;
  // Longest currency text kept (bytes), as the dialog's fields allow.
  static constexpr int CURRENCY_TEXT_LIMIT = 8;
  static constexpr int DEFAULT_BACKGROUND = 8421504;  // RGB 128, 128, 128

  MAppSettings();

  // Reads an integer key: the stored decimal text when it is a whole number, else the
  // default (written when the key is missing); then held to [low, high].
  static int readInt(const char* key, int defaultValue, int low, int high);
  // The number a profile text holds: leading blanks, an optional sign, digits and nothing
  // else but trailing blanks.  false for anything else or a value beyond 32 bits.
  static bool parseInt(const char* text, long* value);

  // The start-up groups, in the order the window reads them.
  void prepareCurrencyDefaults();
  void readLastFiles();
  void readFlags();          // SHOWTOOL ... BUFFERREDRAW
  void readPlacement();      // ScreenWid ... AppWinMax
  void readCurrencyTable();  // after readFlags (USECURSYS)
  void readWorkbookDefaults();
  void readBackgroundAndBackup();
  // The end: what MAppWindow::cleanUp writes (without the placement and the tool bar,
  // which the window writes itself) and what its destructor writes.
  void writeLastFiles() const;
  void writeEndSettings() const;
  void writePlacement(int maximized, int screenW, int screenH, int x, int y, int w, int h) const;
  void writeBackgroundAndCurrency() const;

  // The four last files, newest first; empty strings are no entry.
  const std::string& getLastFile(int i) const;
  // A name already listed changes nothing; otherwise it becomes the first entry and the
  // fourth is dropped.
  void addLastFile(const char* name);

  const char* getCurrencyText(int index) const;  // 0-15, null beyond
  void setCurrencyText(int index, const char* text);

  // The frame's rectangle for the current desktop (x, y, w, h) from the saved placement,
  // scaled from the screen it was saved on and kept on the screen.
  void placeFrame(int dx, int dy, int dw, int dh, int* x, int* y, int* w, int* h) const;

  // Settings (names as the profile keys).
  int showTool = 1, showStat = 1, useEA = 1, useCurSys = 1, mgrOnTop = 1, inCellEdit = 1, bufferRedraw = 1;
  int screenWid = 640, screenHi = 480, appWinX = 20, appWinY = 20, appWinHi = 420, appWinWid = 600, appWinMax = 0;
  int defRow = 32, defCol = 32, defLay = 1, defUndo = 8, defEnt = 0;
  MFont defFont;
  float defZoom = 1.0f;
  uint32_t background = DEFAULT_BACKGROUND;
  int makeBackup = 1;

  // Limits of the Preferences dialog.
  static int maxRows();
  static int maxCols();
  static int maxLayers();
  static constexpr int MAX_UNDO = 16384;
  static constexpr int MIN_ZOOM = 2500, MAX_ZOOM = 100000;  // DEFZOOM, per 10000

 private:
  std::string lastFiles[LAST_FILES];
  std::string currency[CURRENCY_TEXTS];
};
