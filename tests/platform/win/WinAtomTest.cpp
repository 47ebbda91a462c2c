// Atom tables: the system table is shared by the user's processes; integer atoms; usage
// counts; bad names.

#include "TestSupport.h"
#include "pm/win.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace {

// Runs the helper; its stdout becomes readable at *out, its stdin writable at *in.
pid_t startHelper(const std::vector<std::string>& args, FILE** out, FILE** in) {
  // A helper that already ended must not kill the test when it is told to go.
  signal(SIGPIPE, SIG_IGN);
  int toChild[2], fromChild[2];
  if (pipe(toChild) != 0 || pipe(fromChild) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_adddup2(&fa, toChild[0], 0);
  posix_spawn_file_actions_adddup2(&fa, fromChild[1], 1);
  posix_spawn_file_actions_addclose(&fa, toChild[1]);
  posix_spawn_file_actions_addclose(&fa, fromChild[0]);
  std::string exe = vorn::test::binPath("vorn_test_atom_helper");
  std::vector<char*> argv{const_cast<char*>(exe.c_str())};
  for (auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  close(toChild[0]);
  close(fromChild[1]);
  if (rc != 0) return -1;
  *out = fdopen(fromChild[0], "r");
  *in = fdopen(toChild[1], "w");
  return pid;
}

unsigned readNumber(FILE* f) {
  unsigned v = 0;
  if (fscanf(f, "%u", &v) != 1) return 0xffffffff;
  return v;
}

int finish(pid_t pid, FILE* out, FILE* in) {
  fputs("go\n", in);
  fclose(in);
  fclose(out);
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

unsigned findInOtherProcess(const std::string& name) {
  FILE *out, *in;
  pid_t pid = startHelper({"find", name}, &out, &in);
  if (pid < 0) return 0xffffffff;
  unsigned v = readNumber(out);
  finish(pid, out, in);
  return v;
}

TEST(Atom, SameStringGivesTheSameAtomInTwoProcesses) {
  HATOMTBL t = WinQuerySystemAtomTable();
  ASSERT_NE(t, 0u);
  ATOM a = WinAddAtom(t, "Rich Text Format");
  ASSERT_GE(a, 0xC000u);
  EXPECT_EQ(findInOtherProcess("Rich Text Format"), a);
  EXPECT_EQ(findInOtherProcess("rich text FORMAT"), a);  // A-Z compare without case
  // An atom another process adds is found here while that process holds it.
  FILE *out, *in;
  pid_t pid = startHelper({"add", "Link"}, &out, &in);
  ASSERT_GT(pid, 0);
  unsigned b = readNumber(out);
  ASSERT_GE(b, 0xC000u);
  EXPECT_NE(b, a);
  EXPECT_EQ(WinFindAtom(t, "LINK"), b);
  EXPECT_EQ(WinAddAtom(t, "Link"), b);  // and adding it again here gives the same atom
  EXPECT_EQ(WinQueryAtomUsage(t, static_cast<ATOM>(b)), 2u);
  EXPECT_EQ(finish(pid, out, in), 0);
  char name[32];
  EXPECT_EQ(WinQueryAtomName(t, static_cast<ATOM>(b), name, sizeof name), 4u);
  EXPECT_STREQ(name, "Link");
  EXPECT_EQ(WinDeleteAtom(t, a), 0);
  EXPECT_EQ(WinFindAtom(t, "Rich Text Format"), 0);
  EXPECT_EQ(findInOtherProcess("Rich Text Format"), 0u);
}

TEST(Atom, UsageCountsIntegerAtomsAndErrors) {
  HATOMTBL t = WinQuerySystemAtomTable();
  ATOM a = WinAddAtom(t, "Vorn2");
  EXPECT_EQ(WinAddAtom(t, "vorn2"), a);
  EXPECT_EQ(WinQueryAtomUsage(t, a), 2u);
  EXPECT_EQ(WinQueryAtomLength(t, a), 5u);
  EXPECT_EQ(WinDeleteAtom(t, a), 0);
  EXPECT_EQ(WinFindAtom(t, "Vorn2"), a);
  EXPECT_EQ(WinDeleteAtom(t, a), 0);
  EXPECT_EQ(WinFindAtom(t, "Vorn2"), 0);
  EXPECT_EQ(WinDeleteAtom(t, a), a);  // no longer there
  // Integer atoms need no table entry.
  struct {
    PCSZ name;
    ATOM atom;
  } ints[] = {{"#1", 1}, {"#123", 123}, {MAKEINTATOM(7), 7}, {"#49151", 0xBFFF}};
  for (auto& c : ints) {
    EXPECT_EQ(WinAddAtom(t, c.name), c.atom);
    EXPECT_EQ(WinFindAtom(t, c.name), c.atom);
  }
  char buf[8];
  EXPECT_EQ(WinQueryAtomName(t, 123, buf, sizeof buf), 4u);
  EXPECT_STREQ(buf, "#123");
  // Bad names.
  std::string longName(256, 'x');
  PCSZ bad[] = {"", "#", "#0", "#49152", "#12a", longName.c_str(), nullptr};
  for (PCSZ b : bad) EXPECT_EQ(WinAddAtom(t, b), 0) << (b ? b : "(null)");
  std::string longest(255, 'y');
  EXPECT_NE(WinAddAtom(t, longest.c_str()), 0);
  EXPECT_EQ(WinAddAtom(0x999, "x"), 0);  // not a table
  EXPECT_EQ(WinQueryAtomName(t, 0xC000 + 4000, buf, sizeof buf), 0u);
  // Values past the end of the table name nothing (and read nothing outside it).
  for (ATOM past : {static_cast<ATOM>(0xC000 + 4096), static_cast<ATOM>(0xFFF0),
                    static_cast<ATOM>(0xFFFF)}) {
    EXPECT_EQ(WinQueryAtomName(t, past, buf, sizeof buf), 0u) << past;
    EXPECT_EQ(WinQueryAtomUsage(t, past), 0u) << past;
    EXPECT_EQ(WinDeleteAtom(t, past), past) << past;
  }
}

TEST(Atom, WindowHandlesOfTwoProcessesDifferAndPostsCrossBetweenThem) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  HWND mine = WinCreateWindow(HWND_OBJECT, WC_FRAME, "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                              nullptr);
  ASSERT_NE(mine, 0u);
  FILE *out, *in;
  pid_t pid = startHelper({"hwnd", "-"}, &out, &in);
  ASSERT_GT(pid, 0);
  unsigned theirs = readNumber(out);
  ASSERT_NE(theirs, 0u);
  ASSERT_NE(theirs, 0xffffffffu);
  // The process slot in the top bits keeps the handles apart, and neither is 1 or 2.
  EXPECT_NE(theirs >> 24, mine >> 24);
  EXPECT_NE(theirs >> 24, 0u);
  // The other process vouches for its live window; a forged index in its slot names none.
  EXPECT_TRUE(WinIsWindow(hab, theirs));
  EXPECT_FALSE(WinIsWindow(hab, (theirs & 0xff000000u) | 0x00ff7777u));
  // Posting to it reaches the other process, in order; it knows whose window it is.
  PID owner = 0;
  EXPECT_TRUE(WinQueryWindowProcess(theirs, &owner, nullptr));
  EXPECT_EQ(owner, static_cast<PID>(pid));
  // A system message whose parameter would be a pointer into this process is dropped there.
  WinPostMsg(theirs, WM_FORMATFRAME, MPFROMLONG(0x1000), 0);
  EXPECT_TRUE(WinPostMsg(theirs, WM_COMMAND, MPFROMLONG(5), 0));
  EXPECT_TRUE(WinPostMsg(theirs, WM_USER + 5, MPFROMLONG(7), MPFROMLONG(8)));
  EXPECT_TRUE(WinPostMsg(theirs, WM_USER + 6, MPFROMLONG(0xdeadbeef), 0));
  EXPECT_TRUE(WinPostMsg(theirs, WM_USER + 99, 0, 0));
  char line[64];
  ASSERT_TRUE(fgets(line, sizeof line, out));  // the rest of the handle's line
  ASSERT_TRUE(fgets(line, sizeof line, out));
  EXPECT_STREQ(line, "GOT 32 5 0\n");
  ASSERT_TRUE(fgets(line, sizeof line, out));
  EXPECT_STREQ(line, "GOT 4101 7 8\n");
  ASSERT_TRUE(fgets(line, sizeof line, out));
  EXPECT_STREQ(line, "GOT 4102 3735928559 0\n");
  EXPECT_EQ(finish(pid, out, in), 0);
  // Its windows are gone with it: a post fails at once instead of waiting.
  EXPECT_FALSE(WinPostMsg(theirs, WM_USER, 0, 0));
  EXPECT_FALSE(WinIsWindow(hab, theirs));
  EXPECT_FALSE(WinQueryWindowProcess(theirs, &owner, nullptr));
  WinDestroyWindow(mine);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

MRESULT answerProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_USER + 9) return MRFROMLONG(LONGFROMMP(mp1) + 40);
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

TEST(Atom, SendsToAnotherProcessAreAnsweredWhileItPumpsAndNeverHang) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ASSERT_TRUE(WinRegisterClass(hab, "Answer", answerProc, 0, 0));
  HWND mine = WinCreateWindow(HWND_OBJECT, "Answer", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                              nullptr);
  ASSERT_NE(mine, 0u);
  FILE *out, *in;
  pid_t pid = startHelper({"hwnd", "-"}, &out, &in);
  ASSERT_GT(pid, 0);
  HWND theirs = readNumber(out);
  ASSERT_NE(theirs, 0u);
  ASSERT_NE(theirs, 0xffffffffu);
  WinGetLastError(hab);  // what earlier tests of this thread left
  // Value messages come back with the other procedure's result, all 32 bits of it.
  struct {
    ULONG mp1, mp2, result;
  } sums[] = {{5, 2, 17}, {0, 0, 0}, {0x10000000, 1, 0x30000001}, {0x55555555, 1, 0x00000000}};
  for (auto& c : sums) {
    EXPECT_EQ(LONGFROMMR(WinSendMsg(theirs, WM_USER + 7, MPFROMLONG(c.mp1), MPFROMLONG(c.mp2))),
              c.result)
        << c.mp1;
    EXPECT_EQ(WinGetLastError(hab), 0u);
  }
  // While it serves ours it sends to our window: this thread answers that while it waits.
  EXPECT_EQ(LONGFROMMR(WinSendMsg(theirs, WM_USER + 8, MPFROMLONG(mine), MPFROMLONG(2))), 43u);
  EXPECT_EQ(WinGetLastError(hab), 0u);
  // A value-only system message reaches its procedure; ones whose parameters would point into
  // this process are refused here, and a forged window of that process names none.
  EXPECT_EQ(WinSendMsg(theirs, WM_COMMAND, MPFROMLONG(9), 0), nullptr);
  EXPECT_EQ(WinGetLastError(hab), 0u);
  char line[64];
  ASSERT_TRUE(fgets(line, sizeof line, out));  // the rest of the handle's line
  ASSERT_TRUE(fgets(line, sizeof line, out));
  EXPECT_STREQ(line, "GOT 32 9 0\n");
  for (ULONG msg : {WM_FORMATFRAME, WM_CREATE, WM_QUERYWINDOWPARAMS, WM_ADJUSTWINDOWPOS}) {
    EXPECT_EQ(WinSendMsg(theirs, msg, MPFROMLONG(0x1000), 0), nullptr) << msg;
    EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_PARAMETER)) << msg;
  }
  HWND forged = (theirs & 0xff000000u) | 0x00ff7777u;
  EXPECT_EQ(WinSendMsg(forged, WM_USER + 7, MPFROMLONG(1), 0), nullptr);
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_HWND));
  // A process that does not pump (stopped here) gives no answer: the send ends, it does not
  // hang.
  ASSERT_EQ(kill(pid, SIGSTOP), 0);
  EXPECT_EQ(WinSendMsg(theirs, WM_USER + 7, MPFROMLONG(1), MPFROMLONG(1)), nullptr);
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_NO_REPLY));
  // A send waiting on a process that dies ends as a send to a window that is gone: the
  // other process says when it holds the message unanswered, and is killed then.
  ASSERT_EQ(kill(pid, SIGCONT), 0);
  ERRORID err = 0;
  MRESULT res = MRFROMLONG(1);
  std::thread waiter([&] {
    res = WinSendMsg(theirs, WM_USER + 10, 0, 0);
    err = WinGetLastError(0);
  });
  bool holding = false;
  while (!holding && fgets(line, sizeof line, out) != nullptr) holding = std::string(line) == "HOLD\n";
  EXPECT_TRUE(holding);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  waiter.join();
  EXPECT_EQ(res, nullptr);
  EXPECT_EQ(err, static_cast<ERRORID>(PMERR_INVALID_HWND));
  fclose(in);
  fclose(out);
  int status = 0;
  waitpid(pid, &status, 0);
  EXPECT_EQ(WinSendMsg(theirs, WM_USER + 7, MPFROMLONG(1), 0), nullptr);
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_HWND));
  EXPECT_FALSE(WinIsWindow(hab, theirs));
  WinDestroyWindow(mine);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
}

TEST(Atom, PrivateTablesAreSeparate) {
  HATOMTBL p = WinCreateAtomTable(0, 0);
  ASSERT_NE(p, 0u);
  ATOM a = WinAddAtom(p, "OnlyHere");
  ASSERT_NE(a, 0);
  EXPECT_EQ(WinFindAtom(WinQuerySystemAtomTable(), "OnlyHere"), 0);
  EXPECT_EQ(findInOtherProcess("OnlyHere"), 0u);
  EXPECT_EQ(WinDestroyAtomTable(p), 0u);
  EXPECT_EQ(WinFindAtom(p, "OnlyHere"), 0);
}

}  // namespace
