// vorn2 under Xvfb through the workbook window's DDE links dialog (12400): opened from the
// Edit menu, a link typed into its fields and created shows in its list (the program waits
// for the model while the new link looks for a partner, and does not hang), a target that
// names no cell brings the error box and adds nothing, Esc ends the dialog.  Keys and clicks
// come from xdotool, pixels from ImageMagick; every step waits for what it expects.
#include "Vorn2XvfbSupport.h"

#include <cstdio>
#include <functional>
#include <sstream>
#include <string>

namespace {

using namespace vorn2test;
using wintest::Child;

// Its title as xdotool's pattern: "Dynamic Data Exchange (DDE)".
constexpr const char* kDdeTitle = "Dynamic Data Exchange \\(DDE\\)";
constexpr const char* kErrorTitle = "An Error Has Occured";
// The Edit menu's title and its DDE Links item on the screen, with the pinned fonts.
constexpr int kEditTitleX = 70, kDdeItemX = 116, kDdeItemY = 347;

class DialogsXvfb : public Vorn2Xvfb {
 protected:
  void TearDown() override {
    if (vorn.pid > 0) vorn.kill(SIGKILL);
    Vorn2Xvfb::TearDown();
  }
  bool startProgram() {
    if (chdir(folder.c_str()) != 0) return false;
    return startShown(vorn);
  }
  // Pixels of a rectangle of an X window darker than mid grey (drawn text).
  int darkPixels(const std::string& window, int x, int y, int w, int h) {
    return darkCount(windowPixels(window, x, y, w, h));
  }
  // Opens the DDE links dialog from the Edit menu by the mouse, again while it does not come
  // (input that comes while the program is busy is not taken); its X window or "".
  std::string openDdeLinks() {
    std::string id;
    for (int attempt = 0; attempt < 5 && id.empty(); ++attempt) {
      focusApp();
      if (chooseByMouse(kEditTitleX, kDdeItemX, kDdeItemY)) id = waitDialog(kDdeTitle, 3);
      if (id.empty()) keys({"Escape", "Escape"});
    }
    if (id.empty()) shot("no-dde-dialog");
    return id;
  }
  // Types into the field at (x, y) of the dialog.
  void typeInto(const std::string& dialog, int x, int y, const std::string& text) {
    clickIn(dialog, x, y);
    type(text);
  }
  Child vorn;
};

// Places in the dialog (from its top-left corner) with the pinned fonts.
constexpr int kListX = 32, kListY = 60, kListW = 228, kListH = 144;
constexpr int kFieldX = 480;
constexpr int kApplicationY = 74, kTopicY = 104, kItemY = 134, kTargetY = 164;
constexpr int kCreateX = 62, kCreateY = 243;

TEST_F(DialogsXvfb, DdeLinksCreatesALinkAndRefusesATargetThatIsNoCell) {
  ASSERT_TRUE(startProgram());
  std::string dialog = openDdeLinks();
  ASSERT_FALSE(dialog.empty()) << "Edit, DDE Links opens the dialog";
  shot("dde-open");
  EXPECT_LT(darkPixels(dialog, kListX, kListY, kListW, kListH), 20) << "a new workbook has no links";

  // A target that names no cell: the error box, nothing in the list.
  typeInto(dialog, kFieldX, kApplicationY, "Feed");
  typeInto(dialog, kFieldX, kTopicY, "Quotes");
  typeInto(dialog, kFieldX, kItemY, "IBM");
  typeInto(dialog, kFieldX, kTargetY, "hello");
  shot("dde-typed");
  clickIn(dialog, kCreateX, kCreateY);
  std::string box = waitDialog(kErrorTitle, 20);
  shot("dde-error");
  ASSERT_FALSE(box.empty()) << "the error box for a target that is no cell";
  clickIn(box, 354, 95);  // OK
  EXPECT_TRUE(dialogGone(kErrorTitle));
  EXPECT_LT(darkPixels(dialog, kListX, kListY, kListW, kListH), 20) << "nothing was added";

  // A good link shows in the list; the program answers again afterwards.
  typeInto(dialog, kFieldX, kApplicationY, "Feed");
  typeInto(dialog, kFieldX, kTopicY, "Quotes");
  typeInto(dialog, kFieldX, kItemY, "IBM");
  typeInto(dialog, kFieldX, kTargetY, "B2");
  clickIn(dialog, kCreateX, kCreateY);
  EXPECT_TRUE(waitUntil([&] { return darkPixels(dialog, kListX, kListY, kListW, kListH) > 40; }, 30))
      << "the new link is listed";
  shot("dde-created");
  pointInto(dialog);
  keys({"Escape"});
  EXPECT_TRUE(dialogGone(kDdeTitle)) << "Esc ends the dialog";
  // The workbook is still there and takes input.
  std::string again = openDdeLinks();
  ASSERT_FALSE(again.empty());
  EXPECT_TRUE(waitUntil([&] { return darkPixels(again, kListX, kListY, kListW, kListH) > 40; }, 10))
      << "the link is kept in the workbook";
  keys({"Escape"});
  EXPECT_TRUE(dialogGone(kDdeTitle));
}

}  // namespace
