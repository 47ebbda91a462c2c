// The two sides of the DDE tests, used in the test process and in its helper process.
//
// The server is the client window of a frame ("DdeServer"): it answers an initiate for
// application "Test", topic "T"; a REQUEST with DATA "value of <item>" marked DDE_FRESPONSE;
// an ADVISE with an ACK (DDE_FACK) and then one DATA "update" marked DDE_FACKREQ; an ACK by
// noting it; a TERMINATE with a TERMINATE.  Every message it receives is noted as a line
// ("<msg in hex> <status> <format> <item>|<data>") through the note function.
#pragma once

#include "pm/dos.h"
#include "pm/win.h"

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>

namespace ddeparty {

inline std::function<void(const std::string&)>& note() {
  static std::function<void(const std::string&)> f = [](const std::string& s) {
    printf("%s\n", s.c_str());
    fflush(stdout);
  };
  return f;
}

// A DDESTRUCT in a giveable block, laid out as the workbook's server and links make it.
inline PDDESTRUCT makeBlock(const char* item, USHORT status, USHORT format, const void* data,
                            ULONG length) {
  ULONG n = item ? static_cast<ULONG>(strlen(item)) + 1 : 1;
  PVOID p = nullptr;
  if (DosAllocSharedMem(&p, nullptr, 12 + n + length, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) !=
      0)
    return nullptr;
  auto* d = static_cast<PDDESTRUCT>(p);
  d->cbData = length;
  d->fsStatus = status;
  d->usFormat = format;
  d->offszItemName = 12;
  d->offabData = static_cast<USHORT>(data ? 12 + n : 12);
  memcpy(reinterpret_cast<char*>(d) + 12, item ? item : "", n);
  if (data && length) memcpy(reinterpret_cast<char*>(d) + 12 + n, data, length);
  return d;
}

// What a received block says, as the note line shows it.
inline std::string describe(ULONG msg, PDDESTRUCT d) {
  char head[64];
  if (!d) {
    snprintf(head, sizeof head, "%02x -", static_cast<unsigned>(msg));
    return head;
  }
  snprintf(head, sizeof head, "%02x %u %u ", static_cast<unsigned>(msg), d->fsStatus, d->usFormat);
  std::string s = head;
  s += DDES_PSZITEMNAME(d);
  s += "|";
  s.append(reinterpret_cast<const char*>(DDES_PABDATA(d)), d->cbData);
  return s;
}

inline MRESULT serverProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  HWND partner = static_cast<HWND>(reinterpret_cast<ULONG_PTR>(mp1));
  if (msg == WM_DDE_INITIATE) {
    auto* init = static_cast<PDDEINIT>(mp2);
    note()(std::string("a0 ") + init->pszAppName + "|" + init->pszTopic);
    if (strcmp(init->pszAppName, "Test") == 0 && strcmp(init->pszTopic, "T") == 0) {
      CONVCONTEXT cc{sizeof(CONVCONTEXT), 0, 1, 850, 0, 0};
      WinDdeRespond(partner, hwnd, "Test", "T", &cc);
      return MRFROMLONG(1);
    }
    return 0;
  }
  if (msg < WM_DDE_FIRST || msg > WM_DDE_LAST) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  auto* d = static_cast<PDDESTRUCT>(mp2);
  note()(describe(msg, d));
  std::string item = d ? DDES_PSZITEMNAME(d) : "";
  USHORT format = d ? d->usFormat : 0;
  USHORT status = d ? d->fsStatus : 0;
  if (d) DosFreeMem(d);
  if (msg == WM_DDE_REQUEST) {
    std::string v = "value of " + item;
    WinDdePostMsg(partner, hwnd, WM_DDE_DATA,
                  makeBlock(item.c_str(), DDE_FRESPONSE, format, v.data(), ULONG(v.size())),
                  DDEPM_RETRY);
  } else if (msg == WM_DDE_ADVISE) {
    WinDdePostMsg(partner, hwnd, WM_DDE_ACK, makeBlock(item.c_str(), DDE_FACK, format, nullptr, 0),
                  DDEPM_RETRY);
    USHORT ask = (status & DDE_FACKREQ) ? DDE_FACKREQ : 0;
    WinDdePostMsg(partner, hwnd, WM_DDE_DATA, makeBlock(item.c_str(), ask, format, "update", 6),
                  DDEPM_RETRY);
  } else if (msg == WM_DDE_TERMINATE) {
    WinDdePostMsg(partner, hwnd, WM_DDE_TERMINATE, nullptr, 0);
  }
  return 0;
}

// A frame with the server as its client; the frame's handle.
inline HWND makeServer(HAB hab, HWND* client = nullptr) {
  static bool registered = false;
  if (!registered) registered = WinRegisterClass(hab, "DdeServer", serverProc, 0, 0);
  ULONG fcf = FCF_TITLEBAR;
  HWND c = 0;
  HWND f = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "DdeServer", "server", 0, 0, 0, &c);
  if (client) *client = c;
  return f;
}

}  // namespace ddeparty
