// The standard controls on the headless host: their messages, notifications and edge cases.

#include "WinTestUtil.h"
#include "pm/dos.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <cstring>
#include <memory>
#include <string>

namespace {

using namespace wintest;

// Set while static objects are initialized, so before main and any test body. The last argument 1
// replaces a FONTCONFIG_FILE already in the environment, so text in these tests is measured with
// the test tree's fonts on every machine. SetUp asserts the value.
const bool kFontsPinned = [] {
  setenv("FONTCONFIG_FILE", VORN_TEST_SOURCE_DIR "/platform/gpi/fonts.conf", 1);
  return true;
}();

// Each test gets its own 500 by 400 top window that is parent and owner of the controls it makes.
// Notifications therefore arrive at top, are recorded there, and are read back by notes() or
// recorded(). clearRecs() starts a new count, so call it right before the step whose messages
// matter.
class CtlTest : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    ASSERT_TRUE(kFontsPinned);
    top = makeTop(10, 10, 500, 400);
    // A fatal failure in SetUp makes googletest skip the test body, so tests may use top without
    // checking it.
    ASSERT_NE(top, 0u);
  }
  // Every control is created at (10, 10) and so overlaps the earlier ones, which stay in front. A
  // test that uses the mouse on a later control must move it first. A failed creation is only
  // recorded, and the caller then goes on with handle 0.
  HWND make(PCSZ cls, ULONG style, USHORT id, LONG cx = 200, LONG cy = 30, PCSZ text = "") {
    // Behind the others, as a dialog creates its controls: z-order is group and tab order.
    HWND h = WinCreateWindow(top, cls, text, WS_VISIBLE | style, 10, 10, cx, cy, top, HWND_BOTTOM, id, nullptr, nullptr);
    EXPECT_NE(h, 0u);
    return h;
  }
  // The WM_CONTROL notification codes the owner got from control id.
  std::vector<USHORT> notes(USHORT id) {
    std::vector<USHORT> out;
    // The low half of mp1 is the control's id and the high half the notification code. Order and
    // repeats are kept, so a test can compare the whole list or count one code in it.
    for (const Rec& r : recorded(top, WM_CONTROL))
      if (SHORT1FROMMP(r.mp1) == id) out.push_back(SHORT2FROMMP(r.mp1));
    return out;
  }
  void type(const std::string& s) {
    // Without the cast, a byte above 0x7F would be negative where char is signed: 0x81 would no
    // longer arrive as 0x81. All characters are queued first and handled by the one pump after the
    // loop.
    for (char c : s) vornTestTypeKey(static_cast<unsigned char>(c), 0, 0, 0);
    pump(hab);
  }
  // Sends a virtual key with character 0, for keys such as Home or Up that stand for no character.
  void key(USHORT vk, ULONG mods = 0) {
    vornTestTypeKey(0, vk, 0, mods);
    pump(hab);
  }
  std::string textOf(HWND h) {
    // Holds 511 characters and the terminator; longer text is cut. Multi-line edits are read with
    // readText() instead.
    char buf[512];
    WinQueryWindowText(h, sizeof buf, buf);
    return buf;
  }
  HWND top = 0;
};

TEST_F(CtlTest, ClassNamesAreTheOnesProgramsRead) {
  const std::pair<PCSZ, const char*> cases[] = {
      {WC_BUTTON, "#3"}, {WC_COMBOBOX, "#2"}, {WC_ENTRYFIELD, "#6"}, {WC_LISTBOX, "#7"},
      {WC_SPINBUTTON, "#32"}, {WC_STATIC, "#5"}, {WC_MLE, "#10"}, {WC_SCROLLBAR, "#8"},
  };
  for (auto [cls, name] : cases) {
    HWND h = make(cls, 0, 5);
    char got[16] = {};
    WinQueryClassName(h, sizeof got, got);
    EXPECT_STREQ(got, name);
    EXPECT_EQ(WinWindowFromID(top, 5), h);
    // Every turn uses id 5, so the control must go before the next one is made, or WinWindowFromID
    // could find the old one.
    WinDestroyWindow(h);
  }
}

// ---- Buttons ----------------------------------------------------------------------------

TEST_F(CtlTest, AutoRadioButtonsOfAGroupCheckOneAndNotifyTheOwner) {
  // WS_GROUP opens a group that runs to the next control with WS_GROUP. As make() puts each
  // control behind the others, creation order is group order: a, b and c form one group, and other
  // starts the next.
  HWND a = make(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, 11);
  HWND b = make(WC_BUTTON, BS_AUTORADIOBUTTON, 12);
  HWND c = make(WC_BUTTON, BS_AUTORADIOBUTTON, 13);
  HWND other = make(WC_BUTTON, BS_AUTORADIOBUTTON | WS_GROUP, 14);  // the next group
  // Checked before the clicks, so that its check still being there at the end shows that clicking
  // in the first group stops at the group's border.
  WinSendMsg(other, BM_SETCHECK, MPFROMSHORT(1), 0);
  WinSendMsg(a, BM_CLICK, 0, 0);
  WinSendMsg(c, BM_CLICK, 0, 0);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(a, BM_QUERYCHECK, 0, 0)), 0u);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(b, BM_QUERYCHECK, 0, 0)), 0u);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(c, BM_QUERYCHECK, 0, 0)), 1u);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(other, BM_QUERYCHECK, 0, 0)), 1u);
  // The index counts from 0 within the group (a is 0, b is 1, c is 2), and any button of the group
  // can be asked: here a answers for c.
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(a, BM_QUERYCHECKINDEX, 0, 0)), 2);
  // One code only: a was unchecked by the click on c, and that is not reported as a click on a.
  EXPECT_EQ(notes(11), (std::vector<USHORT>{BN_CLICKED}));
  EXPECT_EQ(notes(13), (std::vector<USHORT>{BN_CLICKED}));
}

TEST_F(CtlTest, CheckBoxesAndPushButtons) {
  HWND check = make(WC_BUTTON, BS_AUTOCHECKBOX, 21);
  HWND plain = make(WC_BUTTON, BS_CHECKBOX, 22);
  HWND push = make(WC_BUTTON, BS_PUSHBUTTON, 23);
  WinSetWindowPos(push, 0, 250, 300, 100, 30, SWP_MOVE | SWP_SIZE);  // clear of the others
  struct Case {
    HWND h;
    ULONG before, after;  // check state around a click
  };
  // The automatic box flips both ways, 0 to 1 and 1 to 0. The plain one stays at 0, since changing
  // it is left to the owner.
  for (const Case& c : {Case{check, 0, 1}, Case{check, 1, 0}, Case{plain, 0, 0}}) {
    WinSendMsg(c.h, BM_SETCHECK, MPFROMSHORT(c.before), 0);
    WinSendMsg(c.h, BM_CLICK, 0, 0);
    EXPECT_EQ(LONGFROMMR(WinSendMsg(c.h, BM_QUERYCHECK, 0, 0)), c.after);
  }
  EXPECT_EQ(notes(22), (std::vector<USHORT>{BN_CLICKED}));  // not automatic: only told
  // BM_SETCHECK answers the old state.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(check, BM_SETCHECK, MPFROMSHORT(1), 0)), 0u);
  // The chain starts from the 0 that the loop's second case left: setting 1 answers 0, then
  // setting 0 answers 1.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(check, BM_SETCHECK, MPFROMSHORT(0), 0)), 1u);
  // A push button posts WM_COMMAND to its owner, by the mouse and by Space; disabled, never.
  vornTestClickWindow(push, 5, 5, 1, 0);
  pump(hab);
  // Keys go to the window with the focus, so Space reaches the button only after this.
  WinSetFocus(HWND_DESKTOP, push);
  vornTestTypeKey(' ', VK_SPACE, 0, 0);
  pump(hab);
  WinEnableWindow(push, FALSE);
  WinSendMsg(push, BM_CLICK, 0, 0);
  vornTestClickWindow(push, 5, 5, 1, 0);
  pump(hab);
  std::vector<Rec> cmds = recorded(top, WM_COMMAND);
  // One from the mouse and one from Space. The BM_CLICK and the mouse click sent after disabling
  // add none.
  ASSERT_EQ(cmds.size(), 2u);
  for (const Rec& r : cmds) {
    EXPECT_EQ(SHORT1FROMMP(r.mp1), 23);
    EXPECT_EQ(SHORT1FROMMP(r.mp2), CMDSRC_PUSHBUTTON);
  }
}

// ---- Entry field ------------------------------------------------------------------------

std::string gClip;
// Together with getClip, a clipboard in memory for vornSetControlClipboard. gClip is global and
// keeps its text between tests, so a test that expects it to be empty must clear it first.
BOOL putClip(HWND, const std::string& t) {
  gClip = t;
  return TRUE;
}
BOOL getClip(HWND, std::string* t) {
  *t = gClip;
  // An empty string counts as "no text" and makes the read fail.
  return !gClip.empty();
}

TEST_F(CtlTest, EntryFieldLimitsSelectionChangesAndClipboardMessages) {
  HWND e = make(WC_ENTRYFIELD, ES_MARGIN | ES_AUTOSCROLL, 31, 60);
  WinSendMsg(e, EM_SETTEXTLIMIT, MPFROMSHORT(8), 0);
  WinSetFocus(HWND_DESKTOP, e);
  // Taking the focus sends EN_SETFOCUS. Clearing after it makes EN_CHANGE from the first typed
  // character the first note.
  clearRecs();
  type("0123456789");
  EXPECT_EQ(textOf(e), "01234567");  // the limit holds, the rest is refused
  EXPECT_EQ(notes(31).front(), EN_CHANGE);
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(e, EM_QUERYCHANGED, 0, 0)));
  EXPECT_FALSE(LONGFROMMR(WinSendMsg(e, EM_QUERYCHANGED, 0, 0)));  // asking clears it
  key(VK_HOME);
  key(VK_RIGHT, KC_SHIFT);
  key(VK_RIGHT, KC_SHIFT);
  // The low half is the start and the high half the end, which is not included: 0 and 2 select
  // "01", and Backspace then leaves "234567".
  EXPECT_EQ(LONGFROMMR(WinSendMsg(e, EM_QUERYSEL, 0, 0)), LONGFROMMR(MRFROM2SHORT(0, 2)));
  key(VK_BACKSPACE);
  EXPECT_EQ(textOf(e), "234567");
  // Positions 1 to 3 of "234567" are "34", so the cut leaves "2567" with the cursor after the "2".
  WinSendMsg(e, EM_SETSEL, MPFROM2SHORT(1, 3), 0);
  vornSetControlClipboard(putClip, getClip);
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(e, EM_CUT, 0, 0)));
  EXPECT_EQ(gClip, "34");
  EXPECT_EQ(textOf(e), "2567");
  // The field holds 4 characters and its limit is 8, so 4 of the first line's 8 go in at the
  // cursor: "2" + "abcd" + "567".
  gClip = "abcdefgh\r\nsecond line";
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(e, EM_PASTE, 0, 0)));
  EXPECT_EQ(textOf(e), "2abcd567");  // the first line, as much as the limit lets in
  WinSendMsg(e, EM_SETSEL, MPFROM2SHORT(0, 1), 0);
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(e, EM_CLEAR, 0, 0)));
  EXPECT_EQ(textOf(e), "abcd567");
  // An unreadable field gives nothing away; a read-only one takes no typing.
  HWND pw = make(WC_ENTRYFIELD, ES_UNREADABLE, 32);
  WinSetWindowText(pw, "secret");
  WinSendMsg(pw, EM_SETSEL, MPFROM2SHORT(0, 6), 0);
  // Emptied so that text leaking from the refused copy would show. All six characters are
  // selected, so the refusal cannot come from an empty selection.
  gClip.clear();
  EXPECT_FALSE(LONGFROMMR(WinSendMsg(pw, EM_COPY, 0, 0)));
  EXPECT_EQ(gClip, "");
  HWND ro = make(WC_ENTRYFIELD, ES_READONLY, 33, 100, 30, "fixed");
  WinSetFocus(HWND_DESKTOP, ro);
  type("x");
  key(VK_BACKSPACE);
  EXPECT_EQ(textOf(ro), "fixed");
  // Two nulls take the hooks away. They are not tied to this window, so leaving them set would
  // send later tests to gClip.
  vornSetControlClipboard(nullptr, nullptr);
  // Focus changes are told.
  clearRecs();
  WinSetFocus(HWND_DESKTOP, e);
  WinSetFocus(HWND_DESKTOP, pw);
  // The list must match exactly: e gets the focus from the read-only field and loses it to pw,
  // each told once and in that order.
  EXPECT_EQ(notes(31), (std::vector<USHORT>{EN_SETFOCUS, EN_KILLFOCUS}));
}

// ---- List box and combo box -------------------------------------------------------------

TEST_F(CtlTest, ListBoxSortsSearchesKeepsHandlesAndNeverOverrunsABuffer) {
  HWND l = make(WC_LISTBOX, 0, 41, 200, 120);
  // Each insertion finds its own place without regard to case, so "Apple" comes before "banana"
  // although it was inserted after "pear". LIT_END and index 0 below ignore the sort order.
  for (const char* t : {"pear", "Apple", "fig", "banana"})
    WinSendMsg(l, LM_INSERTITEM, MPFROMSHORT(LIT_SORTASCENDING), MPFROMP(t));
  WinSendMsg(l, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP("zz-last"));
  WinSendMsg(l, LM_INSERTITEM, MPFROMSHORT(0), MPFROMP("0-first"));
  // The low half of mp1 is the item's index and the high half the buffer's size, which limits what
  // the list box writes.
  auto item = [&](SHORT i) {
    char buf[64];
    WinSendMsg(l, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
    return std::string(buf);
  };
  const char* want[] = {"0-first", "Apple", "banana", "fig", "pear", "zz-last"};
  ASSERT_EQ(LONGFROMMR(WinSendMsg(l, LM_QUERYITEMCOUNT, 0, 0)), 6u);
  for (SHORT i = 0; i < 6; ++i) EXPECT_EQ(item(i), want[i]);
  struct Search {
    USHORT flags;
    const char* text;
    LONG index;
  };
  // With no flags the whole text must match, ignoring case: "apple" finds item 1, but "fi" does
  // not find "fig". LSS_PREFIX accepts a beginning and LSS_SUBSTRING any part; "g" occurs only in
  // "fig", item 3.
  for (const Search& s : {Search{0, "apple", 1}, Search{LSS_CASESENSITIVE, "apple", LIT_NONE},
                          Search{LSS_CASESENSITIVE, "Apple", 1}, Search{LSS_PREFIX, "ban", 2},
                          Search{LSS_SUBSTRING, "g", 3}, Search{0, "fi", LIT_NONE}})
    EXPECT_EQ(static_cast<LONG>(LONGFROMMR(WinSendMsg(l, LM_SEARCHSTRING, MPFROM2SHORT(s.flags, LIT_FIRST), MPFROMP(s.text)))),
              s.index)
        << s.text;
  WinSendMsg(l, LM_SETITEMHANDLE, MPFROMSHORT(3), MPFROMLONG(0xABCD));
  EXPECT_EQ(LONGFROMMR(WinSendMsg(l, LM_QUERYITEMHANDLE, MPFROMSHORT(3), 0)), 0xABCDu);
  // A small buffer gets what fits and its terminator, nothing after.
  char small[6];
  // The filler makes any byte written past the stated size visible.
  std::memset(small, '#', sizeof small);
  // Size 4 leaves room for "ban" and a zero. The answer 3 leaves the zero out, and the last two
  // bytes must still be '#'.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(l, LM_QUERYITEMTEXT, MPFROM2SHORT(2, 4), MPFROMP(small))), 3u);
  // Both strings are built with the length 6, because the zero in the middle would otherwise end
  // the comparison after "ban".
  EXPECT_EQ(std::string(small, 6), std::string("ban\0##", 6));
  // Selection, told to the owner; Enter and a double click enter an item.
  clearRecs();
  WinSendMsg(l, LM_SELECTITEM, MPFROMSHORT(4), MPFROMLONG(TRUE));
  EXPECT_EQ(static_cast<LONG>(LONGFROMMR(WinSendMsg(l, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0))), 4);
  WinSetFocus(HWND_DESKTOP, l);
  // From item 4 to item 3. This is the second LN_SELECT, after the one caused by LM_SELECTITEM.
  key(VK_UP);
  EXPECT_EQ(static_cast<LONG>(LONGFROMMR(WinSendMsg(l, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0))), 3);
  key(VK_NEWLINE);
  // y counts from the bottom, so 110 in a list 120 high is the first row. The first click selects
  // item 0; the second, at the same place, makes a double click and adds LN_ENTER but no further
  // LN_SELECT.
  vornTestClickWindow(l, 20, 110, 1, 0);
  vornTestClickWindow(l, 20, 110, 1, 0);
  pump(hab);
  std::vector<USHORT> n = notes(41);
  EXPECT_EQ(std::count(n.begin(), n.end(), LN_SELECT), 3);  // by message, by key, by the click
  EXPECT_EQ(std::count(n.begin(), n.end(), LN_ENTER), 2);   // Enter and the double click
  EXPECT_EQ(static_cast<LONG>(LONGFROMMR(WinSendMsg(l, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0))), 0);
  // Scrolling is told too: the list shows about five rows of its six.
  clearRecs();
  WinSendMsg(l, LM_SETTOPINDEX, MPFROMSHORT(2), 0);
  // The index stays as asked although only four items, 2 to 5, remain from there on.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(l, LM_QUERYTOPINDEX, 0, 0)), 2u);
  EXPECT_EQ(notes(41), (std::vector<USHORT>{LN_SCROLL}));
  // Answers the number of items left: 6 - 1 = 5.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(l, LM_DELETEITEM, MPFROMSHORT(0), 0)), 5u);
  WinSendMsg(l, LM_DELETEALL, 0, 0);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(l, LM_QUERYITEMCOUNT, 0, 0)), 0u);
  EXPECT_EQ(static_cast<LONG>(LONGFROMMR(WinSendMsg(l, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0))), LIT_NONE);
}

// The procedure that subclassedEntry replaced, as returned by WinSubclassWindow. It must be set
// before the entry field is sent messages, since each one is passed on through it.
PFNWP gEntryChain = nullptr;
int gSubclassSaw = 0;
// Counts key messages and forwards everything unchanged, so the entry field must behave as if it
// were not subclassed.
MRESULT subclassedEntry(HWND h, ULONG m, MPARAM a, MPARAM b) {
  if (m == WM_CHAR) ++gSubclassSaw;
  return gEntryChain(h, m, a, b);
}

TEST_F(CtlTest, ComboBoxTakesListMessagesAndItsEntryFieldCanBeSubclassed) {
  HWND drop = make(WC_COMBOBOX, CBS_DROPDOWN, 51, 150, 28);
  HWND list = make(WC_COMBOBOX, CBS_DROPDOWNLIST, 52, 150, 28);
  // List messages are sent to the combo box itself, which passes them to its list. LIT_END keeps
  // the given order, so "12", "8" and "10" are items 0, 1 and 2.
  for (HWND c : {drop, list})
    for (const char* t : {"12", "8", "10"}) WinSendMsg(c, LM_INSERTITEM, MPFROMSHORT(LIT_END), MPFROMP(t));
  EXPECT_EQ(LONGFROMMR(WinSendMsg(drop, LM_QUERYITEMCOUNT, 0, 0)), 3u);
  WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(2), MPFROMLONG(TRUE));
  EXPECT_EQ(textOf(list), "10");
  EXPECT_EQ(static_cast<LONG>(LONGFROMMR(WinSendMsg(list, LM_QUERYSELECTION, MPFROMSHORT(LIT_FIRST), 0))), 2);
  // The editable box takes typing through its entry field, which a program may subclass.
  HWND entry = WinWindowFromID(drop, CBID_EDIT);
  ASSERT_NE(entry, 0u);
  gSubclassSaw = 0;
  gEntryChain = WinSubclassWindow(entry, subclassedEntry);
  ASSERT_NE(gEntryChain, nullptr);
  WinSetFocus(HWND_DESKTOP, drop);
  // The combo box hands the focus on to its entry field, and typed keys therefore pass through the
  // subclass.
  EXPECT_EQ(WinQueryFocus(HWND_DESKTOP), entry);
  clearRecs();
  type("14");
  EXPECT_EQ(textOf(drop), "14");
  EXPECT_EQ(gSubclassSaw, 4);  // two keys, down and up
  std::vector<USHORT> n = notes(51);
  EXPECT_EQ(std::count(n.begin(), n.end(), CBN_EFCHANGE), 2);
  // The drop-down list takes no typing; Down chooses the next item and says so.
  WinSetFocus(HWND_DESKTOP, list);
  clearRecs();
  type("x");
  // Moves from item 2 to item 1, which is "8". The "x" before it changed nothing, so this one move
  // gives the one CBN_LBSELECT.
  key(VK_UP);
  EXPECT_EQ(textOf(list), "8");
  n = notes(52);
  EXPECT_EQ(std::count(n.begin(), n.end(), CBN_LBSELECT), 1);
  // Opening the list shows it; choosing closes it.
  WinSendMsg(list, CBM_SHOWLIST, MPFROMSHORT(TRUE), 0);
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(list, CBM_ISLISTSHOWING, 0, 0)));
  // From item 1 to item 2 in the open list; Enter then takes it, which closes the list and leaves
  // "10".
  key(VK_DOWN);
  key(VK_NEWLINE);
  EXPECT_FALSE(LONGFROMMR(WinSendMsg(list, CBM_ISLISTSHOWING, 0, 0)));
  EXPECT_EQ(textOf(list), "10");
}

// ---- Spin button ------------------------------------------------------------------------

TEST_F(CtlTest, SpinButtonClampsToItsLimitsAndValidatesTypedValues) {
  HWND s = make(WC_SPINBUTTON, SPBS_MASTER | SPBS_NUMERICONLY, 61, 100, 28);
  // The upper limit comes first, then the lower. 32768 does not fit a signed 16-bit number, so a
  // limit or value cut to 16 bits would fail the checks below.
  WinSendMsg(s, SPBM_SETLIMITS, MPFROMLONG(32768), MPFROMLONG(4));
  struct Case {
    LONG set, shows;
  };
  // Both limits are allowed values. What lies outside goes to the nearer one: 99999 becomes 32768
  // and -5 becomes 4.
  for (const Case& c : {Case{100, 100}, Case{99999, 32768}, Case{-5, 4}, Case{4, 4}, Case{32768, 32768}}) {
    WinSendMsg(s, SPBM_SETCURRENTVALUE, MPFROMLONG(c.set), 0);
    LONG v = 0;
    // With a buffer size of 0 in mp2, the value is stored as a LONG at the address in mp1 instead
    // of as text.
    EXPECT_TRUE(LONGFROMMR(WinSendMsg(s, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_DONOTUPDATE))));
    EXPECT_EQ(v, c.shows) << c.set;
    EXPECT_EQ(textOf(s), std::to_string(c.shows));
  }
  LONG up = 0, lo = 0;
  WinSendMsg(s, SPBM_QUERYLIMITS, MPFROMP(&up), MPFROMP(&lo));
  EXPECT_EQ(up, 32768);
  EXPECT_EQ(lo, 4);
  // Typed values: out of range is invalid, the value stays; a good one is taken.
  WinSendMsg(s, SPBM_SETCURRENTVALUE, MPFROMLONG(50), 0);
  WinSetFocus(HWND_DESKTOP, s);
  // Replaces the displayed 50 by "2", which is below the lower limit 4. The query therefore fails
  // and delivers the stored 50.
  type("2");
  LONG v = 0;
  EXPECT_FALSE(LONGFROMMR(WinSendMsg(s, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_UPDATEIFVALID))));
  EXPECT_EQ(v, 50);
  type("a");  // refused: numbers only
  // Follows the "2" that is still in the field, giving "200", which is in range and becomes the
  // value.
  type("00");
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(s, SPBM_QUERYVALUE, MPFROMP(&v), MPFROM2SHORT(0, SPBQ_UPDATEIFVALID))));
  EXPECT_EQ(v, 200);
  // Arrows spin and say so; the end of a spin is told.
  clearRecs();
  key(VK_UP);
  key(VK_UP);
  EXPECT_EQ(textOf(s), "202");
  std::vector<USHORT> n = notes(61);
  EXPECT_EQ(std::count(n.begin(), n.end(), SPBN_UPARROW), 2);
  // Each key press is a spin of its own, so two presses end two spins.
  EXPECT_EQ(std::count(n.begin(), n.end(), SPBN_ENDSPIN), 2);
  WinSendMsg(s, SPBM_SETCURRENTVALUE, MPFROMLONG(32768), 0);
  key(VK_UP);
  EXPECT_EQ(textOf(s), "32768");  // no spinning past the limit
  // Leaving with an invalid text shows the value again.
  type("1");
  // Losing the focus checks the typed text against 4 to 32768. It fails, so the stored value is
  // displayed again.
  WinSetFocus(HWND_DESKTOP, top);
  EXPECT_EQ(textOf(s), "32768");
  // A read-only spin button takes no typing.
  HWND ro = make(WC_SPINBUTTON, SPBS_MASTER | SPBS_READONLY, 62, 100, 28);
  WinSendMsg(ro, SPBM_SETLIMITS, MPFROMLONG(10), MPFROMLONG(0));
  WinSetFocus(HWND_DESKTOP, ro);
  type("7");
  // 7 is within 0 to 10, so only the read-only style can have refused it. 0 is what the field
  // shows without a value having been set.
  EXPECT_EQ(textOf(ro), "0");
}

// ---- Multi-line edit ----------------------------------------------------------------------

// What a script view does to load a text.
void loadText(HWND mle, const std::string& text) {
  // The old text is deleted, the new one imported from a buffer, and the control left as if
  // untouched: not marked as changed, with the cursor at the start. The tests that type after
  // loading depend on both. With an empty text this simply empties the control.
  WinSendMsg(mle, MLM_DISABLEREFRESH, 0, 0);
  LONG n = static_cast<LONG>(LONGFROMMR(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, 0, 0)));
  WinSendMsg(mle, MLM_DELETE, MPFROMLONG(0), MPFROMLONG(n));
  std::vector<char> buf(text.begin(), text.end());  // no terminator: the count rules
  // Only names the buffer; MLM_IMPORT does the reading, so buf must live until that has returned.
  WinSendMsg(mle, MLM_SETIMPORTEXPORT, MPFROMP(buf.data()), MPFROMLONG(buf.size()));
  LONG at = 0;
  // at is the position to insert at, and the import moves it past the inserted text.
  WinSendMsg(mle, MLM_IMPORT, MPFROMP(&at), MPFROMLONG(buf.size()));
  // Has to follow the deletion and the import, which are changes themselves.
  WinSendMsg(mle, MLM_SETCHANGED, MPFROMLONG(FALSE), 0);
  WinSendMsg(mle, MLM_ENABLEREFRESH, 0, 0);
  WinSendMsg(mle, MLM_SETSEL, 0, 0);
}

// ... and to read it back: the window text, found by counting carriage returns.
std::string readText(HWND mle) {
  // MLM_QUERYTEXTLENGTH counts a line end as one, while the window text has CR LF, so the full
  // length is n plus the number of carriage returns. An empty text returns early.
  LONG n = static_cast<LONG>(LONGFROMMR(WinSendMsg(mle, MLM_QUERYTEXTLENGTH, 0, 0)));
  if (n <= 0) return "";
  std::vector<char> buf(2 * n + 20);
  LONG want = n;
  // Reads with a guessed length until the guess fits. For "one\r\ntwo\r\nthree", n is 13: the
  // first 14 characters hold 2 carriage returns, so want becomes 15; the next pass finds 2 again,
  // and 13 + 2 is 15. If every character were a line end, want would reach 2n, and want + 5 still
  // fits the 2n + 20 bytes.
  for (;;) {
    WinQueryWindowText(mle, want + 5, buf.data());
    buf[static_cast<size_t>(want) + 1] = 0;
    LONG c = static_cast<LONG>(std::count(buf.data(), buf.data() + std::strlen(buf.data()), '\r'));
    if (n + c == want) break;
    want = n + c;
  }
  return buf.data();
}

TEST_F(CtlTest, MultiLineEditCountsALineEndOnceAndImportsWithinItsBuffer) {
  HWND m = make(WC_MLE, MLS_BORDER | MLS_VSCROLL | MLS_HSCROLL, 71, 300, 120);
  WinSendMsg(m, MLM_SETTEXTLIMIT, MPFROMLONG(31000), 0);
  loadText(m, "one\r\ntwo\r\nthree");
  // 3 + 1 + 3 + 1 + 5 = 13 with a line end counted once. The window text length below counts both
  // of its characters and gives 15.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(m, MLM_QUERYTEXTLENGTH, 0, 0)), 13u);
  EXPECT_EQ(WinQueryWindowTextLength(m), 15);
  EXPECT_EQ(readText(m), "one\r\ntwo\r\nthree");
  EXPECT_FALSE(LONGFROMMR(WinSendMsg(m, MLM_QUERYCHANGED, 0, 0)));
  // Typing changes it; the cursor started at the beginning.
  WinSetFocus(HWND_DESKTOP, m);
  type("0");
  key(VK_NEWLINE);
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(m, MLM_QUERYCHANGED, 0, 0)));
  EXPECT_EQ(readText(m), "0\r\none\r\ntwo\r\nthree");
  // An import reads no more than its count and never past the buffer set for it.
  loadText(m, "");
  // Allocated at exactly the size of the data, so reading even one byte more leaves the heap
  // block, where a memory checker can catch it.
  auto buf = std::make_unique<char[]>(4);
  std::memcpy(buf.get(), "abcd", 4);
  WinSendMsg(m, MLM_SETIMPORTEXPORT, MPFROMP(buf.get()), MPFROMLONG(4));
  LONG at = 0;
  // The count of 1000 is cut to the 4 bytes set for the buffer. The answer is the number read, and
  // at moves from 0 to 4.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(m, MLM_IMPORT, MPFROMP(&at), MPFROMLONG(1000))), 4u);
  EXPECT_EQ(at, 4);
  EXPECT_EQ(readText(m), "abcd");
  // Export copies into the buffer within its size, line ends as CR LF.
  loadText(m, "a\nb");
  char out[4] = {'#', '#', '#', '#'};
  WinSendMsg(m, MLM_SETIMPORTEXPORT, MPFROMP(out), MPFROMLONG(3));
  LONG from = 0, count = 3;
  // The text has three positions: "a", the line end and "b". The buffer takes 3 bytes, filled by
  // "a", CR and LF. That is two positions, so from moves to 2 and count falls from 3 to 1. The
  // fourth byte of out must keep its '#'.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(m, MLM_EXPORT, MPFROMP(&from), MPFROMP(&count))), 3u);
  EXPECT_EQ(std::string(out, 4), "a\r\n#");
  EXPECT_EQ(from, 2);
  EXPECT_EQ(count, 1);
  // The selection, cut, copy and clear: nothing with an empty selection.
  vornSetControlClipboard(putClip, getClip);
  loadText(m, "abc\r\ndef");
  for (ULONG msg : {MLM_CUT, MLM_COPY, MLM_CLEAR}) EXPECT_FALSE(LONGFROMMR(WinSendMsg(m, msg, 0, 0))) << msg;
  // Positions count the line end as one: c is 2, the line end 3, d 4 and e 5. So 2 to 5 selects
  // "c", the line end and "d", and cutting them joins "ab" and "ef".
  WinSendMsg(m, MLM_SETSEL, MPFROMLONG(2), MPFROMLONG(5));
  EXPECT_EQ(LONGFROMMR(WinSendMsg(m, MLM_QUERYSEL, MPFROMLONG(MLFQS_MINSEL), 0)), 2u);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(m, MLM_QUERYSEL, MPFROMLONG(MLFQS_MAXSEL), 0)), 5u);
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(m, MLM_CUT, 0, 0)));
  EXPECT_EQ(gClip, "c\r\nd");
  EXPECT_EQ(readText(m), "abef");
  vornSetControlClipboard(nullptr, nullptr);
  // The limit holds against typing.
  std::string full(31000, 'x');
  loadText(m, full);
  // An empty selection at the very end: there is nothing for the typed "y" to replace, so it would
  // make the text longer than the 31000 set above.
  WinSendMsg(m, MLM_SETSEL, MPFROMLONG(31000), MPFROMLONG(31000));
  type("y");
  EXPECT_EQ(LONGFROMMR(WinSendMsg(m, MLM_QUERYTEXTLENGTH, 0, 0)), 31000u);
  // A text set as window text comes in with its line ends.
  WinSetWindowText(m, "p\r\nq");
  EXPECT_EQ(LONGFROMMR(WinSendMsg(m, MLM_QUERYTEXTLENGTH, 0, 0)), 3u);
}

// ---- Scroll bar ----------------------------------------------------------------------------

// ---- The clipboard keys ------------------------------------------------------------------

// What the platform clipboard holds as CF_TEXT, with the block's zero; "<none>" for no text.
std::string clipboardText(HAB hab) {
  // A clipboard that cannot be opened gives "<busy>", which no expected value equals, so it fails
  // the comparison instead of passing for an empty one.
  if (!WinOpenClipbrd(hab)) return "<busy>";
  std::string out = "<none>";
  if (auto* p = reinterpret_cast<const char*>(WinQueryClipbrdData(hab, CF_TEXT))) {
    ULONG n = 0;
    VornQuerySharedMemSize(const_cast<char*>(p), &n);
    // Copied before the clipboard is closed, since the block is not the caller's. The length is
    // the block's size, so the terminating zero is part of the result: "gr" comes back as 3
    // characters.
    out.assign(p, n);
  }
  WinCloseClipbrd(hab);
  return out;
}

// Empties the platform clipboard and puts text (no zero in it) there unless it is "<none>".
bool setClipboardText(HAB hab, const std::string& text) {
  if (!WinOpenClipbrd(hab)) return false;
  bool ok = WinEmptyClipbrd(hab);
  if (ok && text != "<none>") {
    PVOID p = nullptr;
    // One byte more than the text for the zero that CF_TEXT needs, and OBJ_GIVEABLE because the
    // clipboard hands the block to other processes.
    ok = DosAllocSharedMem(&p, nullptr, static_cast<ULONG>(text.size() + 1),
                           PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) == 0;
    if (ok) {
      memcpy(p, text.c_str(), text.size() + 1);
      ok = WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(p), CF_TEXT, CFI_POINTER);
    }
  }
  WinCloseClipbrd(hab);
  return ok;
}

TEST_F(CtlTest, ClipboardKeysOfEntryFieldAndMleWorkOnThePlatformClipboard) {
  // Added with + where a zero is wanted, because a zero inside a plain literal would end the
  // string when it is converted.
  const std::string z(1, '\0');
  // The literal is split before the "5" because a hex escape takes every hex digit that follows
  // it. The text has 7 characters, so a selection from 0 to 7 is all of it.
  const std::string text = "gr\x81n \x9c" "5";  // grün £5 in code page 850
  // One key press with the state before and after. In each row either ch or vk is 0. Selection
  // positions in an MLE count a line end once, so 1 to 4 of "ab\r\ncd" is "b\r\nc". The rows where
  // nothing may happen start with "old" or "new" on the clipboard, so an unwanted write shows.
  struct Case {
    const char* what;
    PCSZ cls;
    ULONG style;
    std::string before;  // the control's text (the MLE's with CR LF)
    USHORT a, b;         // the selection
    USHORT ch, vk;
    ULONG mods;
    std::string clipBefore, after, clipAfter;  // clipboard texts with their zero
  } cases[] = {
      {"Ctrl+C copies", WC_ENTRYFIELD, 0, text, 0, 4, 'c', 0, KC_CTRL, "<none>", text, "gr\x81n" + z},
      {"Ctrl+C with Caps Lock", WC_ENTRYFIELD, 0, text, 0, 2, 'C', 0, KC_CTRL, "<none>", text, "gr" + z},
      {"Ctrl+Insert copies", WC_ENTRYFIELD, 0, text, 4, 7, 0, VK_INSERT, KC_CTRL, "<none>", text, " \x9c" "5" + z},
      {"Ctrl+X cuts", WC_ENTRYFIELD, 0, text, 0, 3, 'x', 0, KC_CTRL, "old" + z, "n \x9c" "5", "gr\x81" + z},
      {"Shift+Delete cuts", WC_ENTRYFIELD, 0, text, 2, 4, 0, VK_DELETE, KC_SHIFT, "old" + z, "gr \x9c" "5", "\x81n" + z},
      {"Ctrl+V pastes the first line", WC_ENTRYFIELD, 0, text, 0, 2, 'v', 0, KC_CTRL, "\x9c" "ab\r\ncd" + z,
       "\x9c" "ab\x81n \x9c" "5", "\x9c" "ab\r\ncd" + z},
      {"Shift+Insert pastes", WC_ENTRYFIELD, 0, text, 7, 7, 0, VK_INSERT, KC_SHIFT, "!" + z, text + "!", "!" + z},
      {"paste from an empty clipboard", WC_ENTRYFIELD, 0, text, 0, 7, 'v', 0, KC_CTRL, "<none>", text, "<none>"},
      {"copy without a selection", WC_ENTRYFIELD, 0, text, 3, 3, 'c', 0, KC_CTRL, "old" + z, text, "old" + z},
      {"Ctrl+Alt+C is no clipboard key", WC_ENTRYFIELD, 0, text, 0, 7, 'c', 0, KC_CTRL | KC_ALT, "old" + z, text,
       "old" + z},
      {"read-only: copy", WC_ENTRYFIELD, ES_READONLY, text, 0, 2, 'c', 0, KC_CTRL, "old" + z, text, "gr" + z},
      {"read-only: no cut", WC_ENTRYFIELD, ES_READONLY, text, 0, 2, 'x', 0, KC_CTRL, "old" + z, text, "old" + z},
      {"read-only: no paste", WC_ENTRYFIELD, ES_READONLY, text, 0, 2, 0, VK_INSERT, KC_SHIFT, "new" + z, text,
       "new" + z},
      {"unreadable: nothing given away", WC_ENTRYFIELD, ES_UNREADABLE, "secret", 0, 6, 'x', 0, KC_CTRL, "old" + z,
       "secret", "old" + z},
      {"MLE: Ctrl+C gives CR LF", WC_MLE, 0, "ab\r\ncd", 1, 4, 'c', 0, KC_CTRL, "<none>", "ab\r\ncd", "b\r\nc" + z},
      {"MLE: Ctrl+Insert copies", WC_MLE, 0, "ab\r\ncd", 3, 5, 0, VK_INSERT, KC_CTRL, "<none>", "ab\r\ncd", "cd" + z},
      {"MLE: Shift+Delete cuts", WC_MLE, 0, "ab\r\ncd", 0, 3, 0, VK_DELETE, KC_SHIFT, "<none>", "cd", "ab\r\n" + z},
      {"MLE: Ctrl+X cuts", WC_MLE, 0, "ab\r\ncd", 2, 3, 'x', 0, KC_CTRL, "<none>", "abcd", "\r\n" + z},
      {"MLE: Ctrl+V pastes lines", WC_MLE, 0, "ab\r\ncd", 2, 2, 'v', 0, KC_CTRL, "1\r\n2\x81" + z, "ab1\r\n2\x81\r\ncd",
       "1\r\n2\x81" + z},
      {"MLE: Shift+Insert replaces the selection", WC_MLE, 0, "ab\r\ncd", 0, 5, 0, VK_INSERT, KC_SHIFT, "x" + z, "x",
       "x" + z},
      {"MLE read-only: no cut", WC_MLE, MLS_READONLY, "ab", 0, 2, 'x', 0, KC_CTRL, "old" + z, "ab", "old" + z},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    bool mle = std::string(c.cls) == WC_MLE;
    HWND h = make(c.cls, c.style, 80, 300, mle ? 120 : 30);
    ASSERT_TRUE(setClipboardText(hab, c.clipBefore.substr(0, c.clipBefore.find('\0'))));
    if (mle) {
      loadText(h, c.before);
      WinSendMsg(h, MLM_SETSEL, MPFROMLONG(c.a), MPFROMLONG(c.b));
    } else {
      WinSetWindowText(h, c.before.c_str());
    }
    WinSetFocus(HWND_DESKTOP, h);
    // Set after the focus, so that nothing done on gaining the focus can change the selection
    // being tested.
    if (!mle) WinSendMsg(h, EM_SETSEL, MPFROM2SHORT(c.a, c.b), 0);
    vornTestTypeKey(c.ch, c.vk, 0, c.mods);
    pump(hab);
    EXPECT_EQ(mle ? readText(h) : textOf(h), c.after);
    EXPECT_EQ(clipboardText(hab), c.clipAfter);
    // All cases use id 80 and the same place, so each control goes before the next is made.
    WinDestroyWindow(h);
  }
}

// A test's own clipboard stands in until both hooks are taken away again.
TEST_F(CtlTest, ClipboardHooksCanBeReplacedAndPutBack) {
  HWND e = make(WC_ENTRYFIELD, 0, 81, 200, 30, "abc");
  ASSERT_TRUE(setClipboardText(hab, "<none>"));
  vornSetControlClipboard(putClip, getClip);
  WinSendMsg(e, EM_SETSEL, MPFROM2SHORT(0, 2), 0);
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(e, EM_COPY, 0, 0)));
  EXPECT_EQ(gClip, "ab");
  // The platform clipboard was emptied above, so this shows that the copy went to the hooks alone.
  EXPECT_EQ(clipboardText(hab), "<none>");
  vornSetControlClipboard(nullptr, nullptr);
  // The selection from 0 to 2 is still there after the first copy, so the same "ab" now goes to
  // the platform clipboard.
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(e, EM_COPY, 0, 0)));
  EXPECT_EQ(clipboardText(hab), std::string("ab\0", 3));
}

TEST_F(CtlTest, ScrollBarKeepsItsRangeAndTellsTheOwner) {
  HWND sb = make(WC_SCROLLBAR, SBS_VERT, 81, 16, 200);
  // mp1 is the position and mp2 the first and last value. 500 is beyond 100 and becomes 100;
  // further down, 0 is below 1 and becomes 1.
  WinSendMsg(sb, SBM_SETSCROLLBAR, MPFROMSHORT(500), MPFROM2SHORT(1, 100));
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(sb, SBM_QUERYPOS, 0, 0)), 100);  // clamped
  EXPECT_EQ(LONGFROMMR(WinSendMsg(sb, SBM_QUERYRANGE, 0, 0)), LONGFROMMR(MRFROM2SHORT(1, 100)));
  WinSendMsg(sb, SBM_SETPOS, MPFROMSHORT(0), 0);
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(sb, SBM_QUERYPOS, 0, 0)), 1);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(sb, SBM_QUERYTHUMBSIZE, 0, 0)), 0) << "no thumb size set";
  WinSendMsg(sb, SBM_SETTHUMBSIZE, MPFROM2SHORT(10, 100), 0);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(sb, SBM_QUERYTHUMBSIZE, 0, 0)), LONGFROMMR(MRFROM2SHORT(10, 100)));
  clearRecs();
  vornTestClickWindow(sb, 8, 2, 1, 0);  // the down arrow at the bottom
  pump(hab);
  std::vector<Rec> v = recorded(top, WM_VSCROLL);
  // One click gives two messages: the step, then the end of scrolling. The id is in mp1 and the
  // command in the high half of mp2.
  ASSERT_EQ(v.size(), 2u);
  EXPECT_EQ(SHORT1FROMMP(v[0].mp1), 81);
  EXPECT_EQ(SHORT2FROMMP(v[0].mp2), SB_LINEDOWN);
  EXPECT_EQ(SHORT2FROMMP(v[1].mp2), SB_ENDSCROLL);
  // Dragging the thumb tracks and then positions.
  clearRecs();
  POINTL p{8, 178};  // on the thumb, just below the up arrow
  // The injected mouse takes desktop coordinates, so the point in the bar is converted first.
  WinMapWindowPoints(sb, HWND_DESKTOP, &p, 1);
  vornTestInjectMouse(vorn::host::MouseAction::Move, 0, p.x, p.y, 0);
  vornTestInjectMouse(vorn::host::MouseAction::Down, 1, p.x, p.y, 0);
  // y grows upwards, so 80 less is a drag down the bar, towards higher positions.
  vornTestInjectMouse(vorn::host::MouseAction::Move, 0, p.x, p.y - 80, 0);
  vornTestInjectMouse(vorn::host::MouseAction::Up, 1, p.x, p.y - 80, 0);
  pump(hab);
  std::vector<USHORT> cmds;
  SHORT tracked = 0;
  for (const Rec& r : recorded(top, WM_VSCROLL)) {
    cmds.push_back(SHORT2FROMMP(r.mp2));
    // For slider commands the low half of mp2 carries the position.
    if (SHORT2FROMMP(r.mp2) == SB_SLIDERPOSITION) tracked = static_cast<SHORT>(SHORT1FROMMP(r.mp2));
  }
  // Fatal, because the check of the last but one command below needs that many entries.
  ASSERT_GE(cmds.size(), 3u);
  EXPECT_EQ(cmds.front(), SB_SLIDERTRACK);
  EXPECT_EQ(cmds[cmds.size() - 2], SB_SLIDERPOSITION);
  EXPECT_EQ(cmds.back(), SB_ENDSCROLL);
  // A span rather than one number, because the exact position depends on the size of the arrows
  // and the thumb: 80 is 40 percent of the bar's whole height of 200, but more of the thumb's
  // path.
  EXPECT_GT(tracked, 30);
  EXPECT_LT(tracked, 60);
}

TEST_F(CtlTest, FrameScrollBarsAreScrollBarsThatTalkToTheClient) {
  ULONG fcf = FCF_TITLEBAR | FCF_VERTSCROLL | FCF_HORZSCROLL;
  HWND client = 0;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, WS_VISIBLE, &fcf, "Rec", "f", 0, 0, 0, &client);
  ASSERT_NE(frame, 0u);
  WinSetWindowPos(frame, 0, 0, 0, 300, 200, SWP_SIZE | SWP_MOVE);
  HWND v = WinWindowFromID(frame, FID_VERTSCROLL);
  ASSERT_NE(v, 0u);
  char cls[8];
  WinQueryClassName(v, sizeof cls, cls);
  EXPECT_STREQ(cls, "#8");
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(v, SBM_SETSCROLLBAR, MPFROMSHORT(5), MPFROM2SHORT(0, 10))));
  EXPECT_EQ(SHORT1FROMMR(WinSendMsg(v, SBM_QUERYPOS, 0, 0)), 5);
  clearRecs();
  vornTestClickWindow(v, 4, 2, 1, 0);
  pump(hab);
  // The bar is a child of the frame, yet its messages are looked for at the client, which does the
  // scrolling. FID_VERTSCROLL in mp1 tells it which bar spoke.
  std::vector<Rec> got = recorded(client, WM_VSCROLL);
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(SHORT1FROMMP(got[0].mp1), FID_VERTSCROLL);
  EXPECT_EQ(SHORT2FROMMP(got[0].mp2), SB_LINEDOWN);
  WinDestroyWindow(frame);
}

// ---- Pointer shapes ------------------------------------------------------------------------

TEST_F(CtlTest, PointerShowsTextOverTextAndSizingOverASizingBorder) {
  HWND entry = make(WC_ENTRYFIELD, 0, 95, 100, 30);
  HWND button = make(WC_BUTTON, BS_PUSHBUTTON, 96, 100, 30);
  // Both controls were made at (10, 10), so the button is moved clear of the entry field in front
  // of it. With SWP_MOVE alone the size arguments are ignored.
  WinSetWindowPos(button, 0, 10, 60, 100, 30, SWP_MOVE);
  ULONG fcf = FCF_TITLEBAR | FCF_SIZEBORDER;
  HWND client = 0;
  HWND inner = WinCreateStdWindow(top, WS_VISIBLE, &fcf, "Rec", "inner", 0, 0, 0, &client);
  WinSetWindowPos(inner, 0, 200, 100, 200, 150, SWP_MOVE | SWP_SIZE);
  auto over = [&](HWND h, LONG x, LONG y) {
    POINTL p{x, y};
    WinMapWindowPoints(h, HWND_DESKTOP, &p, 1);
    vornTestInjectMouse(vorn::host::MouseAction::Move, 0, p.x, p.y, 0);
    // The shape is chosen while the mouse message is handled, so it can be read only after
    // pumping.
    pump(hab);
    return vornTestPointerShape();
  };
  struct Case {
    const char* where;
    HWND h;
    LONG x, y, shape;
  };
  // The inner frame is 200 by 150 with y counted from the bottom, so x 199 is its last column and
  // y 149 its top row. (199, 0) is the bottom-right corner, where the border is dragged along the
  // NW-SE diagonal.
  const Case cases[] = {
      {"an entry field", entry, 50, 15, SPTR_TEXT},
      {"a button", button, 50, 15, SPTR_ARROW},
      {"the right sizing border", inner, 199, 75, SPTR_SIZEWE},
      {"the top sizing border", inner, 100, 149, SPTR_SIZENS},
      {"the bottom-right corner", inner, 199, 0, SPTR_SIZENWSE},
      {"the bottom-left corner", inner, 0, 0, SPTR_SIZENESW},
      {"the inner frame's client", client, 50, 50, SPTR_ARROW},
  };
  for (const Case& c : cases) EXPECT_EQ(over(c.h, c.x, c.y), c.shape) << c.where;
}

// ---- Notebook -------------------------------------------------------------------------------

TEST_F(CtlTest, NotebookHoldsFourteenPagesAndShowsTheTopOne) {
  HWND nb = make(WC_NOTEBOOK, BKS_BACKPAGESBR | BKS_MAJORTABRIGHT | BKS_ROUNDEDTABS | BKS_SPIRALBIND |
                                  BKS_STATUSTEXTCENTER, 91, 480, 380);
  WinSendMsg(nb, BKM_SETDIMENSIONS, MPFROM2SHORT(60, 22), MPFROMSHORT(BKA_MAJORTAB));
  WinSendMsg(nb, BKM_SETDIMENSIONS, MPFROM2SHORT(60, 22), MPFROMSHORT(BKA_MINORTAB));
  // A null makes a minor page, which gets "minor" and its index as tab text.
  const char* major[14] = {"Wkbook", nullptr, "Page", "Find", "Sort", "Range", nullptr,
                           "Graphic", nullptr, "Graph", nullptr, nullptr, nullptr, nullptr};
  std::vector<ULONG> ids;
  std::vector<HWND> pages;
  for (int i = 0; i < 14; ++i) {
    USHORT style = BKA_AUTOPAGESIZE | (major[i] ? BKA_MAJOR : BKA_MINOR);
    // BKA_LAST appends, so ids[i] and pages[i] belong to the page at place i. An id of 0 means
    // that the insertion failed.
    ULONG id = LONGFROMMR(WinSendMsg(nb, BKM_INSERTPAGE, 0, MPFROM2SHORT(style, BKA_LAST)));
    ASSERT_NE(id, 0u);
    std::string tab = major[i] ? major[i] : "minor " + std::to_string(i);
    // tab is gone at the end of this turn, yet page 13's text is read back after the loop, so the
    // notebook has to keep a copy of its own.
    EXPECT_TRUE(LONGFROMMR(WinSendMsg(nb, BKM_SETTABTEXT, MPFROMLONG(id), MPFROMP(tab.c_str()))));
    HWND page = makeChild(top, 100 + i, 0, 0, 10, 10);
    EXPECT_TRUE(LONGFROMMR(WinSendMsg(nb, BKM_SETPAGEWINDOWHWND, MPFROMLONG(id), MPFROMLONG(page))));
    ids.push_back(id);
    pages.push_back(page);
  }
  EXPECT_EQ(std::set<ULONG>(ids.begin(), ids.end()).size(), 14u);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(nb, BKM_QUERYPAGECOUNT, 0, 0)), 14u);
  // The first page inserted is on top without having been turned to.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(nb, BKM_QUERYPAGEID, 0, MPFROM2SHORT(BKA_TOP, 0))), ids[0]);
  clearRecs();
  EXPECT_TRUE(LONGFROMMR(WinSendMsg(nb, BKM_TURNTOPAGE, MPFROMLONG(ids[9]), 0)));
  EXPECT_EQ(LONGFROMMR(WinSendMsg(nb, BKM_QUERYPAGEID, 0, MPFROM2SHORT(BKA_TOP, 0))), ids[9]);
  for (int i = 0; i < 14; ++i) {
    EXPECT_EQ(WinIsWindowVisible(pages[static_cast<size_t>(i)]) != 0, i == 9) << i;
    // The pages were made as children of top; giving them to the notebook has made it their
    // parent, for hidden pages as well.
    EXPECT_EQ(WinQueryWindow(pages[static_cast<size_t>(i)], QW_PARENT), nb);
  }
  // The top page fills the page area, beside the tabs.
  SWP sp;
  WinQueryWindowPos(pages[9], &sp);
  EXPECT_GT(sp.cx, 300);
  EXPECT_GT(sp.cy, 300);
  // One turn gives exactly this pair: the owner hears of it before and after the page changes.
  EXPECT_EQ(notes(91), (std::vector<USHORT>{BKN_PAGESELECTEDPENDING, BKN_PAGESELECTED}));
  EXPECT_FALSE(LONGFROMMR(WinSendMsg(nb, BKM_TURNTOPAGE, MPFROMLONG(9999), 0)));
  char tab[8];
  BOOKTEXT bt{tab, sizeof tab};
  // "minor 13" has 8 characters and needs 9 bytes with its zero. The 8-byte buffer therefore gets
  // 7 characters and the zero.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(nb, BKM_QUERYTABTEXT, MPFROMLONG(ids[13]), MPFROMP(&bt))), 8u);
  EXPECT_STREQ(tab, "minor 1");  // cut to the buffer
  // The last page has no next one, which is answered by 0, never a valid page id. Its previous
  // page is ids[12].
  EXPECT_EQ(LONGFROMMR(WinSendMsg(nb, BKM_QUERYPAGEID, MPFROMLONG(ids[13]), MPFROM2SHORT(BKA_NEXT, 0))), 0u);
  EXPECT_EQ(LONGFROMMR(WinSendMsg(nb, BKM_QUERYPAGEID, MPFROMLONG(ids[13]), MPFROM2SHORT(BKA_PREV, 0))), ids[12]);
  if (const char* dir = std::getenv("VORN_TEST_SNAPSHOTS")) {  // for a person to look at
    // Painting still outstanding is done first, so that the picture shows the page just turned to.
    // Without the environment variable nothing is written.
    WinUpdateWindow(top);
    WinUpdateWindow(nb);
    vornHostSnapshot(top, (std::string(dir) + "/notebook.png").c_str());
  }
}

}  // namespace
