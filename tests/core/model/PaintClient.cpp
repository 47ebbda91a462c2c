// A program for the end-to-end check of painting under the X11 host: one window whose client
// paints a white sheet, the frames of layer 0 (a green frame under an opaque red one) and
// the cell under in-place edit.  It prints READY once shown and "PAINTED n" after each
// paint; a line on its standard input ends it.
#include <poll.h>

#include <cstdio>
#include <string>

#include "FrameTestSupport.h"
#include "base/MSelection.h"
#include "draw/MDraw.h"
#include "draw/MFont.h"
#include "draw/MGraphSettings.h"
#include "model/MCellEditorOps.h"
#include "model/MModel.h"
#include "model/MVornModel.h"
#include "pm/gpi.h"
#include "pm/win.h"

using frametest::FakeFrame;

namespace {

MModel* g_model = nullptr;
MVornModel* g_facade = nullptr;
int g_paints = 0;

MModel* make(MVornModel* owner) {
  g_model = new MModel(owner);
  return g_model;
}

// Adds a frame through the model's requests, then gives it its name and order.
void place(const char* name, int kind, float x, float y, float w, float h, int order, uint32_t color) {
  auto* f = new FakeFrame(g_model, kind);
  MAddress a1(0, 0, 0);
  MRect r;
  r.set(x, y, w, h);
  f->setRect(&r);
  f->color = color;
  MPoint at{x, y};
  char* given = g_facade->addFrame(&at, &a1, f, 0, nullptr);
  if (given == nullptr) return;
  MGraphSettings s;
  s.setName(name);
  s.setOrder(order);
  g_facade->setFrameSettings(given, &s, 0, nullptr);
  MFree(given);
}

struct Editor {
  std::string text = "Edit me";
};
Editor g_editor;
Editor* ed(MEditString* e) { return reinterpret_cast<Editor*>(e); }
const MCellEditorOps kOps = {
    [](MEditString* e) { return ed(e)->text.c_str(); },
    [](MEditString*) { return 2; },
    [](MEditString*) { return 4; },
    [](MEditString*) { return 0; },
    [](MEditString*) { return 1; },
    [](MEditString*) { return 0; },
    [](MEditString*, MFont* out) { out->init("10.Helvetica"); },
    [](MEditString*, MDraw*, const MRect*) {},
};

MRESULT clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg == WM_PAINT) {
    RECTL box;
    HPS hps = WinBeginPaint(hwnd, NULLHANDLE, &box);
    RECTL all;
    WinQueryWindowRect(hwnd, &all);
    GpiCreateLogColorTable(hps, 0, LCOLF_RGB, 0, 0, nullptr);
    {
      MDraw d(hps, 1, 1.0f, 0);
      float h = static_cast<float>(all.yTop - all.yBottom), w = static_cast<float>(all.xRight - all.xLeft);
      d.flip(h);
      d.setColor(0xFFFFFF);
      d.rectFill(0, 0, w, h);
      MRect update;
      update.set(0, 0, w, h);
      MAddress origin(0, 0, 0), cell(6, 1, 0);
      g_facade->drawFrames(&d, &update, &origin, nullptr, 0);
      g_facade->drawCell(&d, &origin, 0, 0, 0, &cell, reinterpret_cast<MEditString*>(&g_editor));
      d.rectFill(0, 0, 0, 0);
    }
    WinEndPaint(hps);
    std::printf("PAINTED %d\n", ++g_paints);
    std::fflush(stdout);
    return 0;
  }
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

}  // namespace

int main() {
  HAB hab = WinInitialize(0);
  if (!hab) return 2;
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  g_facade = new MVornModel(&make);
  g_facade->setUp(nullptr);
  place("Low", FakeFrame::PLAIN, 20, 20, 120, 80, 2, 0x00C000);
  place("High", FakeFrame::OPAQUE, 80, 50, 100, 60, 5, 0xFF0000);
  setCellEditorOps(&kOps);
  WinRegisterClass(hab, "PaintClient", clientProc, CS_SIZEREDRAW, 0);
  ULONG fcf = FCF_TITLEBAR | FCF_SYSMENU | FCF_SIZEBORDER;
  HWND client;
  HWND frame = WinCreateStdWindow(HWND_DESKTOP, 0, &fcf, "PaintClient", "Paint E2E", 0, NULLHANDLE, 1, &client);
  if (!frame) return 3;
  WinSetWindowPos(frame, HWND_TOP, 50, 100, 320, 240, SWP_SIZE | SWP_MOVE | SWP_SHOW | SWP_ACTIVATE);
  WinUpdateWindow(client);
  std::printf("READY\n");
  std::fflush(stdout);
  // Serves the window until a line (or the end of input) arrives from the test.
  for (;;) {
    QMSG q;
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) break;
  }
  WinDestroyWindow(frame);
  setCellEditorOps(nullptr);
  g_facade->cleanUp(nullptr);
  delete g_facade;
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return 0;
}
