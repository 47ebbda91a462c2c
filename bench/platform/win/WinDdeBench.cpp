// DDE and the clipboard across processes: a REQUEST answered with DATA by a server in
// another process, 1 MiB of CF_TEXT set here and read whole in another process, and
// WinDdeInitiate over 8 processes of 4 frames each.  The other processes are this program
// started again with "--role ..." (headless, a private prefix shared with them).

#include "pm/dos.h"
#include "pm/win.h"
#include "../../../tests/platform/win/DdeParty.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

// Times message and clipboard traffic by driving helper copies of this executable over a pair of
// pipes. main sends a started copy into role, while the benchmarks start copies through Other,
// whose first number read from a copy tells them that it is ready. Replies to DDE messages reach
// the one client window kept by here(), where clientProc counts them in g_answers. A benchmark
// therefore resets that counter before each message it sends. Closing a copy's input pipe is what
// ends it.
extern char** environ;

namespace {

// ---- The other processes -----------------------------------------------------------------

// Serves until stdin ends: "frames N" makes N DDE server frames; "reader" reads the whole
// CF_TEXT for each line it gets and answers with its size.
int role(int argc, char** argv) {
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  ddeparty::note() = [](const std::string&) {};
  std::string what = argc > 2 ? argv[2] : "";
  if (what == "frames") {
    int n = argc > 3 ? atoi(argv[3]) : 1;
    HWND client = 0;
    for (int i = 0; i < n; ++i) ddeparty::makeServer(hab, &client);
    printf("%u\n", client);
    // The parent blocks in number() on this line and stdout is a pipe, so without the flush the
    // text would stay in the buffer.
    fflush(stdout);
    std::thread watcher([hmq] {
      char line[64];
      while (fgets(line, sizeof line, stdin)) {
      }
      // End of input is the parent closing its pipe; this thread blocks on stdin so the main one
      // can keep dispatching, and WM_QUIT then ends that loop.
      WinPostQueueMsg(hmq, WM_QUIT, 0, 0);
    });
    QMSG q;
    while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
    watcher.join();
  } else if (what == "reader") {
    printf("0\n");
    fflush(stdout);
    char line[64];
    while (fgets(line, sizeof line, stdin)) {
      ULONG size = 0;
      unsigned sum = 0;
      if (WinOpenClipbrd(hab)) {
        auto* t = reinterpret_cast<const unsigned char*>(WinQueryClipbrdData(hab, CF_TEXT));
        if (t) {
          VornQuerySharedMemSize(const_cast<unsigned char*>(t), &size);
          // For 1 MiB of 'x' plus the terminator, i runs from 0 to 1048576: 16384 reads of 120 and
          // one of 0, so sum is 1966080.
          for (ULONG i = 0; i < size; i += 64) sum += t[i];  // every page is touched
        }
        WinCloseClipbrd(hab);
      }
      // An answer goes out even when the clipboard gave nothing ("0 0"), so the parent never waits
      // in vain for its two numbers.
      printf("%u %u\n", size, sum);
      fflush(stdout);
    }
  }
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}

struct Other {
  pid_t pid = -1;
  FILE* in = nullptr;
  FILE* out = nullptr;
  explicit Other(const std::vector<std::string>& args) {
    int to[2], from[2];
    // Close-on-exec keeps these ends out of copies started later; an inherited write end would
    // hold back the end of input that stops this one. The dup2 actions below leave descriptors 0
    // and 1 open in the child.
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    posix_spawn_file_actions_addclose(&fa, to[1]);
    posix_spawn_file_actions_addclose(&fa, from[0]);
    std::vector<std::string> a{"/proc/self/exe", "--role"};
    a.insert(a.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (auto& s : a) argv.push_back(const_cast<char*>(s.c_str()));
    argv.push_back(nullptr);
    posix_spawn(&pid, "/proc/self/exe", &fa, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&fa);
    close(to[0]);
    // With the parent's copy of the write end closed, number() sees the end of the output if the
    // child exits.
    close(from[1]);
    in = fdopen(to[1], "w");
    out = fdopen(from[0], "r");
  }
  unsigned number() {
    unsigned v = 0;
    if (fscanf(out, "%u", &v) != 1) return 0;
    return v;
  }
  // The input must be closed before waitpid: the child runs until its stdin ends, so the reverse
  // order would hang.
  ~Other() {
    if (in) fclose(in);
    if (out) fclose(out);
    int st;
    if (pid > 0) waitpid(pid, &st, 0);
  }
};

// ---- This process ---------------------------------------------------------------------

int g_answers = 0;

MRESULT clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_DDE_DATA || msg == WM_DDE_ACK) {
    // The receiver frees the block that came with the message. An ACK counts like DATA, so a
    // refused request also ends the wait.
    if (mp2) DosFreeMem(mp2);
    ++g_answers;
    return 0;
  }
  if (msg == WM_DDE_INITIATEACK) {
    DosFreeMem(mp2);
    ++g_answers;
    return MRFROMLONG(1);
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

struct Here {
  Here() {
    hab = WinInitialize(0);
    hmq = WinCreateMsgQueue(hab, 0);
    WinRegisterClass(hab, "BenchClient", clientProc, 0, 0);
    client = WinCreateWindow(HWND_OBJECT, "BenchClient", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                             nullptr);
  }
  HAB hab;
  HMQ hmq;
  HWND client;
};

Here& here() {
  static Here h;
  return h;
}

void waitAnswers(HAB hab, int n) {
  QMSG q;
  while (g_answers < n && WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
}

void BM_DdeRequestDataAcrossProcesses(benchmark::State& state) {
  Here& h = here();
  Other server({"frames", "1"});
  HWND partner = server.number();
  for (auto _ : state) {
    g_answers = 0;
    WinDdePostMsg(partner, h.client, WM_DDE_REQUEST,
                  ddeparty::makeBlock("A1", 0, DDEFMT_TEXT, nullptr, 0), DDEPM_RETRY);
    waitAnswers(h.hab, 1);
  }
}
BENCHMARK(BM_DdeRequestDataAcrossProcesses)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_ClipboardMegabyteTextToAnotherProcess(benchmark::State& state) {
  Here& h = here();
  Other reader({"reader"});
  // Takes the "0" that announces readiness, which would otherwise be read as the first size.
  reader.number();
  std::string text(1024 * 1024, 'x');
  for (auto _ : state) {
    // A new block is needed each time, since the clipboard owns it once WinSetClipbrdData has
    // taken it.
    PVOID p = nullptr;
    DosAllocSharedMem(&p, nullptr, ULONG(text.size() + 1), PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE);
    memcpy(p, text.c_str(), text.size() + 1);
    WinOpenClipbrd(h.hab);
    WinEmptyClipbrd(h.hab);
    WinSetClipbrdData(h.hab, reinterpret_cast<ULONG_PTR>(p), CF_TEXT, CFI_POINTER);
    WinCloseClipbrd(h.hab);
    fputs("read\n", reader.in);
    fflush(reader.in);
    unsigned size = reader.number();
    // The sum is read only to leave the pipe at the next answer's size.
    reader.number();
    if (size != text.size() + 1) state.SkipWithError("the reader saw another size");
  }
}
BENCHMARK(BM_ClipboardMegabyteTextToAnotherProcess)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_DdeInitiateEightProcessesOfFourFrames(benchmark::State& state) {
  Here& h = here();
  std::vector<std::unique_ptr<Other>> others;
  for (int i = 0; i < 8; ++i) {
    others.push_back(std::make_unique<Other>(std::vector<std::string>{"frames", "4"}));
    others.back()->number();
  }
  for (auto _ : state) {
    g_answers = 0;
    WinDdeInitiate(h.client, "Test", "T", nullptr);
    // 8 processes with 4 frames each give 32 answers, all counted by the time WinDdeInitiate
    // returns, so no message loop is run here.
    if (g_answers != 32) {
      state.SkipWithError(("answers: " + std::to_string(g_answers)).c_str());
      break;
    }
  }
}
BENCHMARK(BM_DdeInitiateEightProcessesOfFourFrames)->UseRealTime()->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1 && strcmp(argv[1], "--role") == 0) return role(argc, argv);
  setenv("VORN_HOST", "headless", 0);
  if (!getenv("VORN_PREFIX")) {
    std::string prefix = "bench" + std::to_string(getpid()) + "-";
    // Set before any copy is started, as copies get the prefix through environ.
    setenv("VORN_PREFIX", prefix.c_str(), 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
