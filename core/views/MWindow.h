// MWindow: the view class of a standard window, a frame (title bar, system menu, sizing
// border, minimize and maximize buttons) around a client window of the class "VornAW".  One
// object is bound to both windows; the client is the view window.  The front end derives its
// application, workbook and dialog windows from it.
#pragma once

#include "views/MView.h"

class MWindow : public MView {
 public:
  MWindow();
  ~MWindow() override;

  void setUp(const MRect* rect, int style, int takeFocus) override;
  void cleanUp() override;
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  void setFocus() override;
  void invalidateRect(const MRect* rect) override;
  int MHelp(unsigned id, int& handled) override;
  void update() override;
  // Creates the frame and its client; returns the frame.  Resource id -1: no menu or
  // accelerators, the icon of resource 1000; any other id: menu, accelerators and icon of
  // that id, the frame placed by the system.  Position, size, owner and insert-behind are
  // not used.
  ULONG createWindow(ULONG parent, char* title, ULONG clientStyle, long x, long y, long cx, long cy,
                     ULONG owner, ULONG insertBehind, int id) override;

  virtual void makeActive();
  virtual void updateWindow();
  // state 1 maximizes, -1 minimizes.
  virtual void setWindowPosition(const MRect* rect, int zOrder, int show, int state);
  virtual void setWindowTitle(const char* title);

  static int isVornWindow(ULONG hwnd);
  static void restoreWindow(ULONG hwnd);
  static int isWindowMinimized(ULONG hwnd);
  static int isWindowMaximized(ULONG hwnd);

  enum : ULONG { FLAGS_PLAIN = 0x483B, FLAGS_MENU = 0xCC3F };
};
