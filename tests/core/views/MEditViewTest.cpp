// The edit line: what it paints (text, caret, selection), the caret blink and the drag
// driven by delivered timed messages, clicks and the double click.
#include <gtest/gtest.h>

#include <cairo.h>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "TestSupport.h"
#include "ViewTestSupport.h"
#include "draw/MDraw.h"
#include "pm/host.h"
#include "views/MEditString.h"
#include "views/MEditView.h"

using namespace viewtest;

namespace {

const bool kFontsPinned = [] {
  setenv("FONTCONFIG_FILE", VORN_TEST_SOURCE_DIR "/platform/gpi/fonts.conf", 1);
  return true;
}();

class EditViewTest : public ViewTest {
 protected:
  void SetUp() override {
    ASSERT_TRUE(kFontsPinned);
    ViewTest::SetUp();
    top = new RecordingView;
    topWindow = bind(top, 320, 60);
    WinShowWindow(topWindow, TRUE);
    view = new MEditView(top, 0, 0);
    MRect r{10, 10, 300, 24};
    view->setUp(&r, 0, 0);
    text = new MEditString("=SUM(A1)", 0, 0, 0, nullptr);
    view->setEditString(text);
    drain();
  }
  void TearDown() override {
    view->setEditString(nullptr);
    delete text;
    ViewTest::TearDown();
  }
  // Pixels of the edit line after a repaint: true where dark.
  std::vector<std::vector<bool>> paint() {
    view->update();
    drain();
    cairo_surface_t* s = nullptr;
    RECTL r{};
    EXPECT_TRUE(vornHostWindowSurface(view->getView(), &s, &r));
    cairo_surface_flush(s);
    int h = cairo_image_surface_get_height(s);
    int stride = cairo_image_surface_get_stride(s);
    const unsigned char* data = cairo_image_surface_get_data(s);
    std::vector<std::vector<bool>> dark(static_cast<size_t>(r.xRight - r.xLeft),
                                        std::vector<bool>(static_cast<size_t>(r.yTop - r.yBottom)));
    for (LONG x = r.xLeft; x < r.xRight; ++x)
      for (LONG y = r.yBottom; y < r.yTop; ++y) {
        // PM orientation: y up from the image's bottom.
        const uint32_t* row = reinterpret_cast<const uint32_t*>(data + static_cast<size_t>(h - 1 - y) * stride);
        uint32_t p = row[x];
        int lum = ((p >> 16) & 0xFF) + ((p >> 8) & 0xFF) + (p & 0xFF);
        dark[static_cast<size_t>(x - r.xLeft)][static_cast<size_t>(y - r.yBottom)] = lum < 3 * 96;
      }
    return dark;
  }
  static int darkInColumn(const std::vector<std::vector<bool>>& d, int x) {
    int n = 0;
    for (bool b : d[static_cast<size_t>(x)]) n += b ? 1 : 0;
    return n;
  }
  // x of a character position, measured as the view measures.
  int xOf(int index) {
    MDraw draw(0UL, 1, 1.0f, 0);
    draw.setFont(view->getViewFont(), 0);
    return 3 + static_cast<int>(draw.widthOf(text->getText(), index, nullptr, nullptr));
  }
  void ping() { WinSendMsg(view->getView(), WM_USER + 2, nullptr, nullptr); }

  RecordingView* top = nullptr;
  HWND topWindow = NULLHANDLE;
  MEditView* view = nullptr;
  MEditString* text = nullptr;
};

TEST_F(EditViewTest, TheCaretBlinksOnDeliveredPingsUnlessSomethingIsSelected) {
  EXPECT_EQ(view->isCaretVisible(), 0);
  ping();
  EXPECT_EQ(view->isCaretVisible(), 1);
  ping();
  EXPECT_EQ(view->isCaretVisible(), 0);
  // The application inactive: the caret is not shown again.
  controller->appActive = 0;
  ping();
  EXPECT_EQ(view->isCaretVisible(), 0);
  controller->appActive = 1;
  // Commands blocked: no blink.
  controller->blocked = 1;
  ping();
  EXPECT_EQ(view->isCaretVisible(), 0);
  controller->blocked = 0;
  // A selection: no blink.
  text->setEditRange(1, 4, 0);
  ping();
  EXPECT_EQ(view->isCaretVisible(), 0);
}

TEST_F(EditViewTest, CaretAndSelectionArePainted) {
  text->setEditRange(3, 3, 0);
  text->setCaret(3);
  ping();  // caret shown
  ASSERT_EQ(view->isCaretVisible(), 1);
  auto d = paint();
  int caretX = xOf(3);
  // The caret bar runs the height of the line less one unit at each end.
  EXPECT_GE(darkInColumn(d, caretX), 20);
  // Text is drawn, left of the caret and right of it.
  int textLeft = 0;
  for (int x = 3; x < caretX - 1; ++x) textLeft += darkInColumn(d, x);
  EXPECT_GT(textLeft, 10);
  // No caret while something is selected; the selection is inverted: mostly dark.
  text->setEditRange(1, 4, 0);
  d = paint();
  int x0 = xOf(1), x1 = xOf(4);
  int darkCells = 0, cells = 0;
  for (int x = x0 + 1; x < x1 - 1; ++x) {
    darkCells += darkInColumn(d, x);
    cells += 22;
  }
  EXPECT_GT(darkCells, cells / 2);
  // Right of the text nothing at all.
  for (int x = xOf(8) + 4; x < 300; ++x) EXPECT_EQ(darkInColumn(d, x), 0) << x;
}

// The painted line against reference images that were looked at: the text with its caret,
// and with a selection.  VORN_UPDATE_REFERENCES=1 writes them anew (then look at them).
TEST_F(EditViewTest, PaintedLineMatchesTheReferenceImages) {
  struct Shot {
    const char* name;
    int selStart, selEnd;
  };
  const Shot shots[] = {{"editline-caret.png", 5, 5}, {"editline-selection.png", 1, 4}};
  for (const Shot& sh : shots) {
    text->setEditRange(sh.selStart, sh.selEnd, 0);
    text->setCaret(sh.selStart);
    if (view->isCaretVisible() == 0) ping();
    view->update();
    drain();
    std::string reference = std::string(VORN_TEST_SOURCE_DIR) + "/core/views/reference/" + sh.name;
    std::string got = vorn::test::tempDir() + "/" + sh.name;
    ASSERT_TRUE(vornHostSnapshot(view->getView(), got.c_str()));
    const char* update = std::getenv("VORN_UPDATE_REFERENCES");
    if (update != nullptr && std::string(update) == "1") {
      ASSERT_TRUE(vornHostSnapshot(view->getView(), reference.c_str()));
    }
    cairo_surface_t* a = cairo_image_surface_create_from_png(reference.c_str());
    cairo_surface_t* b = cairo_image_surface_create_from_png(got.c_str());
    ASSERT_EQ(cairo_surface_status(a), CAIRO_STATUS_SUCCESS) << reference;
    ASSERT_EQ(cairo_surface_status(b), CAIRO_STATUS_SUCCESS);
    int w = cairo_image_surface_get_width(a), h = cairo_image_surface_get_height(a);
    ASSERT_EQ(w, cairo_image_surface_get_width(b));
    ASSERT_EQ(h, cairo_image_surface_get_height(b));
    cairo_surface_flush(a);
    cairo_surface_flush(b);
    int differing = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        uint32_t p = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(a) + y * cairo_image_surface_get_stride(a))[x];
        uint32_t q = reinterpret_cast<const uint32_t*>(cairo_image_surface_get_data(b) + y * cairo_image_surface_get_stride(b))[x];
        for (int shift : {0, 8, 16}) {
          if (std::abs(static_cast<int>((p >> shift) & 0xFF) - static_cast<int>((q >> shift) & 0xFF)) > 48) {
            ++differing;
            break;
          }
        }
      }
    // Within a small tolerance: antialiasing may differ in a few edge pixels.
    EXPECT_LE(differing, w * h / 100) << sh.name;
    cairo_surface_destroy(a);
    cairo_surface_destroy(b);
  }
}

TEST_F(EditViewTest, ClicksDragsAndTheDoubleClick) {
  // A double click in the middle of SUM selects SUM.
  int mid = (xOf(2) + xOf(3)) / 2;
  WinSendMsg(view->getView(), WM_BUTTON1DBLCLK, MPFROM2SHORT(mid, 10), nullptr);
  EXPECT_EQ(text->getSelStart(), 1);
  EXPECT_EQ(text->getSelEnd(), 4);
  // A press puts the caret at the nearest character; inactive, the press is left unhandled.
  controller->appActive = 0;
  MPoint p{static_cast<float>(xOf(5) + 1), 10};
  int handled = 7;
  view->mouse1Down(&p, 0, handled);
  EXPECT_EQ(handled, 0);
  EXPECT_EQ(text->getSelStart(), 5);
  EXPECT_EQ(text->getSelEnd(), 5);
  EXPECT_EQ(view->isDragging(), 1);
  controller->appActive = 1;
  // Dragging to the left of the view selects to the start, and each delivered ping while
  // the button is held takes one more drag step.
  MPoint left{-40, 10};
  view->mouseMove(&left, 0, handled);
  EXPECT_EQ(text->getSelStart(), 0);
  EXPECT_EQ(text->getSelEnd(), 5);
  text->setEditRange(5, 5, 0);
  ping();
  EXPECT_EQ(text->getSelStart(), 0);
  EXPECT_EQ(text->getSelEnd(), 5);
  view->mouse1Up(&left, 0, handled);
  EXPECT_EQ(view->isDragging(), 0);
  // Both buttons: the whole text.
  view->comboButton(handled);
  EXPECT_EQ(text->getSelStart(), 0);
  EXPECT_EQ(text->getSelEnd(), 8);
}

TEST_F(EditViewTest, SetUpStartsThePingChain) {
  // The first timed message is due 600 ms after setUp; the watcher posts it.
  controller->setUp();  // the watcher threads
  bool got = false;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!got && std::chrono::steady_clock::now() < deadline) {
    QMSG q;
    if (WinPeekMsg(hab, &q, NULLHANDLE, 0, 0, PM_REMOVE)) {
      if (q.msg == WM_USER + 2 && q.hwnd == view->getView()) got = true;
      WinDispatchMsg(hab, &q);
    } else {
      std::this_thread::yield();
    }
  }
  EXPECT_TRUE(got);
  // The view armed the next one: the chain goes on.
  EXPECT_GE(controller->getPingTableSize(), 1);
}

}  // namespace
