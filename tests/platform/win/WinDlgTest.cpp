// The dialog manager on the headless host: templates laid out from the font (checked as
// rules, not as stored rectangles), modal runs driven by keys, focus, owners and nesting.

#include "WinTestUtil.h"

#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace {

using namespace wintest;

// The test fonts: Helvetica is Liberation Sans, whatever else the machine has.
const bool kFontsPinned = [] {
  // This runs during static initialization, before a test can ask for a font. The last argument of
  // 1 replaces a value the environment already has.
  setenv("FONTCONFIG_FILE", VORN_TEST_SOURCE_DIR "/platform/gpi/fonts.conf", 1);
  return true;
}();

// ---- Driving a modal dialog with keys ---------------------------------------------------
// A timer on a helper window runs one step per tick; timer messages come after input, so
// each key is handled before the next step runs.  When the steps run out and a dialog is
// still up, it is dismissed with kStuck so a wrong expectation fails instead of hanging.
constexpr ULONG kStuck = 0xEEEE;
// The script feederProc plays. The steps may hold references to a test's locals, so they must only
// run while that test is still inside its modal loop.
std::vector<std::function<void()>> gSteps;
size_t gNext = 0;

// One tick runs one step. The step is copied out and gNext moved on before the call, so a tick
// that arrives while the step is still running takes the next step instead of repeating this one.
MRESULT feederProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_TIMER) {
    if (gNext < gSteps.size()) {
      auto f = gSteps[gNext++];
      f();
    } else if (HWND a = WinQueryActiveWindow(HWND_DESKTOP)) {
      // Only the active dialog is dismissed. The timer goes on ticking, so with nested dialogs the
      // outer one gets its turn on a later tick.
      WinDismissDlg(a, kStuck);
    }
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

USHORT focusId() { return WinQueryWindowUShort(WinQueryFocus(HWND_DESKTOP), QWS_ID); }

// Builds a step and types nothing yet: the key goes out when feederProc calls the closure. The
// captures are by value because the arguments are gone by then.
std::function<void()> vk(USHORT key, ULONG mods = 0) {
  return [=] { vornTestTypeKey(0, key, 0, mods); };
}
// Space is sent with its virtual key as well as its character; other characters carry a virtual
// key of 0. The cast keeps a char above 0x7F from turning negative.
std::function<void()> ch(char c, ULONG mods = 0) {
  return [=] { vornTestTypeKey(static_cast<unsigned char>(c), c == ' ' ? VK_SPACE : 0, 0, mods); };
}

class DlgTest : public WinTest {
 protected:
  // The base class goes first because the calls after it use hab. Clearing the script keeps a test
  // from inheriting steps that an earlier one left unplayed.
  void SetUp() override {
    WinTest::SetUp();
    ASSERT_TRUE(kFontsPinned);
    ASSERT_TRUE(WinRegisterClass(hab, "Feeder", feederProc, 0, 0));
    // A child of HWND_OBJECT is never shown and takes no input, so the feeder does not disturb the
    // focus and activation the tests look at.
    feeder = WinCreateWindow(HWND_OBJECT, "Feeder", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1, nullptr, nullptr);
    ASSERT_NE(feeder, 0u);
    gSteps.clear();
    gNext = 0;
  }
  void TearDown() override {
    WinDestroyWindow(feeder);
    WinTest::TearDown();
  }
  // Call this before entering the modal loop: it only stores the script and starts the timer, and
  // nothing is played until a loop dispatches WM_TIMER. A second call drops whatever is left of
  // the previous script and starts from step 0.
  void feed(std::vector<std::function<void()>> steps) {
    gSteps = std::move(steps);
    gNext = 0;
    WinStartTimer(hab, feeder, 1, 1);
  }
  // Makes a visible frame for dialogs to be owned by, or returns 0 on failure. The caller destroys
  // it, and the client window goes with it, so its handle is not kept.
  HWND ownerFrame() {
    ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER;
    HWND client = 0;
    return WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Rec", "Owner", 0, 0, 0, &client);
  }
  HWND feeder = 0;
};

// ---- Procedure-less dialogs and the keys that end them --------------------------------

TEST_F(DlgTest, ProcedurelessDialogEndsWithThePressedButtonsId) {
  struct Case {
    const char* what;
    std::vector<std::function<void()>> keys;
    ULONG result;
  };
  // The tab order is 1, 102, 2 with the focus first on 1. One Tab therefore puts Space on 102, two
  // Tabs put Enter on 2, and Shift+Tab from 1 wraps round to 2.
  const Case cases[] = {
      {"Enter presses the default", {vk(VK_NEWLINE)}, 1},
      {"Tab then Space", {vk(VK_TAB), ch(' ')}, 102},
      {"Alt+mnemonic", {ch('d', KC_ALT)}, 102},
      {"a plain mnemonic on a button", {ch('c')}, 2},
      {"Esc is WM_COMMAND 2", {vk(VK_ESC)}, 2},
      {"Enter presses the focused push button", {vk(VK_TAB), vk(VK_TAB), vk(VK_NEWLINE)}, 2},
      {"Shift+Tab wraps to the last", {vk(VK_BACKTAB, KC_SHIFT), vk(VK_NEWLINE)}, 2},
  };
  for (const Case& c : cases) {
    // Each case gets a new dialog, so the focus starts at the first button again. A key that does
    // not end the dialog shows up as a result of kStuck.
    feed(c.keys);
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, nullptr, 0, 3050, nullptr), c.result) << c.what;
  }
}

ULONG gEscapes = 0;
MRESULT errorBoxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  // The error box ignores Cancel: only OK ends it.
  if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == DID_CANCEL) {
    ++gEscapes;
    // Returning here without WinDefDlgProc is what keeps the box up, since the default handling of
    // WM_COMMAND dismisses the dialog with the command's id.
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

TEST_F(DlgTest, EscReachesTheProcedureAndTheErrorBoxStays) {
  gEscapes = 0;
  bool visibleAfterEsc = false;
  HWND dlg = 0;
  // The look at the window is a step of its own, so it happens a tick after Esc, when the
  // procedure has already seen the command.
  feed({vk(VK_ESC), [&] {
          dlg = WinQueryActiveWindow(HWND_DESKTOP);
          visibleAfterEsc = WinIsWindowVisible(dlg);
        },
        vk(VK_NEWLINE)});
  // A result of 1 shows that Enter ended the box. Had Esc done it, the result would have been 2.
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, errorBoxProc, 0, 3040, nullptr), 1u);
  EXPECT_EQ(gEscapes, 1u);
  EXPECT_TRUE(visibleAfterEsc);
}

// ---- Focus, tab order, arrows, mnemonics ------------------------------------------------

TEST_F(DlgTest, KeyboardMovesTheFocusInTemplateOrderAndGroups) {
  // Loading and running are separate calls here, so the starting focus can be checked before the
  // loop and the entry field read after it.
  HWND dlg = WinLoadDlg(HWND_DESKTOP, 0, nullptr, 0, 900, nullptr);
  ASSERT_NE(dlg, 0u);
  auto check = [&](USHORT id) { return LONGFROMMR(WinSendDlgItemMsg(dlg, id, BM_QUERYCHECK, 0, 0)); };
  struct Step {
    const char* what;
    std::function<void()> key;
    USHORT focus;                 // expected focus id after the key
    std::map<USHORT, ULONG> checks;  // expected check states after the key
  };
  // The steps build on each other, each starting from the focus and checks the last one left. Tab
  // lands on 903 without checking it, while the arrow keys check what they move to: 904, 905, then
  // round to 903. Reordering the rows changes what they should expect.
  const std::vector<Step> steps = {
      {"Tab into the radio group", vk(VK_TAB), 903, {{903, 0}, {904, 0}}},
      {"Down selects the next radio button", vk(VK_DOWN), 904, {{903, 0}, {904, 1}}},
      {"Down again", vk(VK_DOWN), 905, {{904, 0}, {905, 1}}},
      {"Down wraps inside the group", vk(VK_DOWN), 903, {{903, 1}, {905, 0}}},
      {"Tab leaves the group", vk(VK_TAB), 906, {}},
      {"Shift+Tab comes back to the checked button", vk(VK_BACKTAB, KC_SHIFT), 903, {}},
      {"a label's mnemonic focuses the next control", ch('n', KC_ALT), 902, {}},
      {"Alt+mnemonic of a check box focuses and toggles it", ch('k', KC_ALT), 906, {{906, 1}}},
      {"Space toggles it back", ch(' '), 906, {{906, 0}}},
      {"Alt+mnemonic of a radio button", ch('t', KC_ALT), 904, {{903, 0}, {904, 1}}},
      {"typing in the entry field is text, not a mnemonic", ch('n', KC_ALT), 902, {}},
  };
  // Each row becomes two script entries, the key and then the look at its effect one tick later.
  // The 11 rows give 22 entries, and the two closing keys make 24.
  std::vector<std::function<void()>> script;
  std::vector<std::string> failures;
  for (const Step& s : steps) {
    script.push_back(s.key);
    // The row is copied into the closure; the dialog, the check helper and the failure list are
    // held by reference and outlive the loop that runs it. Mismatches are gathered and reported
    // once WinProcessDlg has returned.
    script.push_back([&, s] {
      if (focusId() != s.focus)
        failures.push_back(std::string(s.what) + ": focus " + std::to_string(focusId()));
      for (auto [id, want] : s.checks)
        if (check(id) != want) failures.push_back(std::string(s.what) + ": check of " + std::to_string(id));
    });
  }
  // K is also the mnemonic of check box 906. With the focus in 902 and no Alt it must arrive as
  // text, which the comparison with "k" below confirms. That comparison also shows the earlier
  // Alt+N left no letter behind.
  script.push_back(ch('k'));  // typed into the entry field
  script.push_back(ch('a', KC_ALT));  // Apply: ends the dialog with its id
  EXPECT_EQ(focusId(), 902);  // the first tab stop after WM_INITDLG answered FALSE
  feed(script);
  EXPECT_EQ(WinProcessDlg(dlg), 907u);
  for (const std::string& f : failures) ADD_FAILURE() << f;
  char text[16];
  // Ending the loop hides the dialog but does not destroy it, so its controls can still be read
  // until WinDestroyWindow.
  WinQueryDlgItemText(dlg, 902, sizeof text, text);
  EXPECT_STREQ(text, "k");
  WinDestroyWindow(dlg);
}

USHORT gInitFocus = 0;
BOOL gInitAnswer = FALSE;
// Moves the focus to 906 during WM_INITDLG and answers with gInitAnswer. As 906 is not the first
// tab stop, the test can tell a kept focus from one that was reset to 902.
MRESULT initFocusProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_INITDLG) {
    WinSetFocus(HWND_DESKTOP, WinWindowFromID(hwnd, 906));
    return MRFROMLONG(gInitAnswer);
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

TEST_F(DlgTest, FocusAfterInitDialogKeptOnTrueAndGivenToTheFirstTabStopOnFalse) {
  for (BOOL answer : {TRUE, FALSE}) {
    gInitAnswer = answer;
    // The focus is read in the first step, when the dialog is already running and the answer to
    // WM_INITDLG has taken effect.
    feed({[] { gInitFocus = focusId(); }, vk(VK_ESC)});
    EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, initFocusProc, 0, 900, nullptr), 2u);
    EXPECT_EQ(gInitFocus, answer ? 906 : 902) << answer;
  }
}

// ---- Owners, nesting, a procedure that destroys its dialog -----------------------------

HWND gOwner = 0;
std::vector<std::string> gOwnerLog;
ULONG gInner = 0;
// Command 907 opens a second modal dialog from inside the first one's procedure. WinDlgBox does
// not return until the inner dialog ends; meanwhile its loop dispatches the timer, so the script
// goes on. Returning 0 keeps the outer dialog up.
MRESULT outerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND && SHORT1FROMMP(mp1) == 907) {
    gInner = WinDlgBox(HWND_DESKTOP, hwnd, nullptr, 0, 3050, nullptr);
    gOwnerLog.push_back(std::string("inner ended; outer ") + (WinIsWindowEnabled(hwnd) ? "enabled" : "disabled"));
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

TEST_F(DlgTest, ModalDialogsDisableTheirOwnersUntilTheyEndAndNest) {
  gOwner = ownerFrame();
  ASSERT_NE(gOwner, 0u);
  gOwnerLog.clear();
  gInner = 0;
  HWND outer = 0;
  // Alt+A sends 907 and brings up the inner dialog, Alt+D ends that with 102, and Esc then ends
  // the outer one with 2. The outer handle is taken in the first step, because later the inner
  // dialog is the active window.
  feed({[&] {
          outer = WinQueryActiveWindow(HWND_DESKTOP);
          gOwnerLog.push_back(std::string("outer up; owner ") + (WinIsWindowEnabled(gOwner) ? "enabled" : "disabled"));
        },
        ch('a', KC_ALT),
        [&] {
          gOwnerLog.push_back(std::string("inner up; outer ") + (WinIsWindowEnabled(outer) ? "enabled" : "disabled"));
        },
        ch('d', KC_ALT), vk(VK_ESC)});
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, gOwner, outerProc, 0, 900, nullptr), 2u);
  EXPECT_EQ(gInner, 102u);
  EXPECT_EQ(gOwnerLog, (std::vector<std::string>{"outer up; owner disabled", "inner up; outer disabled",
                                                 "inner ended; outer enabled"}));
  EXPECT_TRUE(WinIsWindowEnabled(gOwner));
  WinDestroyWindow(gOwner);
}

bool gDismissFirst = false;
// Destroys the dialog while its own loop is still running. With gDismissFirst the result 77 is
// recorded beforehand; without it no result exists and the loop has to report DID_ERROR.
MRESULT selfDestroyProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_COMMAND) {
    if (gDismissFirst) WinDismissDlg(hwnd, 77);
    WinDestroyWindow(hwnd);
    return 0;
  }
  return WinDefDlgProc(hwnd, msg, mp1, mp2);
}

TEST_F(DlgTest, DialogDestroyedByItsOwnProcedureEndsTheLoop) {
  for (bool dismiss : {false, true}) {
    gDismissFirst = dismiss;
    HWND dlg = WinLoadDlg(HWND_DESKTOP, 0, selfDestroyProc, 0, 3050, nullptr);
    ASSERT_NE(dlg, 0u);
    feed({vk(VK_NEWLINE)});
    EXPECT_EQ(WinProcessDlg(dlg), dismiss ? 77u : static_cast<ULONG>(DID_ERROR));
    EXPECT_FALSE(WinIsWindow(hab, dlg));
    // Running a handle that is already gone must return DID_ERROR at once instead of waiting for
    // messages that will never come.
    EXPECT_EQ(WinProcessDlg(dlg), static_cast<ULONG>(DID_ERROR));
  }
}

TEST_F(DlgTest, MissingTemplateIsRefused) {
  EXPECT_EQ(WinLoadDlg(HWND_DESKTOP, 0, nullptr, 0, 4711, nullptr), 0u);
  // The error code is read straight after the failed load, before the next call can set another
  // one.
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_RESOURCE_NOT_FOUND));
  EXPECT_EQ(WinDlgBox(HWND_DESKTOP, 0, nullptr, 0, 4711, nullptr), static_cast<ULONG>(DID_ERROR));
}

// ---- Layout rules -----------------------------------------------------------------------

struct Laid {
  // The layout figures of one control with its text and class name. The window handle inside is
  // good only while the dialog exists, and isGroupBox still asks the window through it.
  VornDlgLayoutItem li;
  std::string text;
  std::string cls;
};

// The first call has no buffer and returns the number of items; the second fills a vector of that
// size. Texts longer than 255 characters are cut.
std::vector<Laid> layoutOf(HWND dlg) {
  std::vector<VornDlgLayoutItem> items(vornDlgQueryLayout(dlg, nullptr, 0));
  vornDlgQueryLayout(dlg, items.data(), static_cast<ULONG>(items.size()));
  std::vector<Laid> out;
  for (const VornDlgLayoutItem& li : items) {
    char t[256], c[16];
    WinQueryWindowText(li.hwnd, sizeof t, t);
    WinQueryClassName(li.hwnd, sizeof c, c);
    out.push_back(Laid{li, t, c});
  }
  return out;
}

// Returns the first exact match or nullptr. The pointer refers into the vector, so it must not
// outlive it.
const Laid* byText(const std::vector<Laid>& l, const std::string& t) {
  for (const Laid& x : l)
    if (x.text == t) return &x;
  return nullptr;
}
// Works as byText does; when several controls share an id, the first one in layout order is
// returned.
const Laid* byId(const std::vector<Laid>& l, USHORT id) {
  for (const Laid& x : l)
    if (x.li.id == id) return &x;
  return nullptr;
}

// Shared edges count as inside, so a control may touch the border of the client area.
bool inside(const RECTL& in, const RECTL& out) {
  return in.xLeft >= out.xLeft && in.xRight <= out.xRight && in.yBottom >= out.yBottom && in.yTop <= out.yTop;
}
// The comparisons are strict because the right and top edges lie outside a rectangle: 0 to 10 and
// 10 to 20 touch without overlapping.
bool overlap(const RECTL& a, const RECTL& b) {
  return a.xLeft < b.xRight && b.xLeft < a.xRight && a.yBottom < b.yTop && b.yBottom < a.yTop;
}
bool isGroupBox(const Laid& x) {
  // "#5" is the name PM gives WC_STATIC, which also covers plain labels. The mask leaves only the
  // primary style, so other style bits do not spoil the comparison.
  return x.cls == "#5" && (WinQueryWindowULong(x.li.hwnd, QWL_STYLE) & SS_PRIMARYSTYLES) == SS_GROUPBOX;
}

// The rules every laid-out dialog keeps.
void expectSoundLayout(HWND dlg, const std::vector<Laid>& l) {
  RECTL client;
  WinQueryWindowRect(dlg, &client);
  for (size_t i = 0; i < l.size(); ++i) {
    const Laid& a = l[i];
    EXPECT_TRUE(inside(a.li.rect, client)) << a.text << " " << a.li.id;
    if (a.li.textWidth > 0 && a.li.baseline >= 0) {
      // The text lies inside its control.
      EXPECT_GE(a.li.textLeft, a.li.rect.xLeft) << a.text;
      EXPECT_LE(a.li.textLeft + a.li.textWidth, a.li.rect.xRight) << a.text;
      // Y grows upwards, so text reaches from baseline minus descent to baseline plus ascent. With
      // baseline 10, descent 3 and ascent 9 it fills 7 to 19.
      EXPECT_GE(a.li.baseline - a.li.descent, a.li.rect.yBottom) << a.text;
      EXPECT_LE(a.li.baseline + a.li.ascent, a.li.rect.yTop) << a.text;
    }
    // Starting at i + 1 compares each pair once and no control with itself.
    for (size_t j = i + 1; j < l.size(); ++j) {
      const Laid& b = l[j];
      // A group box may hold other controls, but only completely: one that sticks out over its
      // border still counts as an overlap.
      if (isGroupBox(a) && inside(b.li.rect, a.li.rect)) continue;
      if (isGroupBox(b) && inside(a.li.rect, b.li.rect)) continue;
      EXPECT_FALSE(overlap(a.li.rect, b.li.rect)) << "'" << a.text << "' " << a.li.id << " and '" << b.text << "' " << b.li.id;
    }
  }
}

// Compares each button's width and baseline with those of the first id, so the list must not be
// empty. A failed ASSERT leaves only this helper, and the calling test carries on.
void expectRowOfEqualButtons(const std::vector<Laid>& l, std::vector<USHORT> ids) {
  const Laid* first = byId(l, ids[0]);
  ASSERT_NE(first, nullptr);
  for (USHORT id : ids) {
    const Laid* b = byId(l, id);
    ASSERT_NE(b, nullptr) << id;
    EXPECT_EQ(b->li.rect.xRight - b->li.rect.xLeft, first->li.rect.xRight - first->li.rect.xLeft) << id;
    EXPECT_EQ(b->li.baseline, first->li.baseline) << id;
  }
}

void snapshot(HWND dlg, const char* name) {
  // For a person to look at: VORN_TEST_SNAPSHOTS names a folder.
  const char* dir = std::getenv("VORN_TEST_SNAPSHOTS");
  if (!dir) return;
  WinShowWindow(dlg, TRUE);
  WinUpdateWindow(dlg);
  // Painting is forced for the dialog and then for each child, so that no control is still waiting
  // for its paint message when the picture is taken.
  for (HENUM e = WinBeginEnumWindows(dlg); HWND c = WinGetNextWindow(e);) WinUpdateWindow(c);
  vornHostSnapshot(dlg, (std::string(dir) + "/" + name + ".png").c_str());
}

TEST_F(DlgTest, ClosingQuestionIsLaidOutByTheRules) {
  HWND dlg = WinLoadDlg(HWND_DESKTOP, 0, nullptr, 0, 3050, nullptr);
  ASSERT_NE(dlg, 0u);
  std::vector<Laid> l = layoutOf(dlg);
  ASSERT_EQ(l.size(), 4u);
  expectSoundLayout(dlg, l);
  expectRowOfEqualButtons(l, {1, 102, 2});
  // The question wraps onto two lines above the buttons, which end at its right edge.
  const Laid* q = byId(l, 3051);
  ASSERT_NE(q, nullptr);
  // Ascent plus descent is the height of one line, so twice that is the least a question of two
  // lines can need.
  EXPECT_GE(q->li.rect.yTop - q->li.rect.yBottom, 2 * (q->li.ascent + q->li.descent));
  EXPECT_GT(q->li.rect.yBottom, byId(l, 1)->li.rect.yTop);
  EXPECT_EQ(byId(l, 2)->li.rect.xRight, q->li.rect.xRight);
  snapshot(dlg, "3050");
  WinDestroyWindow(dlg);
}

TEST_F(DlgTest, PreferencesAreLaidOutByTheRulesAndGrowWithTheFont) {
  HWND dlg = WinLoadDlg(HWND_DESKTOP, 0, nullptr, 0, 12300, nullptr);
  ASSERT_NE(dlg, 0u);
  std::vector<Laid> l = layoutOf(dlg);
  expectSoundLayout(dlg, l);
  expectRowOfEqualButtons(l, {1, 2, 12350});
  // Labels of a grid column start together; each label shares its control's baseline; the
  // controls of a column start together.
  const std::vector<std::pair<const char*, USHORT>> rows = {
      {"Rows", 12306}, {"Columns", 12308}, {"Layers", 12310}, {"Undo", 12313},
      {"Font", 12341}, {"Font Size", 12353}, {"Zoom", 12354}, {"Enter behavior", 12346}};
  // The first row is the yardstick: the left edges of its label and control are what the other
  // rows are compared with.
  const Laid* l0 = byText(l, rows[0].first);
  const Laid* c0 = byId(l, rows[0].second);
  ASSERT_TRUE(l0 && c0);
  for (auto [label, id] : rows) {
    const Laid* a = byText(l, label);
    const Laid* c = byId(l, id);
    ASSERT_TRUE(a && c) << label;
    EXPECT_EQ(a->li.rect.xLeft, l0->li.rect.xLeft) << label;
    EXPECT_EQ(c->li.rect.xLeft, c0->li.rect.xLeft) << label;
    EXPECT_EQ(a->li.baseline, c->li.baseline) << label;
    EXPECT_LT(a->li.rect.xRight, c->li.rect.xLeft) << label;
  }
  for (const char* cur : {"Currency1", "Currency2", "Currency3", "Thousands"})
    EXPECT_EQ(byText(l, cur)->li.rect.xLeft, byText(l, "Currency1")->li.rect.xLeft) << cur;
  // Each number is the top control of a column and the next three ids stand below it, so 12323 to
  // 12325 must start where 12322 does.
  for (USHORT col : {12322, 12327, 12332, 12337})
    for (USHORT r = 1; r < 4; ++r)
      EXPECT_EQ(byId(l, static_cast<USHORT>(col + r))->li.rect.xLeft, byId(l, col)->li.rect.xLeft) << col + r;
  // The check boxes of the right column start together.
  for (USHORT id : {12347, 12351, 12345, 12304, 12356, 12355})
    EXPECT_EQ(byId(l, id)->li.rect.xLeft, byId(l, 12348)->li.rect.xLeft) << id;
  snapshot(dlg, "12300");

  // A larger font (the owner's) makes a larger dialog, still by the rules.
  SWP small, large;
  WinQueryWindowPos(dlg, &small);
  HWND owner = ownerFrame();
  const char* big = "14.Helvetica";
  // The font is set before the second dialog is loaded, because the layout is worked out while
  // loading. The length includes the closing zero: 13 bytes for "14.Helvetica".
  WinSetPresParam(owner, PP_FONTNAMESIZE, static_cast<ULONG>(std::strlen(big) + 1), const_cast<char*>(big));
  HWND dlg2 = WinLoadDlg(HWND_DESKTOP, owner, nullptr, 0, 12300, nullptr);
  ASSERT_NE(dlg2, 0u);
  WinQueryWindowPos(dlg2, &large);
  EXPECT_GT(large.cx, small.cx);
  EXPECT_GT(large.cy, small.cy);
  std::vector<Laid> l2 = layoutOf(dlg2);
  expectSoundLayout(dlg2, l2);
  // The taller ascent shows that the text itself grew, not just the space around it.
  EXPECT_GT(byText(l2, "Rows")->li.ascent, byText(l, "Rows")->li.ascent);
  snapshot(dlg2, "12300-14pt");
  // The owned dialog goes before its owner, since destroying an owner takes its owned windows
  // along.
  WinDestroyWindow(dlg2);
  WinDestroyWindow(owner);
  WinDestroyWindow(dlg);
}

}  // namespace
