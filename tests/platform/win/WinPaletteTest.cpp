// The palette objects and their drops: a colour or a font dragged from a palette reaches the
// window under the pointer as a presentation parameter, after its frame learnt the point.

#include "WinTestUtil.h"

#include <cstring>

using namespace wintest;

namespace {

PFNWP g_frameProc = nullptr;
std::vector<POINTL> g_hits;

MRESULT hitFrameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_HITTEST)
    g_hits.push_back(POINTL{static_cast<SHORT>(SHORT1FROMMP(mp1)), static_cast<SHORT>(SHORT2FROMMP(mp1))});
  return g_frameProc(hwnd, msg, mp1, mp2);
}

HWND findTop(const char* title) {
  HENUM e = WinBeginEnumWindows(HWND_DESKTOP);
  HWND found = 0;
  while (HWND h = WinGetNextWindow(e)) {
    char text[64] = "";
    WinQueryWindowText(h, sizeof text, text);
    if (strcmp(text, title) == 0) found = h;
  }
  WinEndEnumWindows(e);
  return found;
}

class Palette : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    ULONG fcf = 0;
    frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "Rec", "target", 0, 0, 0, &client);
    ASSERT_NE(frame, 0u);
    WinSetWindowPos(frame, HWND_TOP, 300, 100, 200, 150, SWP_MOVE | SWP_SIZE | SWP_SHOW);
    g_frameProc = WinSubclassWindow(frame, hitFrameProc);
    g_hits.clear();
  }
  void TearDown() override {
    WinDestroyWindow(frame);
    WinTest::TearDown();
  }
  // Drags from a point of the palette (from its top-left corner, y down) to a screen point.
  void dragFrom(HWND palette, LONG dx, LONG dyDown, LONG toX, LONG toY, ULONG kc = 0) {
    SWP p;
    ASSERT_TRUE(WinQueryWindowPos(palette, &p));
    LONG x = p.x + dx, y = p.y + p.cy - 1 - dyDown;
    vornTestInjectMouse(vorn::host::MouseAction::Down, 1, x, y, 0);
    pump(hab);
    vornTestInjectMouse(vorn::host::MouseAction::Move, 1, toX, toY, kc);
    pump(hab);
    vornTestInjectMouse(vorn::host::MouseAction::Up, 1, toX, toY, kc);
    pump(hab);
  }
  std::string presParam(ULONG id) {
    char buf[128] = {};
    ULONG found = 0;
    ULONG n = WinQueryPresParam(client, id, 0, &found, sizeof buf, buf, QPF_NOINHERIT);
    return std::string(buf, n);
  }
  HWND frame = 0, client = 0;
};

TEST_F(Palette, ObjectsAreTheColourAndFontPalettesOnly) {
  HOBJECT colours = WinQueryObject("<WP_CLRPAL>"), fonts = WinQueryObject("<WP_FNTPAL>");
  EXPECT_NE(colours, 0u);
  EXPECT_NE(fonts, 0u);
  EXPECT_NE(colours, fonts);
  for (const char* none : {"<WP_LORESCLRPAL>", "<WP_DESKTOP>", "", "<wp_clrpal>"})
    EXPECT_EQ(WinQueryObject(none), 0u) << none;
  EXPECT_FALSE(WinOpenObject(0, OPEN_DEFAULT, TRUE));
  EXPECT_FALSE(WinSetObjectData(0, "OPEN=DEFAULT"));
  EXPECT_EQ(findTop("Color Palette"), 0u);
  EXPECT_TRUE(WinSetObjectData(colours, "ICONVIEW=NONGRID;open=default"));
  HWND p = findTop("Color Palette");
  ASSERT_NE(p, 0u);
  EXPECT_TRUE(WinIsWindowVisible(p));
  EXPECT_TRUE(WinOpenObject(colours, OPEN_DEFAULT, TRUE));  // the same window again
  EXPECT_EQ(findTop("Color Palette"), p);
  WinDestroyWindow(p);
}

TEST_F(Palette, ADroppedColourOrFontBecomesThePresentationParameterOfTheWindowUnderThePointer) {
  ASSERT_TRUE(WinOpenObject(WinQueryObject("<WP_CLRPAL>"), OPEN_DEFAULT, TRUE));
  ASSERT_TRUE(WinOpenObject(WinQueryObject("<WP_FNTPAL>"), OPEN_DEFAULT, TRUE));
  HWND colours = findTop("Color Palette"), fonts = findTop("Font Palette");
  ASSERT_NE(colours, 0u);
  ASSERT_NE(fonts, 0u);
  auto rgb = [](const std::string& s) {
    LONG v = -1;
    if (s.size() == 4) memcpy(&v, s.data(), 4);
    return v;
  };

  // Red (the first swatch) onto the client: the frame hears the point first.
  dragFrom(colours, 16, 16, 350, 150);
  ASSERT_EQ(g_hits.size(), 1u);
  EXPECT_EQ(g_hits[0].x, 50);
  EXPECT_EQ(g_hits[0].y, 50);
  EXPECT_EQ(rgb(presParam(PP_BACKGROUNDCOLOR)), 0xFF0000);
  auto msgs = recorded(client, WM_PRESPARAMCHANGED);
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_EQ(LONGFROMMP(msgs[0].mp1), static_cast<ULONG>(PP_BACKGROUNDCOLOR));

  // Blue (the third) with Ctrl held: the foreground colour.
  dragFrom(colours, 2 * 32 + 16, 16, 400, 200, KC_CTRL);
  EXPECT_EQ(rgb(presParam(PP_FOREGROUNDCOLOR)), 0x0000FF);
  EXPECT_EQ(rgb(presParam(PP_BACKGROUNDCOLOR)), 0xFF0000);

  // The third font row.
  dragFrom(fonts, 20, 2 * 20 + 10, 320, 120);
  EXPECT_EQ(presParam(PP_FONTNAMESIZE), std::string("12.Helvetica\0", 13));
  EXPECT_EQ(g_hits.size(), 3u);

  // Let go over the palette itself or over no window: nothing happens.
  clearRecs();
  dragFrom(colours, 16, 16, 0 + 20 + 40, WinQuerySysValue(HWND_DESKTOP, SV_CYSCREEN) - 40);
  dragFrom(colours, 16, 16, 700, 5);
  EXPECT_EQ(g_hits.size(), 3u);
  EXPECT_TRUE(recorded(client, WM_PRESPARAMCHANGED).empty());
  WinDestroyWindow(colours);
  WinDestroyWindow(fonts);
}

}  // namespace
