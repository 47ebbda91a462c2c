// The program's stop signals: see MAppSignals.h.
#include "MAppSignals.h"

#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>

#include "pm/win.h"

namespace appsignals {

namespace {

std::atomic<HWND> g_target{NULLHANDLE};
std::atomic<int> g_count{0};
pthread_t g_thread;
bool g_started = false;
// The thread's own stop: a signal the program does not otherwise use.
constexpr int kStop = SIGUSR2;

void* waitForSignals(void*) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, kStop);
  for (;;) {
    int sig = 0;
    if (sigwait(&set, &sig) != 0) continue;
    if (sig == kStop) return nullptr;
    int n = g_count.fetch_add(1) + 1;
    if (n > 1) _exit(128 + sig);
    // Before the window exists the close is asked for as soon as it does (setTarget).
    HWND target = g_target.load();
    if (target != NULLHANDLE) WinPostMsg(target, WM_CLOSE, nullptr, nullptr);
  }
}

}  // namespace

void start() {
  if (g_started) return;
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGHUP);
  sigaddset(&set, kStop);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  g_started = pthread_create(&g_thread, nullptr, waitForSignals, nullptr) == 0;
}

void setTarget(HWND client) {
  g_target.store(client);
  if (client != NULLHANDLE && g_count.load() > 0) WinPostMsg(client, WM_CLOSE, nullptr, nullptr);
}

void stop() {
  if (!g_started) return;
  pthread_kill(g_thread, kStop);
  pthread_join(g_thread, nullptr);
  g_started = false;
}

int count() { return g_count.load(); }

}  // namespace appsignals
