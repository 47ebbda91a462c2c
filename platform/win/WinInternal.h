// Inside of the window manager: the state every part of it shares.
//
// One mutex (State::mu) guards all window manager data.  Window procedures are always
// called without it, so code takes it, reads or changes what it needs, lets it go and only
// then sends messages.  Window pointers are never kept across an unlock: handles are
// looked up again, so a window destroyed meanwhile is simply not found.
#pragma once

#include "pm/host.h"
#include "pm/win.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>


namespace vorn::wm {

using Clock = std::chrono::steady_clock;

// A set of pels as disjoint rectangles.
class Region {
 public:
  bool empty() const { return rects_.empty(); }
  const std::vector<RECTL>& rects() const { return rects_; }
  void clear() { rects_.clear(); }
  void add(const RECTL& r);
  void add(const Region& other);
  void subtract(const RECTL& r);
  void subtract(const Region& other);
  void intersect(const RECTL& r);
  void offset(LONG dx, LONG dy);
  RECTL bounds() const;

 private:
  std::vector<RECTL> rects_;
};

bool rectEmpty(const RECTL& r);
RECTL rectIntersect(const RECTL& a, const RECTL& b);

struct Queue;

struct SentMsg {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
  MRESULT result = nullptr;
  bool done = false;
  Queue* sender = nullptr;                   // null: the sender has no queue and waits on cv
  std::condition_variable* cv = nullptr;
  int remoteFd = -1;  // >= 0: sent from another process; the reply goes there (heap record)
  void* freeAfter = nullptr;  // a block made for this message, freed once it is answered
};

// Another process's request (WinRemote.cpp): answers it on its reply socket and frees it.
void replyRemoteLocked(SentMsg* s, bool served, MRESULT r);

struct Timer {
  HWND hwnd;
  ULONG id;
  ULONG interval;
  Clock::time_point due;
};

struct Queue {
  HMQ hmq = 0;
  HAB hab = 0;
  TID tid = 0;
  std::deque<QMSG> posted;
  std::deque<QMSG> input;
  std::deque<SentMsg*> sent;
  std::vector<Timer> timers;
  int wakeFd = -1;        // eventfd: written whenever something arrives
  std::atomic<uint32_t> wakeSeq{0};  // counts the same arrivals, for a short spin before sleeping
  int sendDepth = 0;      // > 0 while a sent message from another thread is being served
  bool pollsHost = false;
  bool quitPending = false;
};

struct Class {
  std::string name;
  PFNWP proc = nullptr;
  ULONG style = 0;
  ULONG cbData = 0;
};

struct MenuItemData {
  USHORT id = 0;
  USHORT style = 0;
  USHORT attr = 0;
  std::string text;
  HWND sub = 0;
  ULONG_PTR handle = 0;
};

struct MenuData {
  std::vector<MenuItemData> items;
  bool bar = false;
  int hilite = -1;
  HWND openSub = 0;       // submenu shown from this menu
  HWND parentMenu = 0;    // the menu this popup was opened from
  bool tracking = false;  // a popup shown by WinPopupMenu or from the bar
  ULONG popupFlags = 0;
  HWND focusBefore = 0;
};

struct FrameData {
  ULONG fcf = 0;
  HPOINTER icon = 0;  // WM_SETICON (FCF_ICON loads the resource's)
  HACCEL accel = 0;
  HWND focusSave = 0;
  HMODULE hmod = 0;
  ULONG idRes = 0;
  // Moving (by the title bar) or sizing (by the border) with the mouse.
  ULONG track = 0;        // TF_* edges being dragged, 0: none
  POINTL trackStart{0, 0};
  SWP trackFrom{};
};

struct Window {
  HWND hwnd = 0;
  Class* cls = nullptr;
  PFNWP proc = nullptr;
  ULONG style = 0;
  USHORT id = 0;
  std::string text;
  HWND parent = 0;
  HWND owner = 0;
  std::vector<HWND> children;  // z-order: front is the top
  LONG x = 0, y = 0, cx = 0, cy = 0;
  std::vector<unsigned char> words;
  Queue* q = nullptr;
  Region update;
  bool updateDisabled = false;
  bool destroying = false;
  bool created = false;
  USHORT frameFlags = 0;       // QWS_FLAGS
  SWP restore{};               // position before minimize/maximize
  host::HostWindow* host = nullptr;
  HDC dc = 0;                  // WinOpenWindowDC
  std::map<ULONG, std::vector<unsigned char>> presParams;  // by PP_* id
  std::unique_ptr<FrameData> frame;
  std::unique_ptr<MenuData> menu;
};

struct PaintRecord {
  HWND hwnd;
  Region region;        // what this paint covers, window coordinates
  bool ownsPS;
  bool fromBeginPaint;
};

struct State {
  std::mutex mu;
  struct Slot {
    Window* w = nullptr;
    uint8_t gen = 1;
  };
  std::vector<Slot> slots;    // index 0 unused
  std::vector<uint16_t> freeSlots;
  uint32_t procSlot = 0;
  std::map<std::string, std::unique_ptr<Class>> classes;
  std::vector<Queue*> queues;
  std::vector<HWND> desktopChildren;  // z-order
  std::vector<HWND> objectChildren;
  HWND focus = 0;
  HWND active = 0;
  HWND capture = 0;
  host::Host* host = nullptr;
  std::string hostName;
  HAB mainHab = 0;
  ULONG nextHab = 1;
  std::map<HPS, PaintRecord> paints;
  std::map<HENUM, std::vector<HWND>> enums;
  HENUM nextEnum = 1;
  std::map<HACCEL, std::vector<ACCEL>> accels;
  HACCEL nextAccel = 1;
  // Input state.
  bool keyDown[256] = {};
  USHORT lastKeyVk = 0;     // the key of the last key event, and whether it was a press
  bool lastKeyPress = false;
  bool keyToggle[256] = {};
  LONG sysValues[SV_CSYSVALUES] = {};
  POINTL pointer{0, 0};
  struct Button {
    bool down = false;
    bool moved = false;
    HWND hwnd = 0;
    POINTL downPt{0, 0};
    Clock::time_point lastDown{};
    HWND lastDownHwnd = 0;
    POINTL lastDownPt{0, 0};
    bool lastWasDbl = false;
  } buttons[4];
  ULONG timerSeq = 0x10000;
  bool menusOpen = false;  // some popup menu is showing (clicks elsewhere close it)
  int openDCs = 0;         // windows with a DC of their own
};

State& st();

// Per thread.
Queue* currentQueue();
HAB currentHab();
void setError(ERRORID e);

// Lookup (State::mu held).
Window* lookup(HWND hwnd);
Window* lookupLocked(HWND hwnd);
std::vector<HWND>* childListLocked(HWND parent);
// The window's top-level ancestor (child of HWND_DESKTOP), or null.
Window* topLevelLocked(Window* w);
// The window's rectangle in its top-level window's image (PM orientation).
RECTL rectInTopLocked(Window* w);
// Screen position of the window's bottom-left corner (desktop windows only).
POINTL screenOriginLocked(Window* w);
bool isShowingLocked(Window* w);
// The visible part of the window (children clipped when it has WS_CLIPCHILDREN, siblings
// above it when it or an ancestor has WS_CLIPSIBLINGS), in window coordinates.
Region visibleRegionLocked(Window* w, bool clipChildren);
void invalidateLocked(Window* w, const Region& rgn, bool includeChildren);
void wakeLocked(Queue* q);
void postLocked(Queue* q, HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
void presentLocked(Window* w, const Region& rgn);
// Tells every window DC where its window now is and what of it shows.
void refreshDCsLocked();

// The class named, or one of the layer's predefined classes.
Class* findClassLocked(const char* name);

// Procedures of the layer's own classes.
MRESULT frameProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT titleBarProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT minMaxProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT sysMenuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);
MRESULT menuProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2);

// Internal message: destroy the window on its own thread (WinDestroyWindow from another).
constexpr ULONG WM_VORN_DESTROY = 0x0FF0;

// The layer's own controls (frames, menus) paint through the graphics family like any
// program: WinBeginPaint, then these helpers on the PS (colours are 0xRRGGBB, rectangles
// inclusive-exclusive in window coordinates).
void uiPrepare(HPS hps);
void uiFill(HPS hps, const RECTL& r, LONG rgb);
void uiFrame(HPS hps, const RECTL& r, LONG rgb);
void uiLine(HPS hps, POINTL a, POINTL b, LONG rgb);
void uiText(HPS hps, LONG x, LONG baseline, const std::string& cp850, LONG rgb);
LONG uiTextWidth(const std::string& cp850);
LONG uiTextAscent();

// Menus.
void dismissMenus(HWND keep);
bool menuBarKey(HWND bar, USHORT fs, USHORT ch, USHORT vk);
HWND menuFromTemplate(HWND parent, HWND owner, ULONG id, const void* tmpl, bool bar);

// The deepest enabled window under a screen point (WinPos.cpp), or 0.
HWND windowFromScreenPointLocked(POINTL p);

// Icons (WinIcon.cpp): the pels of an icon (rows top-down, 0xAARRGGBB; transparent pels
// have alpha 0), and drawing one into a rectangle of a PS.
bool iconPixels(HPOINTER icon, LONG* cx, LONG* cy, std::vector<uint32_t>* argb);
void drawIcon(HPS hps, HPOINTER icon, const RECTL& r);

// The frame that the window is in (itself when a frame), or 0.
HWND frameOf(HWND hwnd);

// Sets the focus without checks; sends the messages.
BOOL setFocusInternal(HWND hwnd, bool activateFrame);

// Host changes (configure from the X server) apply without being echoed back.
BOOL setWindowPosInternal(HWND hwnd, HWND behind, LONG x, LONG y, LONG cx, LONG cy, ULONG fl,
                          bool fromHost);

ULONG nowMs();

}  // namespace vorn::wm

namespace vorn::wm {
uint32_t cp850ToUnicode(unsigned char c);
unsigned char unicodeToCp850(uint32_t u);  // 0 when the character has no code
std::string cp850ToUtf8(const std::string& s);
LONG sysValue(LONG i);
LONG sysValueLocked(LONG i);  // State::mu held
}  // namespace vorn::wm

// ---- Across processes: the clipboard's shared index (WinAtom.cpp keeps it in the shared
// block, under the block's robust mutex; WinClipbrd.cpp uses it) -------------------------
#include <functional>
namespace vorn::wm {

constexpr int kClipFormats = 64;

enum ClipKind : uint32_t { kClipNone = 0, kClipBlock = 1, kClipBitmap = 2, kClipMetafile = 3,
                           kClipValue = 4 };

struct ClipEntry {
  uint32_t fmt;
  uint32_t info;  // CFI_* as set
  uint32_t kind;  // ClipKind
  uint32_t size;  // bytes of the kept block
  uint64_t id;    // the kept block (VornKeepSharedMem), or the value of kClipValue
};

struct ClipShared {
  int32_t openPid;    // the process whose thread has the clipboard open, 0: none
  uint32_t openTid;
  uint64_t openSince; // CLOCK_MONOTONIC milliseconds
  uint32_t owner;     // WinSetClipbrdOwner
  uint32_t viewer;    // WinSetClipbrdViewer
  uint64_t seq;       // changes with every change of the contents
  uint32_t count;
  ClipEntry entries[kClipFormats];
  // The process that serves the contents to the X CLIPBOARD, and the contents it serves.
  int32_t bridgePid;
  uint64_t bridgeSeq;
  uint32_t bridgeWindow;  // its X window
  // The contents came from another X client (seq of that fetch), 0: ours.
  uint64_t foreignSeq;
};

// Runs f with the shared block locked; false without the block.
bool withClipShared(const std::function<void(ClipShared&)>& f);
// Drops every kept block of the index (the block is locked).
void clipDropAllLocked(ClipShared& c);
bool clipProcessAlive(int32_t pid);
// The user's live processes of this system (their slots), this one included.
std::vector<int32_t> liveProcesses();
uint32_t processSlotEpoch();
// Removes the listening sockets left by the user's processes that have ended (killed, any
// prefix).
void sweepDeadListeners();
// Across processes (WinRemote.cpp): kinds of request, plain parameters a message may carry,
// DDE posts and sends with blocks, and the other processes' top-level windows.
enum RemoteKind : int { kRemotePost = 0, kRemoteIsWindow = 1, kRemoteSend = 2, kRemotePostDde = 3,
                        kRemoteSendInit = 4, kRemoteSendInitAck = 5, kRemoteList = 6 };
bool remoteParamsAllowed(ULONG msg, MPARAM mp2);
bool postRemoteDde(HWND hwnd, ULONG msg, HWND from, uint64_t token);
int askRemoteKind(HWND hwnd, int kind, ULONG msg, MPARAM mp1, MPARAM mp2, MRESULT* result);
// Several requests at once: made with remoteRequest (a reply descriptor each), then awaited
// together (serving what is sent here meanwhile) within one send bound; closes them.
int remoteRequest(HWND hwnd, int kind, ULONG msg, MPARAM mp1, MPARAM mp2);
void awaitRemoteReplies(std::vector<int>& fds);
// Serves at once what was sent to the calling thread's queue (from another process too).
void serveWaitingSends();
// A thread about to wait in poll: the process's socket to wait on as well (-1: not this
// thread, the listener takes what arrives); after the wait, remoteWaitEnd with whether the
// socket was readable delivers what came.
int remoteWaitBegin();
void remoteWaitEnd(int fd, bool readable);
std::vector<HWND> remoteTopLevels();
// DDE blocks from another process (WinDde.cpp): the DDESTRUCT given by token, mapped here
// and checked (null when bad: freed); a DDEINIT made here from the given wire block.
PVOID ddeReceiveStruct(uint64_t token);
PVOID ddeReceiveInit(uint64_t token);
// The checks behind them, on bytes received: a DDESTRUCT of exactly n bytes is sound (offsets
// inside, the item name terminated, the data inside); a DDEINIT of this process (DosFreeMem)
// made from a wire block of n bytes, null when the block is bad.  ddeInitWire writes the wire
// form ("" when larger than 1 MiB).
bool ddeStructSound(const BYTE* p, size_t n);
PDDEINIT ddeInitFromWire(const BYTE* p, size_t n);
std::string ddeInitWire(PCSZ app, PCSZ topic, const CONVCONTEXT* cc);
// Files dropped from the screen (WinDrag.cpp), called on the host's thread: a drag of these
// local files (UTF-8 paths) begins (false: refused), goes over a screen point (the answer of
// the window there), leaves, or drops (true when the window took it).
bool dndEnter(const std::vector<std::string>& paths);
MRESULT dndOver(POINTL screen);
void dndLeave();
bool dndDrop();
// This process's slot in the shared block (taking one joins the user's processes).
uint32_t processSlot();
// The bridge to the screen's clipboard (WinClipbrd.cpp, through the host).
void clipContentsChanged();
void clipFetchForeignText();
bool clipForeignTextAvailable();

}  // namespace vorn::wm
