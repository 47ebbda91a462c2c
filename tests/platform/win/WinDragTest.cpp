// Dropped files without a screen (the hooks a host would drive): the items' names and true
// types, which window is told what as the pointer moves, and what is refused.

#include "WinTestUtil.h"
#include "TestSupport.h"
#include "pm/drg.h"

#include <fstream>
#include <sys/stat.h>
#include <sys/xattr.h>

using namespace wintest;

namespace {

// What the drop windows were told, one line per message in order of arrival. The tests compare
// whole lines, so the wording built in dropProc is part of what they expect.
std::vector<std::string> g_lines;
// The answer both windows give to DM_DRAGOVER; a test changes it in the middle of a drag to turn
// the pointer's window into a refusing one.
USHORT g_answer = DOR_DROP;

std::string str(HSTR h) {
  char b[2048];
  DrgQueryStrName(h, sizeof b, b);
  return b;
}

// Writes each message as a line such as "1 over Bitmap:folder/|a.bmp at 50,50": window id, event,
// then type, folder and name for each item. Only DM_DRAGOVER adds the position.
MRESULT dropProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* info = static_cast<PDRAGINFO>(mp1);
  std::string who = std::to_string(WinQueryWindowUShort(hwnd, QWS_ID)) + " ";
  if (msg == DM_DRAGOVER || msg == DM_DROP) {
    // The DRAGINFO may be read only between DrgAccessDraginfo and DrgFreeDraginfo. The strings are
    // copied into the line before it is freed.
    EXPECT_TRUE(DrgAccessDraginfo(info));
    std::string l = who + (msg == DM_DRAGOVER ? "over" : "drop");
    for (ULONG i = 0; i < DrgQueryDragitemCount(info); ++i) {
      PDRAGITEM it = DrgQueryDragitemPtr(info, i);
      l += " " + str(it->hstrType) + ":" + str(it->hstrContainerName) + "|" + str(it->hstrSourceName);
      if (it->fsControl & DC_VORNFOREIGNNAME) l += "(foreign)";
    }
    if (msg == DM_DRAGOVER)
      l += " at " + std::to_string(SHORT1FROMMP(mp2)) + "," + std::to_string(SHORT2FROMMP(mp2));
    EXPECT_TRUE(DrgFreeDraginfo(info));
    g_lines.push_back(l);
    // The reply to DM_DRAGOVER packs the drop answer in the low half and the operation in the high
    // half. DM_DROP needs no answer.
    return msg == DM_DRAGOVER ? MRFROM2SHORT(g_answer, DO_COPY) : 0;
  }
  if (msg == DM_DRAGLEAVE) {
    g_lines.push_back(who + "leave");
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

class Drag : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    ASSERT_TRUE(WinRegisterClass(hab, "Drop", dropProc, 0, 0));
    // Two top-level windows side by side: 1 at x 0-99, 2 at x 200-299 (y 0-99).
    for (ULONG id : {1u, 2u})
      WinCreateWindow(HWND_DESKTOP, "Drop", "", WS_VISIBLE, id == 1 ? 0 : 200, 0, 100, 100, 0,
                      HWND_TOP, id, nullptr, nullptr);
    // The closing slash matters: file() simply appends the name, and the expected container names
    // end with the same slash. A folder that already exists is used as it is.
    dir = vorn::test::tempDir() + "/dropped/";
    mkdir(dir.c_str(), 0700);
    g_lines.clear();
    g_answer = DOR_DROP;
  }
  std::string file(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, so it is flushed and closed at the end of this statement, before
    // a test drags the path.
    std::ofstream(dir + name, std::ios::binary) << bytes;
    return dir + name;
  }
  std::string dir;
};

TEST_F(Drag, ItemsCarryFolderNameAndTrueType) {
  std::string typed = file("sheet.dat", "whatever");
  // .TYPE as the attribute holds it: several types (first "Bitmap"), then one text.
  const unsigned char mvmt[] = {0xDF, 0xFF, 0x52, 0x03, 0x02, 0x00, 0xFD, 0xFF, 6, 0, 'B', 'i', 't',
                                'm', 'a', 'p', 0xFD, 0xFF, 4, 0, 'T', 'e', 'x', 't'};
  // Not every file system takes user attributes. Where setting one fails, the check at the end of
  // the test is skipped.
  bool eas = setxattr(typed.c_str(), "user..TYPE", mvmt, sizeof mvmt, 0) == 0;
  struct Case {
    std::string path;
    std::string item;
  } cases[] = {
      {file("a.bmp", std::string("BM\0\0", 4)), "Bitmap:" + dir + "|a.bmp"},
      {file("chart.met", "VGMF...."), "Metafile:" + dir + "|chart.met"},
      {file("notes.txt", "BX words"), "Unknown:" + dir + "|notes.txt"},
      {dir, "Unknown:" + vorn::test::tempDir() + "/|dropped"},  // a folder, with its slash
      {file("gr\xc3\xbcn.txt", "x"), "Unknown:" + dir + "|gr\x81n.txt"},  // to code page 850
      // A name code page 850 cannot hold keeps its own bytes and says so.
      {file("\xe2\x82\xac.bmp", "BM.."), "Bitmap:" + dir + "|\xe2\x82\xac.bmp(foreign)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const char* p = c.path.c_str();
    // The point 50,50 lies in window 1, which is why the expected lines start with 1.
    EXPECT_EQ(SHORT1FROMMR(vornTestDragOver(&p, 1, 50, 50)), DOR_DROP);
    ASSERT_EQ(g_lines.size(), 1u);
    EXPECT_EQ(g_lines[0], "1 over " + c.item + " at 50,50");
    // The drop takes no position of its own; it goes to the window that answered the last
    // drag-over.
    EXPECT_TRUE(vornTestDrop());
    EXPECT_EQ(g_lines.back(), "1 drop " + c.item);
    g_lines.clear();
  }
  if (eas) {
    const char* p = typed.c_str();
    vornTestDragOver(&p, 1, 50, 50);
    // Neither the name nor the content of sheet.dat speaks of a bitmap, so this type can only come
    // from the attribute.
    EXPECT_EQ(g_lines[0], "1 over Bitmap:" + dir + "|sheet.dat at 50,50");
    vornTestDragLeave();
  }
}

TEST_F(Drag, TheWindowUnderThePointerIsToldAndOnlyAnAcceptingOneGetsTheDrop) {
  std::string a = file("a.bmp", "BM"), b = file("b.txt", "text");
  const char* both[] = {a.c_str(), b.c_str()};
  vornTestDragOver(both, 2, 10, 10);
  vornTestDragOver(both, 2, 20, 30);
  vornTestDragOver(both, 2, 250, 30);  // leaves 1 for 2
  // Window 1 ends at 99 and window 2 starts at 200, so 150 hits neither; window 2 is told the
  // pointer has left.
  vornTestDragOver(both, 2, 150, 30);  // over the desktop only
  g_answer = DOR_NEVERDROP;
  vornTestDragOver(both, 2, 260, 40);
  EXPECT_FALSE(vornTestDrop());  // 2 refused: it is left, nothing dropped
  std::string items = " Bitmap:" + dir + "|a.bmp Unknown:" + dir + "|b.txt";
  // Positions are those of the desktop: 250 is logged for window 2 as it stands, not as 50 from
  // that window's left edge.
  std::vector<std::string> want = {"1 over" + items + " at 10,10", "1 over" + items + " at 20,30",
                                   "1 leave", "2 over" + items + " at 250,30", "2 leave",
                                   "2 over" + items + " at 260,40", "2 leave"};
  EXPECT_EQ(g_lines, want);
  // After the drag its DRAGINFO names nothing.
  g_lines.clear();
  g_answer = DOR_DROP;
  // A new drag must work normally after the refused one.
  vornTestDragOver(both, 2, 10, 10);
  EXPECT_TRUE(vornTestDrop());
  EXPECT_EQ(g_lines.back(), "1 drop" + items);
}

TEST_F(Drag, RefusedDragsSendNothing) {
  // One path repeated 1,025 times is enough to pass the limit by one, since the items need not
  // differ.
  std::vector<std::string> many(1025, file("x.bmp", "BM"));
  std::vector<const char*> p;
  // The pointers refer into the strings of many, which must stay unchanged while they are in use.
  for (auto& s : many) p.push_back(s.c_str());
  struct Case {
    const char* what;
    std::vector<const char*> paths;
  } cases[] = {
      {"more than 1,024 items", p},
      {"no items", {}},
      {"a folder without a name", {"/"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(SHORT1FROMMR(vornTestDragOver(c.paths.data(), ULONG(c.paths.size()), 50, 50)),
              DOR_NEVERDROP);
    // A refused drag leaves nothing in progress, so a drop right after it has no target.
    EXPECT_FALSE(vornTestDrop());
    EXPECT_TRUE(g_lines.empty());
  }
  // A zeroed structure that no drag handed out must be turned down by both the access call and the
  // item lookup.
  DRAGINFO fake{};
  EXPECT_FALSE(DrgAccessDraginfo(&fake));
  EXPECT_EQ(DrgQueryDragitemPtr(&fake, 0), nullptr);
}

}  // namespace
