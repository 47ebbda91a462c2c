// The drawing layer with the process's controller in place: its off-screen buffer, its font
// cache and its colour mode serve every drawing.
#include <gtest/gtest.h>

#include "DrawTestSupport.h"
#include "controller/MGController.h"
#include "draw/MDraw.h"
#include "draw/MImage.h"
#include "pm/win.h"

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
