/*
 * Builds, draws and runs a row of picture buttons that send menu commands to the application
 * frame. The bar owns an array of heap-allocated buttons, filled either from a stored stream or
 * from the default table; layout then places them left to right and creates their windows once the
 * bar has its own. A timer ping asks the controller which commands are enabled and repaints the
 * buttons that differ. Each button follows the mouse through its captured, mouseDown and pressed
 * flags, and a release runs the command only while the button is still pressed. Images and hints
 * belong to their button and move in from the stored records without being copied.
 */
#include "MToolBar.h"

#include <memory>
#include <vector>

#include "MToolBarStore.h"
#include "base/MMemory.h"
#include "base/MStream.h"
#include "controller/MGController.h"
#include "draw/MDraw.h"
#include "draw/MImage.h"

// ---- MToolButton ---------------------------------------------------------------------------

MToolButton::MToolButton(MView* parent, ULONG owner) : MView(parent, MToolBar::MENU_ID, owner) {
  reservedFormat.init();
}

MToolButton::~MToolButton() {
  delete image;
  if (hint) MFree(hint);
}

void MToolButton::setUp(const MRect* rect, int style, int takeFocus) { MView::setUp(rect, style, takeFocus); }

// The button starts out enabled; the next refreshButtons replaces that with the controller's
// answer.
void MToolButton::setButton(int command, int bitmapId, const char* text) {
  setImage(command, bitmapId, text);
  kind = toolbar::KIND_PICTURE;
  enabled = 1;
  captured = pressed = mouseDown = 0;
}

// The old hint is freed before text is copied, so text must not point at this button's own hint.
void MToolButton::setImage(int command, int bitmapId, const char* text) {
  commandId = command;
  delete image;
  auto* b = new MBitmapImage();
  b->loadResource(bitmapId);
  image = b;
  if (hint) MFree(hint);
  hint = copyOfString(text);
}

int MToolButton::getWidth() {
  if (kind == toolbar::KIND_SEPARATOR) return 16;
  if (kind != toolbar::KIND_PICTURE) return 0;
  // A picture button without a usable image still takes a 32-wide slot, so it keeps its place in
  // the row.
  if (!image || !image->isValid()) return 32;
  MRect b;
  image->getBounds(&b);
  return static_cast<int>(b.width);
}

int MToolButton::getHeight() {
  if (!image || !image->isValid()) return 32;
  MRect b;
  image->getBounds(&b);
  return static_cast<int>(b.height);
}

int MToolButton::getKind() { return kind; }
int MToolButton::isEnabled() { return enabled; }
void MToolButton::setEnabled(int on) { enabled = on; }
int MToolButton::getCommand() { return commandId; }
MImage* MToolButton::getImage() { return image; }
int MToolButton::isPressed() { return pressed; }
int MToolButton::usesDrawSelf() { return 1; }

int MToolButton::read(MStream* s) {
  toolbar::ButtonRecord r;
  int ok = toolbar::readButton(s, &r);
  if (!ok) {
    // A failed readButton has freed the image and hint, but may already have filled in the command
    // and kind, so both are reset before the record is taken.
    r.command = 0;
    r.kind = toolbar::KIND_SEPARATOR;
  }
  take(&r);
  return ok;
}

// Ownership moves here: the record's pointers are nulled because its destructor would otherwise
// free what the button now holds. The enabled flag is not part of a record, so a newly created
// button stays disabled until refreshButtons runs.
void MToolButton::take(toolbar::ButtonRecord* r) {
  delete image;
  image = r->image;
  r->image = nullptr;
  if (hint) MFree(hint);
  hint = r->hint;
  r->hint = nullptr;
  commandId = r->command;
  kind = r->kind;
  reserved1 = r->reserved1;
  for (int i = 0; i < 4; ++i) frame[i] = r->frame[i];
  reserved2 = r->reserved2;
  reservedFormat = r->reservedFormat;
}

void MToolButton::write(MStream* s) {
  toolbar::ButtonRecord r;
  r.command = commandId;
  r.kind = kind;
  r.image = image;
  r.reserved1 = reserved1;
  r.hint = hint;
  for (int i = 0; i < 4; ++i) r.frame[i] = frame[i];
  r.reserved2 = reserved2;
  r.reservedFormat = reservedFormat;
  toolbar::writeButton(s, r);
  // The record only lent the button's image and hint.
  r.image = nullptr;
  r.hint = nullptr;
}

int MToolButton::drawSelf(MDraw* draw, const MRect*) {
  MRect r;
  getViewRect(&r);
  if (kind == toolbar::KIND_PICTURE) {
    if (!image) return 1;
    if (enabled) {
      if (pressed) {
        r.x += 1;
        r.y -= 1;
      }
      image->drawTo(draw, &r, 0, 0);
    } else if (image->getKind() == MImage::KIND_BITMAP) {
      static_cast<MBitmapImage*>(image)->drawHalftoneTo(draw, &r, 0, 0);
    } else {
      image->drawTo(draw, &r, 0, 0);
    }
    return 1;
  }
  // A separator: the gap in the tool bar's background colour.
  MFormat f = format;
  MFormat bar;
  if (parent) {
    bar = *parent->getFormat();
  } else {
    bar.init();
  }
  bar.setMask |= MFormat::SET_BACKGROUND;
  f.setMask |= MFormat::SET_BACKGROUND;
  f.mergeFormat(bar);
  r.y = -1;
  draw->setColor(f.backColor);
  draw->rectFill(&r, 1);
  return 1;
}

void MToolButton::showHint(const char* text) {
  if (theController) theController->showStatusText(text);
}

void MToolButton::releaseCapture() {
  if (captured) {
    setCaptureOn(0);
    captured = 0;
  }
}

// Capture is taken on the first move over the button, so that later moves outside it still arrive
// and can end the hint. With the mouse button held, leaving only lifts the pressed look and keeps
// the capture; coming back presses it again.
int MToolButton::mouseMove(const MPoint* point, int, int& handled) {
  handled = 1;
  if (theController && !theController->isAppActive()) {
    // Losing activation cancels a press in progress, so a later release runs nothing.
    releaseCapture();
    mouseDown = 0;
    pressed = 0;
    update();
    showHint(nullptr);
    return 0;
  }
  if (!captured) {
    setCaptureOn(1);
    captured = 1;
    showHint(hint);
    return 0;
  }
  MRect r;
  getViewRect(&r);
  if (r.pointIn(point)) {
    if (mouseDown) {
      if (!pressed) {
        pressed = 1;
        update();
      }
      showHint(hint);
    }
    return 0;
  }
  if (!mouseDown) {
    releaseCapture();
  } else if (pressed) {
    pressed = 0;
    update();
  }
  showHint(nullptr);
  return 0;
}

int MToolButton::mouse1Down(const MPoint*, int, int& handled) {
  handled = 1;
  if (enabled) {
    mouseDown = 1;
    pressed = 1;
    update();
  }
  return 0;
}

int MToolButton::mouse1Up(const MPoint*, int, int& handled) {
  handled = 1;
  mouseDown = 0;
  // Decided before pressed is cleared: a release outside the button, or on a disabled one, gives 0
  // here.
  int run = enabled && pressed;
  if (run) {
    pressed = 0;
    update();
    showHint(nullptr);
  }
  // The capture goes before the command runs: a command that opens a modal dialog would
  // otherwise leave the mouse with the button while the dialog waits for it.
  releaseCapture();
  if (run && theController) {
    HWND app = theController->getAppFrameWindow();
    if (app) WinSendMsg(app, WM_COMMAND, MPFROMSHORT(commandId), MPFROM2SHORT(CMDSRC_MENU, FALSE));
  }
  return 0;
}

// ---- MToolBar ------------------------------------------------------------------------------

MToolBar::MToolBar(MView* parentView) : MView(parentView, MENU_ID, 0) {
  format.backColor.rgb = BACKGROUND;
  format.setMask |= MFormat::SET_BACKGROUND;
  format.attributes &= ~MFormat::LAYER_BACKGROUND;
}

MToolBar::~MToolBar() { deleteButtons(); }

void MToolBar::deleteButtons() {
  for (int i = 0; i < count; ++i) {
    // A replaced button's window goes with it, so nothing is left to reach the object.
    HWND w = buttons[i]->getView();
    buttons[i]->cleanUp();
    if (w) WinDestroyWindow(w);
    delete buttons[i];
  }
  delete[] buttons;
  buttons = nullptr;
  count = 0;
}

void MToolBar::setUp(const MRect* rect, int style, int takeFocus) {
  MView::setUp(rect, style, takeFocus);
  // The ping is addressed to the bar's window, so it can only be requested after the base setUp.
  if (theController) theController->ping(REFRESH_MS, getView(), 0, 0);
}

void MToolBar::cleanUp() {
  for (int i = 0; i < count; ++i) buttons[i]->cleanUp();
  MView::cleanUp();
}

int MToolBar::usesDrawSelf() { return 1; }

int MToolBar::drawSelf(MDraw* draw, const MRect*) {
  MRect r;
  getViewRect(&r);
  r.y -= 1;
  draw->setColor(format.backColor);
  draw->buttonFill(&r, 0);
  return 1;
}

void MToolBar::dropBackgroundColor(MColor color, int, int) {
  format.backColor = color;
  format.setMask |= MFormat::SET_BACKGROUND;
  format.attributes &= ~MFormat::LAYER_BACKGROUND;
  update();
  // Separators paint themselves with the bar's background, so they need repainting as well.
  for (int i = 0; i < count; ++i) buttons[i]->update();
}

int MToolBar::size(int, int, int, int, int& handled) {
  layout();
  handled = 1;
  return 0;
}

int MToolBar::refreshButtons() {
  int changed = 0;
  for (int i = 0; i < count; ++i) {
    MToolButton* b = buttons[i];
    if (b->getKind() != toolbar::KIND_PICTURE) continue;
    int state = 0;
    // Without a controller every picture button counts as disabled. Both sides are reduced to 0 or
    // 1, so differing nonzero values do not count as a change.
    int on = theController && theController->isCommandEnabled(b->getCommand(), &state, nullptr) ? 1 : 0;
    if (on != (b->isEnabled() ? 1 : 0)) {
      b->setEnabled(on);
      b->update();
      ++changed;
    }
  }
  return changed;
}

int MToolBar::winPing(MPARAM, MPARAM) {
  if (refreshButtons()) update();
  // Each ping requests the next one; without this the refreshing would stop after one round.
  if (theController && getView()) theController->ping(REFRESH_MS, getView(), 0, 0);
  return 0;
}

// Takes ownership of b but does not place it: a layout call must follow before the button gets a
// window. Capacity survives deleteButtons, so a refilled bar starts with the size it had grown to.
void MToolBar::append(MToolButton* b) {
  if (!buttons) {
    buttons = new MToolButton*[static_cast<size_t>(capacity)];
  } else if (count == capacity) {
    auto* bigger = new MToolButton*[static_cast<size_t>(capacity) * 2];
    for (int i = 0; i < count; ++i) bigger[i] = buttons[i];
    delete[] buttons;
    buttons = bigger;
    capacity *= 2;
  }
  buttons[count++] = b;
}

void MToolBar::addSeparator() { append(new MToolButton(this, getHWND())); }

void MToolBar::addDefaultButton(int command) {
  const toolbar::DefaultButton* d = toolbar::findDefault(command);
  if (d) addButton(d->command, d->bitmap, d->hint);
}

void MToolBar::addButton(int command, int bitmapId, const char* hint) {
  auto* b = new MToolButton(this, getHWND());
  b->setButton(command, bitmapId, hint);
  append(b);
}

void MToolBar::workbookActivated(MView*) {}

void MToolBar::write(MStream* s) {
  toolbar::writeHeader(s, format, count);
  for (int i = 0; i < count; ++i) buttons[i]->write(s);
}

void MToolBar::read(MStream* s) {
  deleteButtons();
  // The stored format goes to a local first, so a rejected stream leaves the bar's own format
  // unchanged.
  MFormat stored;
  std::vector<std::unique_ptr<toolbar::ButtonRecord>> records;
  if (toolbar::readToolBar(s, &stored, &records) != 1) {
    // Another tag, none, or damage: the profile's value is not a tool bar of ours.
    setDefaultButtons();
    return;
  }
  int n = static_cast<int>(records.size());
  while (capacity <= n) capacity *= 2;
  buttons = new MToolButton*[static_cast<size_t>(capacity)];
  for (int i = 0; i < n; ++i) {
    auto* b = new MToolButton(this, getHWND());
    b->take(records[i].get());
    buttons[count++] = b;
  }
  setFormat(&stored);
  layout();
}

void MToolBar::setDefaultButtons() {
  deleteButtons();
  buttons = new MToolButton*[static_cast<size_t>(capacity)];
  int group = 0;
  for (const toolbar::DefaultButton* d = toolbar::DEFAULT_BUTTONS; d->command != -1; ++d) {
    // Group 0 marks the start, so no separator precedes the first button. The 15 default commands
    // in six groups give five separators between groups and one at the end, 21 entries in all,
    // which makes append double a capacity of 16 to 32.
    if (group && d->group != group) addSeparator();
    group = d->group;
    addDefaultButton(d->command);
  }
  addSeparator();
  layout();
}

void MToolBar::layout() {
  if (!buttons || count == 0) return;
  MRect view;
  getViewRect(&view);
  int x = 5;
  int H = static_cast<int>(view.height);
  // The first button sets the margin for the whole row, and taller ones are cut to fit. With a bar
  // height of 32 and a first image 24 high, pad is 4, and a separator, which reports 32, is cut to
  // 24. If that image is also 24 wide, the buttons start at x 5 and 34.
  int pad = (H - buttons[0]->getHeight()) / 2;
  for (int i = 0; i < count; ++i) {
    MToolButton* b = buttons[i];
    int w = b->getWidth();
    int h = b->getHeight();
    if (h > H - 2 * pad) h = H - 2 * pad;
    MRect r;
    r.set(static_cast<float>(x), static_cast<float>(pad), static_cast<float>(w), static_cast<float>(h));
    if (!b->getView()) {
      // Before the bar has a window nothing is created; a later layout, such as the one from size,
      // does it.
      if (getView()) b->setUp(&r, 0, 0);
    } else {
      b->setViewPos(&r);
    }
    x += w + 5;
  }
}

int MToolBar::getHeight() { return 32; }
