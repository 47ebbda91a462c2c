// DDE conversations inside one process and with another, what a receiver refuses from a
// hostile sender, and initiating while one of the user's processes hangs.

#include "ChildProc.h"
#include "DdeParty.h"
#include "WinTestUtil.h"

#include <chrono>
#include <deque>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <sstream>

using namespace wintest;

namespace {

// What the client window received, as DdeParty's lines.
std::deque<std::string>& clientLines() {
  static std::deque<std::string> d;
  return d;
}

HWND g_server = 0;  // the last server that acknowledged the initiate

MRESULT clientProc(HWND hwnd, ULONG msg, MPARAM mp1, MPARAM mp2) {
  if (msg < WM_DDE_FIRST || msg > WM_DDE_INITIATEACK) return WinDefWindowProc(hwnd, msg, mp1, mp2);
  HWND partner = static_cast<HWND>(reinterpret_cast<ULONG_PTR>(mp1));
  if (msg == WM_DDE_INITIATEACK) {
    auto* init = static_cast<PDDEINIT>(mp2);
    PCONVCONTEXT cc = DDEI_PCONVCONTEXT(init);
    std::ostringstream s;
    s << "a9 " << init->pszAppName << "|" << init->pszTopic << " cp " << (cc ? cc->usCodepage : 0);
    clientLines().push_back(s.str());
    g_server = partner;
    DosFreeMem(init);
    return MRFROMLONG(1);
  }
  auto* d = static_cast<PDDESTRUCT>(mp2);
  clientLines().push_back(ddeparty::describe(msg, d));
  bool ackWanted = msg == WM_DDE_DATA && d && (d->fsStatus & DDE_FACKREQ);
  std::string item = d ? DDES_PSZITEMNAME(d) : "";
  USHORT format = d ? d->usFormat : 0;
  if (d) DosFreeMem(d);
  if (ackWanted)
    WinDdePostMsg(partner, hwnd, WM_DDE_ACK, ddeparty::makeBlock(item.c_str(), DDE_FACK, format, nullptr, 0),
                  DDEPM_RETRY);
  return 0;
}

class Dde : public WinTest {
 protected:
  void SetUp() override {
    WinTest::SetUp();
    ASSERT_TRUE(WinRegisterClass(hab, "DdeClient", clientProc, 0, 0));
    client = WinCreateWindow(HWND_OBJECT, "DdeClient", "", 0, 0, 0, 0, 0, 0, HWND_TOP, 1, nullptr,
                             nullptr);
    ASSERT_NE(client, 0u);
    clientLines().clear();
    serverLines.clear();
    g_server = 0;
    ddeparty::note() = [this](const std::string& s) { serverLines.push_back(s); };
  }
  void TearDown() override {
    WinDestroyWindow(client);
    WinTest::TearDown();
  }

  // Pumps until the client has received a line, or 10 s; the line or "".
  std::string nextClientLine() {
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (clientLines().empty() && std::chrono::steady_clock::now() < until) {
      QMSG q;
      if (WinPeekMsg(hab, &q, 0, 0, 0, PM_REMOVE))
        WinDispatchMsg(hab, &q);
      else
        WinWaitMsg(hab, 0, 0);
    }
    if (clientLines().empty()) return "";
    std::string s = clientLines().front();
    clientLines().pop_front();
    return s;
  }

  // The server's next line: from the helper when there is one, else from this process.
  std::string nextServerLine(Child* helper) {
    if (helper) return helper->line(10000);
    auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (serverLines.empty() && std::chrono::steady_clock::now() < until) pump(hab);
    if (serverLines.empty()) return "";
    std::string s = serverLines.front();
    serverLines.pop_front();
    return s;
  }

  void post(ULONG msg, PDDESTRUCT d) { ASSERT_TRUE(WinDdePostMsg(g_server, client, msg, d, DDEPM_RETRY)); }

  HWND client = 0;
  std::deque<std::string> serverLines;
};

TEST_F(Dde, AConversationRunsTheSameInsideOneProcessAndWithAnother) {
  for (bool other : {false, true}) {
    SCOPED_TRACE(other ? "with another process" : "inside one process");
    Child helper;
    HWND frame = 0;
    if (other) {
      ASSERT_TRUE(helper.start({"vorn_test_clip_helper", "ddeserver"}));
      ASSERT_EQ(helper.line().rfind("SERVER ", 0), 0u);
    } else {
      frame = ddeparty::makeServer(hab);
      ASSERT_NE(frame, 0u);
    }
    CONVCONTEXT cc{sizeof(CONVCONTEXT), DDECTXT_CASESENSITIVE, 39, 850, 0, 0};
    ASSERT_TRUE(WinDdeInitiate(client, "Test", "T", &cc));
    EXPECT_EQ(nextServerLine(other ? &helper : nullptr), "a0 Test|T");
    EXPECT_EQ(nextClientLine(), "a9 Test|T cp 850");
    ASSERT_NE(g_server, 0u);
    EXPECT_EQ(WinQueryWindowProcess(g_server, nullptr, nullptr), TRUE);

    post(WM_DDE_REQUEST, ddeparty::makeBlock("A1", 0, DDEFMT_TEXT, nullptr, 0));
    EXPECT_EQ(nextServerLine(other ? &helper : nullptr), "a1 0 1 A1|");
    EXPECT_EQ(nextClientLine(), "a3 16 1 A1|value of A1");  // DDE_FRESPONSE

    post(WM_DDE_ADVISE, ddeparty::makeBlock("B2", DDE_FACKREQ, DDEFMT_TEXT, nullptr, 0));
    EXPECT_EQ(nextServerLine(other ? &helper : nullptr), "a4 8 1 B2|");
    EXPECT_EQ(nextClientLine(), "a2 1 1 B2|");           // DDE_FACK
    EXPECT_EQ(nextClientLine(), "a3 8 1 B2|update");     // DDE_FACKREQ ...
    EXPECT_EQ(nextServerLine(other ? &helper : nullptr), "a2 1 1 B2|");  // ... acknowledged

    post(WM_DDE_TERMINATE, nullptr);
    EXPECT_EQ(nextServerLine(other ? &helper : nullptr), "a8 -");
    EXPECT_EQ(nextClientLine(), "a8 -");
    if (other) {
      helper.tell();
      EXPECT_EQ(helper.wait(), 0);  // ended cleanly: nothing leaked (ASan) or crashed
      // The partner is gone: a post fails and its block is freed.
      EXPECT_FALSE(WinDdePostMsg(g_server, client, WM_DDE_REQUEST,
                                 ddeparty::makeBlock("A1", 0, 1, nullptr, 0), 0));
      EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_HWND));
    } else {
      WinDestroyWindow(frame);
    }
    g_server = 0;
  }
}

// Blocks that would make a receiver read outside them.
PVOID rawBlock(std::initializer_list<unsigned> bytes, ULONG size) {
  PVOID p = nullptr;
  if (DosAllocSharedMem(&p, nullptr, size, PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE) != 0)
    return nullptr;
  memset(p, 'x', size);
  size_t i = 0;
  for (unsigned b : bytes) static_cast<BYTE*>(p)[i++] = static_cast<BYTE>(b);
  return p;
}

TEST_F(Dde, AReceiverDropsBadBlocksAndForgedPartnersFromAnotherProcess) {
  Child helper;
  ASSERT_TRUE(helper.start({"vorn_test_clip_helper", "ddeserver"}));
  std::string l = helper.line();
  unsigned frame = 0, server = 0;
  ASSERT_EQ(sscanf(l.c_str(), "SERVER %u %u", &frame, &server), 2) << l;
  struct Case {
    const char* what;
    PVOID block;
  } cases[] = {
      // cbData (4 bytes), status, format, offszItemName, offabData (2 bytes each), ...
      {"shorter than the header", rawBlock({0, 0, 0, 0, 0, 0, 1, 0}, 8)},
      {"data beyond the block", rawBlock({0xE8, 3, 0, 0, 0, 0, 1, 0, 12, 0, 14, 0, 'a', 0}, 20)},
      {"item name beyond the block", rawBlock({0, 0, 0, 0, 0, 0, 1, 0, 200, 0, 12, 0}, 16)},
      {"item name without its zero", rawBlock({0, 0, 0, 0, 0, 0, 1, 0, 12, 0, 12, 0}, 16)},
      {"item name inside the header", rawBlock({0, 0, 0, 0, 0, 0, 1, 0, 4, 0, 12, 0, 0}, 13)},
      {"data offset beyond the block", rawBlock({0, 0, 0, 0, 0, 0, 1, 0, 12, 0, 99, 0, 0}, 13)},
      {"data offset inside the header", rawBlock({4, 0, 0, 0, 0, 0, 1, 0, 12, 0, 2, 0, 0}, 13)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.block, nullptr);
    EXPECT_TRUE(vornTestDdePostUnchecked(server, client, WM_DDE_REQUEST, c.block));
  }
  // A partner that is not the sender's own window (here: the receiver's own).
  EXPECT_TRUE(vornTestDdePostUnchecked(server, server, WM_DDE_REQUEST,
                                       ddeparty::makeBlock("forged", 0, 1, nullptr, 0)));
  EXPECT_TRUE(vornTestDdePostUnchecked(server, 0x12345678, WM_DDE_TERMINATE, nullptr));
  // Data as a plain message parameter never crosses.
  PDDESTRUCT plain = ddeparty::makeBlock("plain", 0, 1, nullptr, 0);
  EXPECT_FALSE(WinPostMsg(server, WM_DDE_REQUEST, MPFROMLONG(client), plain));
  EXPECT_EQ(WinGetLastError(hab), static_cast<ERRORID>(PMERR_INVALID_PARAMETER));
  EXPECT_EQ(WinSendMsg(server, WM_DDE_REQUEST, MPFROMLONG(client), plain), nullptr);
  DosFreeMem(plain);
  // Initiates whose names would run outside their block.
  struct Init {
    const char* what;
    PVOID block;
  } inits[] = {
      // size, offset of the application, of the topic, of the context; then the texts.
      {"size not the block's", rawBlock({99, 0, 0, 0, 16, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 'A', 0, 'T', 0}, 20)},
      {"application beyond", rawBlock({20, 0, 0, 0, 90, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 'A', 0, 'T', 0}, 20)},
      {"topic without its zero", rawBlock({20, 0, 0, 0, 16, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 'A', 0, 'T', 'T'}, 20)},
      {"application inside the head", rawBlock({20, 0, 0, 0, 4, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 'A', 0, 'T', 0}, 20)},
      {"context cut short", rawBlock({20, 0, 0, 0, 16, 0, 0, 0, 18, 0, 0, 0, 16, 0, 0, 0, 'A', 0, 'T', 0}, 20)},
      {"shorter than the head", rawBlock({8, 0, 0, 0, 4, 0, 0, 0}, 8)},
  };
  for (const Init& c : inits) {
    SCOPED_TRACE(c.what);
    ASSERT_NE(c.block, nullptr);
    EXPECT_FALSE(vornTestDdeInitiateUnchecked(frame, client, c.block));
  }
  // A sound block after them all is the first thing the receiver sees.
  EXPECT_TRUE(WinDdePostMsg(server, client, WM_DDE_REQUEST,
                            ddeparty::makeBlock("good", 0, 1, nullptr, 0), 0));
  EXPECT_EQ(helper.line(), "a1 0 1 good|");
  // The same form, sound, is served.
  EXPECT_TRUE(vornTestDdeInitiateUnchecked(
      frame, client, rawBlock({20, 0, 0, 0, 16, 0, 0, 0, 18, 0, 0, 0, 0, 0, 0, 0, 'A', 0, 'T', 0}, 20)));
  EXPECT_EQ(helper.line(), "a0 A|T");
  helper.tell();
  EXPECT_EQ(helper.wait(), 0);  // no crash, nothing leaked (ASan)
}

// In a burst, records reach a process while its thread waits and while it is busy, so both the
// waiting thread and the listener take some: every request and every answer still arrives
// once, in the order it was sent.
TEST_F(Dde, ABurstOfRequestsAndTheirAnswersCrossInTheOrderSent) {
  Child helper;
  ASSERT_TRUE(helper.start({"vorn_test_clip_helper", "ddeserver"}));
  ASSERT_EQ(helper.line().rfind("SERVER ", 0), 0u);
  ASSERT_TRUE(WinDdeInitiate(client, "Test", "T", nullptr));
  EXPECT_EQ(helper.line(), "a0 Test|T");
  EXPECT_EQ(nextClientLine(), "a9 Test|T cp 850");
  ASSERT_NE(g_server, 0u);
  constexpr int kRequests = 400;
  int answered = 0;
  for (int i = 0; i < kRequests; ++i) {
    std::string item = "I" + std::to_string(i);
    post(WM_DDE_REQUEST, ddeparty::makeBlock(item.c_str(), 0, DDEFMT_TEXT, nullptr, 0));
    // Now and then this thread waits for an answer, so that answers meet it both waiting
    // and busy posting.
    if (i % 16 == 15) {
      std::string want = "I" + std::to_string(answered);
      ASSERT_EQ(nextClientLine(), "a3 16 1 " + want + "|value of " + want);
      ++answered;
    }
  }
  for (int i = 0; i < kRequests; ++i) {
    std::string item = "I" + std::to_string(i);
    ASSERT_EQ(helper.line(), "a1 0 1 " + item + "|");
  }
  for (; answered < kRequests; ++answered) {
    std::string want = "I" + std::to_string(answered);
    ASSERT_EQ(nextClientLine(), "a3 16 1 " + want + "|value of " + want);
  }
  post(WM_DDE_TERMINATE, nullptr);
  EXPECT_EQ(helper.line(), "a8 -");
  EXPECT_EQ(nextClientLine(), "a8 -");
  helper.tell();
  EXPECT_EQ(helper.wait(), 0);
}

TEST_F(Dde, InitiatingReachesEveryProcessAndAHungOneCostsAtMostOneSendBound) {
  std::vector<std::unique_ptr<Child>> helpers;
  for (const char* mode : {"ddeserver", "hung", "ddeserver", "ddeserver"}) {
    helpers.push_back(std::make_unique<Child>());
    ASSERT_TRUE(helpers.back()->start({"vorn_test_clip_helper", mode}));
    ASSERT_EQ(helpers.back()->line().rfind("SERVER ", 0), 0u);
  }
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(WinDdeInitiate(client, "Test", "T", nullptr));
  auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
                  std::chrono::steady_clock::now() - start)
                  .count();
  EXPECT_LT(took, 5000 + 1000);  // the send bound, and a margin for a loaded machine
  int acks = 0;
  for (std::string l; !(l = nextClientLine()).empty();) {
    EXPECT_EQ(l, "a9 Test|T cp 850");
    if (++acks == 3) break;
  }
  EXPECT_EQ(acks, 3);
  for (auto& h : helpers) h->tell();
  for (auto& h : helpers) EXPECT_EQ(h->wait(), 0);
}

}  // namespace

namespace {

// kill() returns before the signal took effect: wait until the kernel shows the process
// stopped ('T' in /proc/PID/stat), so the listing below really meets a process that cannot
// answer.
bool waitUntilStopped(pid_t pid) {
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (std::chrono::steady_clock::now() < until) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string all((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    size_t close = all.rfind(')');
    if (close != std::string::npos && close + 2 < all.size() && all[close + 2] == 'T') return true;
    std::this_thread::yield();
  }
  return false;
}

bool desktopLists(HWND h) {
  bool found = false;
  HENUM e = WinBeginEnumWindows(HWND_DESKTOP);
  while (HWND w = WinGetNextWindow(e)) found = found || w == h;
  WinEndEnumWindows(e);
  return found;
}

TEST_F(Dde, TheDesktopListsOtherProcessesTopLevelWindowsWhileTheyAnswer) {
  Child helper;
  ASSERT_TRUE(helper.start({"vorn_test_clip_helper", "ddeserver"}));
  unsigned frame = 0, server = 0;
  ASSERT_EQ(sscanf(helper.line().c_str(), "SERVER %u %u", &frame, &server), 2);
  EXPECT_TRUE(desktopLists(frame));
  EXPECT_FALSE(desktopLists(server));  // a child, not a top-level window
  // A stopped process cannot answer its listing: it is left out (after a short wait).
  kill(helper.pid, SIGSTOP);
  ASSERT_TRUE(waitUntilStopped(helper.pid));
  EXPECT_FALSE(desktopLists(frame));
  kill(helper.pid, SIGCONT);
  EXPECT_TRUE(desktopLists(frame));
  helper.tell();
  EXPECT_EQ(helper.wait(), 0);
}

}  // namespace
