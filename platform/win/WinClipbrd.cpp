// The clipboard, shared by the user's processes of this system.
//
// Its index (who has it open, owner, viewer, one entry per format) lives in the shared block
// of WinAtom.cpp under that block's robust mutex, so a process dying while it holds the lock
// leaves nothing locked.  Data set by pointer is a giveable block that the clipboard keeps
// (VornKeepSharedMem): it outlives the process that set it and is mapped read-only by
// readers.  Bitmaps and metafiles set by handle are kept as bytes (a bitmap file, the
// metafile's own bytes); a reader gets a handle of its own process made from them, which
// the clipboard owns and deletes when the contents change.

#include "WinCtl.h"
#include "WinInternal.h"
#include "pm/bmpfile.h"
#include "pm/dev.h"
#include "pm/dos.h"
#include "pm/gpi.h"

#include <cstring>
#include <ctime>
#include <map>
#include <sys/syscall.h>
#include <unistd.h>

namespace vorn::wm {

namespace {

uint64_t monoMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return uint64_t(ts.tv_sec) * 1000 + uint64_t(ts.tv_nsec) / 1000000;
}

uint32_t ownTid() { return static_cast<uint32_t>(syscall(SYS_gettid)); }

bool threadAlive(uint32_t tid) {
  return syscall(SYS_tgkill, getpid(), static_cast<pid_t>(tid), 0) == 0;
}

// What this process holds of the clipboard.
struct Local {
  std::mutex mu;
  uint32_t openTid = 0;        // the thread of this process that has it open, 0: none
  bool changed = false;        // the contents changed during this open
  std::vector<PVOID> mapped;   // read-only mappings handed out during this open
  uint64_t handlesSeq = 0;     // contents the handles below were made from
  std::map<uint64_t, std::pair<uint32_t, LHANDLE>> handles;  // kept id -> (kind, handle)
  ULONG waitMs = 10000;
  bool fetchedThisOpen = false;  // the screen's clipboard was looked at during this open
};

Local& local() {
  static auto* l = new Local;
  return *l;
}

void deleteHandlesLocked(Local& l) {
  for (auto& [id, kh] : l.handles) {
    if (kh.first == kClipBitmap)
      GpiDeleteBitmap(kh.second);
    else
      GpiDeleteMetaFile(kh.second);
  }
  l.handles.clear();
}

void dropEntry(ClipEntry& e) {
  if (e.kind != kClipValue && e.kind != kClipNone && e.id) VornDropKeptSharedMem(e.id);
  e = ClipEntry{};
}

// True when the calling thread has the clipboard open.
bool isOpener() {
  Local& l = local();
  std::lock_guard<std::mutex> lk(l.mu);
  return l.openTid != 0 && l.openTid == ownTid();
}

// A new kept block holding the bytes; 0 when it cannot be made.
uint64_t keepBytes(const void* data, size_t n) {
  if (n == 0 || n > 0xffffffffu) return 0;
  PVOID pb = nullptr;
  if (DosAllocSharedMem(&pb, nullptr, static_cast<ULONG>(n), PAG_COMMIT | PAG_READ | PAG_WRITE |
                                                                  OBJ_GIVEABLE) != NO_ERROR)
    return 0;
  memcpy(pb, data, n);
  ULONGLONG id = 0;
  if (VornKeepSharedMem(pb, &id) != NO_ERROR) {
    DosFreeMem(pb);
    return 0;
  }
  return id;
}

void put16(std::vector<BYTE>& v, size_t at, ULONG x) {
  v[at] = BYTE(x);
  v[at + 1] = BYTE(x >> 8);
}
void put32(std::vector<BYTE>& v, size_t at, ULONG x) {
  for (int i = 0; i < 4; ++i) v[at + i] = BYTE(x >> (8 * i));
}

// A bitmap as the bytes of a 24-bit bitmap file; empty when it cannot be read.
std::vector<BYTE> bitmapBytes(HBITMAP hbm) {
  BITMAPINFOHEADER2 h{};
  h.cbFix = sizeof h;
  if (!GpiQueryBitmapInfoHeader(hbm, &h) || h.cx == 0 || h.cy == 0) return {};
  HAB hab = currentHab();
  DEVOPENSTRUC dop{};
  dop.pszDriverName = const_cast<PSZ>("DISPLAY");
  HDC hdc = DevOpenDC(hab, OD_MEMORY, "*", 2, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
  if (!hdc) return {};
  SIZEL sz{0, 0};
  HPS hps = GpiCreatePS(hab, hdc, &sz, PU_PELS | GPIA_ASSOC);
  std::vector<BYTE> out;
  if (hps && GpiSetBitmap(hps, hbm) != HBM_ERROR) {
    ULONG rowBytes = ((24 * h.cx + 31) / 32) * 4;
    size_t bits = size_t(rowBytes) * h.cy;
    out.assign(14 + 40 + bits, 0);
    BITMAPINFO2 info{};
    info.cbFix = 16;
    info.cx = h.cx;
    info.cy = h.cy;
    info.cPlanes = 1;
    info.cBitCount = 24;
    LONG rows = GpiQueryBitmapBits(hps, 0, LONG(h.cy), out.data() + 54, &info);
    GpiSetBitmap(hps, NULLHANDLE);
    if (rows != LONG(h.cy)) {
      out.clear();
    } else {
      out[0] = 'B';
      out[1] = 'M';
      put32(out, 2, ULONG(out.size()));
      put32(out, 10, 54);
      put32(out, 14, 40);
      put32(out, 18, h.cx);
      put32(out, 22, h.cy);
      put16(out, 26, 1);
      put16(out, 28, 24);
      put32(out, 34, ULONG(bits));
    }
  }
  if (hps) GpiDestroyPS(hps);
  DevCloseDC(hdc);
  return out;
}

// A bitmap of this process made from bitmap file bytes; 0 when they are not sound.
HBITMAP bitmapFromBytes(const BYTE* p, size_t n) {
  VornBmpLayout l;
  if (vornBmpCheck(p, n, &l) != nullptr) return NULLHANDLE;
  HAB hab = currentHab();
  DEVOPENSTRUC dop{};
  dop.pszDriverName = const_cast<PSZ>("DISPLAY");
  HDC hdc = DevOpenDC(hab, OD_MEMORY, "*", 2, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
  if (!hdc) return NULLHANDLE;
  SIZEL sz{0, 0};
  HPS hps = GpiCreatePS(hab, hdc, &sz, PU_PELS | GPIA_ASSOC);
  HBITMAP hbm = NULLHANDLE;
  if (hps) {
    BITMAPINFOHEADER2 h{};
    h.cbFix = 16;
    h.cx = l.cx;
    h.cy = l.cy;
    h.cPlanes = 1;
    h.cBitCount = l.bitCount;
    // The information block: a 16-byte header and the file's colour table as 4-byte entries.
    std::vector<BYTE> info(16 + 4 * size_t(l.tableEntries), 0);
    memcpy(info.data(), &h, 16);
    for (ULONG i = 0; i < l.tableEntries; ++i)
      memcpy(info.data() + 16 + 4 * i, p + l.tableOffset + i * l.tableEntrySize, 3);
    hbm = GpiCreateBitmap(hps, &h, CBM_INIT, const_cast<PBYTE>(p + l.bitsOffset),
                          reinterpret_cast<PBITMAPINFO2>(info.data()));
    GpiDestroyPS(hps);
  }
  DevCloseDC(hdc);
  return hbm;
}

std::vector<BYTE> metafileBytes(HMF hmf) {
  LONG n = GpiQueryMetaFileLength(hmf);
  if (n <= 0) return {};
  std::vector<BYTE> out(static_cast<size_t>(n));
  if (!GpiQueryMetaFileBits(hmf, 0, n, out.data())) return {};
  return out;
}

HMF metafileFromBytes(const BYTE* p, size_t n) {
  HAB hab = currentHab();
  DEVOPENSTRUC dop{};
  dop.pszDriverName = const_cast<PSZ>("DISPLAY");
  HDC hdc = DevOpenDC(hab, OD_METAFILE, "*", 2, reinterpret_cast<PDEVOPENDATA>(&dop), NULLHANDLE);
  if (!hdc) return NULLHANDLE;
  HMF hmf = DevCloseDC(hdc);
  if (!hmf) return NULLHANDLE;
  if (n > 0x7fffffff || !GpiSetMetaFileBits(hmf, 0, LONG(n), const_cast<PBYTE>(p))) {
    GpiDeleteMetaFile(hmf);
    return NULLHANDLE;
  }
  return hmf;
}

// Sends the message to a window that may belong to another process (posted there).
void notify(HWND hwnd, ULONG msg) {
  if (!hwnd) return;
  WinPostMsg(hwnd, msg, 0, 0);
}

ClipEntry* findEntry(ClipShared& c, ULONG fmt) {
  uint32_t n = c.count > kClipFormats ? kClipFormats : c.count;
  for (uint32_t i = 0; i < n; ++i)
    if (c.entries[i].fmt == fmt) return &c.entries[i];
  return nullptr;
}

// Brings the cached handles up to the current contents (the clipboard is open here).
void refreshHandles(uint64_t seq) {
  Local& l = local();
  std::lock_guard<std::mutex> lk(l.mu);
  if (l.handlesSeq != seq) {
    deleteHandlesLocked(l);
    l.handlesSeq = seq;
  }
}

host::Host* theHost() {
  std::lock_guard<std::mutex> lk(st().mu);
  return st().host;
}

}  // namespace

void clipContentsChanged() {
  if (host::Host* h = theHost()) h->clipboardChanged();
}

// While the screen's clipboard belongs to another program, its text replaces ours (once per
// open: the clipboard is this thread's meanwhile).  What we held is no longer the clipboard's
// then, also when that program's text was refused or it has none: it is emptied, so that a
// paste never brings back an earlier copy.
void clipFetchForeignText() {
  host::Host* h = theHost();
  if (!h) return;
  Local& l = local();
  {
    std::lock_guard<std::mutex> lk(l.mu);
    if (l.fetchedThisOpen) return;
    l.fetchedThisOpen = true;
  }
  std::string text;
  bool foreign = false;
  bool got = h->clipboardForeignText(&text, &foreign);
  if (!foreign) return;
  uint64_t id = got ? keepBytes(text.data(), text.size()) : 0;
  withClipShared([&](ClipShared& c) {
    clipDropAllLocked(c);
    if (id) {
      c.entries[0] = ClipEntry{CF_TEXT, CFI_POINTER, kClipBlock, uint32_t(text.size()), id};
      c.count = 1;
    }
    c.foreignSeq = c.seq;
  });
}

bool clipForeignTextAvailable() {
  host::Host* h = theHost();
  std::string text;
  bool foreign = false;
  return h && h->clipboardForeignText(&text, &foreign);
}

void clipDropAllLocked(ClipShared& c) {
  uint32_t n = c.count > kClipFormats ? kClipFormats : c.count;
  for (uint32_t i = 0; i < n; ++i) dropEntry(c.entries[i]);
  c.count = 0;
  c.seq++;
}

}  // namespace vorn::wm

using namespace vorn::wm;

void vornTestSetClipboardWait(ULONG ms) {
  Local& l = local();
  std::lock_guard<std::mutex> lk(l.mu);
  l.waitMs = ms;
}

BOOL WinOpenClipbrd(HAB hab) {
  if (!hab) {
    setError(PMERR_INVALID_HAB);
    return FALSE;
  }
  Local& l = local();
  const uint32_t tid = ownTid();
  const int32_t me = getpid();
  ULONG waitMs;
  {
    std::lock_guard<std::mutex> lk(l.mu);
    if (l.openTid == tid) return TRUE;
    waitMs = l.waitMs;
  }
  const uint64_t deadline = monoMs() + waitMs;
  unsigned pause = 50;  // microseconds, growing to 2 ms
  for (;;) {
    bool got = false;
    uint64_t seq = 0;
    bool ok = withClipShared([&](ClipShared& c) {
      bool free = c.openPid == 0;
      // A holder that ended never closes: release it at once.
      if (!free && c.openPid != me && !clipProcessAlive(c.openPid)) free = true;
      if (!free && c.openPid == me && !threadAlive(c.openTid)) free = true;
      if (free) {
        c.openPid = me;
        c.openTid = tid;
        c.openSince = monoMs();
        got = true;
        seq = c.seq;
      }
    });
    if (!ok) {
      setError(PMERR_CLIPBOARD_BUSY);
      return FALSE;
    }
    if (got) {
      {
        std::lock_guard<std::mutex> lk(l.mu);
        l.openTid = tid;
        l.changed = false;
        l.fetchedThisOpen = false;
      }
      refreshHandles(seq);
      return TRUE;
    }
    if (monoMs() >= deadline) {
      setError(PMERR_CLIPBOARD_BUSY);
      return FALSE;
    }
    usleep(pause);
    if (pause < 2000) pause *= 2;
  }
}

BOOL WinCloseClipbrd(HAB) {
  Local& l = local();
  std::vector<PVOID> mapped;
  bool changed;
  {
    std::lock_guard<std::mutex> lk(l.mu);
    if (l.openTid == 0 || l.openTid != ownTid()) {
      setError(PMERR_CLIPBOARD_NOT_OPEN);
      return FALSE;
    }
    mapped.swap(l.mapped);
    changed = l.changed;
    l.changed = false;
    l.openTid = 0;
  }
  for (PVOID p : mapped) DosFreeMem(p);
  HWND viewer = 0;
  const int32_t me = getpid();
  withClipShared([&](ClipShared& c) {
    if (c.openPid == me) {
      c.openPid = 0;
      c.openTid = 0;
    }
    viewer = c.viewer;
  });
  if (changed) {
    notify(viewer, WM_DRAWCLIPBOARD);
    clipContentsChanged();
  }
  return TRUE;
}

BOOL WinEmptyClipbrd(HAB) {
  if (!isOpener()) {
    setError(PMERR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  HWND owner = 0;
  withClipShared([&](ClipShared& c) {
    clipDropAllLocked(c);
    c.foreignSeq = 0;
    owner = c.owner;
    c.owner = 0;
  });
  Local& l = local();
  {
    std::lock_guard<std::mutex> lk(l.mu);
    l.changed = true;
    deleteHandlesLocked(l);
  }
  notify(owner, WM_DESTROYCLIPBOARD);
  return TRUE;
}

BOOL WinSetClipbrdData(HAB, ULONG_PTR ulData, ULONG fmt, ULONG info) {
  if (!isOpener()) {
    setError(PMERR_CLIPBOARD_NOT_OPEN);
    return FALSE;
  }
  if (fmt == 0 || (info & (CFI_POINTER | CFI_HANDLE)) == 0 ||
      (info & (CFI_POINTER | CFI_HANDLE)) == (CFI_POINTER | CFI_HANDLE)) {
    setError(PMERR_INVALID_PARAMETER);
    return FALSE;
  }
  ClipEntry e{};
  e.fmt = fmt;
  e.info = info;
  if (info & CFI_POINTER) {
    PVOID pb = reinterpret_cast<PVOID>(ulData);
    ULONG size = 0;
    ULONGLONG token = 0;
    if (!pb || VornQuerySharedMemSize(pb, &size) != NO_ERROR ||
        VornQuerySharedMemToken(pb, &token) != NO_ERROR) {
      setError(PMERR_INVALID_CLIPBOARD_DATA);
      return FALSE;
    }
    // A text without its zero would let every reader run off the block's end.
    // (A text ends in its zero: the last byte is looked at before the whole block is.)
    if (fmt == CF_TEXT && (size == 0 || (static_cast<const char*>(pb)[size - 1] != 0 &&
                                         memchr(pb, 0, size) == nullptr))) {
      setError(PMERR_INVALID_CLIPBOARD_DATA);
      return FALSE;
    }
    ULONGLONG id = 0;
    if (VornKeepSharedMem(pb, &id) != NO_ERROR) {
      setError(PMERR_INVALID_CLIPBOARD_DATA);
      return FALSE;
    }
    e.kind = kClipBlock;
    e.size = size;
    e.id = id;
  } else if (fmt == CF_BITMAP || fmt == CF_DSPBITMAP || fmt == CF_METAFILE ||
             fmt == CF_DSPMETAFILE) {
    bool bitmap = fmt == CF_BITMAP || fmt == CF_DSPBITMAP;
    LHANDLE h = static_cast<LHANDLE>(ulData);
    std::vector<BYTE> bytes = bitmap ? bitmapBytes(h) : metafileBytes(h);
    uint64_t id = bytes.empty() ? 0 : keepBytes(bytes.data(), bytes.size());
    if (!id) {
      setError(PMERR_INVALID_CLIPBOARD_DATA);
      return FALSE;
    }
    // The clipboard owns the handle from now on: it lives on as bytes.
    if (bitmap)
      GpiDeleteBitmap(h);
    else
      GpiDeleteMetaFile(h);
    e.kind = bitmap ? kClipBitmap : kClipMetafile;
    e.size = static_cast<uint32_t>(bytes.size());
    e.id = id;
  } else {
    e.kind = kClipValue;
    e.id = ulData;
  }
  bool full = false;
  withClipShared([&](ClipShared& c) {
    if (ClipEntry* old = findEntry(c, fmt)) {
      dropEntry(*old);
      *old = e;
    } else if (c.count < kClipFormats) {
      c.entries[c.count++] = e;
    } else {
      full = true;
      return;
    }
    c.foreignSeq = 0;
    c.seq++;
  });
  if (full) {
    dropEntry(e);
    setError(PMERR_INVALID_CLIPBOARD_DATA);
    return FALSE;
  }
  Local& l = local();
  std::lock_guard<std::mutex> lk(l.mu);
  l.changed = true;
  return TRUE;
}

ULONG_PTR WinQueryClipbrdData(HAB, ULONG fmt) {
  if (!isOpener()) {
    setError(PMERR_CLIPBOARD_NOT_OPEN);
    return 0;
  }
  if (fmt == CF_TEXT) clipFetchForeignText();
  ClipEntry e{};
  uint64_t seq = 0;
  withClipShared([&](ClipShared& c) {
    if (ClipEntry* f = findEntry(c, fmt)) e = *f;
    seq = c.seq;
  });
  if (e.kind == kClipNone) return 0;
  if (e.kind == kClipValue) return static_cast<ULONG_PTR>(e.id);
  Local& l = local();
  if (e.kind == kClipBitmap || e.kind == kClipMetafile) {
    refreshHandles(seq);
    {
      std::lock_guard<std::mutex> lk(l.mu);
      auto it = l.handles.find(e.id);
      if (it != l.handles.end()) return it->second.second;
    }
    PVOID p = nullptr;
    if (VornMapKeptSharedMem(e.id, &p) != NO_ERROR) return 0;
    ULONG size = 0;
    VornQuerySharedMemSize(p, &size);
    const BYTE* b = static_cast<const BYTE*>(p);
    LHANDLE h = e.kind == kClipBitmap ? bitmapFromBytes(b, size) : metafileFromBytes(b, size);
    DosFreeMem(p);
    if (!h) return 0;
    std::lock_guard<std::mutex> lk(l.mu);
    l.handles[e.id] = {e.kind, h};
    return h;
  }
  PVOID p = nullptr;
  if (VornMapKeptSharedMem(e.id, &p) != NO_ERROR) return 0;
  std::lock_guard<std::mutex> lk(l.mu);
  l.mapped.push_back(p);
  return reinterpret_cast<ULONG_PTR>(p);
}

BOOL WinQueryClipbrdFmtInfo(HAB, ULONG fmt, PULONG prgfFmtInfo) {
  if (fmt == CF_TEXT && isOpener()) clipFetchForeignText();
  bool found = false;
  ULONG info = 0;
  withClipShared([&](ClipShared& c) {
    if (ClipEntry* f = findEntry(c, fmt)) {
      found = true;
      info = f->info;
    }
  });
  if (!found) {
    // A text another program of the screen holds counts as text here.
    if (fmt == CF_TEXT && clipForeignTextAvailable()) {
      if (prgfFmtInfo) *prgfFmtInfo = CFI_POINTER;
      return TRUE;
    }
    return FALSE;
  }
  if (prgfFmtInfo) *prgfFmtInfo = info;
  return TRUE;
}

ULONG WinEnumClipbrdFmts(HAB, ULONG fmt) {
  ULONG next = 0;
  withClipShared([&](ClipShared& c) {
    uint32_t n = c.count > kClipFormats ? kClipFormats : c.count;
    uint32_t i = 0;
    if (fmt != 0) {
      while (i < n && c.entries[i].fmt != fmt) ++i;
      ++i;
    }
    if (i < n) next = c.entries[i].fmt;
  });
  return next;
}

BOOL WinSetClipbrdOwner(HAB, HWND hwnd) {
  if (hwnd && !WinIsWindow(0, hwnd)) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  return withClipShared([&](ClipShared& c) { c.owner = hwnd; }) ? TRUE : FALSE;
}

HWND WinQueryClipbrdOwner(HAB) {
  HWND h = 0;
  withClipShared([&](ClipShared& c) { h = c.owner; });
  return h;
}

BOOL WinSetClipbrdViewer(HAB, HWND hwnd) {
  if (hwnd && !WinIsWindow(0, hwnd)) {
    setError(PMERR_INVALID_HWND);
    return FALSE;
  }
  return withClipShared([&](ClipShared& c) { c.viewer = hwnd; }) ? TRUE : FALSE;
}

HWND WinQueryClipbrdViewer(HAB) {
  HWND h = 0;
  withClipShared([&](ClipShared& c) { h = c.viewer; });
  return h;
}

// ---- The text controls' clipboard ----------------------------------------------------------
// Cut, copy and paste of the entry field and the MLE: their text as CF_TEXT, code page 850
// with its zero, replacing what the clipboard held.

namespace vorn::wm::ctl {

BOOL clipboardPutText(HWND hwnd, const std::string& cp850) {
  HAB hab = WinQueryAnchorBlock(hwnd);
  if (!hab || cp850.size() >= 0xffffffffu) return FALSE;
  const ULONG n = static_cast<ULONG>(cp850.size() + 1);
  PVOID pb = nullptr;
  if (DosAllocSharedMem(&pb, nullptr, n, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) != NO_ERROR)
    return FALSE;
  memcpy(pb, cp850.data(), cp850.size());
  static_cast<char*>(pb)[cp850.size()] = '\0';
  if (!WinOpenClipbrd(hab)) {
    DosFreeMem(pb);
    return FALSE;
  }
  BOOL ok = WinEmptyClipbrd(hab) && WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(pb), CF_TEXT, CFI_POINTER);
  // Once set the block is the clipboard's; otherwise it is still ours.
  if (!ok) DosFreeMem(pb);
  WinCloseClipbrd(hab);
  return ok;
}

BOOL clipboardGetText(HWND hwnd, std::string* cp850) {
  HAB hab = WinQueryAnchorBlock(hwnd);
  if (!hab || !cp850 || !WinOpenClipbrd(hab)) return FALSE;
  BOOL ok = FALSE;
  if (auto* p = reinterpret_cast<const char*>(WinQueryClipbrdData(hab, CF_TEXT))) {
    // Bounded by the block, though a text is only set with its zero.
    ULONG size = 0;
    if (VornQuerySharedMemSize(const_cast<char*>(p), &size) == NO_ERROR) {
      cp850->assign(p, strnlen(p, size));
      ok = !cp850->empty();
    }
  }
  WinCloseClipbrd(hab);
  return ok;
}

}  // namespace vorn::wm::ctl
