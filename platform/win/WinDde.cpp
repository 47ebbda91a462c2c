// Dynamic data exchange between windows of this process and of the user's other processes.
//
// A DDESTRUCT is a giveable block: posted to another process it is given to that process and
// its token travels (WinRemote.cpp); the receiver maps it and checks it against the block's
// exact size before the message is queued.  A DDEINIT holds pointers, so between processes
// it travels as a block of offsets (the wire form below) from which the receiver makes a
// DDEINIT of its own.
//
// Wire form of a DDEINIT: u32 size, u32 offset of the application name, u32 offset of the
// topic, u32 offset of the 24-byte CONVCONTEXT (0: none), then the two zero-terminated
// names and the context.

#include "WinInternal.h"
#include "pm/dos.h"

#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <unistd.h>

namespace vorn::wm {

namespace {

constexpr ULONG kWireHead = 16;

uint32_t get32(const BYTE* p) {
  uint32_t v;
  memcpy(&v, p, 4);
  return v;
}

// A zero-terminated text starting at off inside n bytes.
bool terminatedAt(const BYTE* p, size_t n, size_t off) {
  return off < n && memchr(p + off, 0, n - off) != nullptr;
}

// A DDEINIT of this process (DosAllocMem, so that its receiver frees it with DosFreeMem).
PDDEINIT makeInit(PCSZ app, PCSZ topic, const CONVCONTEXT* cc) {
  size_t la = strlen(app ? app : "") + 1, lt = strlen(topic ? topic : "") + 1;
  size_t total = sizeof(DDEINIT) + la + lt + (cc ? sizeof(CONVCONTEXT) + 8 : 0);
  if (total > 0x100000) return nullptr;
  PVOID p = nullptr;
  if (DosAllocMem(&p, static_cast<ULONG>(total), PAG_COMMIT | PAG_READ | PAG_WRITE) != NO_ERROR)
    return nullptr;
  auto* d = static_cast<PDDEINIT>(p);
  BYTE* b = static_cast<BYTE*>(p);
  size_t at = sizeof(DDEINIT);
  d->cb = sizeof(DDEINIT);
  d->pszAppName = reinterpret_cast<PSZ>(b + at);
  memcpy(b + at, app ? app : "", la);
  at += la;
  d->pszTopic = reinterpret_cast<PSZ>(b + at);
  memcpy(b + at, topic ? topic : "", lt);
  at += lt;
  d->offConvContext = 0;
  if (cc) {
    at = (at + 7) & ~size_t(7);
    memcpy(b + at, cc, sizeof(CONVCONTEXT));
    d->offConvContext = static_cast<ULONG>(at);
  }
  return d;
}

// The wire form, as a giveable block (null when it cannot be made).
PVOID makeWireInit(PCSZ app, PCSZ topic, const CONVCONTEXT* cc) {
  std::string bytes = ddeInitWire(app, topic, cc);
  if (bytes.empty()) return nullptr;
  PVOID p = nullptr;
  if (DosAllocSharedMem(&p, nullptr, static_cast<ULONG>(bytes.size()),
                        PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) != NO_ERROR)
    return nullptr;
  memcpy(p, bytes.data(), bytes.size());
  return p;
}

// The giveable block handed to the process owning hwnd; its token, 0 when it cannot go.
uint64_t giveTo(PVOID block, HWND hwnd) {
  PID pid = 0;
  TID tid = 0;
  if (!WinQueryWindowProcess(hwnd, &pid, &tid)) return 0;
  ULONGLONG token = 0;
  if (DosGiveSharedMem(block, pid, PAG_READ | PAG_WRITE) != NO_ERROR ||
      VornQuerySharedMemToken(block, &token) != NO_ERROR)
    return 0;
  return token;
}

bool foreign(HWND hwnd) {
  uint32_t slot = hwnd >> 24;
  if (hwnd <= HWND_THREADCAPTURE || slot == 0) return false;
  std::lock_guard<std::mutex> lk(st().mu);
  return slot != st().procSlot || st().procSlot == 0;
}

// Sends the initiate or its acknowledgement with the names to a window anywhere.
MRESULT sendInit(HWND to, ULONG msg, HWND from, PCSZ app, PCSZ topic, const CONVCONTEXT* cc,
                 bool freeAfter) {
  if (!foreign(to)) {
    PDDEINIT d = makeInit(app, topic, cc);
    if (!d) return nullptr;
    MRESULT r = WinSendMsg(to, msg, MPFROMLONG(from), d);
    if (freeAfter) DosFreeMem(d);
    return r;
  }
  PVOID wire = makeWireInit(app, topic, cc);
  if (!wire) return nullptr;
  uint64_t token = giveTo(wire, to);
  MRESULT r = nullptr;
  if (token) {
    int status = askRemoteKind(to, msg == WM_DDE_INITIATE ? kRemoteSendInit : kRemoteSendInitAck,
                               msg, MPFROMLONG(from), reinterpret_cast<MPARAM>(token), &r);
    if (status != 0) r = nullptr;
  }
  DosFreeMem(wire);  // the receiver has its own mapping (or none)
  return r;
}

}  // namespace

std::string ddeInitWire(PCSZ app, PCSZ topic, const CONVCONTEXT* cc) {
  size_t la = strlen(app ? app : "") + 1, lt = strlen(topic ? topic : "") + 1;
  size_t total = kWireHead + la + lt + (cc ? sizeof(CONVCONTEXT) : 0);
  if (total > 0x100000) return "";
  std::string b(total, '\0');
  uint32_t head[4] = {static_cast<uint32_t>(total), kWireHead, static_cast<uint32_t>(kWireHead + la),
                      cc ? static_cast<uint32_t>(kWireHead + la + lt) : 0};
  memcpy(b.data(), head, sizeof head);
  memcpy(b.data() + kWireHead, app ? app : "", la);
  memcpy(b.data() + kWireHead + la, topic ? topic : "", lt);
  if (cc) memcpy(b.data() + kWireHead + la + lt, cc, sizeof(CONVCONTEXT));
  return b;
}

// Checks a DDESTRUCT of n bytes: offsets inside it, the item name terminated, the data inside.
bool ddeStructSound(const BYTE* p, size_t n) {
  if (n < sizeof(DDESTRUCT)) return false;
  DDESTRUCT h;
  memcpy(&h, p, sizeof h);
  if (h.offszItemName < sizeof(DDESTRUCT) || !terminatedAt(p, n, h.offszItemName)) return false;
  if (h.offabData < sizeof(DDESTRUCT) || h.offabData > n) return false;
  return h.cbData <= n - h.offabData;
}

PDDEINIT ddeInitFromWire(const BYTE* b, size_t n) {
  if (n < kWireHead || get32(b) != n) return nullptr;
  uint32_t offApp = get32(b + 4), offTopic = get32(b + 8), offCc = get32(b + 12);
  bool ok = offApp >= kWireHead && offTopic >= kWireHead && terminatedAt(b, n, offApp) &&
            terminatedAt(b, n, offTopic) &&
            (offCc == 0 || (offCc >= kWireHead && offCc <= n && n - offCc >= sizeof(CONVCONTEXT)));
  if (!ok) return nullptr;
  CONVCONTEXT cc;
  if (offCc) memcpy(&cc, b + offCc, sizeof cc);
  return makeInit(reinterpret_cast<PCSZ>(b + offApp), reinterpret_cast<PCSZ>(b + offTopic),
                  offCc ? &cc : nullptr);
}

PVOID ddeReceiveStruct(uint64_t token) {
  PVOID p = nullptr;
  if (DosGetGivenSharedMem(token, &p) != NO_ERROR) return nullptr;
  ULONG n = 0;
  if (VornQuerySharedMemSize(p, &n) != NO_ERROR || !ddeStructSound(static_cast<BYTE*>(p), n)) {
    DosFreeMem(p);
    return nullptr;
  }
  return p;
}

PVOID ddeReceiveInit(uint64_t token) {
  PVOID p = nullptr;
  if (DosGetGivenSharedMem(token, &p) != NO_ERROR) return nullptr;
  ULONG n = 0;
  PDDEINIT out = nullptr;
  if (VornQuerySharedMemSize(p, &n) == NO_ERROR) out = ddeInitFromWire(static_cast<const BYTE*>(p), n);
  DosFreeMem(p);
  return out;
}

}  // namespace vorn::wm

using namespace vorn::wm;

BOOL WinDdeInitiate(HWND hwndClient, PCSZ app, PCSZ topic, PCONVCONTEXT pcctxt) {
  if (!WinIsWindow(0, hwndClient) || foreign(hwndClient)) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  std::vector<HWND> tops;
  HENUM e = WinBeginEnumWindows(HWND_DESKTOP);
  while (HWND h = WinGetNextWindow(e)) tops.push_back(h);
  WinEndEnumWindows(e);
  // This process's windows first, one after the other; then every other process's at once,
  // so that the processes answer side by side and a hung one costs one send bound in all.
  std::vector<HWND> remote;
  for (HWND h : tops) {
    if (foreign(h))
      remote.push_back(h);
    else
      sendInit(h, WM_DDE_INITIATE, hwndClient, app, topic, pcctxt, true);
  }
  std::vector<int> replies;
  std::vector<PVOID> blocks;
  for (HWND h : remote) {
    PVOID wire = makeWireInit(app, topic, pcctxt);
    if (!wire) continue;
    uint64_t token = giveTo(wire, h);
    int fd = token ? remoteRequest(h, kRemoteSendInit, WM_DDE_INITIATE, MPFROMLONG(hwndClient),
                                   reinterpret_cast<MPARAM>(token))
                   : -1;
    if (fd >= 0) replies.push_back(fd);
    blocks.push_back(wire);
    // The first partners acknowledge while the last are still being asked: served now, they
    // go on to their next frame instead of waiting for the last request to go out.
    serveWaitingSends();
  }
  awaitRemoteReplies(replies);
  for (PVOID b : blocks) DosFreeMem(b);
  return TRUE;
}

MRESULT WinDdeRespond(HWND hwndClient, HWND hwndServer, PCSZ app, PCSZ topic,
                      PCONVCONTEXT pcctxt) {
  return sendInit(hwndClient, WM_DDE_INITIATEACK, hwndServer, app, topic, pcctxt, false);
}

namespace {

BOOL postDde(HWND to, HWND from, ULONG wm, PVOID block, ULONG options, bool check) {
  if (!foreign(to)) {
    // Here the receiver frees the block itself, as it would a mapped one.
    BOOL ok = WinPostMsg(to, wm, MPFROMLONG(from), block);
    if (!ok && block) DosFreeMem(block);
    return ok;
  }
  uint64_t token = 0;
  if (block) {
    ULONG n = 0;
    if (check && (VornQuerySharedMemSize(block, &n) != NO_ERROR ||
                  !ddeStructSound(static_cast<BYTE*>(block), n))) {
      DosFreeMem(block);
      setError(PMERR_INVALID_PARAMETER);
      return FALSE;
    }
    token = giveTo(block, to);
    if (!token) {
      DosFreeMem(block);
      setError(PMERR_INVALID_HWND);
      return FALSE;
    }
  }
  bool ok = postRemoteDde(to, wm, from, token);
  // A full queue: once more every few milliseconds for a second with DDEPM_RETRY.
  for (int i = 0; !ok && (options & DDEPM_RETRY) && i < 200 && WinIsWindow(0, to); ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ok = postRemoteDde(to, wm, from, token);
  }
  if (block) DosFreeMem(block);  // the partner has its own mapping now
  if (!ok) setError(PMERR_INVALID_HWND);
  return ok ? TRUE : FALSE;
}

}  // namespace

BOOL WinDdePostMsg(HWND hwndTo, HWND hwndFrom, ULONG wm, PDDESTRUCT pddest, ULONG flOptions) {
  if (wm < WM_DDE_FIRST || wm > WM_DDE_LAST || wm == WM_DDE_INITIATE ||
      wm == WM_DDE_INITIATEACK || foreign(hwndFrom)) {
    if (pddest) DosFreeMem(pddest);
    setError(PMERR_INVALID_PARAMETER);
    return FALSE;
  }
  return postDde(hwndTo, hwndFrom, wm, pddest, flOptions, true);
}

BOOL vornTestDdePostUnchecked(HWND hwndTo, HWND hwndFrom, ULONG wm, PVOID block) {
  return postDde(hwndTo, hwndFrom, wm, block, 0, false);
}

BOOL vornTestDdeInitiateUnchecked(HWND hwndTo, HWND hwndFrom, PVOID wire) {
  uint64_t token = wire ? giveTo(wire, hwndTo) : 0;
  MRESULT r = nullptr;
  int status = token ? askRemoteKind(hwndTo, kRemoteSendInit, WM_DDE_INITIATE, MPFROMLONG(hwndFrom),
                                     reinterpret_cast<MPARAM>(token), &r)
                     : -1;
  if (wire) DosFreeMem(wire);
  return status == 0 ? TRUE : FALSE;
}
