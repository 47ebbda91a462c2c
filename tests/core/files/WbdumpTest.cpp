// The developer tool wbdump, run as a whole process on files this build wrote.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>

#include "FileTestSupport.h"

using namespace filetest;
namespace fs = std::filesystem;

namespace {

// status is the exit code, or -1 if the process ended in another way, such as by a signal.
struct ToolRun {
  int status;
  std::string out;
  std::string err;
};

// popen captures standard output alone, so the shell sends standard error to a file in dir. The
// arguments reach the shell unchanged: a caller must quote names that contain spaces.
ToolRun wbdump(const std::string& args, const fs::path& dir) {
  fs::path errFile = dir / "stderr.txt";
  std::string cmd = std::string(WBDUMP_PATH) + " " + args + " 2>" + errFile.string();
  ToolRun r{};
  FILE* p = popen(cmd.c_str(), "r");
  char buffer[4096];
  size_t n;
  while ((n = fread(buffer, 1, sizeof buffer, p)) > 0) r.out.append(buffer, n);
  // pclose waits for the process to end, so stderr.txt is complete before it is read below.
  int st = pclose(p);
  r.status = WIFEXITED(st) ? WEXITSTATUS(st) : -1;
  std::ifstream in(errFile);
  r.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  return r;
}

// The destructor removes the folder and its contents even when a failed ASSERT leaves the test
// early.
struct Folder {
  Folder() {
    // This must be a writable array, because mkdtemp puts the chosen name over the X characters.
    char tmpl[] = "/tmp/vorn-wbdump-XXXXXX";
    path = mkdtemp(tmpl);
  }
  ~Folder() { fs::remove_all(path); }
  fs::path path;
};

TEST(Wbdump, PrintsLayersCellsAndSavesInTheOwnFormat) {
  Folder dir;
  fs::path file = dir.path / "book.vrn";
  {
    Book b;
    ASSERT_EQ(type(b, MAddress(0, 0, 0), "2"), 0);
    ASSERT_EQ(type(b, MAddress(0, 1, 0), "=A1*3"), 0);
    ASSERT_EQ(type(b, MAddress(1, 0, 0), "caf\x82 back\\slash"), 0);
    std::string bytes = writeBytes(b);
    // The unnamed stream closes at the end of this statement, so the tool finds the whole file on
    // disk.
    std::ofstream(file, std::ios::binary) << bytes;
  }
  ToolRun r = wbdump("--recalc " + file.string(), dir.path);
  ASSERT_EQ(r.status, 0) << r.err;
  // Cells without a formula have an empty fifth field, hence the two tabs in a row. The byte 0x82
  // comes out as the two UTF-8 bytes C3 A9, and a backslash is doubled.
  EXPECT_EQ(r.out,
            "#layer\t0\t\n"
            "0\tA1\tnumber\t2\t\t2\n"
            "1\tB1\tnumber\t6\t=A1*3\t6\n"
            "2\tA2\ttext\tcaf\xC3\xA9 back\\\\slash\t\tcaf\xC3\xA9 back\\\\slash\n");

  fs::path saved = dir.path / "copy.vrn";
  ToolRun s = wbdump("--save " + saved.string() + " " + file.string(), dir.path);
  ASSERT_EQ(s.status, 0) << s.err;
  ASSERT_TRUE(fs::exists(saved));
  // Dumping the copy proves that the saved file can be read back, not merely that it exists.
  ToolRun again = wbdump(saved.string(), dir.path);
  EXPECT_EQ(again.status, 0) << again.err;
  EXPECT_NE(again.out.find("0\tA1\tnumber\t2"), std::string::npos) << again.out;

  // Names from the command line are UTF-8, and so they are on disk.
  fs::path named = dir.path / "caf\xC3\xA9 \xC2\xA3.vrn";
  // The single quotes keep the name, which contains a space, one argument in the shell.
  ToolRun u = wbdump("--save '" + named.string() + "' " + file.string(), dir.path);
  ASSERT_EQ(u.status, 0) << u.err;
  ASSERT_TRUE(fs::exists(named));
  EXPECT_EQ(wbdump("'" + named.string() + "'", dir.path).status, 0);
}

TEST(Wbdump, FailuresExitNonZeroWithTheErrorText) {
  Folder dir;
  fs::path damaged = dir.path / "damaged.vrn";
  // A version record whose end lies past the file.
  std::ofstream(damaged, std::ios::binary) << std::string("Vorn DPP\x01\xFF\x00\x00\x00", 13);
  struct Case {
    std::string args;
    const char* says;
  } cases[] = {
      {damaged.string(), "record 1 at offset 8"},
      {(dir.path / "missing.vrn").string(), "missing.vrn"},
      {"--save " + (dir.path / "out.xyz").string() + " " + damaged.string(), "no save type"},
      // A name that code page 850 cannot hold (the euro sign) is refused, not turned into "?".
      {(dir.path / "\xE2\x82\xAC.vrn").string(), "exceeds the allowable range"},
      {"--save " + (dir.path / "\xE2\x82\xAC.vrn").string() + " " + damaged.string(), "exceeds the allowable range"},
  };
  // A failure must leave standard output empty, so a script that reads it gets no partial dump.
  for (const Case& c : cases) {
    ToolRun r = wbdump(c.args, dir.path);
    EXPECT_NE(r.status, 0) << c.args;
    EXPECT_NE(r.err.find(c.says), std::string::npos) << r.err;
    EXPECT_EQ(r.out, "") << c.args;
  }
}

}  // namespace
