// Help instances: the library, the panels, the viewer's Contents, Index and Back, damaged
// libraries (a table, then many random mutations of a good one).

#include "TestSupport.h"
#include "WinTestUtil.h"
#include "pm/hlp.h"

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <random>
#include <string>

namespace {

using namespace wintest;

// Checks help libraries from the text file to the viewer. SetUp writes kLibrary to a temporary
// file, init() builds the structure that names it, and WinCreateHelpInstance loads it; display
// requests then go to the instance as messages, and the viewer's title and controls are read back.
// Two tests also hand bytes straight to vornHelpCheckLibrary, one with a table of faults and their
// exact messages, one with random damage. In a library, a line starting with a single colon is a
// directive, and the lines after a :panel are its text.
const char kLibrary[] =
    "VORNHELP 1\n"
    ":title Vorn Help\n"
    ":panel 3848 Preferences\n"
    ":index Preferences\n"
    ":index Settings\n"
    "The Preferences dialog keeps the workbook defaults.\n"
    "See also [[3849|the display formats]].\n"
    "\n"
    "A second paragraph.\n"
    ":panel 3849 Display formats\n"
    ":index Currency\n"
    "::colons start this line.\n"
    ":panel 12503 File password\n"
    "Type the password; it is not shown.\n";

class Help : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    path = vorn::test::tempDir() + "/Test.hlp";
    std::ofstream(path, std::ios::binary) << kLibrary;
  }
  HELPINIT init(const std::string& lib) {
    // Each call overwrites libName, so an earlier HELPINIT must not be used after a later call.
    libName = lib;  // kept: the structure points at it
    HELPINIT hi;
    std::memset(&hi, 0, sizeof hi);
    hi.cb = sizeof hi;
    // A low word of zero means no help table; the refusal test puts 7 there. Going through
    // ULONG_PTR widens the 32-bit value to a pointer without sign extension.
    hi.phtHelpTable = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(0xFFFF0000u));
    hi.pszHelpWindowTitle = const_cast<PSZ>("Vorn Help");
    hi.pszHelpLibraryName = const_cast<PSZ>(libName.c_str());
    return hi;
  }
  static HWND textOf(HWND viewer) {
    return WinWindowFromID(WinWindowFromID(viewer, FID_CLIENT), 1);
  }
  static std::string text(HWND h) {
    char buf[1024];
    WinQueryWindowText(h, sizeof buf, buf);
    return buf;
  }
  std::string path;
  std::string libName;
};

TEST_F(Help, PanelsShowAndAMissingPanelAnswersNonzero) {
  HELPINIT hi = init(path);
  HWND help = WinCreateHelpInstance(hab, &hi);
  ASSERT_NE(help, 0u);
  EXPECT_EQ(hi.ulReturnCode, static_cast<ULONG>(HMERR_NO_ERROR));
  HWND frame = WinCreateWindow(HWND_DESKTOP, "Rec", "app", WS_VISIBLE, 0, 0, 100, 100, 0, HWND_TOP, 1, nullptr, nullptr);
  EXPECT_TRUE(WinAssociateHelpInstance(help, frame));
  EXPECT_EQ(WinQueryHelpInstance(frame), help);

  EXPECT_EQ(LONGFROMMR(WinSendMsg(help, HM_DISPLAY_HELP, MPFROMSHORT(3848), MPFROMSHORT(HM_RESOURCEID))), 0u);
  HWND viewer = vornHelpViewer(help);
  ASSERT_NE(viewer, 0u);
  EXPECT_TRUE(WinIsWindowVisible(viewer));
  EXPECT_EQ(text(viewer), "Vorn Help - Preferences");
  // Lines of a paragraph are joined by a space, an empty line starts the next paragraph, and a
  // link shows its text without the panel id.
  EXPECT_EQ(text(textOf(viewer)),
            "The Preferences dialog keeps the workbook defaults. See also the display formats.\n"
            "A second paragraph.");
  EXPECT_NE(LONGFROMMR(WinSendMsg(help, HM_DISPLAY_HELP, MPFROMSHORT(4711), MPFROMSHORT(HM_RESOURCEID))), 0u);
  // A request by name is refused although a panel has that very title.
  EXPECT_NE(LONGFROMMR(WinSendMsg(help, HM_DISPLAY_HELP, MPFROMP("Preferences"), MPFROMSHORT(HM_PANELNAME))), 0u);

  // Another panel, then Back.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(help, HM_DISPLAY_HELP, MPFROMSHORT(3849), MPFROMSHORT(HM_RESOURCEID))), 0u);
  EXPECT_EQ(text(textOf(viewer)), ":colons start this line.");
  HWND client = WinWindowFromID(viewer, FID_CLIENT);
  // Command 103 is Back. It returns to Preferences, so the two failed requests in between left
  // nothing in the history.
  WinSendMsg(client, WM_COMMAND, MPFROMSHORT(103), 0);
  EXPECT_EQ(text(viewer), "Vorn Help - Preferences");

  // The index, sorted; entering one of its entries shows its panel.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(help, HM_HELP_INDEX, 0, 0)), 0u);
  HWND list = WinWindowFromID(client, 104);
  std::vector<std::string> entries;
  for (SHORT i = 0; i < static_cast<SHORT>(LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0))); ++i) {
    char buf[64];
    WinSendMsg(list, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
    entries.push_back(buf);
  }
  // The library gives them as Preferences, Settings, Currency. Sorted, Currency comes to row 0,
  // which leads to panel 3849 below.
  EXPECT_EQ(entries, (std::vector<std::string>{"Currency", "Preferences", "Settings"}));
  WinSendMsg(list, LM_SELECTITEM, MPFROMSHORT(0), MPFROMLONG(TRUE));
  // The notice that Enter or a double click on the list would send; the selected row says which
  // panel to open.
  WinSendMsg(client, WM_CONTROL, MPFROM2SHORT(104, LN_ENTER), MPFROMLONG(list));
  EXPECT_EQ(text(viewer), "Vorn Help - Display formats");
  // Contents: every panel in library order.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(help, HM_HELP_CONTENTS, 0, 0)), 0u);
  // The same list control is filled again. Panel 12503 counts here though it has no index entry.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(list, LM_QUERYITEMCOUNT, 0, 0)), 3u);
  // Help for help needs no panel of the library.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(help, HM_DISPLAY_HELP, 0, 0)), 0u);
  EXPECT_EQ(text(viewer), "Vorn Help - Using Help");
  EXPECT_TRUE(WinDestroyHelpInstance(help));
  // Destroying the instance also ends its association and its viewer, but the application window
  // stays for the test to destroy.
  EXPECT_EQ(WinQueryHelpInstance(frame), 0u);
  EXPECT_FALSE(WinIsWindow(hab, viewer));
  WinDestroyWindow(frame);
}

TEST_F(Help, InitOfAnotherLayoutOrWithHelpTablesIsRefused) {
  HELPINIT hi = init(path);
  hi.cb = 44;  // the 32-bit layout
  EXPECT_EQ(WinCreateHelpInstance(hab, &hi), 0u);
  EXPECT_EQ(hi.ulReturnCode, static_cast<ULONG>(HMERR_INVALID_INIT));
  // Built anew, since the failed call wrote its return code into the structure.
  hi = init(path);
  hi.phtHelpTable = reinterpret_cast<PVOID>(static_cast<ULONG_PTR>(0xFFFF0007u));
  EXPECT_EQ(WinCreateHelpInstance(hab, &hi), 0u);
  hi = init(vorn::test::tempDir() + "/absent.hlp");
  EXPECT_EQ(WinCreateHelpInstance(hab, &hi), 0u);
  EXPECT_EQ(hi.ulReturnCode, static_cast<ULONG>(HMERR_LOAD_LIBRARY));
  // A bare name is looked up on VORN_HELP_PATH.
  setenv("VORN_HELP_PATH", ("/nonexistent:" + vorn::test::tempDir()).c_str(), 1);
  // Found in the second folder of the path; the first does not exist and is passed over.
  hi = init("Test.hlp");
  HWND help = WinCreateHelpInstance(hab, &hi);
  EXPECT_NE(help, 0u);
  WinDestroyHelpInstance(help);
  // The environment outlives the test, so the variable is removed for those that follow.
  unsetenv("VORN_HELP_PATH");
}

TEST_F(Help, DamagedLibrariesAreRefusedWithTheirLine) {
  struct Case {
    std::string bytes;
    std::string error;
  };
  const Case cases[] = {
      {"", "line 1: a help library starts with \"VORNHELP 1\""},
      {"VORNHELP 2\n:panel 1 a\n", "line 1: a help library starts with \"VORNHELP 1\""},
      {"VORNHELP 1\ntext first\n", "line 2: text before the first panel"},
      {"VORNHELP 1\n:panel 0 zero\n", "line 2: a panel id must be 1 to 65535"},
      {"VORNHELP 1\n:panel 70000 big\n", "line 2: a panel id must be 1 to 65535"},
      {"VORNHELP 1\n:panel 5\n", "line 2: a panel needs a title"},
      {"VORNHELP 1\n:panel 5 a\n:panel 5 b\n", "line 3: panel 5 defined twice"},
      {"VORNHELP 1\n:panel 5 a\nsee [[6|there]]\n", "panel 5 links to panel 6, which is not there"},
      {"VORNHELP 1\n:panel 5 a\nsee [[5 there]]\n", "line 3: a link is written [[id|text]]"},
      {"VORNHELP 1\n:panel 5 a\nsee [[5|]]\n", "line 3: a link needs a text"},
      {"VORNHELP 1\n:index x\n", "line 2: an index entry before the first panel"},
      {"VORNHELP 1\n:panel 5 a\n:bold\n", "line 3: unknown directive ':bold'"},
      {"VORNHELP 1\n:panel 5 \xE2\x82\xAC\n", "line 2: not UTF-8, or a character code page 850 lacks"},
      {"VORNHELP 1\n:panel 5 a\n" + std::string(5000, 'x') + "\n", "line 3: line longer than 4096 bytes"},
      {"VORNHELP 1\n", "a help library holds at least one panel"},
  };
  for (const Case& c : cases) {
    std::string err;
    EXPECT_FALSE(vornHelpCheckLibrary(c.bytes.data(), static_cast<ULONG>(c.bytes.size()), &err)) << c.error;
    EXPECT_EQ(err, c.error);
  }
  // Refused as a whole by the instance too.
  std::ofstream(path, std::ios::binary | std::ios::trunc) << cases[6].bytes;
  // cases[6] defines panel 5 twice; its first, valid definition does not save the library.
  HELPINIT hi = init(path);
  EXPECT_EQ(WinCreateHelpInstance(hab, &hi), 0u);
  EXPECT_EQ(hi.ulReturnCode, static_cast<ULONG>(HMERR_LOAD_LIBRARY));
}

TEST_F(Help, RandomlyDamagedLibrariesNeverHurtTheReader) {
  std::string good(kLibrary);
  ASSERT_TRUE(vornHelpCheckLibrary(good.data(), static_cast<ULONG>(good.size()), nullptr));
  // The fixed seed produces the same damage on each run, so a failure can be repeated.
  std::mt19937 rng(20261227);
  const std::string pieces[] = {"[[", "]]", "|", ":panel ", ":index ", "\n", "\r\n", "\xC3", "\xFF", "65535", "::"};
  int accepted = 0;
  for (int round = 0; round < 3000; ++round) {
    std::string b = good;
    int edits = 1 + static_cast<int>(rng() % 4);
    // The emptiness test also protects rng() % b.size() from dividing by zero, since an erase or a
    // cut at 0 can leave nothing.
    for (int e = 0; e < edits && !b.empty(); ++e) {
      size_t at = rng() % b.size();
      switch (rng() % 4) {
        case 0: b[at] = static_cast<char>(rng() % 256); break;
        case 1: b.erase(at, 1 + rng() % 8); break;
        case 2: b.insert(at, pieces[rng() % std::size(pieces)]); break;
        default: b.resize(at); break;
      }
    }
    // Exactly the bytes given: a copy without a terminator, so a read past them shows.
    std::unique_ptr<char[]> exact(new char[b.size() ? b.size() : 1]);
    std::memcpy(exact.get(), b.data(), b.size());
    std::string err;
    // Acceptance is allowed, as damage inside plain text can leave a valid library, but a refusal
    // must come with a message.
    if (vornHelpCheckLibrary(exact.get(), static_cast<ULONG>(b.size()), &err)) ++accepted;
    else EXPECT_FALSE(err.empty());
  }
  EXPECT_GT(accepted, 0);
}

}  // namespace
