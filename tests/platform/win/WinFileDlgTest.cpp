// The file dialog on a temporary tree, driven as a user would (keys) and read back through
// its controls.

#include "TestSupport.h"
#include "WinTestUtil.h"

#include <sys/stat.h>
#include <sys/xattr.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

namespace {

using namespace wintest;

// Runs the modal file dialog over a small temporary tree and checks what it lists and returns.
// WinFileDlg does not come back until the dialog ends, so a test first hands its steps to feed(),
// and a timer on the feeder window runs one per tick inside the dialog's message loop. The steps
// find the dialog as the active window, work its controls and store what they read in the test's
// locals, which are checked afterwards. The step list and its position are globals shared with the
// feeder's window procedure.
const bool kFontsPinned = [] {
  // Set during static initialisation, before the tests run, so that their font lookups read this
  // configuration. The final 1 replaces a value already in the environment.
  setenv("FONTCONFIG_FILE", VORN_TEST_SOURCE_DIR "/platform/gpi/fonts.conf", 1);
  return true;
}();

std::vector<std::function<void()>> gSteps;
size_t gNext = 0;
MRESULT feederProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_TIMER) {
    if (gNext < gSteps.size()) {
      // Copied out, and the position moved on, before the call: a tick handled during the step
      // takes the next step, not the same one again.
      auto f = gSteps[gNext++];
      f();
    } else if (HWND a = WinQueryActiveWindow(HWND_DESKTOP)) {
      WinDismissDlg(a, DID_CANCEL);  // a wrong expectation fails instead of hanging
    }
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The .TYPE attribute as the program writes it: one ASCII value.
void setType(const std::string& path, const std::string& type) {
  std::string v = "\xFD\xFF";
  // After the two-byte tag comes the length, low byte first: 18 and 0 for "Vorn Workbook File".
  // The high byte is fixed at zero, so a type name must stay below 256 bytes.
  v += static_cast<char>(type.size());
  v += '\0';
  v += type;
  ASSERT_EQ(setxattr(path.c_str(), "user..TYPE", v.data(), v.size(), 0), 0) << path;
}

void touch(const std::string& path) { std::ofstream(path) << "x"; }

class FileDlg : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    ASSERT_TRUE(kFontsPinned);
    ASSERT_TRUE(WinRegisterClass(hab, "Feeder", feederProc, 0, 0));
    feeder = WinCreateWindow(HWND_OBJECT, "Feeder", "", 0, 0, 0, 1, 1, 0, HWND_TOP, 1, nullptr, nullptr);
    root = vorn::test::tempDir() + "/filedlg";
    // The tests share this path, so what an earlier one left is removed first. The folders are
    // made before the files because an ofstream does not create the folder for sub/inner.vrn.
    std::system(("rm -rf '" + root + "'").c_str());
    mkdir(root.c_str(), 0700);
    mkdir((root + "/sub").c_str(), 0700);
    mkdir((root + "/Another").c_str(), 0700);
    for (const char* f : {"b.vrn", "a.vrn", "notes.txt", "typed.dat", "plain.wk1", "sub/inner.vrn"})
      touch(root + "/" + f);
    setType(root + "/typed.dat", "Vorn Workbook File");   // typed, whatever its name
    setType(root + "/b.vrn", "Plain Text");               // typed otherwise, despite its name
    touch(root + "/\xE2\x82\xAC-euro.vrn");  // a name code page 850 cannot hold
  }
  void TearDown() override {
    WinDestroyWindow(feeder);
    WinTest::TearDown();
  }
  // The steps may hold references to the test's locals, as they run while that test waits inside
  // WinFileDlg. Resetting gNext lets one test feed a second dialog.
  void feed(std::vector<std::function<void()>> steps) {
    gSteps = std::move(steps);
    gNext = 0;
    WinStartTimer(hab, feeder, 1, 1);
  }
  static HWND dlg() { return WinQueryActiveWindow(HWND_DESKTOP); }
  // Must be called from a step, while the dialog is the active window.
  static std::vector<std::string> items(USHORT id) {
    HWND l = WinWindowFromID(dlg(), id);
    std::vector<std::string> out;
    LONG n = static_cast<LONG>(LONGFROMMR(WinSendMsg(l, LM_QUERYITEMCOUNT, 0, 0)));
    for (LONG i = 0; i < n; ++i) {
      char buf[256];
      WinSendMsg(l, LM_QUERYITEMTEXT, MPFROM2SHORT(i, sizeof buf), MPFROMP(buf));
      out.push_back(buf);
    }
    return out;
  }
  static void typeText(const std::string& s) {
    for (char c : s) vornTestTypeKey(static_cast<unsigned char>(c), 0, 0, 0);
  }
  // The type arrays belong to the fixture, so their pointers stay valid in the returned copy.
  // pszIType stays null unless a test sets it.
  FILEDLG openDialog(ULONG fl) {
    FILEDLG fd;
    std::memset(&fd, 0, sizeof fd);
    fd.cbSize = sizeof fd;
    fd.fl = fl;
    fd.pszTitle = const_cast<PSZ>("Open");
    std::snprintf(fd.szFullFile, sizeof fd.szFullFile, "%s/*", root.c_str());
    fd.papszITypeList = types;
    fd.papszITypeExtensions = exts;
    return fd;
  }
  // types and exts run in parallel, each ended by a null pointer. The drop-down puts an all-files
  // entry first, so its entry 1 is types[0] and its entry 2 is types[1].
  PSZ types[3] = {const_cast<PSZ>("Vorn Workbook File"), const_cast<PSZ>("Plain Text"), nullptr};
  PCSZ exts[3] = {"vrn", "txt,prn", nullptr};
  HWND feeder = 0;
  std::string root;
};

TEST_F(FileDlg, ListsFoldersAndFilesInOrderAndFiltersByType) {
  std::vector<std::string> all, workbooks, texts, dirs, inSub;
  // Starts true so that the check fails if the step that clears it never runs.
  bool greySelectable = true;
  FILEDLG fd = openDialog(FDS_OPEN_DIALOG | FDS_CENTER);
  fd.pszIType = types[0];
  feed({[&] {
          workbooks = items(DID_FILES_LB);
          dirs = items(DID_DIRECTORY_LB);
        },
        [&] { WinSendDlgItemMsg(dlg(), DID_FILTER_CB, LM_SELECTITEM, MPFROMSHORT(0), MPFROMLONG(TRUE)); },
        [&] {
          // Choosing in the drop-down tells the dialog as a user's choice would.
          WinSendMsg(dlg(), WM_CONTROL, MPFROM2SHORT(DID_FILTER_CB, CBN_LBSELECT), 0);
        },
        [&] {
          all = items(DID_FILES_LB);
          HWND files = WinWindowFromID(dlg(), DID_FILES_LB);
          greySelectable = LONGFROMMR(WinSendMsg(files, LM_SELECTITEM, MPFROMSHORT(all.size() - 1), MPFROMLONG(TRUE))) != 0;
        },
        [&] {
          WinSendDlgItemMsg(dlg(), DID_FILTER_CB, LM_SELECTITEM, MPFROMSHORT(2), MPFROMLONG(TRUE));
          WinSendMsg(dlg(), WM_CONTROL, MPFROM2SHORT(DID_FILTER_CB, CBN_LBSELECT), 0);
        },
        [&] { texts = items(DID_FILES_LB); },
        [&] {
          // Into a folder by its name, then the first workbook type again.
          WinSetDlgItemText(dlg(), DID_FILENAME_ED, "sub");
          WinSendDlgItemMsg(dlg(), DID_FILTER_CB, LM_SELECTITEM, MPFROMSHORT(1), MPFROMLONG(TRUE));
          WinSendMsg(dlg(), WM_CONTROL, MPFROM2SHORT(DID_FILTER_CB, CBN_LBSELECT), 0);
          // The folder's list is read one step later, once the dialog has had a tick to act on the
          // key.
          vornTestTypeKey(0, VK_NEWLINE, 0, 0);
        },
        [&] { inSub = items(DID_FILES_LB); },
        [] { vornTestTypeKey(0, VK_ESC, 0, 0); }});
  ASSERT_NE(WinFileDlg(HWND_DESKTOP, 0, &fd), 0u);
  EXPECT_EQ(fd.lReturn, DID_CANCEL);
  EXPECT_EQ(dirs, (std::vector<std::string>{"..", "Another", "sub"}));
  // The euro sign has no code page 850 form: the name shows greyed, last, and cannot be
  // chosen.
  EXPECT_EQ(all, (std::vector<std::string>{"a.vrn", "b.vrn", "notes.txt", "plain.wk1", "typed.dat", "?-euro.vrn"}));
  EXPECT_FALSE(greySelectable);
  // By type: the .TYPE attribute decides; without one, the reader's extensions do.
  EXPECT_EQ(workbooks, (std::vector<std::string>{"a.vrn", "typed.dat", "?-euro.vrn"}));
  // b.vrn belongs here and not with the workbooks: its attribute says Plain Text, which outweighs
  // the vrn extension. plain.wk1 fits neither type.
  EXPECT_EQ(texts, (std::vector<std::string>{"b.vrn", "notes.txt"}));
  EXPECT_EQ(inSub, (std::vector<std::string>{"inner.vrn"}));
}

TEST_F(FileDlg, SeveralChosenNamesComeBackAsFullPathsWithTheTypeIndex) {
  FILEDLG fd = openDialog(FDS_OPEN_DIALOG | FDS_MULTIPLESEL | FDS_CENTER);
  feed({[&] {
          HWND files = WinWindowFromID(dlg(), DID_FILES_LB);
          // Without a starting type the list holds all files, so rows 0 and 2 are a.vrn and
          // notes.txt, with b.vrn skipped between them.
          WinSendMsg(files, LM_SELECTITEM, MPFROMSHORT(0), MPFROMLONG(TRUE));
          WinSendMsg(files, LM_SELECTITEM, MPFROMSHORT(2), MPFROMLONG(TRUE));
          WinSendDlgItemMsg(dlg(), DID_FILTER_CB, LM_SELECTITEM, MPFROMSHORT(0), MPFROMLONG(TRUE));
        },
        [] { WinPostMsg(WinQueryActiveWindow(HWND_DESKTOP), WM_COMMAND, MPFROMSHORT(DID_OK), 0); }});
  ASSERT_NE(WinFileDlg(HWND_DESKTOP, 0, &fd), 0u);
  ASSERT_EQ(fd.lReturn, DID_OK);
  ASSERT_EQ(fd.ulFQFCount, 2u);
  ASSERT_NE(fd.papszFQFilename, nullptr);
  EXPECT_STREQ(fd.papszFQFilename[0], (root + "/a.vrn").c_str());
  EXPECT_STREQ(fd.papszFQFilename[1], (root + "/notes.txt").c_str());
  EXPECT_EQ(fd.papszFQFilename[2], nullptr);
  EXPECT_STREQ(fd.szFullFile, (root + "/a.vrn").c_str());
  // The all-files entry has no place in types, hence -1.
  EXPECT_EQ(fd.sEAType, -1);
  EXPECT_TRUE(WinFreeFileDlgList(fd.papszFQFilename));  // ASan sees anything left behind
}

TEST_F(FileDlg, TypedNameOfASaveAsDialogWithItsChosenType) {
  FILEDLG fd = openDialog(FDS_SAVEAS_DIALOG | FDS_CENTER);
  // The folder part decides where the dialog opens, the last part becomes the suggested name.
  std::snprintf(fd.szFullFile, sizeof fd.szFullFile, "%s/old.vrn", root.c_str());
  fd.pszIType = types[1];
  std::string shown;
  feed({[&] {
          char buf[64];
          WinQueryDlgItemText(dlg(), DID_FILENAME_ED, sizeof buf, buf);
          shown = buf;
          // Emptied so that the typed keys do not mix with old.vrn.
          WinSetDlgItemText(dlg(), DID_FILENAME_ED, "");
        },
        [] { typeText("sub/new.txt"); }, [] { vornTestTypeKey(0, VK_NEWLINE, 0, 0); }});
  ASSERT_NE(WinFileDlg(HWND_DESKTOP, 0, &fd), 0u);
  EXPECT_EQ(shown, "old.vrn");
  ASSERT_EQ(fd.lReturn, DID_OK);
  // The typed name is taken relative to the dialog's folder, and a save accepts new.txt although
  // no such file exists.
  EXPECT_STREQ(fd.szFullFile, (root + "/sub/new.txt").c_str());
  EXPECT_EQ(fd.sEAType, 1);
  EXPECT_STREQ(fd.pszIType, "Plain Text");
  EXPECT_EQ(fd.papszFQFilename, nullptr);
}

TEST_F(FileDlg, CancelAndLayoutsOfAnotherBuildAreAnswered) {
  FILEDLG fd = openDialog(FDS_OPEN_DIALOG);
  feed({[] { vornTestTypeKey(0, VK_ESC, 0, 0); }});
  ASSERT_NE(WinFileDlg(HWND_DESKTOP, 0, &fd), 0u);
  EXPECT_EQ(fd.lReturn, DID_CANCEL);
  EXPECT_EQ(fd.ulFQFCount, 0u);
  // The 328-byte layout of a 32-bit build is refused, not misread.
  fd.cbSize = 328;
  // Zero sets a refusal apart from a cancelled dialog, which returns nonzero with DID_CANCEL in
  // lReturn.
  EXPECT_EQ(WinFileDlg(HWND_DESKTOP, 0, &fd), 0u);
  EXPECT_EQ(fd.lSRC, FDS_ERR_INVALID_VERSION);
  // Opening a name that is not there does not end the dialog.
  fd = openDialog(FDS_OPEN_DIALOG);
  // Had Enter closed the dialog, lReturn would be DID_OK.
  feed({[] { typeText("missing.vrn"); }, [] { vornTestTypeKey(0, VK_NEWLINE, 0, 0); },
        [] { vornTestTypeKey(0, VK_ESC, 0, 0); }});
  ASSERT_NE(WinFileDlg(HWND_DESKTOP, 0, &fd), 0u);
  EXPECT_EQ(fd.lReturn, DID_CANCEL);
}

}  // namespace
