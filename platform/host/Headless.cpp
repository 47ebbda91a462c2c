// The headless host: top-level windows are images in memory, message boxes answer what a
// test set and record what they showed, alarms are recorded.

#include "../win/WinInternal.h"

#include <cairo.h>

#include <atomic>
#include <mutex>

namespace vorn::host {

namespace {

// Keeps top-level windows as cairo images with no display behind them, and answers message boxes
// at once instead of waiting for a user. The host that createHeadlessHost makes is also stored in
// g_headless, through which the vornTest functions reach it; until then they return empty results
// or zero, or do nothing. The preset answer and the message box and alarm records share one mutex,
// while the pointer shape is an atomic and needs no lock.
struct HeadlessWindow : HostWindow {
  LONG x = 0, y = 0;
  bool shown = false;
  std::string title;
};

// Buttons of a message box style, and its default answer.
ULONG defaultAnswer(ULONG style) {
  // The row is the low four bits of the style, so the order of rows must follow the MB_ values; 0
  // marks a button the box does not have.
  static const ULONG sets[][3] = {
      {MBID_OK, 0, 0},                          // MB_OK
      {MBID_OK, MBID_CANCEL, 0},                // MB_OKCANCEL
      {MBID_RETRY, MBID_CANCEL, 0},             // MB_RETRYCANCEL
      {MBID_ABORT, MBID_RETRY, MBID_IGNORE},    // MB_ABORTRETRYIGNORE
      {MBID_YES, MBID_NO, 0},                   // MB_YESNO
      {MBID_YES, MBID_NO, MBID_CANCEL},         // MB_YESNOCANCEL
      {MBID_CANCEL, 0, 0},                      // MB_CANCEL
      {MBID_ENTER, 0, 0},                       // MB_ENTER
      {MBID_ENTER, MBID_CANCEL, 0},             // MB_ENTERCANCEL
  };
  ULONG kind = style & 0x000F;
  if (kind > 8) kind = 0;
  // Bits 8 and 9 pick the default button. Style 0x0104 gives row 4 and column 1, so MBID_NO;
  // 0x0204 gives column 2, which is empty in that row, so the first button, MBID_YES, is returned.
  ULONG def = (style >> 8) & 0x3;
  ULONG a = sets[kind][def <= 2 ? def : 0];
  return a ? a : sets[kind][0];
}

class HeadlessHost : public Host {
 public:
  const char* name() const override { return "headless"; }
  SIZEL screenSize() override { return SIZEL{1024, 768}; }

  HostWindow* createWindow(HWND hwnd, LONG x, LONG y, LONG cx, LONG cy, bool popup) override {
    auto* w = new HeadlessWindow;
    w->hwnd = hwnd;
    w->x = x;
    w->y = y;
    w->cx = cx;
    w->cy = cy;
    w->popup = popup;
    // With no old image the result is plain white, and at least 1 by 1 pixel even for a zero size.
    w->image = resizeImage(nullptr, cx, cy);
    return w;
  }
  void destroyWindow(HostWindow* w) override {
    cairo_surface_destroy(w->image);
    delete w;
  }
  void moveWindow(HostWindow* hw, LONG x, LONG y, LONG cx, LONG cy) override {
    auto* w = static_cast<HeadlessWindow*>(hw);
    w->x = x;
    w->y = y;
    cx = std::max<LONG>(cx, 1);
    cy = std::max<LONG>(cy, 1);
    // A pure move keeps the same image, and with it the pixels already drawn.
    if (cx != w->cx || cy != w->cy) {
      // resizeImage copies from the old image but does not free it, so the old one is destroyed
      // only after the copy.
      cairo_surface_t* img = resizeImage(w->image, cx, cy);
      cairo_surface_destroy(w->image);
      w->image = img;
      w->cx = cx;
      w->cy = cy;
    }
  }
  void showWindow(HostWindow* hw, bool show, bool) override {
    static_cast<HeadlessWindow*>(hw)->shown = show;
  }
  void setTitle(HostWindow* hw, const char* text) override {
    static_cast<HeadlessWindow*>(hw)->title = text ? text : "";
  }
  void setState(HostWindow*, int) override {}
  void setPointer(HostWindow*, LONG sptr) override { pointer_ = sptr; }
  void present(HostWindow*, const RECTL&) override {}
  int eventFd() override { return -1; }
  void processEvents() override {}

  ULONG messageBox(HWND, const char* text, const char* caption, ULONG style) override {
    std::lock_guard<std::mutex> lk(mu_);
    VornMessageBoxRecord r;
    r.text = text;
    r.caption = caption;
    r.style = style;
    // An answer of 0 means none was set. Any other value is returned for each later box until it
    // is changed, whether or not the style has that button.
    r.answer = answer_ ? answer_ : defaultAnswer(style);
    boxes_.push_back(r);
    return r.answer;
  }
  void alarm(ULONG type) override {
    std::lock_guard<std::mutex> lk(mu_);
    alarms_.push_back(type);
  }

  std::mutex mu_;
  ULONG answer_ = 0;
  std::vector<VornMessageBoxRecord> boxes_;
  std::vector<ULONG> alarms_;
  std::atomic<LONG> pointer_{0};
};

std::atomic<HeadlessHost*> g_headless{nullptr};

HeadlessHost* headless() { return g_headless.load(); }

}  // namespace

Host* createHeadlessHost() {
  auto* h = new HeadlessHost;
  g_headless = h;
  return h;
}

}  // namespace vorn::host

using vorn::host::headless;

void vornTestSetMessageBoxAnswer(ULONG mbid) {
  if (auto* h = headless()) {
    std::lock_guard<std::mutex> lk(h->mu_);
    h->answer_ = mbid;
  }
}

std::vector<VornMessageBoxRecord> vornTestMessageBoxes() {
  auto* h = headless();
  if (!h) return {};
  std::lock_guard<std::mutex> lk(h->mu_);
  // The copy is made while the lock is held, so the caller can walk it while other threads add
  // boxes.
  return h->boxes_;
}

void vornTestClearMessageBoxes() {
  if (auto* h = headless()) {
    std::lock_guard<std::mutex> lk(h->mu_);
    // Only the records go; a preset answer stays in force and the alarms are kept.
    h->boxes_.clear();
  }
}

std::vector<ULONG> vornTestAlarms() {
  auto* h = headless();
  if (!h) return {};
  std::lock_guard<std::mutex> lk(h->mu_);
  return h->alarms_;
}

LONG vornTestPointerShape() {
  auto* h = headless();
  return h ? h->pointer_.load() : 0;
}
