// MDDEClientWindow: the hidden window through which a DDE client link holds its
// conversations.  Its parent is the object window, so it is never shown; it is created on
// the model's thread, which serves its messages between requests.  The four DDE messages a
// client receives go to the link; everything else is the view base's.
#pragma once

#include "model/MDDEClientItem.h"
#include "views/MView.h"

class MDDEClientWindow : public MView {
 public:
  explicit MDDEClientWindow(MDDEClientItem* link);
  ~MDDEClientWindow() override;

  MRESULT winDDEAck(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winDDEData(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winDDEInitiateAck(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;
  MRESULT winDDETerminate(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2, int& handled) override;

 private:
  MRESULT toLink(ULONG msg, MPARAM mp1, MPARAM mp2, int& handled);

  MDDEClientItem* link;
};
