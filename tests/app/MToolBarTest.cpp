// The tool bar on the headless host: the default set and its layout, the profile's stream
// read back (or refused for the defaults), the enabling refresh, greyed drawing, the click
// that runs a command only when released over the button, and dropped colours.
#include "MToolBar.h"

#include <memory>

#include "MToolBarStore.h"
#include "MWorkbookTestSupport.h"
#include "base/MMemoryStream.h"
#include "draw/MImage.h"

using namespace wbtest;

namespace {

// Adds a tool bar, held by raw pointer, to the window and controller that BarTest makes. The base
// is set up first because the bar needs `app`, and torn down last so the bar can clean up while
// both still exist.
class ToolBarTest : public BarTest {
 protected:
  void SetUp() override {
    BarTest::SetUp();
    bar = new MToolBar(nullptr);
    bar->setHWND(app);
    MRect r;
    r.set(0, 200, 900, 32);
    bar->setUp(&r, 0, 0);
  }
  void TearDown() override {
    bar->cleanUp();
    delete bar;
    BarTest::TearDown();
  }
  // The bytes are copied out because the stream, a local, ends with this call.
  std::vector<uint8_t> written() {
    MMemoryStream out;
    bar->write(&out);
    const uint8_t* p = reinterpret_cast<const uint8_t*>(out.getBuffer());
    return std::vector<uint8_t>(p, p + out.getStreamLen());
  }
  // Takes the vector by value because the stream wants a non-const pointer, so a caller's bytes
  // stay as they were for later comparison or damage.
  void readBytes(std::vector<uint8_t> b) {
    MMemoryStream in(reinterpret_cast<char*>(b.data()), static_cast<int>(b.size()));
    bar->read(&in);
  }
  // Gives the button window's position relative to its parent, in floats to compare with the
  // layout.
  MRect placeOf(MToolButton* b) {
    SWP swp{};
    WinQueryWindowPos(b->getView(), &swp);
    MRect r;
    r.set(static_cast<float>(swp.x), static_cast<float>(swp.y), static_cast<float>(swp.cx),
          static_cast<float>(swp.cy));
    return r;
  }
  MToolBar* bar = nullptr;
};

}  // namespace

TEST_F(ToolBarTest, DefaultSetHasFifteenButtonsInSixGroupsFiveApart) {
  bar->setDefaultButtons();
  ASSERT_EQ(bar->getCount(), 21);
  // A 0 stands for a separator. The 15 other entries are picture buttons, in groups of 4, 2, 3, 2,
  // 2 and 2, and each group ends with a separator.
  const int commands[21] = {3585, 3586, 4867, 4871, 0, 4932, 4933, 0, 5026, 5027, 5473,
                            0,    5185, 5186, 0,    5382, 5383, 0, 3848, 3877, 0};
  // Running left edge: the first four buttons stand at 5, 34, 63 and 92, the separator at 121, and
  // the next button at 121 + 16 + 5 = 142.
  int x = 5;
  for (int i = 0; i < 21; ++i) {
    MToolButton* b = bar->getButton(i);
    EXPECT_EQ(b->getCommand(), commands[i]) << i;
    EXPECT_EQ(b->getKind(), commands[i] ? 1 : 0) << i;
    ASSERT_NE(b->getView(), 0u) << i;
    MRect r = placeOf(b);
    EXPECT_EQ(r.x, static_cast<float>(x)) << i;
    int w = commands[i] ? 24 : 16;
    EXPECT_EQ(r.width, static_cast<float>(w)) << i;
    if (commands[i]) {
      ASSERT_NE(b->getImage(), nullptr);
      EXPECT_TRUE(b->getImage()->isValid()) << "bitmap of " << commands[i];
      EXPECT_EQ(r.y, 4.0f);  // (32 - 24) / 2
      EXPECT_TRUE(b->isEnabled());
    }
    x += w + 5;
  }
  // Index 10 is command 5473, the last button of the third group.
  EXPECT_STREQ(bar->getButton(10)->getHint(), "Auto-Sum");
  EXPECT_EQ(bar->getHeight(), 32);
}

TEST_F(ToolBarTest, StoredBarReadsBackDisabledAndRewritesTheSameBytes) {
  bar->setDefaultButtons();
  std::vector<uint8_t> first = written();
  // The tag is read from offset 4 and takes ten characters and a zero, so it ends at offset 14.
  // The 11 in the first byte counts that zero too.
  ASSERT_GT(first.size(), 15u);
  EXPECT_EQ(first[0], 11);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&first[4])), "ToolBar1.0");

  MToolBar again(nullptr);
  again.setHWND(app);
  MRect r;
  r.set(0, 100, 900, 32);
  again.setUp(&r, 0, 0);
  {
    MMemoryStream in(reinterpret_cast<char*>(first.data()), static_cast<int>(first.size()));
    again.read(&in);
  }
  ASSERT_EQ(again.getCount(), 21);
  for (int i = 0; i < 21; ++i) {
    EXPECT_EQ(again.getButton(i)->getCommand(), bar->getButton(i)->getCommand());
    // Stored buttons start greyed until the first refresh.
    EXPECT_FALSE(again.getButton(i)->isEnabled()) << i;
    EXPECT_NE(again.getButton(i)->getView(), 0u);
  }
  MMemoryStream out;
  again.write(&out);
  std::vector<uint8_t> second(reinterpret_cast<const uint8_t*>(out.getBuffer()),
                              reinterpret_cast<const uint8_t*>(out.getBuffer()) + out.getStreamLen());
  // The first bar's buttons are enabled and this one's are greyed, yet the bytes agree, so the
  // enabled state is not part of the stream.
  EXPECT_EQ(second, first);
  // This bar is a local outside the fixture's care, so it is cleaned up here, before its
  // destructor runs and while `app` still exists.
  again.cleanUp();
}

TEST_F(ToolBarTest, FortyStoredButtonsGrowTheArrayTo64) {
  MFormat f;
  f.init();
  MMemoryStream out;
  // The count written here must match the records that follow, as a count larger than the records
  // makes the read fall back to the default set.
  toolbar::writeHeader(&out, f, 40);
  for (int i = 0; i < 40; ++i) {
    toolbar::ButtonRecord rec;
    rec.command = 5000 + i;
    writeButton(&out, rec);
  }
  std::vector<uint8_t> b(reinterpret_cast<const uint8_t*>(out.getBuffer()),
                         reinterpret_cast<const uint8_t*>(out.getBuffer()) + out.getStreamLen());
  readBytes(b);
  EXPECT_EQ(bar->getCount(), 40);
  EXPECT_EQ(bar->getCapacity(), 64);
  EXPECT_EQ(bar->getButton(39)->getCommand(), 5039);
}

TEST_F(ToolBarTest, AnotherTagOrADamagedStreamGivesTheDefaults) {
  bar->setDefaultButtons();
  std::vector<uint8_t> good = written();
  std::vector<std::vector<uint8_t>> bad;
  std::vector<uint8_t> older = good;
  older[4 + 8] = '9';  // "ToolBar1.9"
  bad.push_back(older);
  bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + 200));  // cut in a record
  std::vector<uint8_t> lying = good;
  // The offset follows from the header's layout, so a change to the header's fields or to the
  // tag's length moves it.
  lying[75] = 0xFF;  // count 255 with 21 records
  bad.push_back(lying);
  bad.push_back({});  // nothing stored
  for (size_t k = 0; k < bad.size(); ++k) {
    readBytes(bad[k]);
    // The bar already holds 21 buttons at every read, so a count of 21 also shows that the
    // defaults replace the old set and are not appended to it.
    ASSERT_EQ(bar->getCount(), 21) << k;
    EXPECT_EQ(bar->getButton(0)->getCommand(), 3585) << k;
    // Buttons read from a stream start greyed, so an enabled one shows that this is the default
    // set and not records kept from the refused stream.
    EXPECT_TRUE(bar->getButton(0)->isEnabled()) << k;
  }
}

TEST_F(ToolBarTest, RefreshFollowsTheEnablingRuleAndReArms) {
  bar->setDefaultButtons();
  controller->enabled = {3585, 4867};
  int changed = bar->refreshButtons();
  EXPECT_EQ(changed, 13);  // 15 pictures, two stay enabled
  EXPECT_TRUE(bar->getButton(0)->isEnabled());
  EXPECT_FALSE(bar->getButton(1)->isEnabled());
  // The result counts only buttons whose state changed, so a second refresh under the same rule
  // gives 0.
  EXPECT_EQ(bar->refreshButtons(), 0);
  controller->enabled.insert(3586);
  EXPECT_EQ(bar->refreshButtons(), 1);
  EXPECT_TRUE(bar->getButton(1)->isEnabled());
  // The ping message runs one refresh and asks once per picture button.
  controller->enablingQueries = 0;
  bar->winPing(0, 0);
  // Separators are not asked about: 21 entries less 6 separators leave 15 queries.
  EXPECT_EQ(controller->enablingQueries, 15);
}

TEST_F(ToolBarTest, DisabledButtonsAreDrawnGreyed) {
  bar->setDefaultButtons();
  controller->enabled = {3585};
  bar->refreshButtons();
  // The pixels come from the window's backing image, so waiting paint messages must be dispatched
  // before it is read.
  pump(hab);
  // New (enabled) and Open (disabled): the open folder's yellow is halftoned away in part.
  HWND open = bar->getButton(1)->getView();
  int yellow = 0, other = 0;
  for (LONG y = 0; y < 24; ++y)
    for (LONG x = 0; x < 24; ++x) {
      uint32_t p = windowPixel(open, x, y);
      if (p == 0xF0D020)
        ++yellow;
      else
        ++other;
    }
  // Some yellow must remain: the greyed picture is thinned out, not blanked.
  EXPECT_GT(yellow, 0);
  controller->enabled.insert(3586);
  bar->refreshButtons();
  pump(hab);
  int yellowEnabled = 0;
  for (LONG y = 0; y < 24; ++y)
    for (LONG x = 0; x < 24; ++x) yellowEnabled += windowPixel(open, x, y) == 0xF0D020;
  EXPECT_GT(yellowEnabled, yellow);
  (void)other;
}

TEST_F(ToolBarTest, AClickRunsTheCommandOnlyWhenReleasedOverTheButton) {
  bar->setDefaultButtons();
  MToolButton* b = bar->getButton(2);  // Save
  // Points are relative to the button, which is 24 wide, so x = 10 is over it and x = 60 is off
  // it.
  MPoint in{10, 10}, out{60, 10};
  int handled = 0;
  struct Case {
    const char* what;
    std::vector<MPoint> moves;
    bool runs;
  };
  const Case cases[] = {
      {"press and release", {in}, true},
      {"drag off and release", {in, out}, false},
      {"drag off and back", {in, out, in}, true},
  };
  for (const Case& c : cases) {
    commandsSeen().clear();
    b->mouseMove(&in, 0, handled);  // takes the capture, shows the hint
    EXPECT_TRUE(b->isCaptured()) << c.what;
    b->mouse1Down(&in, 0, handled);
    EXPECT_TRUE(b->isPressed()) << c.what;
    for (const MPoint& p : c.moves) b->mouseMove(&p, 0, handled);
    // The release happens at the last point moved to, so that point alone decides whether the
    // command runs, whatever the path before it.
    b->mouse1Up(&c.moves.back(), 0, handled);
    EXPECT_EQ(commandsSeen().size(), c.runs ? 1u : 0u) << c.what;
    if (c.runs) {
      EXPECT_EQ(commandsSeen()[0], 4867) << c.what;
    }
    EXPECT_FALSE(b->isPressed());
    // The capture goes even when the release is over the button, so the next case has to take it
    // again with a move.
    EXPECT_FALSE(b->isCaptured()) << c.what;
  }
  // The hint shows while the pointer is over the button and is cleared off it.
  ASSERT_FALSE(controller->statusTexts.empty());
  EXPECT_EQ(controller->statusTexts.front(), "Save the current file");
  EXPECT_EQ(controller->statusTexts.back(), "<null>");  // the release clears it
  // A disabled button is not pressed and runs nothing.
  commandsSeen().clear();
  b->setEnabled(0);
  b->mouseMove(&in, 0, handled);
  b->mouse1Down(&in, 0, handled);
  EXPECT_FALSE(b->isPressed());
  b->mouse1Up(&in, 0, handled);
  EXPECT_TRUE(commandsSeen().empty());
  // Leaving the application drops the capture and the press.
  b->setEnabled(1);
  b->mouseMove(&in, 0, handled);
  b->mouse1Down(&in, 0, handled);
  controller->appActive = 0;
  // The point is still over the button, so it is the controller's answer that the program is
  // inactive, not the position, that ends the press.
  b->mouseMove(&in, 0, handled);
  EXPECT_FALSE(b->isCaptured());
  EXPECT_FALSE(b->isPressed());
  EXPECT_FALSE(b->isMouseDown());
}

TEST_F(ToolBarTest, ARealClickReachesTheApplicationFrame) {
  bar->setDefaultButtons();
  pump(hab);
  HWND save = bar->getButton(2)->getView();
  ASSERT_TRUE(vornTestClickWindow(save, 12, 12, 1, 0));
  pump(hab);
  ASSERT_EQ(commandsSeen().size(), 1u);
  EXPECT_EQ(commandsSeen()[0], 4867);
}

TEST_F(ToolBarTest, ADroppedColourBecomesTheBackgroundOfBarAndSeparators) {
  bar->setDefaultButtons();
  pump(hab);
  // Index 4 is the first separator. It is 16 wide, so x = 8 is its middle.
  HWND sep = bar->getButton(4)->getView();
  EXPECT_EQ(windowPixel(sep, 8, 10), 0xCCCCCCu);
  MColor green;
  green.init(0x00A000);
  bar->dropBackgroundColor(green, 100, 10);
  pump(hab);
  EXPECT_EQ(bar->getFormat()->backColor.rgb & 0xFFFFFF, 0x00A000u);
  EXPECT_EQ(windowPixel(sep, 8, 10), 0x00A000u);
}

TEST_F(ToolBarTest, DestroyingTheBarsWindowLeavesTheButtonsToTheBar) {
  bar->setDefaultButtons();
  pump(hab);
  // The application destroys the bar's window after its clean-up; the buttons are the
  // bar's to delete (ASan watches for a second delete).
  bar->cleanUp();
  // The fixture's TearDown cleans the bar up a second time and then deletes it, so both must work
  // after the window is gone. The handle is also read after the first clean-up, which therefore
  // has to leave it in place.
  WinDestroyWindow(bar->getView());
  pump(hab);
  EXPECT_EQ(bar->getCount(), 21);
}
