// The drawing layer with the process's controller in place: its off-screen buffer, its font
// cache and its colour mode serve every drawing.
#include <gtest/gtest.h>

#include "DrawTestSupport.h"
#include "controller/MGController.h"
#include "draw/MDraw.h"
#include "draw/MDrawServices.h"
#include "draw/MFont.h"
#include "draw/MImage.h"
#include "pm/host.h"
#include "pm/win.h"
#include "TestSupport.h"

#include <cairo.h>
#include <string>

using namespace drawtest;

namespace {

HAB mainAnchor() {
  static HAB hab = [] {
    HAB h = WinInitialize(0);
    WinCreateMsgQueue(h, 0);
    return h;
  }();
  return hab;
}

struct Controller {
  MGController* c;
  explicit Controller(int useRGB) {
    int status = -1;
    c = new MGController("test", status, mainAnchor(), useRGB);
    EXPECT_EQ(status, 0);
  }
  ~Controller() {
    c->cleanUp();
    delete c;
  }
};

}  // namespace

TEST(MDrawController, BufferedDrawingUsesTheControllersBufferAndFontCache) {
  vorn::test::gpi::pinFonts();
  Controller ctl(1);
  Canvas window(80, 80);
  window.clear(0xFFFFFF);
  MFont times, bigTimes;
  times.init("12.Times");
  bigTimes.init("30.Times");
  {
    MDraw d(window.ps, 1, 1.0f, 1);
    EXPECT_TRUE(d.isBuffered());
    EXPECT_NE(d.getHPS(), window.ps);
    EXPECT_EQ(d.getWindowHPS(), window.ps);
    d.setFont(&times, 0);
    EXPECT_GE(times.cacheNum, 1);
    EXPECT_LE(times.cacheNum, 253);
    d.setFont(&bigTimes, 0);  // the face decides: the same number
    EXPECT_EQ(bigTimes.cacheNum, times.cacheNum);
    d.gsave();
    MRect clip;
    clip.set(20, 20, 30, 30);
    d.clipRect(&clip);
    d.setColor(0x00FF00);
    d.rectFill(0, 0, 80, 80);
    d.grestore();
  }
  EXPECT_EQ(window.pel(25, 25), 0x00FF00u);
  EXPECT_EQ(window.pel(10, 10), 0xFFFFFFu);
  // The buffer lock was given back: a second buffered drawing gets it.
  MDraw again(window.ps, 1, 1.0f, 1);
  EXPECT_TRUE(again.isBuffered());
}

// The controller's services hold only while it exists, and services a test installs come
// before them: the neutral answers are back once the controller is gone.
TEST(MDrawController, TheControllersServicesHoldWhileItExistsBelowInstalledOnes) {
  MFont font;
  font.init("10.Helvetica");
  EXPECT_EQ(theDrawServices()->useRGBColors(), 1);
  {
    Controller ctl(0);
    EXPECT_EQ(theDrawServices()->useRGBColors(), 0);
    {
      TestServices installed(64, 64, 1);
      EXPECT_EQ(theDrawServices(), &installed);
      EXPECT_EQ(theDrawServices()->useRGBColors(), 1);
    }
    EXPECT_EQ(theDrawServices()->useRGBColors(), 0);
    theDrawServices()->checkFontCache(&font);
    EXPECT_GE(font.cacheNum, 1);  // the controller's cache numbered it
  }
  EXPECT_EQ(theDrawServices()->useRGBColors(), 1);
  EXPECT_EQ(theDrawServices()->getBufferHPS(), NULLHANDLE);
  MFont later;
  later.init("12.Times");
  theDrawServices()->checkFontCache(&later);
  EXPECT_EQ(later.cacheNum, -2);  // no cache without a controller
}

TEST(MDrawController, TheControllersColourModeReachesScreenDrawingsAndDrawImages) {
  Controller ctl(0);
  {
    MDraw screen(0UL, 1, 1.0f, 0);
    EXPECT_EQ(screen.getUseRGB(), 0);
  }
  MRect r;
  r.set(0, 0, 9, 9);
  MDrawImage img(&r);
  EXPECT_EQ(GpiQueryColorIndex(img.getHPS(), 0, 0x123456), GPI_ALTERROR);  // index mode
}

namespace {

MRESULT plainProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    RECTL r;
    HPS ps = WinBeginPaint(hwnd, 0, &r);
    WinEndPaint(ps);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The window's pels as the host shows them, 0xRRGGBB, at PM coordinates (y up).
struct Snapshot {
  cairo_surface_t* s = nullptr;
  explicit Snapshot(HWND hwnd) {
    std::string path = vorn::test::tempDir() + "/draw-window.png";
    if (vornHostSnapshot(hwnd, path.c_str())) s = cairo_image_surface_create_from_png(path.c_str());
  }
  ~Snapshot() {
    if (s) cairo_surface_destroy(s);
  }
  uint32_t pel(int x, int y) const {
    int h = cairo_image_surface_get_height(s);
    const unsigned char* d = cairo_image_surface_get_data(s);
    int stride = cairo_image_surface_get_stride(s);
    return *reinterpret_cast<const uint32_t*>(d + (h - 1 - y) * stride + x * 4) & 0xFFFFFF;
  }
};

}  // namespace

TEST(MDrawController, DrawsOnAWindowAndCopiesOnlyTheClippedPartToIt) {
  Controller ctl(1);
  HAB hab = mainAnchor();
  ASSERT_TRUE(WinRegisterClass(hab, "DrawTest", plainProc, 0, 0));
  HWND w = WinCreateWindow(HWND_DESKTOP, "DrawTest", "", WS_VISIBLE, 0, 0, 120, 90, 0, HWND_TOP, 1,
                           nullptr, nullptr);
  ASSERT_NE(w, 0u);
  QMSG q;
  while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
  {
    MDraw d(w, 1, 0, 1.0f, 0);  // straight onto the window
    d.setColor(0xFFFFFF);
    d.rectFill(0, 0, 120, 90);
    d.setColor(0x0000FF);
    d.rectFill(100, 70, 10, 10);
  }
  {
    MDraw d(w, 1, 0, 1.0f, 1);  // through the controller's buffer
    EXPECT_TRUE(d.isBuffered());
    d.flip(90);
    d.setColor(0xFF0000);
    d.gsave();
    MRect clip;
    clip.set(10, 10, 30, 20);  // view y 10..30 is window y 60..80
    d.clipRect(&clip);
    d.rectFill(0, 0, 120, 90);
    d.grestore();
    d.rectFill(60, 0, 60, 90);  // outside any clip: never reaches the window
  }
  Snapshot shot(w);
  ASSERT_NE(shot.s, nullptr);
  EXPECT_EQ(shot.pel(10, 60), 0xFF0000u);
  EXPECT_EQ(shot.pel(39, 79), 0xFF0000u);
  EXPECT_EQ(shot.pel(40, 70), 0xFFFFFFu);
  EXPECT_EQ(shot.pel(9, 70), 0xFFFFFFu);
  EXPECT_EQ(shot.pel(20, 59), 0xFFFFFFu);
  EXPECT_EQ(shot.pel(105, 75), 0x0000FFu);
  EXPECT_EQ(shot.pel(80, 20), 0xFFFFFFu);
  WinDestroyWindow(w);
}
