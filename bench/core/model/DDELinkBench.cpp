// DDE client links: one update of 100 values (10 rows of 10 numbers) checked, copied and
// pasted into its target; and updates between two processes, each sent by the server once
// the link acknowledged the one before (vorn_test_dde_server, built with the tests).
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "base/MException.h"
#include "base/MRange.h"
#include "base/MSelection.h"
#include "controller/MGController.h"
#include "model/MDDEClientItem.h"
#include "model/MModel.h"
#include "model/MVornModel.h"
#include "pm/dos.h"
#include "pm/win.h"

// Handed to posix_spawn so that the server inherits this process's environment.
extern char** environ;

namespace {

// Tabs part the columns and every row ends in a line break, the last one too. Row 2, column 3 is
// 2021.25.
std::string hundredValues() {
  std::string t;
  for (int r = 0; r < 10; ++r) {
    for (int c = 0; c < 10; ++c) {
      if (c > 0) t += '\t';
      t += std::to_string(r * 1000 + c * 7) + ".25";
    }
    t += "\r\n";
  }
  return t;
}

void BM_LinkUpdateOf100Values(benchmark::State& state) {
  MModel model(nullptr);
  // The model's thread does not run here: the recalculation each update queues would pile up
  // unserved, so it is off (its cost is the recalculation's, not the paste's).
  model.autoRecalc = 0;
  MDDEClientItem link(&model);
  MAddress a1(0, 0, 0);
  MRange target;
  target.init(&a1);
  link.setTarget(&target);
  // Released before the first update, so the link cannot rely on this object's contents after
  // setTarget.
  target._free();
  std::string text = hundredValues();
  // One contiguous block: 12 bytes of header, the item name "I" with its terminator at offset 12,
  // and the text with its terminator from offset 14. The header's offsets and the copies below
  // must agree with this layout.
  std::string record(12 + 2 + text.size() + 1, '\0');
  DDESTRUCT head{static_cast<ULONG>(text.size() + 1), DDE_FACKREQ, DDEFMT_TEXT, 12, 14};
  std::memcpy(record.data(), &head, sizeof head);
  std::memcpy(record.data() + 12, "I", 2);
  std::memcpy(record.data() + 14, text.c_str(), text.size() + 1);
  for (auto _ : state) {
    link.dataArrived(NULLHANDLE, reinterpret_cast<PDDESTRUCT>(record.data()), static_cast<ULONG>(record.size()));
  }
  state.SetItemsProcessed(state.iterations() * 100);
  model.cleanUp(nullptr);
}
BENCHMARK(BM_LinkUpdateOf100Values)->Unit(benchmark::kMicrosecond);

// The server process, talked to through its stdin and stdout.
struct ServerProcess {
  // Stays -1 until a process is spawned; the destructor then has nothing to stop.
  pid_t pid = -1;
  int in = -1, out = -1;
  std::string buffered;
  bool start() {
    char self[4096];
    // readlink adds no terminator, so one byte is held back for it.
    ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
    if (n <= 0) return false;
    self[n] = '\0';
    // The server is looked for in the directory of the running program: /x/bench leads to
    // /x/vorn_test_dde_server.
    std::string exe = std::string(self).substr(0, std::string(self).rfind('/') + 1) + "vorn_test_dde_server";
    int to[2], from[2];
    // Close-on-exec keeps the parent's pipe ends out of the server. The copies that dup2 puts on 0
    // and 1 lack the flag and survive. Otherwise the server would hold the write end of its own
    // input and never see it close.
    if (pipe2(to, O_CLOEXEC) != 0 || pipe2(from, O_CLOEXEC) != 0) return false;
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, to[0], 0);
    posix_spawn_file_actions_adddup2(&fa, from[1], 1);
    char* argv[] = {exe.data(), const_cast<char*>("Bench"), const_cast<char*>("T"), nullptr};
    int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&fa);
    // The parent gives up the server's ends; while it held from[1] itself, reading would not
    // report the end of output when the server exits.
    close(to[0]);
    close(from[1]);
    in = to[1];
    out = from[0];
    // Waiting for the greeting ensures that the server is running before a link to it is
    // attempted.
    return rc == 0 && line().rfind("ready", 0) == 0;
  }
  // Returns one line without its newline and keeps what was read beyond it: from "ready\nack" it
  // returns "ready" and leaves "ack" for the next call. A timeout, a closed pipe or an error gives
  // an empty string. The timeout applies to each wait, not to the line as a whole.
  std::string line(int ms = 60000) {
    for (;;) {
      size_t nl = buffered.find('\n');
      if (nl != std::string::npos) {
        std::string l = buffered.substr(0, nl);
        buffered.erase(0, nl + 1);
        return l;
      }
      pollfd p{out, POLLIN, 0};
      if (poll(&p, 1, ms) <= 0) return "";
      char b[4096];
      ssize_t n = read(out, b, sizeof b);
      if (n <= 0) return "";
      buffered.append(b, static_cast<size_t>(n));
    }
  }
  // Drops lines until one starts with the prefix. The empty string also ends the search, as it
  // would otherwise loop forever once the server is gone; callers then get it back.
  std::string next(const std::string& prefix) {
    for (;;) {
      std::string l = line();
      if (l.empty() || l.rfind(prefix, 0) == 0) return l;
    }
  }
  void tell(const std::string& s) {
    std::string l = s + "\n";
    ssize_t n = write(in, l.data(), l.size());
    (void)n;
  }
  ~ServerProcess() {
    if (pid > 0) {
      // The order matters: ask the server to quit, close its input, wait for it so that no zombie
      // remains, and only then close its output, so that it can still write while ending.
      tell("quit");
      close(in);
      waitpid(pid, nullptr, 0);
      close(out);
    }
  }
};

void BM_LinkUpdatesBetweenTwoProcesses(benchmark::State& state) {
  HAB hab = WinInitialize(0);
  // The queue comes before the controller and is destroyed after it, since Presentation Manager
  // windows depend on their thread's message queue.
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  int status = -1;
  auto* controller = new MGController("bench", status, hab, 1);
  ServerProcess server;
  if (status != 0 || !server.start()) {
    state.SkipWithError("no server process");
    return;
  }
  auto* book = new MVornModel();
  book->setUp(controller);
  MSelection sel;
  sel.init();
  MLocalException err;
  book->addDDEItem(nullptr, "Bench", "T", "I", "A1", 0, &sel, &err);
  // Waits until the server reports an acknowledgement, so that setting up the link does not run
  // into the first burst.
  server.next("ack");
  const int n = static_cast<int>(state.range(0));
  double seconds = 0;
  for (auto _ : state) {
    server.tell("burst " + std::to_string(n));
    std::string done = server.next("burst");
    // The server times the burst itself and puts the milliseconds last on the line: "burst 2000
    // 12.5" gives 12.5, recorded as 0.0125 seconds. Pipe traffic to this process thus stays out of
    // the figure.
    double ms = std::atof(done.substr(done.rfind(' ') + 1).c_str());
    seconds += ms / 1000.0;
    state.SetIterationTime(ms / 1000.0);
  }
  // Updates of all bursts over their summed time: three bursts of 2000 in 0.0375 seconds make
  // 160,000. The test avoids dividing by zero when no time was reported.
  state.counters["updates/s"] = seconds > 0 ? static_cast<double>(n) * static_cast<double>(state.iterations()) / seconds : 0;
  sel.free();
  // The workbook goes before the controller it was set up with. The server is still running then,
  // because its destructor acts only when the function returns.
  book->cleanUp(controller);
  delete book;
  controller->cleanUp();
  delete controller;
  WinDestroyMsgQueue(hmq);
}
// Manual time makes the library use the server's figures in place of its own clock.
BENCHMARK(BM_LinkUpdatesBetweenTwoProcesses)->Arg(2000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(3);

}  // namespace
BENCHMARK_MAIN();
