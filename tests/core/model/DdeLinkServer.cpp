// The DDE server of the link tests, a process of its own: vorn_test_dde_server APP TOPIC.
//
// Its frame answers an initiate for APP and TOPIC (every initiate it sees is noted, answered
// or not).  It notes each message a client sends as one line on stdout and answers as a
// server of this system does: an ADVISE with an ACK, a REQUEST with DATA of the current
// value, a TERMINATE from a client it talks to with a TERMINATE.  Lines on stdin drive it:
//   value TEXT     the value becomes TEXT (\r, \n and \t as escapes); DATA to every client
//   bad KIND       a damaged DATA record to every client: offset (data offset past the
//                  block), nonul (an item name without its zero), cbdata (length too big)
//   terminate      a TERMINATE to every client (the client list is kept)
//   burst N        N updates, each sent once the client acknowledged the one before; then
//                  "burst N MS" with the milliseconds they took
//   flood N        N updates at once, not waiting for acknowledgements
//   quit
// It prints "ready" once its frame exists.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "pm/dos.h"
#include "pm/win.h"

namespace {

std::string g_app, g_topic, g_value = "initial";
std::vector<HWND> g_clients;
std::string g_item;
HWND g_self = 0;
HMQ g_queue = 0;
int g_burstLeft = 0, g_burstTotal = 0;
std::chrono::steady_clock::time_point g_burstStart;

constexpr ULONG WM_COMMAND_LINE = WM_USER + 1;

void say(const std::string& s) {
  std::printf("%s\n", s.c_str());
  std::fflush(stdout);
}

PDDESTRUCT block(const char* item, USHORT status, const void* data, ULONG length) {
  ULONG n = static_cast<ULONG>(std::strlen(item)) + 1;
  PVOID p = nullptr;
  if (DosAllocSharedMem(&p, nullptr, 12 + n + length, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) != 0)
    return nullptr;
  auto* d = static_cast<PDDESTRUCT>(p);
  d->cbData = length;
  d->fsStatus = status;
  d->usFormat = DDEFMT_TEXT;
  d->offszItemName = 12;
  d->offabData = static_cast<USHORT>(length ? 12 + n : 12);
  std::memcpy(static_cast<char*>(p) + 12, item, n);
  if (length) std::memcpy(static_cast<char*>(p) + 12 + n, data, length);
  return d;
}

// The value as this system's server sends it: the text with its zero.
void sendValue(HWND to, const std::string& v, USHORT status) {
  WinDdePostMsg(to, g_self, WM_DDE_DATA, block(g_item.c_str(), status, v.c_str(), ULONG(v.size() + 1)),
                DDEPM_RETRY);
}

std::string unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '\\' && i + 1 < s.size()) {
      char c = s[++i];
      out += c == 'r' ? '\r' : c == 'n' ? '\n' : c == 't' ? '\t' : c;
    } else {
      out += s[i];
    }
  }
  return out;
}

void badRecord(HWND to, const std::string& kind) {
  // Blocks of exact size that the sender's own checks would refuse.
  const char item[] = "X";
  ULONG size = 12 + 2 + 4;
  PVOID p = nullptr;
  if (DosAllocSharedMem(&p, nullptr, size, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) != 0) return;
  auto* d = static_cast<PDDESTRUCT>(p);
  d->cbData = 4;
  d->fsStatus = DDE_FACKREQ;
  d->usFormat = DDEFMT_TEXT;
  d->offszItemName = 12;
  d->offabData = 14;
  std::memcpy(static_cast<char*>(p) + 12, item, 2);
  std::memcpy(static_cast<char*>(p) + 14, "bad!", 4);
  if (kind == "offset") d->offabData = 400;
  if (kind == "nonul") std::memset(static_cast<char*>(p) + 12, 'N', size - 12);
  if (kind == "cbdata") d->cbData = 4000;
  vornTestDdePostUnchecked(to, g_self, WM_DDE_DATA, p);
}

void command(const std::string& line) {
  std::string cmd = line.substr(0, line.find(' '));
  std::string arg = line.find(' ') != std::string::npos ? line.substr(line.find(' ') + 1) : "";
  if (cmd == "value") {
    g_value = unescape(arg);
    for (HWND c : g_clients) sendValue(c, g_value, DDE_FACKREQ);
  } else if (cmd == "bad") {
    for (HWND c : g_clients) badRecord(c, arg);
    say("sent bad " + arg);
  } else if (cmd == "terminate") {
    for (HWND c : g_clients) WinDdePostMsg(c, g_self, WM_DDE_TERMINATE, nullptr, 0);
    say("sent terminate");
  } else if (cmd == "burst" && !g_clients.empty()) {
    g_burstTotal = g_burstLeft = std::atoi(arg.c_str());
    g_burstStart = std::chrono::steady_clock::now();
    sendValue(g_clients[0], std::to_string(g_burstLeft), DDE_FACKREQ);
  } else if (cmd == "flood" && !g_clients.empty()) {
    int n = std::atoi(arg.c_str());
    for (int i = 0; i < n; ++i) sendValue(g_clients[0], std::to_string(i), DDE_FACKREQ);
    say("flooded");
  } else if (cmd == "quit") {
    WinPostQueueMsg(g_queue, WM_QUIT, 0, 0);
  }
}

MRESULT serverProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND partner = static_cast<HWND>(reinterpret_cast<ULONG_PTR>(mp1));
  if (msg == WM_COMMAND_LINE) {
    auto* line = static_cast<std::string*>(mp1);
    command(*line);
    delete line;
    return 0;
  }
  if (msg == WM_DDE_INITIATE) {
    auto* init = static_cast<PDDEINIT>(mp2);
    PCONVCONTEXT cc = DDEI_PCONVCONTEXT(init);
    char ctx[64] = "-";
    if (cc) std::snprintf(ctx, sizeof ctx, "%lu %lu %lu", (unsigned long)cc->fsContext, (unsigned long)cc->idCountry,
                          (unsigned long)cc->usCodepage);
    say(std::string("initiate ") + init->pszAppName + "|" + init->pszTopic + " " + ctx);
    if (g_app == init->pszAppName && g_topic == init->pszTopic) {
      WinDdeRespond(partner, hwnd, g_app.c_str(), g_topic.c_str(), cc);
      return MRFROMLONG(1);
    }
    return 0;
  }
  if (msg < WM_DDE_FIRST || msg > WM_DDE_LAST) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  auto* d = static_cast<PDDESTRUCT>(mp2);
  std::string item = d ? DDES_PSZITEMNAME(d) : "";
  unsigned status = d ? d->fsStatus : 0, format = d ? d->usFormat : 0;
  if (d) DosFreeMem(d);
  bool known = false;
  for (HWND c : g_clients) known = known || c == partner;
  if (msg == WM_DDE_ADVISE) {
    say("advise " + std::to_string(status) + " " + std::to_string(format) + " " + item);
    if (!known) g_clients.push_back(partner);
    g_item = item;
    WinDdePostMsg(partner, hwnd, WM_DDE_ACK, block(item.c_str(), DDE_FACK, nullptr, 0), DDEPM_RETRY);
  } else if (msg == WM_DDE_REQUEST) {
    say("request " + std::to_string(status) + " " + std::to_string(format) + " " + item);
    g_item = item;
    sendValue(partner, g_value, DDE_FRESPONSE);
  } else if (msg == WM_DDE_ACK) {
    if (g_burstLeft > 0) {
      if (--g_burstLeft == 0) {
        auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                        g_burstStart)
                      .count();
        say("burst " + std::to_string(g_burstTotal) + " " + std::to_string(ms));
      } else {
        sendValue(partner, std::to_string(g_burstLeft), DDE_FACKREQ);
      }
      return 0;
    }
    say("ack " + std::to_string(status) + " " + std::to_string(format));
  } else if (msg == WM_DDE_TERMINATE) {
    say("terminate");
    // A client that ends the conversation is answered; the answer to our own terminate is not.
    if (known) {
      std::vector<HWND> left;
      for (HWND c : g_clients)
        if (c != partner) left.push_back(c);
      g_clients = left;
      WinDdePostMsg(partner, hwnd, WM_DDE_TERMINATE, nullptr, 0);
    }
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  g_app = argv[1];
  g_topic = argv[2];
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  if (!hab || !hmq) return 3;
  g_queue = hmq;
  WinRegisterClass(hab, "DdeLinkServer", serverProc, 0, 0);
  ULONG fcf = FCF_TITLEBAR;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "DdeLinkServer", "server", 0, 0, 0, &g_self);
  if (!frame || !g_self) return 4;
  say("ready");
  std::thread reader([] {
    char line[4096];
    while (std::fgets(line, sizeof line, stdin)) {
      std::string s = line;
      while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
      WinPostMsg(g_self, WM_COMMAND_LINE, new std::string(s), 0);
      if (s == "quit") return;
    }
    WinPostMsg(g_self, WM_COMMAND_LINE, new std::string("quit"), 0);
  });
  QMSG q;
  while (WinGetMsg(hab, &q, 0, 0, 0)) WinDispatchMsg(hab, &q);
  reader.join();
  WinDestroyWindow(frame);
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}
