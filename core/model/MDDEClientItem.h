// MDDEClientItem: one DDE client link of a workbook.
//
// A link names a server by its application, topic and item, and a target selection in the
// workbook.  While it is active it holds a conversation, through a hidden window of the
// model's thread, with every server that answered its initiate: each is asked to advise the
// link of changes and to send the current value, and each text that arrives is pasted into
// the target as values.
//
// Everything of a conversation runs on the owning model's thread.  Records that a partner
// sends are outside input: they are checked against the size of their block before anything
// is read, and a bad one pastes nothing and gets no positive acknowledgement.
//
// A link taken out of its model's list is not freed at once: it is made idle (its partners
// are sent a terminate, messages that still arrive are freed and dropped) and kept by the
// model until the model ends, so that no late message and no pointer the facade handed out
// meets freed memory.
#pragma once

#include <cstdint>

#include "base/MObject.h"
#include "base/MSelection.h"
#include "pm/types.h"
#include "pm/win.h"

class MDDEClientWindow;
class MModel;
class MRange;
class MStream;

class MDDEClientItem : public MObject {
 public:
  explicit MDDEClientItem(MModel* model);
  MDDEClientItem(const MDDEClientItem&) = delete;
  MDDEClientItem& operator=(const MDDEClientItem&) = delete;

  // Frees the texts and the target, cleans up and destroys the window, frees the partners.
  ~MDDEClientItem() override;
  // The link record (record 17 of the workbook file, the payload of journal element 26):
  // application, topic, item and name as strings, the target selection, the two reserved
  // words.  read replaces the texts, the target and both words; on damage the stream holds
  // the error and the link keeps what could be read.
  virtual void read(MStream* stream);
  // Starts the conversation, once per link: creates the hidden window and, when both the
  // application and the topic are set, sends the initiate.
  virtual void initiate();
  // Posts WM_DDE_TERMINATE to every partner (the partner list stays as it was).
  virtual void terminateAll();
  virtual void write(MStream* stream);
  // Target range := the range; target current cell := the range's first address.
  virtual void setTarget(const MRange* range);
  virtual void setLink(const char* application, const char* topic, const char* item);
  virtual void setName(const char* name);
  // New copies (MFree); null stays null.
  virtual char* getApplication();
  virtual char* getTopic();
  virtual char* getItem();
  virtual char* getName();
  // A new text of the target's current cell with its layer always named.
  virtual char* getTargetText();
  virtual MModel* getModel();
  virtual void ackReceived(HWND partner, PDDESTRUCT record);
  // Pastes the record's text into the target (values only) and acknowledges it.  The record
  // holds size bytes; a record whose offsets, length or item name do not fit them is dropped.
  virtual void dataArrived(HWND partner, PDDESTRUCT record, ULONG size);
  virtual void addPartner(HWND partner);
  virtual void removePartner(HWND partner);
  virtual void requestData(HWND partner);

  // ---- Conversation window ----
  // The hidden window's messages (WM_DDE_INITIATEACK, WM_DDE_DATA, WM_DDE_ACK,
  // WM_DDE_TERMINATE), records still mapped: each record is freed here.  An idle link frees
  // and drops them.
  MRESULT conversationMessage(ULONG msg, MPARAM mp1, MPARAM mp2);
  // The window went away under the link (its object was cleaned up): forget it.
  void windowGone();

  // ---- Life of the link in its model ----
  // Terminates every conversation and drops every later message (see the file comment).
  void makeIdle();
  int isIdle() const { return idle; }
  // 1 once initiate has run (the window exists or could not be made).
  int isStarted() const { return started; }
  const MSelection* getTarget() const { return &target; }
  int getPartnerCount() const { return partnerCount; }
  HWND getPartner(int index) const {
    return index >= 0 && index < partnerCount ? partners[index] : NULLHANDLE;
  }
  // The conversation window's handle (0 before initiate or when none could be made).
  HWND getWindowHandle() const;
  int32_t getReserved1() const { return reserved1; }
  int32_t getReserved2() const { return reserved2; }

  // A DDE record in giveable shared memory: the 12-byte header, the item's name with its
  // zero at offset 12, then length data bytes.  Null when the block cannot be made.
  static PDDESTRUCT makeDDEStruct(const char* item, USHORT status, USHORT format, const void* data,
                                  ULONG length);
  // Whether a record of size bytes is sound: its header whole, its item name terminated
  // inside it, its data (offset and length) inside it.
  static bool recordSound(const void* record, ULONG size);

 private:
  // Posts to the partner; a partner whose post fails is gone and is dropped from the list
  // (no terminate is sent to it).  The record goes with the post either way.
  bool post(HWND partner, ULONG msg, PDDESTRUCT record, ULONG options);
  int findPartner(HWND partner) const;
  void dropPartner(int index);

  char* application = nullptr;
  char* topic = nullptr;
  char* item = nullptr;
  char* name = nullptr;
  MSelection target;
  int32_t reserved1 = 0;
  MDDEClientWindow* window = nullptr;
  MModel* model;
  int32_t reserved2 = -1;
  int32_t partnerCount = 0;
  int32_t partnerCapacity = 16;
  HWND* partners = nullptr;
  int32_t started = 0;
  int32_t idle = 0;
};

// The seam through which a link makes its conversation window, an MView of the views layer
// (which installs these when the core library is loaded).  create makes and sets up a
// hidden window on the calling thread whose DDE messages go to the link's
// conversationMessage, or gives null; handle gives its window handle; destroy cleans it up
// and deletes it.
struct MDDEWindowOps {
  MDDEClientWindow* (*create)(MDDEClientItem* link);
  HWND (*handle)(MDDEClientWindow* window);
  void (*destroy)(MDDEClientWindow* window);
};
// Installs the table (null removes it) and returns the one installed before.
const MDDEWindowOps* setDDEWindowOps(const MDDEWindowOps* ops);
const MDDEWindowOps* ddeWindowOps();
