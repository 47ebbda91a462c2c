// Another process of ours for the clipboard tests of the model: one line per step.
//   copy          a workbook with A1 12, B1 "gr\x81n \x9c" "5" (code page 850 for grün £5), A2
//                 =A1*2 (24), B2 "x"; copies A1..B2 through the model onto the clipboard,
//                 prints COPIED, then serves its messages until a line arrives and ends.
//   paste MODE AT an empty workbook pastes the clipboard at AT in paste mode MODE and prints
//                 "PASTED <error> <cells>" (cells as the model tests show them), and ends.
#include <poll.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "MoveTestSupport.h"
#include "model/MClipStream.h"
#include "model/MRequestArgs.h"
#include "pm/win.h"

using namespace movetest;

namespace {

int request(Sheet& s, int code, const char* where, int mode, MClipStream* clip) {
  MSelection sel;
  sel.init();
  MRange r = block(where);
  MAddress first, last;
  r.getItem(0, first, last);
  sel.current = first;
  sel.range = r;
  r._free();
  int e = s.post(code, new MClipArgs(&sel, mode, clip));
  sel.free();
  return e;
}

void serveUntilLine(HAB hab) {
  for (;;) {
    QMSG q;
    while (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE)) WinDispatchMsg(hab, &q);
    pollfd p{0, POLLIN, 0};
    if (poll(&p, 1, 20) > 0) return;
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "";
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  int rc = 0;
  {
    Sheet s;
    if (mode == "copy") {
      s.set("A1", "12");
      s.set("B1", "\"gr\x81n \x9c" "5\"");
      s.set("A2", "=A1*2");
      s.set("B2", "\"x\"");
      s.m->lock.writeLock();
      s.m->findCell(at("A2"))->setNumberValue(24);
      s.m->lock.writeUnlock();
      int e = 0;
      {
        MClipStream clip(hab);
        e = request(s, 1025, "A1..B2", 0, &clip);
      }
      printf(e == 0 ? "COPIED\n" : "FAILED %d\n", e);
      fflush(stdout);
      serveUntilLine(hab);
    } else if (mode == "paste" && argc > 3) {
      int e = 0;
      {
        MClipStream clip(hab);
        e = request(s, 1026, argv[3], atoi(argv[2]), &clip);
      }
      printf("PASTED %d %s\n", e, s.show().c_str());
      fflush(stdout);
    } else {
      rc = 2;
    }
  }
  WinDestroyMsgQueue(hmq);
  WinTerminate(hab);
  return rc;
}
