// Shared pieces of the window manager tests: an anchor block and queue per test, and a
// window class that records every message it receives.
#pragma once

#include "pm/host.h"
#include "pm/win.h"

#include <cairo.h>
#include <gtest/gtest.h>

#include <mutex>
#include <vector>

namespace wintest {

struct Rec {
  HWND hwnd;
  ULONG msg;
  MPARAM mp1;
  MPARAM mp2;
};

inline std::mutex& recMu() {
  static std::mutex m;
  return m;
}
inline std::vector<Rec>& recs() {
  static std::vector<Rec> r;
  return r;
}

// Messages of interest for a window (msg == 0: all of them).
inline std::vector<Rec> recorded(HWND hwnd, ULONG msg = 0) {
  std::lock_guard<std::mutex> lk(recMu());
  std::vector<Rec> out;
  for (const Rec& r : recs())
    if ((hwnd == 0 || r.hwnd == hwnd) && (msg == 0 || r.msg == msg)) out.push_back(r);
  return out;
}

inline std::vector<ULONG> recordedMsgs(HWND hwnd) {
  std::vector<ULONG> out;
  for (const Rec& r : recorded(hwnd)) out.push_back(r.msg);
  return out;
}

inline void clearRecs() {
  std::lock_guard<std::mutex> lk(recMu());
  recs().clear();
}

inline MRESULT recordingProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  {
    std::lock_guard<std::mutex> lk(recMu());
    recs().push_back(Rec{hwnd, msg, mp1, mp2});
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

// The pixel at (x, y) of a window in its backing image, PM orientation, as 0xRRGGBB.
inline uint32_t windowPixel(HWND hwnd, LONG x, LONG y) {
  cairo_surface_t* s;
  RECTL wr;
  if (!vornHostWindowSurface(hwnd, &s, &wr)) return 0xdeadbeef;
  cairo_surface_flush(s);
  LONG h = cairo_image_surface_get_height(s);
  int stride = cairo_image_surface_get_stride(s);
  const unsigned char* d = cairo_image_surface_get_data(s);
  LONG px = wr.xLeft + x, py = h - 1 - (wr.yBottom + y);
  return *reinterpret_cast<const uint32_t*>(d + py * stride + px * 4) & 0xffffff;
}

// Dispatches whatever is waiting, without blocking.
inline int pump(HAB hab) {
  QMSG q;
  int n = 0;
  while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) {
    WinDispatchMsg(hab, &q);
    ++n;
  }
  return n;
}

class WinTest : public ::testing::Test {
 protected:
  void SetUp() override {
    hab = WinInitialize(0);
    ASSERT_NE(hab, 0u);
    hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hmq, 0u);
    ASSERT_TRUE(WinRegisterClass(hab, "Rec", recordingProc, CS_SIZEREDRAW, 40));
    clearRecs();
  }
  void TearDown() override {
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
    clearRecs();
  }
  HWND makeTop(LONG x, LONG y, LONG cx, LONG cy, ULONG style = WS_VISIBLE) {
    return WinCreateWindow(HWND_DESKTOP, "Rec", "top", style, x, y, cx, cy, 0, HWND_TOP, 1,
                           nullptr, nullptr);
  }
  HWND makeChild(HWND parent, ULONG id, LONG x, LONG y, LONG cx, LONG cy,
                 ULONG style = WS_VISIBLE) {
    return WinCreateWindow(parent, "Rec", "child", style, x, y, cx, cy, parent, HWND_TOP, id,
                           nullptr, nullptr);
  }
  HAB hab = 0;
  HMQ hmq = 0;
};

}  // namespace wintest
