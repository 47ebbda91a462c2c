// Buffered drawing: pictures are drawn into the off-screen buffer and only the areas that
// were clipped while drawing are copied back to the window's PS.
#include <gtest/gtest.h>

#include <thread>

#include "DrawTestSupport.h"
#include "draw/MDraw.h"
#include "pm/win.h"

using namespace drawtest;

TEST(MDrawBuffer, CopiesBackOnlyWhatWasDrawnInsideAClip) {
  TestServices services(200, 200);
  Canvas window(100, 100);
  window.clear(0xFFFFFF);
  services.buffer.clear(0x00FF00);  // what an earlier drawing left in the buffer
  {
    MDraw d(window.ps, 1, 1.0f, 1);
    EXPECT_TRUE(d.isBuffered());
    EXPECT_EQ(d.getHPS(), services.buffer.ps);
    EXPECT_EQ(services.taken, 1);
    d.setColor(0x000000);
    d.gsave();
    MRect clip;
    clip.set(10, 10, 20, 20);
    d.clipRect(&clip);
    d.rectFill(0, 0, 100, 100);
    d.grestore();
    d.setColor(0xFF0000);
    d.rectFill(50, 50, 10, 10);  // no clip in force: stays in the buffer
    d.gsave();
    clip.set(70, 10, 10, 10);
    d.clipRect(&clip);
    d.rectFill(72, 12, 4, 4);
    d.grestore();
    // Nothing reaches the window before the drawing ends.
    EXPECT_EQ(window.pel(15, 15), 0xFFFFFFu);
    EXPECT_EQ(services.released, 0);
  }
  EXPECT_EQ(services.released, 1);
  EXPECT_EQ(window.pel(10, 10), 0x000000u);
  EXPECT_EQ(window.pel(29, 29), 0x000000u);
  EXPECT_EQ(window.pel(30, 30), 0xFFFFFFu);
  EXPECT_EQ(window.pel(9, 15), 0xFFFFFFu);
  EXPECT_EQ(window.pel(55, 55), 0xFFFFFFu);  // drawn without a clip: not copied
  EXPECT_EQ(services.buffer.pel(55, 55), 0xFF0000u);
  EXPECT_EQ(window.pel(73, 13), 0xFF0000u);
  // The rest of the second clip comes from the buffer as it was.
  EXPECT_EQ(window.pel(70, 10), 0x00FF00u);
  EXPECT_EQ(window.pel(69, 10), 0xFFFFFFu);
}

TEST(MDrawBuffer, NothingIsCopiedWithoutAClipAndUnbufferedDrawsDirectly) {
  TestServices services(200, 200);
  Canvas window(100, 100);
  window.clear(0xFFFFFF);
  {
    MDraw d(window.ps, 1, 1.0f, 1);
    d.setColor(0x000000);
    d.rectFill(0, 0, 100, 100);
  }
  EXPECT_EQ(window.pel(50, 50), 0xFFFFFFu);
  EXPECT_EQ(services.buffer.pel(50, 50), 0x000000u);
  // The buffered drawing reset the window's PS when it copied back: its RGB table is gone.
  EXPECT_EQ(GpiQueryColorIndex(window.ps, 0, 0x123456), GPI_ALTERROR);
  GpiCreateLogColorTable(window.ps, LCOL_RESET, LCOLF_RGB, 0, 0, nullptr);
  {
    MDraw d(window.ps, 1, 1.0f, 0);
    EXPECT_FALSE(d.isBuffered());
    d.setColor(0x0000FF);
    d.rectFill(0, 0, 10, 10);
  }
  EXPECT_EQ(window.pel(5, 5), 0x0000FFu);
  EXPECT_EQ(services.taken, 1);
}

TEST(MDrawBuffer, BufferedDrawingsOnTwoThreadsAreSerialised) {
  TestServices services(200, 200);
  Canvas a(60, 60), b(60, 60);
  a.clear();
  b.clear();
  auto paint = [](HPS ps, LONG rgb) {
    for (int round = 0; round < 20; ++round) {
      MDraw d(ps, 1, 1.0f, 1);
      d.setColor(static_cast<int>(rgb));
      d.gsave();
      MRect clip;
      clip.set(0, 0, 60, 60);
      d.clipRect(&clip);
      for (int i = 0; i < 60; i += 6) d.rectFill(static_cast<float>(i), 0, 6, 60);
      d.grestore();
    }
  };
  std::thread t1(paint, a.ps, 0xFF0000);
  std::thread t2(paint, b.ps, 0x0000FF);
  t1.join();
  t2.join();
  EXPECT_EQ(services.taken, 40);
  EXPECT_EQ(services.released, 40);
  // Each window got only its own colour: no drawing used the buffer while another held it.
  for (LONG x = 0; x < 60; x += 7) {
    EXPECT_EQ(a.pel(x, 30), 0xFF0000u);
    EXPECT_EQ(b.pel(x, 30), 0x0000FFu);
  }
}

TEST(MDrawBuffer, BezelAndButtonStripsComeInSystemColours) {
  Canvas c(60, 60);
  c.clear();
  LONG light = WinQuerySysColor(HWND_DESKTOP, SYSCLR_BUTTONLIGHT, 0);
  LONG dark = WinQuerySysColor(HWND_DESKTOP, SYSCLR_BUTTONDARK, 0);
  ASSERT_NE(light, dark);
  {
    MDraw d(c.ps, 1, 1.0f, 0);
    d.setColor(0x808080);
    MRect r;
    r.set(10, 10, 20, 20);
    d.bezelFill(&r, 0);
    r.set(35, 10, 20, 20);
    d.buttonFill(&r, 0);
    d.rectFill(0, 0, 2, 2);  // the fill colour is back after the frame
  }
  struct Case {
    LONG x, y;
    LONG rgb;
  };
  const Case cases[] = {
      {15, 10, light}, {29, 15, light}, {10, 15, dark}, {15, 29, dark}, {20, 20, 0x808080},
      {40, 10, dark},  {54, 15, dark},  {35, 15, light}, {40, 29, light}, {45, 20, 0x808080},
      {1, 1, 0x808080},
  };
  for (const Case& k : cases)
    EXPECT_EQ(c.pel(k.x, k.y), static_cast<uint32_t>(k.rgb)) << k.x << "," << k.y;
}
