// DDE client links of a workbook against a server in a process of its own
// (vorn_test_dde_server): naming, the initiate, advise and request, received data pasted as
// values, terminates, undo and redo of adding and removing, records 17 in a workbook, the
// consent that stored links need, damaged records, a killed server and the model ending in
// the middle of a burst.
//
// The conversation window is reached through the model's window seam; these tests install a
// plain window of their own there, so that they watch the link itself.  The views' window
// is checked on its own.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "../../platform/win/ChildProc.h"
#include "ModelTestSupport.h"
#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "controller/MGController.h"
#include "model/MClipStream.h"
#include "model/MDDEClientItem.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MVornModel.h"
#include "pm/dos.h"
#include "pm/win.h"

namespace {

using wintest::Child;

// ---- What the model pasted ----

std::mutex g_seenLock;
std::vector<std::string> g_seen;

std::vector<std::string> seen() {
  std::lock_guard<std::mutex> g(g_seenLock);
  return g_seen;
}

class PasteWatch : public MModel {
 public:
  explicit PasteWatch(MVornModel* owner) : MModel(owner) {}
  void paste(const MSelection* selection, int mode, MClipStream* clip, int handled, MException* error,
             MChange* change, MJournal* journal) override {
    if (clip != nullptr && clip->getText() != nullptr) {
      std::lock_guard<std::mutex> g(g_seenLock);
      g_seen.push_back(std::to_string(mode) + ":" + clip->getText());
    }
    MModel::paste(selection, mode, clip, handled, error, change, journal);
  }
};

MModel* g_lastModel = nullptr;
MModel* makeWatch(MVornModel* owner) { return g_lastModel = new PasteWatch(owner); }

// ---- The conversation window of these tests ----

MRESULT linkWindowProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  auto* link = static_cast<MDDEClientItem*>(WinQueryWindowPtr(hwnd, 0));
  if (link != nullptr && (msg == WM_DDE_INITIATEACK || msg == WM_DDE_DATA || msg == WM_DDE_ACK ||
                          msg == WM_DDE_TERMINATE))
    return link->conversationMessage(msg, mp1, mp2);
  return WinDefWindowProc(hwnd, msg, mp1, mp2);
}

struct PlainWindow {
  HWND hwnd;
};

MDDEClientWindow* createPlain(MDDEClientItem* link) {
  static const bool registered = WinRegisterClass(0, "DdeLinkTestWindow", linkWindowProc, 0, sizeof(void*));
  if (!registered) return nullptr;
  HWND h = WinCreateWindow(HWND_OBJECT, "DdeLinkTestWindow", "", 0, 0, 0, 20, 20, 0, HWND_TOP, 1, nullptr, nullptr);
  if (h == NULLHANDLE) return nullptr;
  WinSetWindowPtr(h, 0, link);
  return reinterpret_cast<MDDEClientWindow*>(new PlainWindow{h});
}

HWND plainHandle(MDDEClientWindow* w) { return w != nullptr ? reinterpret_cast<PlainWindow*>(w)->hwnd : NULLHANDLE; }

void destroyPlain(MDDEClientWindow* w) {
  auto* p = reinterpret_cast<PlainWindow*>(w);
  WinSetWindowPtr(p->hwnd, 0, nullptr);
  WinDestroyWindow(p->hwnd);
  delete p;
}

const MDDEWindowOps kPlainOps = {createPlain, plainHandle, destroyPlain};

// ---- Helpers ----

struct Server {
  Child child;
  explicit Server(const char* app = "Test", const char* topic = "T") {
    EXPECT_TRUE(child.start({"vorn_test_dde_server", app, topic}));
    EXPECT_EQ(child.line(), "ready");
  }
  // The next line that starts with prefix ("" when none comes).
  std::string next(const std::string& prefix, int timeoutMs = 15000) {
    for (;;) {
      std::string l = child.line(timeoutMs);
      if (l.empty() || l.rfind(prefix, 0) == 0) return l;
    }
  }
  void tell(const std::string& s) { child.tell(s); }
};

MSelection at(int row, int col) { return modeltest::sheetSelection(row, col); }

std::string display(MVornModel* m, int row, int col) {
  MAddress a(row, col, 0);
  char* t = m->getCellDisplayText(&a);
  std::string s = t != nullptr ? t : "<none>";
  MFree(t);
  return s;
}

template <class F>
bool eventually(F f, int ms = 15000) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  while (std::chrono::steady_clock::now() < until) {
    if (f()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return f();
}

std::string owned(char* t) {
  std::string s = t != nullptr ? t : "<null>";
  if (t != nullptr) MFree(t);
  return s;
}

class DdeLinks : public ::testing::Test {
 protected:
  void SetUp() override {
    previous = setDDEWindowOps(&kPlainOps);
    {
      std::lock_guard<std::mutex> g(g_seenLock);
      g_seen.clear();
    }
    book = newBook();
  }
  void TearDown() override {
    endBook(book);
    setDDEWindowOps(previous);
  }
  static MVornModel* newBook() {
    auto* b = new MVornModel(&makeWatch);
    b->setUp(theController);
    return b;
  }
  static void endBook(MVornModel*& b) {
    if (b == nullptr) return;
    b->cleanUp(theController);
    delete b;
    b = nullptr;
  }
  void add(const char* name, const char* app, const char* topic, const char* item, const char* target,
           MVornModel* into = nullptr) {
    MLocalException err;
    MSelection sel = at(0, 0);
    (into != nullptr ? into : book)->addDDEItem(name, app, topic, item, target, 0, &sel, &err);
    sel.free();
    EXPECT_EQ(err.getErrorCode(), 0);
  }
  std::string linkName(int i) {
    MDDEClientItem* l = book->getDDEItem(i);
    return l != nullptr ? owned(l->getName()) : "<no link>";
  }

  const MDDEWindowOps* previous = nullptr;
  MVornModel* book = nullptr;
};

// ---- Naming, initiate, advise and request ----

TEST_F(DdeLinks, TheFacadeMakesAnEmptyLinkOfItsModel) {
  MDDEClientItem* link = book->newDDEItem();
  ASSERT_NE(link, nullptr);
  EXPECT_EQ(link->getModel(), g_lastModel);
  EXPECT_EQ(owned(link->getName()), "<null>");
  EXPECT_EQ(owned(link->getApplication()), "<null>");
  EXPECT_EQ(link->getReserved1(), 0);
  EXPECT_EQ(link->getReserved2(), -1);
  EXPECT_EQ(link->isStarted(), 0);
  EXPECT_EQ(book->getDDEItemCount(), 0);  // not listed until it is added
  delete link;
}

TEST_F(DdeLinks, ALinkWithoutANameIsNamedByItsIndexAndOnlyAWholeTripleInitiates) {
  Server server;
  add("Mine", "Test", nullptr, "I", "A1");  // no topic: a window, no initiate
  add(nullptr, "Test", "T", "Item1", "B2");
  // The first initiate the server sees is the second link's, with the context of the links;
  // it advises and asks, and the current value is pasted as values, CR LF appended.
  EXPECT_EQ(server.next("initiate"), "initiate Test|T 1 39 850");
  EXPECT_EQ(server.next("advise"), "advise 8 1 Item1");
  EXPECT_EQ(server.next("request"), "request 8 1 Item1");
  EXPECT_EQ(server.next("ack"), "ack 1 1");
  EXPECT_EQ(display(book, 1, 1), "initial");
  EXPECT_EQ(seen(), std::vector<std::string>{"1:initial\r\n"});

  add(nullptr, "Other", "T", "I", "C3");
  EXPECT_EQ(server.next("initiate"), "initiate Other|T 1 39 850");  // not the server's: no answer
  EXPECT_EQ(book->getDDEItemCount(), 3);
  EXPECT_EQ(linkName(0), "Mine");
  EXPECT_EQ(linkName(1), "Paste  1");
  EXPECT_EQ(linkName(2), "Paste  2");
  EXPECT_EQ(owned(book->getDDEItem(1)->getTargetText()), "[A]B2");
}

TEST_F(DdeLinks, TextsArePastedWithCrLfOnlyWhenTheyNeedIt) {
  Server server;
  add(nullptr, "Test", "T", "I", "A1");
  ASSERT_EQ(server.next("request"), "request 8 1 I");
  ASSERT_EQ(server.next("ack"), "ack 1 1");
  struct Case {
    const char* sent;
    const char* pasted;
  } cases[] = {
      {"x", "1:x"},                // one character: as it is
      {"abc", "1:abc\r\n"},        // CR LF appended
      {"ab\\r\\n", "1:ab\r\n"},    // already ends in CR LF
      {"a\\n", "1:a\n"},           // ends in LF
      {"1\\t2\\r\\n3", "1:1\t2\r\n3\r\n"},
  };
  for (const Case& c : cases) {
    server.tell(std::string("value ") + c.sent);
    EXPECT_EQ(server.next("ack"), "ack 1 1") << c.sent;
    EXPECT_EQ(seen().back(), c.pasted) << c.sent;
  }
  EXPECT_EQ(display(book, 1, 0), "3");
  EXPECT_EQ(display(book, 0, 1), "2");
}

TEST_F(DdeLinks, TwoServersBothJoinAndEitherFillsTheTarget) {
  Server one, two;
  add(nullptr, "Test", "T", "I", "C1");
  for (Server* s : {&one, &two}) {
    EXPECT_EQ(s->next("advise"), "advise 8 1 I");
    EXPECT_EQ(s->next("request"), "request 8 1 I");
    EXPECT_EQ(s->next("ack"), "ack 1 1");
  }
  one.tell("value from one");
  EXPECT_EQ(one.next("ack"), "ack 1 1");
  EXPECT_EQ(display(book, 0, 2), "from one");
  two.tell("value from two");
  EXPECT_EQ(two.next("ack"), "ack 1 1");
  EXPECT_EQ(display(book, 0, 2), "from two");
}

TEST_F(DdeLinks, AServerThatTerminatesIsAnsweredOnceAndDropped) {
  Server server;
  add(nullptr, "Test", "T", "I", "A1");
  ASSERT_EQ(server.next("ack"), "ack 1 1");
  server.tell("terminate");
  EXPECT_EQ(server.next("sent terminate"), "sent terminate");
  EXPECT_EQ(server.next("terminate"), "terminate");  // the link's answer
  // A second terminate from it is ignored: no second answer, and its data is no partner's.
  server.tell("terminate");
  EXPECT_EQ(server.next("sent terminate"), "sent terminate");
  EXPECT_EQ(server.next("terminate", 500), "");
}

// ---- Undo and redo ----

TEST_F(DdeLinks, UndoOfAddRemovesTheLinkAndUndoOfRemoveRestoresAndRestartsIt) {
  Server server;
  add("Feed", "Test", "T", "Price", "B3");
  ASSERT_EQ(server.next("ack"), "ack 1 1");
  MSelection sel = at(0, 0);
  ASSERT_EQ(book->undo(&sel, 0, nullptr), 1);
  EXPECT_EQ(book->getDDEItemCount(), 0);
  EXPECT_EQ(server.next("terminate"), "terminate");
  ASSERT_EQ(book->redo(&sel, 0, nullptr), 1);
  ASSERT_EQ(book->getDDEItemCount(), 1);
  EXPECT_EQ(server.next("advise"), "advise 8 1 Price");

  MLocalException err;
  book->removeDDEItem(0, 0, &sel, &err);
  EXPECT_EQ(book->getDDEItemCount(), 0);
  EXPECT_EQ(server.next("terminate"), "terminate");
  book->removeDDEItem(5, 0, &sel, &err);  // beyond the count: nothing
  ASSERT_EQ(book->undo(&sel, 0, nullptr), 1);
  ASSERT_EQ(book->getDDEItemCount(), 1);
  MDDEClientItem* back = book->getDDEItem(0);
  EXPECT_EQ(owned(back->getName()), "Feed");
  EXPECT_EQ(owned(back->getApplication()), "Test");
  EXPECT_EQ(owned(back->getTopic()), "T");
  EXPECT_EQ(owned(back->getItem()), "Price");
  EXPECT_EQ(owned(back->getTargetText()), "[A]B3");
  EXPECT_EQ(server.next("initiate"), "initiate Test|T 1 39 850");
  EXPECT_EQ(server.next("request"), "request 8 1 Price");
  sel.free();
}

TEST_F(DdeLinks, UpdatesAreNoUndoStepsAndKeepTheRedoStack) {
  Server server;
  add(nullptr, "Test", "T", "I", "A1");
  ASSERT_EQ(server.next("ack"), "ack 1 1");
  MLocalException err;
  MSelection sel = at(4, 4);
  MAddress e5(4, 4, 0);
  book->setCellText(&e5, "mine", 0, 0, &err, &sel);
  ASSERT_EQ(book->undo(&sel, 0, nullptr), 1);
  int undo = book->getUndoCount(), redo = book->getRedoCount();
  ASSERT_EQ(redo, 1);
  server.tell("value 42");
  ASSERT_EQ(server.next("ack"), "ack 1 1");
  EXPECT_EQ(display(book, 0, 0), "42");
  EXPECT_EQ(book->getUndoCount(), undo);
  EXPECT_EQ(book->getRedoCount(), 1);
  ASSERT_EQ(book->redo(&sel, 0, nullptr), 1);
  EXPECT_EQ(display(book, 4, 4), "mine");
  sel.free();
}

// ---- Records 17 and consent ----

TEST_F(DdeLinks, ThreeLinksRoundTripInListOrderAndStartOnlyWithConsent) {
  add("One", "Test", "T", "a", "A1");
  add(nullptr, "Test", "T", "b", "B2");
  add("Three", "Else", "U", "c", "C3");
  MMemoryStream out;
  MLocalException err;
  book->writeNativeFile(&out, &err, nullptr);
  ASSERT_EQ(err.getErrorCode(), 0);

  struct Host {
    int answer = 0, asked = 0;
  };
  static Host host;
  host = Host{};
  MModelHost table{};
  table.allowWorkbookCode = [](MVornModel*, const char*) {
    ++host.asked;
    return host.answer;
  };
  table.showStatusText = [](const char*) {};
  const MModelHost* before = setModelHost(&table);

  Server server;
  for (int answer : {0, 1}) {
    host.answer = answer;
    host.asked = 0;
    MVornModel* read = newBook();
    MMemoryStream in(out.getBuffer(), out.getStreamLen());
    read->readFile(&in, 0, &err);
    ASSERT_EQ(err.getErrorCode(), 0);
    ASSERT_EQ(read->getDDEItemCount(), 3);
    const char* names[] = {"One", "Paste  1", "Three"};
    const char* items[] = {"a", "b", "c"};
    const char* targets[] = {"[A]A1", "[A]B2", "[A]C3"};
    for (int i = 0; i < 3; ++i) {
      MDDEClientItem* l = read->getDDEItem(i);
      EXPECT_EQ(owned(l->getName()), names[i]);
      EXPECT_EQ(owned(l->getItem()), items[i]);
      EXPECT_EQ(owned(l->getTargetText()), targets[i]);
      EXPECT_EQ(l->getReserved1(), 0);
      EXPECT_EQ(l->getReserved2(), -1);
      EXPECT_EQ(l->isStarted(), 0);  // the reader starts nothing
    }
    EXPECT_EQ(host.asked, 0);  // nobody was asked while reading
    read->startStoredLinks();  // the front end, once the windows are up
    EXPECT_EQ(host.asked, 1);
    if (answer == 0) {
      EXPECT_EQ(server.next("initiate", 700), "");
    } else {
      // The initiates come in list order, and so do the advises; how the two interleave is
      // not fixed: a link's initiate is sent, the one before it posted its advise, and a
      // sent message is served before a posted one that is still waiting.
      std::vector<std::string> initiates, advises;
      while (initiates.size() < 3 || advises.size() < 2) {
        std::string l = server.next("");
        if (l.empty()) break;
        if (l.rfind("initiate", 0) == 0) initiates.push_back(l);
        if (l.rfind("advise", 0) == 0) advises.push_back(l);
      }
      EXPECT_EQ(initiates, (std::vector<std::string>{"initiate Test|T 1 39 850", "initiate Test|T 1 39 850",
                                                     "initiate Else|U 1 39 850"}));
      EXPECT_EQ(advises, (std::vector<std::string>{"advise 8 1 a", "advise 8 1 b"}));
    }
    endBook(read);
  }
  setModelHost(before);
}

// ---- Damaged records ----

// A record in a block of exactly its size on the heap, so that a read past it is caught.
struct Heap {
  std::vector<unsigned char> bytes;
  explicit Heap(size_t n) : bytes(n) {}
  PDDESTRUCT record() { return reinterpret_cast<PDDESTRUCT>(bytes.data()); }
};

TEST(DdeLinkRecords, DamagedRecordsPasteNothingAndGetNoAck) {
  // Item "X", data "bad!" in 18 bytes.
  auto make = [] {
    Heap h(18);
    DDESTRUCT d{4, DDE_FACKREQ, DDEFMT_TEXT, 12, 14};
    std::memcpy(h.bytes.data(), &d, sizeof d);
    std::memcpy(h.bytes.data() + 12, "X\0bad!", 6);
    return h;
  };
  struct Case {
    const char* what;
    void (*damage)(Heap&);
    bool sound;
  } cases[] = {
      {"sound", [](Heap&) {}, true},
      {"data offset past the block", [](Heap& h) { h.record()->offabData = 19; }, false},
      {"item name offset past the block", [](Heap& h) { h.record()->offszItemName = 18; }, false},
      {"item name without its zero", [](Heap& h) { h.bytes[13] = 'N'; }, false},
      {"length past the block", [](Heap& h) { h.record()->cbData = 5; }, false},
      {"huge length", [](Heap& h) { h.record()->cbData = 0xFFFFFFF0u; }, false},
      {"offsets inside the header", [](Heap& h) { h.record()->offabData = 4; }, false},
  };
  for (const Case& c : cases) {
    Heap h = make();
    c.damage(h);
    EXPECT_EQ(MDDEClientItem::recordSound(h.bytes.data(), 18), c.sound) << c.what;
  }
  EXPECT_FALSE(MDDEClientItem::recordSound(make().bytes.data(), 11));

  // Through a link: only the sound record is pasted (as values, CR LF on a copy), and
  // nothing is read past any block.
  {
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.clear();
  }
  MVornModel* book = new MVornModel(&makeWatch);
  MModel* model = g_lastModel;
  {
    MDDEClientItem link(model);
    MRange target;
    MAddress a1(0, 0, 0);
    target.init(&a1);
    link.setTarget(&target);
    target._free();
    for (const Case& c : cases) {
      Heap h = make();
      c.damage(h);
      link.dataArrived(0x1234, h.record(), 18);
      EXPECT_EQ(std::memcmp(h.bytes.data() + 14, "bad!", 4), 0) << c.what;  // the block is not written
    }
  }
  EXPECT_EQ(seen(), std::vector<std::string>{"1:bad!\r\n"});
  book->cleanUp(theController);
  delete book;
}

TEST_F(DdeLinks, DamagedRecordsFromAnotherProcessNeverReachTheTarget) {
  Server server;
  add(nullptr, "Test", "T", "I", "A1");
  ASSERT_EQ(server.next("ack"), "ack 1 1");
  for (const char* kind : {"offset", "nonul", "cbdata"}) {
    server.tell(std::string("bad ") + kind);
    EXPECT_EQ(server.next("sent bad"), std::string("sent bad ") + kind);
  }
  // The conversation goes on: the next sound update is pasted, and it is the only paste.
  server.tell("value after");
  EXPECT_EQ(server.next("ack"), "ack 1 1");
  EXPECT_EQ(display(book, 0, 0), "after");
  EXPECT_EQ(seen(), (std::vector<std::string>{"1:initial\r\n", "1:after\r\n"}));
}

// ---- A server that dies, a model that ends ----

TEST_F(DdeLinks, AKilledServerHangsNothing) {
  {
    Server server;
    add(nullptr, "Test", "T", "I", "A1");
    ASSERT_EQ(server.next("ack"), "ack 1 1");
    server.child.kill(SIGKILL);
  }
  // Posts to the dead partner fail and drop it; the model answers at once.
  MSelection sel = at(0, 0);
  MLocalException err;
  book->removeDDEItem(0, 0, &sel, &err);
  EXPECT_EQ(book->getDDEItemCount(), 0);
  ASSERT_EQ(book->undo(&sel, 0, nullptr), 1);  // restarts it: nobody answers now
  EXPECT_EQ(book->getDDEItemCount(), 1);
  MAddress b1(0, 1, 0);
  book->setCellText(&b1, "alive", 0, 0, &err, &sel);
  EXPECT_EQ(display(book, 0, 1), "alive");
  sel.free();
}

TEST_F(DdeLinks, EndingTheModelMidBurstIsClean) {
  Server server;
  add(nullptr, "Test", "T", "I", "A1");
  ASSERT_EQ(server.next("ack"), "ack 1 1");
  server.tell("flood 300");
  ASSERT_TRUE(eventually([&] { return seen().size() > 20; }));
  endBook(book);  // with updates still queued for its window
  // The server is not left hanging: a new workbook's link gets its conversation.
  EXPECT_EQ(server.next("flooded"), "flooded");
  book = newBook();
  add(nullptr, "Test", "T", "Next", "A1");
  EXPECT_EQ(server.next("advise"), "advise 8 1 Next");
}

TEST_F(DdeLinks, AFacadePointerToARemovedLinkStaysValid) {
  Server server;
  add("Kept", "Test", "T", "I", "A1");
  ASSERT_EQ(server.next("ack"), "ack 1 1");
  MDDEClientItem* handedOut = book->getDDEItem(0);
  MSelection sel = at(0, 0);
  MLocalException err;
  book->removeDDEItem(0, 0, &sel, &err);
  // Messages the server still sends meet an idle link: dropped, nothing pasted.
  server.tell("value late");
  EXPECT_EQ(server.next("terminate"), "terminate");
  EXPECT_EQ(owned(handedOut->getName()), "Kept");
  EXPECT_EQ(display(book, 0, 0), "initial");
  sel.free();
}

}  // namespace

namespace {

// The conversation window the core library installs (a hidden view of the class "VornAW"
// under the object window) carries the same conversation.
TEST(DdeLinkWindow, TheViewsConversationWindowCarriesTheConversation) {
  ASSERT_NE(ddeWindowOps(), nullptr);
  // The controller registers the class of the system's windows.
  HAB hab = WinInitialize(0);
  HMQ hmq = WinCreateMsgQueue(hab, 0);
  int status = -1;
  auto* controller = new MGController("test", status, hab, 1);
  ASSERT_EQ(status, 0);
  {
    std::lock_guard<std::mutex> g(g_seenLock);
    g_seen.clear();
  }
  Server server;
  auto* book = new MVornModel(&makeWatch);
  book->setUp(theController);
  MLocalException err;
  MSelection sel = at(0, 0);
  book->addDDEItem(nullptr, "Test", "T", "I", "B1", 0, &sel, &err);
  EXPECT_EQ(server.next("advise"), "advise 8 1 I");
  EXPECT_EQ(server.next("ack"), "ack 1 1");
  EXPECT_EQ(display(book, 0, 1), "initial");
  server.tell("terminate");
  EXPECT_EQ(server.next("terminate"), "terminate");
  book->removeDDEItem(0, 0, &sel, &err);
  server.tell("value late");  // to a window whose link is idle: freed and dropped
  server.tell("quit");
  EXPECT_EQ(server.child.wait(), 0);
  EXPECT_EQ(display(book, 0, 1), "initial");
  sel.free();
  book->cleanUp(theController);
  delete book;
  controller->cleanUp();
  delete controller;
  WinDestroyMsgQueue(hmq);
}

}  // namespace
