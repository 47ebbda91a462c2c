// MToolBar: the row of picture buttons in the application frame.  Each MToolButton stands
// for one menu command; a click runs it exactly as the menu would, a button whose command is
// disabled is drawn greyed, and pointing at a button shows its hint in the status bar.  The
// buttons' enabled states follow the program about once a second (a controller ping).
//
// The tool bar stores itself in the "ToolBar1.0" form of MToolBarStore.h; the application
// window keeps that stream in the profile (application "Vorn2", key "Toolbar").  A stored
// value that is not sound gives the default set of 15 buttons.
//
// The bar reaches the program only through the controller's hooks: the enabling rule of the
// menus (isCommandEnabled), the status text (showStatusText), whether the application is
// active (isAppActive) and the application frame, to which a click sends its command.
//
// Main thread only.
#pragma once

#include "draw/MFormat.h"
#include "views/MView.h"

class MImage;
class MStream;
namespace toolbar {
struct ButtonRecord;
}

class MToolButton : public MView {
 public:
  MToolButton(MView* parent, ULONG owner);
  ~MToolButton() override;

  void setUp(const MRect* rect, int style, int takeFocus) override;
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  int mouseMove(const MPoint* point, int flags, int& handled) override;
  int usesDrawSelf() override;
  int mouse1Down(const MPoint* point, int flags, int& handled) override;
  int mouse1Up(const MPoint* point, int flags, int& handled) override;

  virtual void setButton(int command, int bitmapId, const char* hint);
  virtual void setImage(int command, int bitmapId, const char* hint);
  virtual int getHeight();
  virtual int getWidth();
  virtual int getKind();
  virtual int isEnabled();
  virtual void setEnabled(int on);
  virtual int getCommand();
  // Replaces every field the record holds; 0 when the record was damaged (the button is then
  // a separator with nothing of the record).
  virtual int read(MStream* s);
  virtual void write(MStream* s);
  virtual MImage* getImage();
  virtual int isPressed();

  // Takes over a record read whole (its image and hint move to the button).
  void take(toolbar::ButtonRecord* r);

  const char* getHint() const { return hint; }
  int isCaptured() const { return captured; }
  int isMouseDown() const { return mouseDown; }

 private:
  void showHint(const char* text);
  void releaseCapture();

  int commandId = 0;
  MImage* image = nullptr;
  uint32_t reserved1 = 0;
  char* hint = nullptr;
  uint32_t frame[4] = {0, 0, 0, 0};  // carried through the stream only
  uint32_t reserved2 = 0;
  int enabled = 0;
  int kind = 0;
  MFormat reservedFormat;
  int captured = 0;
  int pressed = 0;
  int mouseDown = 0;
};

class MToolBar : public MView {
 public:
  // The popup menu of the bar and of its buttons: "Hide ~ToolBar", "~Help".
  static constexpr int MENU_ID = 4672;
  static constexpr ULONG BACKGROUND = 0xCCCCCC;
  // Milliseconds between two enabling refreshes.
  static constexpr int REFRESH_MS = 1000;

  explicit MToolBar(MView* parent);
  ~MToolBar() override;

  void setUp(const MRect* rect, int style, int takeFocus) override;
  // Detaches the buttons from their windows too: the buttons belong to the bar, and a
  // destroyed bar window must not delete them behind its back.
  void cleanUp() override;
  int drawSelf(MDraw* draw, const MRect* updateRect) override;
  void dropBackgroundColor(MColor color, int x, int y) override;
  int size(int oldWidth, int oldHeight, int newWidth, int newHeight, int& handled) override;
  int usesDrawSelf() override;
  int winPing(MPARAM mp1, MPARAM mp2) override;

  virtual void addSeparator();
  virtual void addDefaultButton(int command);
  virtual void addButton(int command, int bitmapId, const char* hint);
  virtual void workbookActivated(MView* workbookWindow);
  virtual void write(MStream* s);
  virtual void read(MStream* s);
  virtual void setDefaultButtons();
  virtual void layout();
  virtual int getHeight();

  // One enabling refresh without re-arming the timer: asks the enabling rule for each
  // button's command; returns the number of buttons that changed.
  int refreshButtons();

  int getCount() const { return count; }
  int getCapacity() const { return capacity; }
  MToolButton* getButton(int i) const { return i >= 0 && i < count ? buttons[i] : nullptr; }

 private:
  void append(MToolButton* b);
  void deleteButtons();

  int count = 0;
  int capacity = 16;
  MToolButton** buttons = nullptr;
};
