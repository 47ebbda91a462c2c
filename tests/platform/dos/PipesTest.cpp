// Named pipes: name checks, the client side against a server in another process, busy
// pipes and waiting for them.
#include "ChildProcess.h"
#include "pm/dos.h"
#include "pm/vornenv.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

using vorn::test::ChildProcess;

namespace {

// Tests named pipes mostly from the client side: open with DosOpen, write a fixed 256-byte record,
// close, and compare it with what a server in dos_helper prints. The server's lines also keep the
// two processes in step, since a test reads "listening" or a message before it goes on. An
// instance serves one client at a time and may not be ready when the next one comes, so opens are
// repeated with DosWaitNPipe in between. The last tests create the server in this process and
// check the folder that holds the sockets.
constexpr ULONG kClientMode = OPEN_FLAGS_WRITE_THROUGH | OPEN_SHARE_DENYREADWRITE | OPEN_ACCESS_WRITEONLY;

APIRET openPipe(const std::string& name, HFILE* h) {
  ULONG action = 0;
  return DosOpen(("\\pipe\\" + name).c_str(), h, &action, 0, FILE_NORMAL, OPEN_ACTION_OPEN_IF_EXISTS, kClientMode,
                 nullptr);
}

// One 256-byte record holding the text and zeros.
APIRET writeRecord(HFILE h, const std::string& text) {
  char rec[256] = {};
  // At most 255 bytes are copied, so the zero-filled record keeps at least one zero at its end.
  std::memcpy(rec, text.data(), text.size() < 255 ? text.size() : 255);
  ULONG n = 0;
  APIRET rc = DosWrite(h, rec, sizeof rec, &n);
  // A write that succeeds but takes fewer than 256 bytes is turned into an error, because the
  // server expects whole records.
  return rc == NO_ERROR && n != sizeof rec ? ERROR_WRITE_FAULT : rc;
}

TEST(Pipes, UnsafeNamesAreRefused) {
  const std::string tooLong(101, 'a');
  // Each name goes through opening, waiting and creating, and all three must refuse it. tooLong is
  // one character over the 100 that validName accepts.
  for (const std::string& bad : {std::string("../x"), std::string("a/b"), std::string("a\\b"), std::string(".."),
                                 std::string(""), std::string("x y"), std::string("a..b"), std::string("\xE9t\xE9"),
                                 tooLong}) {
    HFILE h = 0;
    EXPECT_EQ(openPipe(bad, &h), ERROR_INVALID_NAME) << bad;
    EXPECT_EQ(h, 0u);
    EXPECT_EQ(DosWaitNPipe(("\\pipe\\" + bad).c_str(), 10), ERROR_INVALID_NAME) << bad;
    HPIPE hp = 0;
    EXPECT_EQ(DosCreateNPipe(("\\pipe\\" + bad).c_str(), &hp, NP_ACCESS_INBOUND, 1, 256, 256, 0), ERROR_INVALID_NAME)
        << bad;
  }
  // Refused in a server process as well: nothing is made outside the runtime folder.
  ChildProcess server("dos_helper", {"pipe-server", "../x", "1"});
  // The helper prints the code it got from creating the pipe and exits with 1.
  EXPECT_EQ(server.readLine(), "rc " + std::to_string(ERROR_INVALID_NAME));
  EXPECT_EQ(server.wait(), 1);
  EXPECT_EQ(DosWaitNPipe(nullptr, 10), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(DosWaitNPipe("\\other\\x", 10), ERROR_INVALID_NAME);
}

TEST(Pipes, MissingPipe) {
  HFILE h = 0;
  EXPECT_EQ(openPipe("nobody", &h), ERROR_FILE_NOT_FOUND);
  // A missing pipe is told apart from a busy one: the wait ends in not found, not in a timeout.
  EXPECT_EQ(DosWaitNPipe("\\pipe\\nobody", 50), ERROR_FILE_NOT_FOUND);
  ULONG action = 0;
  // A pipe is only ever opened, never created or replaced by a client.
  EXPECT_EQ(DosOpen("\\pipe\\nobody", &h, &action, 0, 0, OPEN_ACTION_CREATE_IF_NEW, kClientMode, nullptr),
            ERROR_INVALID_PARAMETER);
}

TEST(Pipes, MessagesReachAServerInAnotherProcess) {
  ChildProcess server("dos_helper", {"pipe-server", "vornpipe", "2"});
  ASSERT_EQ(server.readLine(), "listening");
  // The second text is longer than a record: of its 300 letters 255 arrive, which is why the
  // expected line is cut with substr.
  for (const std::string& text : {std::string("hello"), std::string(300, 'z')}) {
    HFILE h = 0;
    APIRET rc = openPipe("vornpipe", &h);
    // After the first client the server may still be getting ready for the second. Forty waits of
    // up to 750 ms bound the delay at about 30 seconds.
    for (int i = 0; i < 40 && rc == ERROR_PIPE_BUSY; i++) {
      DosWaitNPipe("\\pipe\\vornpipe", 750);
      rc = openPipe("vornpipe", &h);
    }
    ASSERT_EQ(rc, NO_ERROR);
    EXPECT_EQ(writeRecord(h, text), NO_ERROR);
    EXPECT_EQ(DosClose(h), NO_ERROR);
    // Each write arrives as one message of 256 bytes.
    EXPECT_EQ(server.readLine(), "msg 256 " + text.substr(0, 255));
  }
  // The helper was started for two clients, so it closes and exits by itself after the second.
  EXPECT_EQ(server.readLine(), "closed");
  EXPECT_EQ(server.wait(), 0);
  // The server's socket is gone with it.
  HFILE h = 0;
  EXPECT_EQ(openPipe("vornpipe", &h), ERROR_FILE_NOT_FOUND);
}

TEST(Pipes, BusyWhileTheInstanceServesAClientThenFree) {
  ChildProcess server("dos_helper", {"pipe-server", "busy", "2"});
  ASSERT_EQ(server.readLine(), "listening");
  HFILE first = 0;
  APIRET rc = openPipe("busy", &first);
  for (int i = 0; i < 40 && rc == ERROR_PIPE_BUSY; i++) {  // the server may not wait yet
    DosWaitNPipe("\\pipe\\busy", 750);
    rc = openPipe("busy", &first);
  }
  ASSERT_EQ(rc, NO_ERROR);
  HFILE second = 0;
  // The first client holds the only instance. The refused open must also leave the handle at 0.
  EXPECT_EQ(openPipe("busy", &second), ERROR_PIPE_BUSY);
  EXPECT_EQ(second, 0u);
  // The pipe exists but no instance comes free, so the wait runs out; a missing pipe would give
  // ERROR_FILE_NOT_FOUND.
  EXPECT_EQ(DosWaitNPipe("\\pipe\\busy", 100), ERROR_SEM_TIMEOUT);
  EXPECT_EQ(writeRecord(first, "one"), NO_ERROR);
  EXPECT_EQ(server.readLine(), "msg 256 one");
  EXPECT_EQ(DosClose(first), NO_ERROR);
  EXPECT_EQ(DosWaitNPipe("\\pipe\\busy", 5000), NO_ERROR);
  rc = openPipe("busy", &second);
  // A successful wait reserves nothing, so the open after it can still find the pipe busy and is
  // tried again.
  for (int i = 0; i < 40 && rc == ERROR_PIPE_BUSY; i++) {
    DosWaitNPipe("\\pipe\\busy", 750);
    rc = openPipe("busy", &second);
  }
  ASSERT_EQ(rc, NO_ERROR);
  EXPECT_EQ(writeRecord(second, "two"), NO_ERROR);
  EXPECT_EQ(server.readLine(), "msg 256 two");
  DosClose(second);
  EXPECT_EQ(server.readLine(), "closed");
  EXPECT_EQ(server.wait(), 0);
}

TEST(Pipes, ServerInThisProcessAndASecondServerIsRefused) {
  HPIPE hp = 0;
  ASSERT_EQ(DosCreateNPipe("\\pipe\\local", &hp, NP_ACCESS_INBOUND, NP_TYPE_MESSAGE | 1, 256, 256, 0), NO_ERROR);
  HPIPE again = 0;
  // The first creation allows a single instance, so a second one under the same name is refused
  // even in the same process.
  EXPECT_EQ(DosCreateNPipe("\\pipe\\local", &again, NP_ACCESS_INBOUND, 1, 256, 256, 0), ERROR_PIPE_BUSY);
  char buf[16];
  ULONG n = 0;
  // No client has connected, and the read reports that instead of blocking.
  EXPECT_EQ(DosRead(hp, buf, sizeof buf, &n), ERROR_PIPE_NOT_CONNECTED);
  ULONG pos = 0;
  EXPECT_EQ(DosSetFilePtr(hp, 0, FILE_BEGIN, &pos), ERROR_SEEK_ON_DEVICE);
  EXPECT_EQ(DosClose(hp), NO_ERROR);
  // A socket left behind by a server that went away does not block a new server.
  ASSERT_EQ(DosCreateNPipe("\\pipe\\local", &hp, NP_ACCESS_INBOUND, 1, 256, 256, 0), NO_ERROR);
  EXPECT_EQ(DosClose(hp), NO_ERROR);
  // hp still holds the old number, but the close ended it as a handle.
  EXPECT_EQ(DosConnectNPipe(hp), ERROR_INVALID_HANDLE);
}

TEST(Pipes, SocketLivesInThePrivateRuntimeFolder) {
  std::string dir;
  ASSERT_EQ(vorn::env::runtimeDir(dir), NO_ERROR);
  struct stat st;
  // lstat looks at the entry itself, so a link in place of the folder would fail the directory
  // check.
  ASSERT_EQ(lstat(dir.c_str(), &st), 0);
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  // 077 covers the group and other bits; none of them may be set.
  EXPECT_EQ(st.st_mode & 077, 0u);
  EXPECT_EQ(st.st_uid, geteuid());
  std::string path;
  ASSERT_EQ(vorn::env::runtimePath("pipe.x", path), NO_ERROR);
  // rfind with position 0 matches only at the start, so this checks that the path begins with the
  // folder.
  EXPECT_EQ(path.rfind(dir + "/", 0), 0u);
  EXPECT_NE(path.find(std::getenv("VORN_PREFIX")), std::string::npos);
}

}  // namespace
