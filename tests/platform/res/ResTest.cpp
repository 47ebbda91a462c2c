// String tables, menu templates and accelerator tables compiled from program.rc (linked into
// this test program) and library.rc (linked into a library the tests load).

#include "pm/res.h"

#include "pm/dos.h"

#include "TestSupport.h"

#include <gtest/gtest.h>

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

namespace {

// Loads a string and checks the call's contract on the way: the count excludes the NUL, and a NUL
// stands right at that index. The fill of 'Z' makes a missing NUL visible. cchMax must stay within
// the 600 bytes of the buffer.
std::string load(HMODULE hmod, ULONG id, LONG cchMax = 500) {
  char buffer[600];
  std::memset(buffer, 'Z', sizeof buffer);
  LONG n = WinLoadString(0, hmod, id, cchMax, buffer);
  EXPECT_GE(n, 0);
  EXPECT_EQ(buffer[n], '\0') << "id " << id;
  EXPECT_EQ(static_cast<size_t>(n), std::strlen(buffer)) << "id " << id;
  return std::string(buffer, static_cast<size_t>(n));
}

TEST(ResStrings, ProgramStringsByIdInCodePage850) {
  struct Case {
    ULONG id;
    std::string text;
  };
  // The literal for 10003 is split after \x9C because a hex escape takes in every hex digit that
  // follows; unsplit, the 5 would become part of the escape.
  const Case cases[] = {
      {1000, "Vorn"},
      {10001, "Message text with \"escapes\" and \n"},
      {10002, "caf\x82"},                   // e-acute
      {10003, "caf\x82 \x9C" "5 \xBE"},     // e-acute, pound, yen
      {10004, "0123456789"},
      {10006, "tab\there and joined"},      // adjacent literals joined
      {10007, "raw \x9C byte, octal \x9C"},  // escapes give code page bytes as they are
  };
  for (const Case& c : cases) EXPECT_EQ(load(NULLHANDLE, c.id), c.text) << "id " << c.id;
}

TEST(ResStrings, MissingAndEmptyStringsGiveZero) {
  // The ids lie at the ends of the range, right beside existing ones, and beyond 16 bits.
  for (ULONG id : {0u, 999u, 10000u, 10008u, 70000u, 0xFFFFFFFFu}) {
    char buffer[8] = "xxxxxxx";
    EXPECT_EQ(WinLoadString(0, NULLHANDLE, id, sizeof buffer, buffer), 0) << "id " << id;
    // A missing string still writes the NUL, so the old x characters are not left to be read as a
    // result.
    EXPECT_EQ(buffer[0], '\0') << "id " << id;
  }
  // An empty text exists but has length 0.
  EXPECT_EQ(load(NULLHANDLE, 10005), "");
}

TEST(ResStrings, TruncatesToBufferWithNul) {
  struct Case {
    LONG cchMax;
    std::string text;
  };
  // cchMax includes the NUL: 5 leaves room for "0123", 10 cuts one character, and 11 is the first
  // that holds all ten.
  const Case cases[] = {
      {1, ""}, {2, "0"}, {5, "0123"}, {10, "012345678"}, {11, "0123456789"}, {500, "0123456789"},
  };
  for (const Case& c : cases) {
    char buffer[600];
    std::memset(buffer, 'Z', sizeof buffer);
    LONG n = WinLoadString(0, NULLHANDLE, 10004, c.cchMax, buffer);
    EXPECT_EQ(std::string(buffer, static_cast<size_t>(n)), c.text) << "cchMax " << c.cchMax;
    EXPECT_EQ(buffer[n], '\0');
    // One byte past the NUL has to keep its fill, also when the room is far larger than the text:
    // with 500 the text ends at index 10 and index 11 is untouched.
    EXPECT_EQ(buffer[n + 1], 'Z') << "wrote past the NUL with cchMax " << c.cchMax;
  }
}

TEST(ResStrings, NoBufferOrNoRoomWritesNothing) {
  char buffer[4] = "abc";
  // With zero or negative room there is no place even for the NUL, so the buffer keeps "abc". This
  // differs from a missing id, which empties the buffer.
  EXPECT_EQ(WinLoadString(0, NULLHANDLE, 1000, 0, buffer), 0);
  EXPECT_EQ(WinLoadString(0, NULLHANDLE, 1000, -5, buffer), 0);
  EXPECT_STREQ(buffer, "abc");
  EXPECT_EQ(WinLoadString(0, NULLHANDLE, 1000, 10, nullptr), 0);
}

// Walks the template from the bar down to the third level. The ASSERT checks on pointers and
// counts come before the accesses that rely on them, since a failed ASSERT ends the test there.
TEST(ResMenus, MenuBarWithNestedSubmenus) {
  const VornMenuTemplate* bar = vornResFindMenu(NULLHANDLE, 1000);
  ASSERT_NE(bar, nullptr);
  EXPECT_EQ(bar->id, 1000);
  ASSERT_EQ(bar->count, 2);
  const VornMenuItem& file = bar->items[0];
  EXPECT_EQ(file.id, 3584);
  EXPECT_EQ(file.style, MIS_TEXT | MIS_SUBMENU);
  EXPECT_STREQ(file.text, "~File");
  ASSERT_NE(file.submenu, nullptr);
  // A submenu carries the id of the item that opens it.
  EXPECT_EQ(file.submenu->id, 3584);
  ASSERT_EQ(file.submenu->count, 5);

  struct Item {
    USHORT id;
    USHORT style;
    USHORT attribute;
    const char* text;
    bool submenu;
  };
  // The rows follow the order of the items in the template. The separator has id 0 and a null text
  // rather than an empty one, which is why the loop compares that pointer directly.
  const Item items[] = {
      {3585, MIS_TEXT, 0, "~New\tCtrl+N", false},
      {3586, MIS_TEXT, 0, "~Open...\tCtrl+O", false},
      {3600, MIS_TEXT | MIS_SUBMENU, MIA_DISABLED, "~Workbook", true},
      {0, MIS_SEPARATOR, 0, nullptr, false},
      {3592, MIS_TEXT | MIS_BREAK, MIA_CHECKED, "E~xit", false},
  };
  for (size_t i = 0; i < 5; ++i) {
    const VornMenuItem& got = file.submenu->items[i];
    EXPECT_EQ(got.id, items[i].id) << i;
    EXPECT_EQ(got.style, items[i].style) << i;
    EXPECT_EQ(got.attribute, items[i].attribute) << i;
    if (items[i].text == nullptr) EXPECT_EQ(got.text, nullptr) << i;
    else EXPECT_STREQ(got.text, items[i].text) << i;
    EXPECT_EQ(got.submenu != nullptr, items[i].submenu) << i;
  }
  // Index 2 is the "~Workbook" item, the only one of the five with a submenu.
  const VornMenuTemplate* workbook = file.submenu->items[2].submenu;
  ASSERT_EQ(workbook->count, 1);
  EXPECT_EQ(workbook->items[0].id, 5155);
  EXPECT_EQ(workbook->items[0].attribute, MIA_CHECKED | MIA_DISABLED);
  EXPECT_STREQ(workbook->items[0].text, "~Recalculate Workbook\tAlt+=");

  EXPECT_EQ(bar->items[1].id, 3840);
  ASSERT_NE(bar->items[1].submenu, nullptr);
  EXPECT_STREQ(bar->items[1].submenu->items[0].text, "~About Vorn");
}

TEST(ResMenus, PopupMenuAndMissingMenus) {
  const VornMenuTemplate* popup = vornResFindMenu(NULLHANDLE, 4704);
  ASSERT_NE(popup, nullptr);
  ASSERT_EQ(popup->count, 3);
  EXPECT_STREQ(popup->items[0].text, "Hide ~Status Bar");
  EXPECT_EQ(popup->items[1].style, MIS_SEPARATOR);
  EXPECT_EQ(popup->items[2].attribute, MIA_DISABLED);
  // Submenus are reached through their items only, not as menus of their own.
  EXPECT_EQ(vornResFindMenu(NULLHANDLE, 3584), nullptr);
  // 4705 is the id right after the popup's, so a lookup must match exactly and not take the
  // nearest menu.
  EXPECT_EQ(vornResFindMenu(NULLHANDLE, 4705), nullptr);
}

TEST(ResAccelerators, TableWithImpliedAndGivenFlags) {
  const VornAccelTable* t = vornResFindAccelTable(NULLHANDLE, 1000);
  ASSERT_NE(t, nullptr);
  EXPECT_EQ(t->codepage, 850);
  // The order counts as well as the contents. 'x' and 'X' are separate entries for the same
  // command 3592, the second with AF_SHIFT, and the last row gives a virtual key as the plain
  // number 0x41.
  const VornAccel expected[] = {
      {AF_CHAR | AF_CONTROL, 'n', 3585},
      {AF_VIRTUALKEY | AF_ALT, VK_F4, 3592},
      {AF_CHAR | AF_ALT, 'x', 3592},
      {AF_CHAR | AF_ALT | AF_SHIFT, 'X', 3592},
      {AF_CHAR | AF_CONTROL | AF_SHIFT, '+', 5473},
      {AF_VIRTUALKEY, VK_F11, 3841},
      {AF_CHAR, 0x82, 4000},  // e-acute in code page 850
      {AF_VIRTUALKEY | AF_CONTROL, 0x41, 4001},
  };
  // Must hold before the loop, which uses the table's own count to index expected.
  ASSERT_EQ(t->count, sizeof expected / sizeof expected[0]);
  for (size_t i = 0; i < t->count; ++i) {
    EXPECT_EQ(t->accels[i].fs, expected[i].fs) << i;
    EXPECT_EQ(t->accels[i].key, expected[i].key) << i;
    EXPECT_EQ(t->accels[i].cmd, expected[i].cmd) << i;
  }
  EXPECT_EQ(vornResFindAccelTable(NULLHANDLE, 1001), nullptr);
}

TEST(ResRegistry, RefusesBadTablesAndUnregisters) {
  EXPECT_FALSE(vornResRegister(nullptr));
  // An entry holds the id, the length without the NUL, and the text. Static storage lets the
  // tables outlive their registration, however the registry refers to them.
  static const VornResString strings[] = {{42, 3, "abc"}};
  // Apart from the version, this set has the same contents as the valid one below, so the version
  // alone must cause the refusal.
  static VornResTables wrong = {VORN_RES_TABLES_VERSION + 1, 1, strings, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
  EXPECT_FALSE(vornResRegister(&wrong));
  char buffer[8];
  EXPECT_EQ(WinLoadString(0, NULLHANDLE, 42, sizeof buffer, buffer), 0);

  // Tables registered at run time join the module's own; unregistering removes them.
  static VornResTables extra = {VORN_RES_TABLES_VERSION, 1, strings, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr};
  EXPECT_TRUE(vornResRegister(&extra));
  EXPECT_EQ(load(NULLHANDLE, 42), "abc");
  // The module's own strings stay reachable next to the added ones under the same null handle.
  EXPECT_EQ(load(NULLHANDLE, 1000), "Vorn");
  vornResUnregister(&extra);
  EXPECT_EQ(WinLoadString(0, NULLHANDLE, 42, sizeof buffer, buffer), 0);
  EXPECT_EQ(load(NULLHANDLE, 1000), "Vorn");
}

TEST(ResLibrary, StringsAndMenusOfALibraryByItsModuleHandle) {
  char failure[256] = "";
  HMODULE lib = NULLHANDLE;
  ASSERT_EQ(DosLoadModule(failure, sizeof failure, VORN_TEST_RESLIB, &lib), ULONG(NO_ERROR)) << failure;
  ASSERT_NE(lib, NULLHANDLE);

  // The library finds its own handle from an address inside it, as the core library does.
  PFN address = nullptr;
  // The ordinal 0 makes the call look the function up by its name.
  ASSERT_EQ(DosQueryProcAddr(lib, 0, "vornTestResLibraryAddress", &address), ULONG(NO_ERROR));
  // PFN is a general function pointer, so it is cast back to the real signature before the call.
  // The function returns an address inside the library, which is then turned into a module handle.
  auto own = reinterpret_cast<const void* (*)()>(address);
  HMODULE found = NULLHANDLE;
  ASSERT_EQ(DosQueryModFromEIP(&found, nullptr, 0, nullptr, nullptr, reinterpret_cast<ULONG_PTR>(own())),
            ULONG(NO_ERROR));
  EXPECT_EQ(found, lib);

  // Same ids, each module its own texts.
  EXPECT_EQ(load(lib, 1000), "Library title");
  EXPECT_EQ(load(lib, 20000), "only in the library");
  // A string missing from the library is not looked up in the program instead.
  EXPECT_EQ(load(lib, 10001), "");  // only in the program
  EXPECT_EQ(load(NULLHANDLE, 1000), "Vorn");
  EXPECT_EQ(load(NULLHANDLE, 20000), "");
  const VornMenuTemplate* libMenu = vornResFindMenu(lib, 4704);
  ASSERT_NE(libMenu, nullptr);
  ASSERT_EQ(libMenu->count, 1);
  EXPECT_STREQ(libMenu->items[0].text, "Library item");
  // Menu 4704 exists in both modules, with three items here and one in the library, so the count
  // tells which one was found.
  EXPECT_EQ(vornResFindMenu(NULLHANDLE, 4704)->count, 3);
  EXPECT_EQ(vornResFindAccelTable(lib, 1000), nullptr);

  // A handle that names nothing finds nothing.
  EXPECT_EQ(load(lib + 12345, 1000), "");
  EXPECT_EQ(vornResFindMenu(lib + 12345, 4704), nullptr);

  // Released only after the last use of libMenu, which points to the library's tables. The
  // program's own strings must survive the release.
  EXPECT_EQ(DosFreeModule(lib), ULONG(NO_ERROR));
  EXPECT_EQ(load(NULLHANDLE, 1000), "Vorn");
}

// A file that cannot be opened gives an empty string, so callers check for that before they
// compare.
std::string fileBytes(const std::string& relative) {
  std::ifstream in(vorn::test::sourcePath(relative), std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// The length is passed explicitly because bitmap data contains zero bytes. A null pointer becomes
// "(none)", which turns a missing bitmap into a failed comparison instead of a crash.
std::string bitmapBytes(const VornResBitmap* b) {
  return b ? std::string(reinterpret_cast<const char*>(b->data), b->length) : std::string("(none)");
}

TEST(ResBitmaps, FilesByIdFromProgramAndLibrary) {
  const std::string rgb24 = fileBytes("platform/gpi/bitmaps/rgb24.bmp");
  const std::string lib8 = fileBytes("platform/gpi/bitmaps/lib8.bmp");
  ASSERT_FALSE(rgb24.empty());
  ASSERT_FALSE(lib8.empty());
  const VornResBitmap* own = vornResFindBitmap(NULLHANDLE, 7);
  ASSERT_NE(own, nullptr);
  EXPECT_EQ(own->id, 7);
  EXPECT_EQ(bitmapBytes(own), rgb24);
  // 0x10007 has 7 in its low 16 bits, so a lookup that cut the id to 16 bits would wrongly find
  // bitmap 7.
  for (ULONG id : {0u, 6u, 8u, 1000u, 0x10007u}) EXPECT_EQ(vornResFindBitmap(NULLHANDLE, id), nullptr) << id;

  char failure[256] = "";
  HMODULE lib = NULLHANDLE;
  ASSERT_EQ(DosLoadModule(failure, sizeof failure, VORN_TEST_RESLIB, &lib), ULONG(NO_ERROR)) << failure;
  EXPECT_EQ(bitmapBytes(vornResFindBitmap(lib, 7)), lib8);
  EXPECT_EQ(vornResFindBitmap(lib + 12345, 7), nullptr);
  EXPECT_EQ(DosFreeModule(lib), ULONG(NO_ERROR));
  // The library's bitmap 7 is gone with its handle, and the program's bitmap under the same id is
  // unaffected.
  EXPECT_EQ(bitmapBytes(vornResFindBitmap(NULLHANDLE, 7)), rgb24);
}

TEST(ResLibrary, TablesOfAnUnloadedLibraryAreGone) {
  // Loaded and unloaded behind the layer's back (so nothing pins it): its registration must
  // not outlive it, or a library loaded later at the same place would inherit its tables.
  const std::string other = std::string(VORN_TEST_RESLIB) + ".copy.so";
  {
    // A copy under another name is a separate library to the loader, so an earlier load of the
    // original cannot keep it in memory. The block closes both streams, which writes the copy out
    // before dlopen reads it.
    std::ifstream in(VORN_TEST_RESLIB, std::ios::binary);
    std::ofstream out(other, std::ios::binary | std::ios::trunc);
    out << in.rdbuf();
  }
  // The count is taken as a starting value, because the program and earlier tests may have table
  // sets registered already.
  ULONG before = vornResQueryTableSets();
  for (int round = 0; round < 3; ++round) {
    // Loading alone registers the tables, with no call from the test. Three rounds show that
    // registering and removing also works for a library that comes back.
    void* lib = dlopen(other.c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(lib, nullptr) << dlerror();
    EXPECT_EQ(vornResQueryTableSets(), before + 1);
    // The new set belongs to the library's own module, so its string must not turn up under the
    // program's null handle.
    EXPECT_EQ(load(NULLHANDLE, 20000), "");
    ASSERT_EQ(dlclose(lib), 0);
    EXPECT_EQ(vornResQueryTableSets(), before);
  }
  EXPECT_EQ(load(NULLHANDLE, 1000), "Vorn");
  std::remove(other.c_str());
}

}  // namespace
