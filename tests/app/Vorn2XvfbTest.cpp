// vorn2 itself under Xvfb: a fresh profile and no arguments give the application window and
// an empty Blank1.vrn, SIGTERM (SIGINT, SIGHUP) ends it with the defaults written; two
// programs on one profile both run and quit and leave every key whole; the menus by keys and
// by the mouse; the exit review; Preferences across a restart; workbook arguments that open
// or say why; an accented name in the title, the Window menu, through save and the last
// files; files dropped by another client; File/Open by file type; without a display it says
// so.
#include "Vorn2XvfbSupport.h"

#include <dirent.h>
#include <sys/xattr.h>

#include <algorithm>
#include <csignal>
#include <cstring>

#include "MAppNames.h"
#include "XdndSource.h"
#include "base/MAddress.h"
#include "base/MException.h"
#include "model/MVornModel.h"

namespace {

using namespace vorn2test;
using wintest::Child;

// A workbook with that text in A1 written under a UTF-8 path (its code page 850 form
// inside), as the program itself saves it (with its type attribute); false when it failed.
bool writeWorkbook(const std::string& path, const char* a1Text) {
  std::string inside;
  if (!appnames::utf8ToCp850(path.c_str(), inside)) return false;
  auto* m = new MVornModel();
  m->setUp(nullptr);
  m->setFileName(inside.c_str(), 0);
  m->setNamed(1);
  MAddress a1(0, 0, 0);
  MException e;
  e._init();
  m->setCellText(&a1, a1Text, 0, 0, &e, nullptr);
  m->saveFile(&e, nullptr);
  bool saved = e.getErrorCode() == 0;
  e._destroy();
  m->cleanUp(nullptr);
  delete m;
  return saved && access(path.c_str(), F_OK) == 0;
}

TEST_F(Vorn2Xvfb, AFreshStartShowsTheWindowAndSigtermEndsItWithTheDefaultsWritten) {
  Child vorn;
  ASSERT_EQ(chdir(folder.c_str()), 0);
  ASSERT_TRUE(vorn.start({"vorn2"}, programEnv()));
  ASSERT_TRUE(windowsShown(1)) << "the application window is mapped";
  ASSERT_TRUE(workbookShown()) << "an untitled workbook fills the middle of the window";
  EXPECT_FALSE(cellShowsText(165)) << "an empty one";
  focusApp();
  keys({"alt+w"});
  ASSERT_TRUE(waitUntil([&] { return menuOpen(kWindowTitleX); }, 10));
  EXPECT_TRUE(waitUntil([&] { return showsTextOf("blank1-window-menu-item.png", 303, 210, 120, 16); }, 10))
      << "the one workbook is Blank1.vrn";
  keys({"Escape", "Escape"});
  EXPECT_TRUE(waitUntil([&] { return !menuOpen(kWindowTitleX); }, 10));
  kill(vorn.pid, SIGTERM);
  EXPECT_EQ(waitExit(vorn.pid, 30), 0) << "SIGTERM closes the window (nothing unsaved) and the program ends";
  vorn.pid = -1;
  std::map<std::string, int> keys = vornKeys(profile);
  for (const char* k : {"SHOWTOOL", "SHOWSTAT", "USEEA", "DEFROW", "DEFCOL", "DEFFONT", "DEFZOOM", "AppWinX",
                        "AppWinWid", "ScreenWid", "BKGColor", "MakeBackup", "AUTOLOAD", "CUR15", "Toolbar"})
    EXPECT_EQ(keys[k], 1) << k;
  EXPECT_EQ(keys.count("lastFile 0"), 0u) << "no file was used";
  EXPECT_EQ(keys.count("USERGB"), 0u) << "start-up reads it without writing it";
}

TEST_F(Vorn2Xvfb, TwoProgramsOnOneProfileRunAndQuitAndEveryKeyStaysWhole) {
  ASSERT_EQ(chdir(folder.c_str()), 0);
  Child first, second;
  ASSERT_TRUE(first.start({"vorn2"}, programEnv()));
  ASSERT_TRUE(windowsShown(1));
  ASSERT_TRUE(second.start({"vorn2"}, programEnv()));
  ASSERT_TRUE(windowsShown(2)) << "a second start is a second program";
  kill(first.pid, SIGTERM);
  kill(second.pid, SIGTERM);
  EXPECT_EQ(waitExit(first.pid, 30), 0);
  EXPECT_EQ(waitExit(second.pid, 30), 0);
  first.pid = second.pid = -1;
  std::map<std::string, int> keys = vornKeys(profile);
  EXPECT_GT(keys.size(), 40u);
  for (const auto& [k, n] : keys) EXPECT_EQ(n, 1) << k << " appears once";
  EXPECT_NE(readFile(profile).find("DEFFONT=\"12.Helvetica\""), std::string::npos);
}

// File, New by F10 and the arrows and by Alt+F, N each open one more window (the Window
// menu lists one more); Window, Tile by the mouse covers the background with them; quitting
// with the three open is clean (the sanitizer builds fail the exit code on a leak or race).
TEST_F(Vorn2Xvfb, NewByTheKeysOpensWindowsAndTileByTheMouseTilesThem) {
  ASSERT_EQ(chdir(folder.c_str()), 0);
  Child vorn;
  ASSERT_TRUE(startShown(vorn));
  int one = lastWindowItemY();
  ASSERT_GT(one, 0) << "the Window menu opens by Alt+W";

  focusApp();
  keys({"F10"});
  ASSERT_TRUE(waitUntil([&] { return runOf(240, 55, 60, kHighlight) >= 0; })) << "F10 opens the File menu";
  keys({"Right", "Left", "Return"});
  EXPECT_TRUE(waitUntil([&] { return lastWindowItemY() == one + 20; }, 60)) << "File, New: a second window";

  focusApp();
  keys({"alt+f"});
  ASSERT_TRUE(waitUntil([&] { return runOf(240, 55, 60, kHighlight) >= 0; })) << "Alt+F opens the File menu";
  keys({"n"});
  EXPECT_TRUE(waitUntil([&] { return lastWindowItemY() == one + 40; }, 60)) << "Alt+F, N: a third window";

  // Cascaded, the windows leave the background free at the right, the bottom left and the
  // bottom right; tiled, they cover the whole client.
  const int spots[][2] = {{610, 130}, {30, 420}, {600, 400}};
  for (const auto& p : spots) EXPECT_EQ(pel(p[0], p[1]), "#808080") << p[0] << "," << p[1];
  ASSERT_TRUE(chooseByMouse(kWindowMenuX, 430, 71)) << "Window, Tile Horizontal (its first item)";
  for (const auto& p : spots)
    EXPECT_TRUE(waitUntil([&] { return pel(p[0], p[1]) != "#808080"; })) << "tiled: " << p[0] << "," << p[1];

  EXPECT_EQ(quitByKeys(vorn), 0) << "nothing unsaved: Exit ends the program at once, cleanly";
}

// Exit with unsaved work asks (3200): Cancel keeps everything; Review asks about each
// modified workbook in turn and ends once all are answered; Quit ends it with nothing saved.
// SIGTERM asks the same way (its Quit is in the Preferences scenario); a second signal ends
// the program.
TEST_F(Vorn2Xvfb, ExitWithUnsavedWorkAsksAndCancelReviewAndQuitDoWhatTheySay) {
  ASSERT_EQ(chdir(folder.c_str()), 0);
  {
    Child vorn;
    ASSERT_TRUE(startShown(vorn));
    int one = lastWindowItemY();
    focusApp();
    type("12");
    keys({"Return"});
    ASSERT_TRUE(waitUntil([&] { return cellShowsText(165); }));
    keys({"ctrl+n"});
    ASSERT_TRUE(waitUntil([&] { return lastWindowItemY() == one + 20; }, 60));
    focusApp();
    type("13");
    keys({"Return", "alt+x"});
    std::string box = waitDialog("Exit Vorn");
    ASSERT_FALSE(box.empty()) << "two modified workbooks: the exit review asks";
    clickIn(box, 300, 65);  // Cancel
    EXPECT_TRUE(dialogGone("Exit Vorn"));
    EXPECT_EQ(lastWindowItemY(), one + 20) << "Cancel keeps both windows";
    EXPECT_EQ(waitpid(vorn.pid, nullptr, WNOHANG), 0) << "and the program";

    focusApp();
    keys({"alt+x"});
    box = waitDialog("Exit Vorn");
    ASSERT_FALSE(box.empty());
    clickIn(box, 140, 65);  // Review
    for (int book = 0; book < 2; ++book) {
      std::string ask = waitDialog("Workbook Closing");
      ASSERT_FALSE(ask.empty()) << "Review asks about workbook " << book + 1;
      clickIn(ask, 267, 80);  // Discard
      EXPECT_TRUE(waitUntil([&] {
        std::string now = run({"xdotool", "search", "--onlyvisible", "--name", "^Workbook Closing$"});
        return now.substr(0, now.find('\n')) != ask;
      }));
    }
    EXPECT_EQ(waitExit(vorn.pid, 60), 0) << "every workbook answered: the program ends";
    vorn.pid = -1;
  }
  {
    Child vorn;
    ASSERT_TRUE(startShown(vorn));
    focusApp();
    type("5");
    keys({"Return"});
    ASSERT_TRUE(waitUntil([&] { return cellShowsText(165); })) << "A1 holds the 5: the workbook is modified";
    kill(vorn.pid, SIGTERM);
    std::string box = waitDialog("Exit Vorn");
    ASSERT_FALSE(box.empty()) << "SIGTERM closes with the same review";
    clickIn(box, 300, 65);  // Cancel
    EXPECT_TRUE(dialogGone("Exit Vorn"));
    EXPECT_EQ(waitpid(vorn.pid, nullptr, WNOHANG), 0) << "Cancel keeps the program";
    // A second signal ends it at once, unsaved work and all.
    kill(vorn.pid, SIGTERM);
    EXPECT_EQ(waitExit(vorn.pid, 60), 128 + SIGTERM);
    vorn.pid = -1;
  }
  {
    // Exit by the keys, Quit: the program ends, the work unsaved.
    Child vorn;
    ASSERT_TRUE(startShown(vorn));
    focusApp();
    type("6");
    keys({"Return"});
    ASSERT_TRUE(waitUntil([&] { return cellShowsText(165); }));
    keys({"alt+x"});
    std::string box = waitDialog("Exit Vorn");
    ASSERT_FALSE(box.empty());
    clickIn(box, 221, 65);  // Quit
    EXPECT_EQ(waitExit(vorn.pid, 60), 0);
    vorn.pid = -1;
  }
  for (const char* name : {"Blank1.vrn", "Blank2.vrn"})
    EXPECT_NE(access((folder + "/" + name).c_str(), F_OK), 0) << name << ": nothing was saved";
}

// An interrupt and a hang-up close the application window as SIGTERM does (nothing is
// unsaved here, so the program ends at once and well), not by the signal's default death.
TEST_F(Vorn2Xvfb, SigintAndSighupCloseTheProgramAsSigtermDoes) {
  ASSERT_EQ(chdir(folder.c_str()), 0);
  for (int sig : {SIGINT, SIGHUP}) {
    SCOPED_TRACE(strsignal(sig));
    Child vorn;
    ASSERT_TRUE(startShown(vorn));
    kill(vorn.pid, sig);
    EXPECT_EQ(waitExit(vorn.pid, 30), 0) << "128 + " << sig << " is the signal's own end";
    vorn.pid = -1;
  }
  EXPECT_EQ(vornKeys(profile).count("DEFROW"), 1u) << "the settings were written on the way out";
}

// Preferences: Rows 50 and Enter "Down", OK; after a restart both hold: the new workbook's
// layer has more rows (a shorter scroll thumb) and Enter in A1 goes to A2.
TEST_F(Vorn2Xvfb, PreferencesHoldAcrossARestart) {
  ASSERT_EQ(chdir(folder.c_str()), 0);
  int thumbBefore = -1;
  {
    Child vorn;
    ASSERT_TRUE(startShown(vorn));
    thumbBefore = rowThumb();
    ASSERT_GT(thumbBefore, 0);
    ASSERT_TRUE(chooseByMouse(252, 370, 71)) << "Options, Preferences...";
    std::string box = waitDialog("Preferences");
    ASSERT_FALSE(box.empty());
    run({"xdotool", "windowfocus", "--sync", box});
    keys({"End", "BackSpace", "BackSpace"});  // Rows has the focus
    type("50");
    click(261, 285);  // Enter behavior's list
    bool listed = waitUntil([&] { return pel(200, 308) == "#3584E4"; });
    if (!listed) shot("preferences-list");
    ASSERT_TRUE(listed) << "the list opens on its choice";
    click(160, 327);  // Down
    click(437, 439);  // OK
    EXPECT_TRUE(dialogGone("Preferences"));
    EXPECT_EQ(quitByKeys(vorn), 0);
  }
  std::string written = readFile(profile);
  EXPECT_NE(written.find("DEFROW=\"50\""), std::string::npos);
  EXPECT_NE(written.find("DEFENT=\"1\""), std::string::npos);
  {
    Child vorn;
    ASSERT_TRUE(startShown(vorn));
    EXPECT_TRUE(waitUntil([&] {
      int now = rowThumb();
      return now > 0 && now < thumbBefore;
    })) << "50 rows instead of 32: the thumb is shorter";
    ASSERT_TRUE(cursorInRow(165));
    focusApp();
    type("7");
    // The keypad's Enter is the one that moves (the main one is a new line, as a character).
    keys({"KP_Enter"});
    EXPECT_TRUE(waitUntil([&] { return cursorInRow(184) && !cursorInRow(165); })) << "Enter in A1 goes to A2";
    // The main Enter commits and stays, whatever the setting: "8" shows in A2, the cursor
    // with it.
    type("8");
    keys({"Return"});
    EXPECT_TRUE(waitUntil([&] { return cellShowsText(184); })) << "the 8 is entered";
    EXPECT_TRUE(cursorInRow(184) && !cursorInRow(203)) << "the main Enter leaves the cursor in A2";
    kill(vorn.pid, SIGTERM);
    std::string box = waitDialog("Exit Vorn");
    ASSERT_FALSE(box.empty());
    clickIn(box, 221, 65);  // Quit
    EXPECT_EQ(waitExit(vorn.pid, 60), 0);
    vorn.pid = -1;
  }
}

// A workbook argument that cannot open says why in the error box, then the untitled
// workbook comes up; a non-workbook is left as it was.
TEST_F(Vorn2Xvfb, AFileArgumentThatCannotOpenSaysWhyThenAnUntitledWorkbookComes) {
  ASSERT_EQ(chdir(folder.c_str()), 0);
  const std::string junk = folder + "/junk.vrn", dirName = folder + "/folder.vrn";
  std::ofstream(junk, std::ios::binary) << "this is not a workbook at all\n";
  ASSERT_EQ(mkdir(dirName.c_str(), 0700), 0);
  const std::string before = readFile(junk);
  struct Case {
    const char* what;
    std::string argument;
  } cases[] = {
      {"missing", folder + "/missing.vrn"},
      {"not a workbook", junk},
      {"a folder", dirName},
      {"a name code page 850 cannot hold (214)", folder + "/\xE8\xA1\xA8.vrn"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Child vorn;
    ASSERT_TRUE(vorn.start({"vorn2", c.argument}, programEnv()));
    ASSERT_TRUE(windowsShown(1));
    std::string box = waitDialog("An Error Has Occured");
    ASSERT_FALSE(box.empty()) << "the error box";
    run({"xdotool", "windowfocus", "--sync", box});
    keys({"Return"});
    EXPECT_TRUE(dialogGone("An Error Has Occured"));
    // The untitled workbook's cells (white) where the box was.
    EXPECT_TRUE(waitUntil([&] { return pel(320, 250) == "#FFFFFF" || pel(320, 253) == "#FFFFFF"; }))
        << "then the untitled workbook";
    kill(vorn.pid, SIGTERM);
    EXPECT_EQ(waitExit(vorn.pid, 60), 0);
    vorn.pid = -1;
  }
  EXPECT_EQ(readFile(junk), before) << "the non-workbook is left as it was";
  EXPECT_NE(access((folder + "/\xE8\xA1\xA8.vrn").c_str(), F_OK), 0) << "nothing made under the name";
}

// "Ærø-Bücher.vrn" opens from the command line, saves under the same bytes (no second file
// under another spelling) and comes back from the File menu's last files after a restart.
TEST_F(Vorn2Xvfb, AnAccentedNameOpensSavesUnderItsBytesAndComesBackFromTheFileMenu) {
  ASSERT_EQ(chdir(folder.c_str()), 0);
  const std::string name = "\xC3\x86r\xC3\xB8-B\xC3\xBC" "cher.vrn";
  const std::string path = folder + "/" + name;
  ASSERT_TRUE(writeWorkbook(path, "12"));
  const std::string saved = readFile(path);
  ASSERT_FALSE(saved.empty());
  {
    Child vorn;
    ASSERT_TRUE(vorn.start({"vorn2", path}, programEnv()));
    ASSERT_TRUE(windowsShown(1));
    ASSERT_TRUE(workbookShown());
    focusApp();
    type("77");  // over the 12 in A1
    keys({"KP_Enter", "ctrl+s"});
    EXPECT_TRUE(waitUntil([&] {
      std::string now = readFile(path);
      return !now.empty() && now != saved;
    })) << "Ctrl+S writes the file under its own name";
    EXPECT_EQ(quitByKeys(vorn), 0) << "saved: nothing to ask";
  }
  // Every file of the folder: the workbook under its UTF-8 bytes, perhaps its backup, and
  // nothing under another spelling of the name.
  std::vector<std::string> names;
  if (DIR* d = opendir(folder.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).find("cher") != std::string::npos) names.push_back(e->d_name);
    closedir(d);
  }
  for (const std::string& n : names) EXPECT_EQ(n.compare(0, name.size() - 4, name, 0, name.size() - 4), 0) << n;
  EXPECT_NE(std::find(names.begin(), names.end(), name), names.end());
  {
    Child vorn;
    ASSERT_TRUE(startShown(vorn));
    int one = lastWindowItemY();
    ASSERT_GT(one, 0);
    focusApp();
    keys({"alt+f"});
    ASSERT_TRUE(waitUntil([&] { return menuOpen(kFileTitleX); }));
    keys({"Up", "Return"});  // the menu wraps to its last item: the last file used
    EXPECT_TRUE(waitUntil([&] { return lastWindowItemY() == one + 20; }, 60)) << "the file is open again";
    EXPECT_EQ(quitByKeys(vorn), 0);
  }
}

// "Ærø-Bücher.vrn" shows under its own letters in its window's title and in the Window
// menu (neither as its UTF-8 bytes taken one by one nor with "?" for a lost letter).  The
// folder's name has a fixed look (its digits are all of one width), so the title, which is
// the whole path centred, puts the name at the same place in every run.
TEST_F(Vorn2Xvfb, AnAccentedNameShowsInTheTitleAndTheWindowMenu) {
  char made[64];
  std::snprintf(made, sizeof made, "/tmp/vorn2-title-%07d", int(getpid()) % 10000000);
  const std::string place = made, path = place + "/\xC3\x86r\xC3\xB8-B\xC3\xBC" "cher.vrn";
  mkdir(place.c_str(), 0700);
  struct Remove {
    std::string file, folder;
    ~Remove() {
      unlink(file.c_str());
      rmdir(folder.c_str());
    }
  } remove{path, place};
  ASSERT_TRUE(writeWorkbook(path, "12"));
  ASSERT_EQ(chdir(folder.c_str()), 0);
  Child vorn;
  ASSERT_TRUE(vorn.start({"vorn2", path}, programEnv()));
  ASSERT_TRUE(windowsShown(1));
  ASSERT_TRUE(workbookShown());
  // The title's text ends with the name: the last column of text in the title bar.
  const int barX = 50, barY = 128, barW = 465, barH = 16;
  int right = -1;
  ASSERT_TRUE(waitUntil([&] {
    std::vector<bool> bar = textMask(barX, barY, barW, barH);
    right = -1;
    for (int i = 0; i < barW * barH; ++i)
      if (bar[size_t(i)]) right = std::max(right, barX + i % barW);
    return right > 0;
  })) << "the title bar shows text";
  EXPECT_TRUE(waitUntil([&] { return showsTextOf("accented-title.png", right - 92, barY, 96, barH); }, 10))
      << "the title ends with the name as it is spelt";
  focusApp();
  keys({"alt+w"});
  ASSERT_TRUE(waitUntil([&] { return menuOpen(kWindowTitleX); }, 10));
  EXPECT_TRUE(waitUntil([&] { return showsTextOf("accented-window-menu-item.png", 303, 210, 120, 16); }, 10))
      << "the Window menu lists the window under the name";
  keys({"Escape", "Escape"});
  EXPECT_TRUE(waitUntil([&] { return !menuOpen(kWindowTitleX); }, 10));
  EXPECT_EQ(quitByKeys(vorn), 0);
}

// Files dropped on the application window by another X client, as a file manager drops
// them (XDND): a folder dropped together with a workbook gives the folder's error and the
// workbook is not tried; a name code page 850 cannot hold gives its error and is not
// opened; a workbook dropped alone opens in a window of its own.
TEST_F(Vorn2Xvfb, ADroppedWorkbookOpensAndAFolderDroppedFirstStopsTheRest) {
  ASSERT_EQ(chdir(folder.c_str()), 0);
  const std::string box = folder + "/box", notTried = folder + "/behind.vrn", dropped = folder + "/dropped.vrn";
  ASSERT_EQ(mkdir(box.c_str(), 0700), 0);
  ASSERT_TRUE(writeWorkbook(notTried, "1"));
  ASSERT_TRUE(writeWorkbook(dropped, "2"));
  const std::string foreign = folder + "/\xE8\xA1\xA8.vrn";
  std::ofstream(foreign, std::ios::binary) << readFile(dropped);
  Child vorn;
  ASSERT_TRUE(startShown(vorn));
  int one = lastWindowItemY();
  ASSERT_GT(one, 0);
  const Window to = std::stoul(appWindow());
  // Over the application's background, right of the workbook window (root coordinates).
  const int x = 610, y = 130;
  ASSERT_EQ(pel(x, y), "#808080");
  const long version = 5L << 24, at = (long(x) << 16) | y;

  struct Case {
    const char* what;
    std::string uris;
    bool errorBox;
    int windowsAfter;
  } cases[] = {
      {"a folder, then a workbook", "file://" + box + "\r\nfile://" + notTried + "\r\n", true, 1},
      {"a workbook under a name code page 850 cannot hold (214)", "file://" + folder + "/%E8%A1%A8.vrn\r\n", true, 1},
      {"a workbook", "file://" + dropped + "\r\n", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    xtest::Source src(display, c.uris);
    src.send(to, "XdndEnter", version, long(src.a("text/uri-list")), 0, 0);
    src.send(to, "XdndPosition", 0, at, CurrentTime, long(src.a("XdndActionCopy")));
    std::vector<long> status = src.await("XdndStatus");
    ASSERT_NE(status[0], -1) << "no XdndStatus";
    EXPECT_EQ(status[1] & 1, 1) << "files are welcome on the background";
    src.send(to, "XdndDrop", 0, CurrentTime, 0, 0);
    if (c.errorBox) {
      std::string error = waitDialog("An Error Has Occured");
      ASSERT_FALSE(error.empty()) << "the folder's error";
      run({"xdotool", "windowfocus", "--sync", error});
      keys({"Return"});
      EXPECT_TRUE(dialogGone("An Error Has Occured"));
    }
    std::vector<long> finished = src.await("XdndFinished", 60);
    ASSERT_NE(finished[0], -1) << "no XdndFinished";
    EXPECT_EQ(finished[1] & 1, 1);
    EXPECT_TRUE(waitUntil([&] { return lastWindowItemY() == one + 20 * (c.windowsAfter - 1); }, 60))
        << c.windowsAfter << " workbook windows";
    EXPECT_EQ(run({"xdotool", "search", "--onlyvisible", "--name", "^An Error Has Occured$"}), "")
        << "one error, for the folder only";
  }
  EXPECT_EQ(quitByKeys(vorn), 0);
  const std::string written = readFile(profile);
  EXPECT_NE(written.find(dropped), std::string::npos) << "the dropped workbook is among the last files";
  EXPECT_EQ(written.find(notTried), std::string::npos) << "the workbook behind the folder was never opened";
  EXPECT_EQ(vornKeys(profile).count("lastFile 1"), 0u) << "nor any other file: one last file";
}

// With file types in use (USEEA, on in a fresh profile) File/Open lists the files of the
// type "Vorn Workbook File": a .vrn that carries no type attribute (copied from elsewhere)
// by its extension, while a file whose attribute names another type and a text file stay
// out.  The first file of the list is chosen by the keys and opens.
TEST_F(Vorn2Xvfb, FileOpenWithFileTypesListsAWorkbookWithoutItsTypeAttribute) {
  ASSERT_EQ(chdir(folder.c_str()), 0);
  const std::string other = folder + "/a-other.vrn", bare = folder + "/bare.vrn";
  ASSERT_TRUE(writeWorkbook(other, "1"));
  ASSERT_TRUE(writeWorkbook(bare, "2"));
  char type[64];
  ASSERT_GT(getxattr(bare.c_str(), "user..TYPE", type, sizeof type), 0) << "a saved workbook carries its type";
  ASSERT_EQ(removexattr(bare.c_str(), "user..TYPE"), 0);
  const std::string plain = "\xFD\xFF\x0A" + std::string(1, '\0') + "Plain Text";
  ASSERT_EQ(setxattr(other.c_str(), "user..TYPE", plain.data(), plain.size(), 0), 0);
  std::ofstream(folder + "/0-notes.txt") << "words\n";

  Child vorn;
  ASSERT_TRUE(startShown(vorn));
  int one = lastWindowItemY();
  ASSERT_GT(one, 0);
  focusApp();
  keys({"ctrl+o"});
  std::string open = waitDialog("Open");
  ASSERT_FALSE(open.empty()) << "File/Open's dialog";
  run({"xdotool", "windowfocus", "--sync", open});
  keys({"alt+i", "Home", "space", "Return"});  // the files list, its first entry, chosen
  ASSERT_TRUE(dialogGone("Open")) << "a file was chosen";
  EXPECT_TRUE(waitUntil([&] { return lastWindowItemY() == one + 20; }, 60)) << "the chosen file opened";
  EXPECT_EQ(quitByKeys(vorn), 0);
  const std::string written = readFile(profile);
  EXPECT_NE(written.find("USEEA=\"1\""), std::string::npos);
  EXPECT_NE(written.find(bare), std::string::npos) << "the list began with the workbook without a type";
  EXPECT_EQ(written.find(other), std::string::npos) << "a file of another type is not listed";
}

TEST(Vorn2NoDisplay, WithoutADisplayItSaysSoAndExitsWithTwo) {
  Child vorn;
  ASSERT_TRUE(vorn.start({"vorn2"}, {"DISPLAY=", "VORN_HOST="}));
  EXPECT_EQ(waitExit(vorn.pid, 30), 2);
  vorn.pid = -1;
}

// Under a file size limit smaller than the shared blocks its libraries reserve as they load,
// the program still starts (and here says it has no display) instead of dying of SIGXFSZ.
TEST(Vorn2NoDisplay, ASmallFileSizeLimitDoesNotEndItBeforeItStarts) {
  if (!xtest::onPath("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  Child vorn;
  ASSERT_TRUE(vorn.start({"prlimit", "--fsize=65536", vorn::test::binPath("vorn2")}, {"DISPLAY=", "VORN_HOST="}, false));
  EXPECT_EQ(waitExit(vorn.pid, 30), 2) << "128 + " << SIGXFSZ << " is SIGXFSZ";
  vorn.pid = -1;
}

}  // namespace
