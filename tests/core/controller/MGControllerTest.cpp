// The controller object: construction, the open models, atoms, the keyboard state word,
// the font cache, the drawing buffer and the fatal-error path.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <memory>
#include <mutex>
#include <algorithm>
#include <string>
#include <thread>
#include <vector>

#include "ControllerTestSupport.h"
#include "base/MAddress.h"
#include "base/MException.h"
#include "base/MThread.h"
#include "formula/ErrorTag.h"
#include "formula/FuncTables.h"
#include "model/MModelHost.h"
#include "views/MView.h"
#include "pm/gpi.h"
#include "pm/host.h"

using ctrltest::ControllerTest;
using ctrltest::StandInModel;
using ctrltest::Waiter;

namespace {

// Records what the keyboard hook receives.
class KeyController : public MGController {
 public:
  using MGController::MGController;
  void emptyIntHook(int state) override { states.push_back(state); }
  std::vector<int> states;
};

}  // namespace

TEST_F(ControllerTest, ConstructionRegistersTheClassAndPublishesItself) {
  ASSERT_EQ(theController, nullptr);
  // The host sorts the formula engine's tables first.
  MGController::setupFuncs();
  ASSERT_GT(vornFuncsCnt, 1);
  for (int i = 1; i < vornFuncsCnt; ++i)
    EXPECT_LE(MStrCmpCI(vornFuncs[i - 1].name, vornFuncs[i].name), 0) << i;
  MGController* c = makeController(0);
  EXPECT_EQ(theController, c);
  EXPECT_EQ(theHAB, hab);
  EXPECT_EQ(c->isRunning(), 1);
  EXPECT_EQ(c->getMainThreadNum(), getMyThreadNum());
  EXPECT_EQ(c->useRGBColors(), 0);

  CLASSINFO info{};
  ASSERT_TRUE(WinQueryClassInfo(hab, "VornAW", &info));
  EXPECT_EQ(info.flClassStyle, CS_CLIPCHILDREN | CS_MOVENOTIFY);
  EXPECT_EQ(info.cbWindowData, 40u);
  EXPECT_NE(info.pfnWindowProc, nullptr);

  // Floating-point exceptions of the constructing thread are masked: 1/0 gives infinity.
  VORNFPSTATE fp{};
  VornFpSave(&fp);
  EXPECT_EQ(fp.x87 & VORN_FP_EXCEPTION_MASKS, VORN_FP_EXCEPTION_MASKS);

  destroyController();
  EXPECT_EQ(theController, nullptr);
}

TEST_F(ControllerTest, OffScreenBufferIsThreePelsLargerThanTheScreen) {
  MGController* c = makeController();
  HPS ps = c->getBufferHPS();
  ASSERT_NE(ps, NULLHANDLE);
  HBITMAP bm = GpiQueryBitmapHandle(ps, 0);
  ASSERT_NE(bm, NULLHANDLE);
  BITMAPINFOHEADER2 header{};
  header.cbFix = 16;
  ASSERT_TRUE(GpiQueryBitmapInfoHeader(bm, &header));
  RECTL screen{};
  WinQueryWindowRect(HWND_DESKTOP, &screen);
  EXPECT_EQ(static_cast<LONG>(header.cx), screen.xRight - screen.xLeft + 3);
  EXPECT_EQ(static_cast<LONG>(header.cy), screen.yTop - screen.yBottom + 3);

  // The buffer lock is held until released: another thread waits for it.
  Waiter other([c] {
    c->getBufferHPS();
    c->releaseBufferHPS();
  });
  EXPECT_TRUE(other.seenWaiting()) << "the other thread got the buffer while it was held";
  c->releaseBufferHPS();
  other.thread.join();
  EXPECT_TRUE(other.through.load());
}

TEST_F(ControllerTest, NeutralHooksLetTheCoreRunWithoutAFrontEnd) {
  MGController* c = makeController();
  int undo = 0, layers = 0, rows = 0, cols = 0, state = 7;
  c->getDefaultUndoAndLayers(&undo, &layers);
  c->getDefaultLayerSize(&rows, &cols);
  EXPECT_EQ(undo, 32);
  EXPECT_EQ(layers, 1);
  EXPECT_EQ(rows, 32);
  EXPECT_EQ(cols, 32);
  MFont f{};
  c->getDefaultFont(&f);
  EXPECT_EQ(f.getSize(), 12);
  EXPECT_STREQ(f.getName(), "Helvetica");
  float zoom = 0;
  c->getDefaultZoom(&zoom);
  EXPECT_EQ(zoom, 1.0f);
  EXPECT_EQ(c->getInCellEdit(), 1);
  EXPECT_EQ(c->pumpMessages(), 1);
  EXPECT_EQ(c->isAppActive(), 1);
  EXPECT_EQ(c->getBufferRedraw(), 1);
  EXPECT_EQ(c->isCommandEnabled(100, &state, nullptr), 0);
  EXPECT_EQ(state, 0);
  EXPECT_EQ(c->getAppFrameWindow(), NULLHANDLE);
  EXPECT_EQ(c->getActiveModel(), nullptr);
  MAddress cell;
  EXPECT_EQ(c->getCurrentCell(&cell), 0);
  EXPECT_EQ(c->getMaxErrorNumber(), 59);
  // Without a macro runner a macro text is refused through the caller's error holder; with
  // no text (only the queue, which the core keeps empty) there is nothing to refuse.
  MLocalException err;
  c->runMacros(nullptr, &err);
  EXPECT_EQ(err.getErrorCode(), 0);
  c->runMacros("say 1", &err);
  EXPECT_EQ(err.getErrorCode(), MERR_GENERAL);
  EXPECT_STREQ(err.getErrorDetail(), "Running macros is not available yet");
}

TEST_F(ControllerTest, FontCacheNumbersFacesAndIsFullAfter253) {
  MGController* c = makeController();
  std::vector<MFont> fonts(254);
  for (int i = 0; i < 254; ++i) {
    char text[40];
    std::snprintf(text, sizeof text, "10.Face %d", i);
    fonts[i].init(text);
    c->checkFontCache(&fonts[i]);
  }
  EXPECT_EQ(fonts[0].cacheNum, 1);
  EXPECT_EQ(fonts[252].cacheNum, 253);
  EXPECT_EQ(fonts[253].cacheNum, -2);

  // The face alone decides: another size of a cached face shares its number.
  MFont bigger{};
  bigger.init("24.Face 7");
  c->checkFontCache(&bigger);
  EXPECT_EQ(bigger.cacheNum, 8);
  // Case matters in face names.
  MFont upper{};
  upper.init("10.FACE 7");
  c->checkFontCache(&upper);
  EXPECT_EQ(upper.cacheNum, -2);
  // A font that has a number keeps it.
  MFont numbered{};
  numbered.init("10.Face 3");
  numbered.setCacheNum(17);
  c->checkFontCache(&numbered);
  EXPECT_EQ(numbered.cacheNum, 17);
}

TEST_F(ControllerTest, FontCacheGivesEachFaceOneNumberAcrossThreads) {
  MGController* c = makeController();
  constexpr int kFaces = 60;
  constexpr int kThreads = 4;
  std::vector<std::vector<int>> numbers(kThreads, std::vector<int>(kFaces));
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kFaces; ++i) {
        MFont f{};
        char text[40];
        std::snprintf(text, sizeof text, "9.Shared %d", (i * 7 + t * 13) % kFaces);
        f.init(text);
        c->checkFontCache(&f);
        numbers[t][(i * 7 + t * 13) % kFaces] = f.cacheNum;
      }
    });
  for (auto& th : threads) th.join();
  std::vector<int> seen;
  for (int i = 0; i < kFaces; ++i) {
    for (int t = 1; t < kThreads; ++t) EXPECT_EQ(numbers[t][i], numbers[0][i]) << "face " << i;
    EXPECT_GE(numbers[0][i], 1);
    EXPECT_LE(numbers[0][i], kFaces);
    seen.push_back(numbers[0][i]);
  }
  std::sort(seen.begin(), seen.end());
  EXPECT_EQ(std::unique(seen.begin(), seen.end()), seen.end());
}

TEST_F(ControllerTest, KeyboardHookIsCalledOncePerChangeOfTheWord) {
  int status = -1;
  auto* c = new KeyController("test", status, hab, 1);
  controller = c;
  vornTestSetKeyToggle(VK_CAPSLOCK, FALSE);
  vornTestSetKeyToggle(VK_NUMLOCK, FALSE);
  vornTestSetKeyToggle(VK_SCRLLOCK, FALSE);
  WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, 0);
  c->checkKBDState();
  c->states.clear();

  vornTestSetKeyToggle(VK_CAPSLOCK, TRUE);
  EXPECT_EQ(c->checkKBDState(), 2);
  EXPECT_EQ(c->checkKBDState(), 2);
  ASSERT_EQ(c->states, std::vector<int>({2}));

  c->setEndFlag(1);
  c->setEndFlag(1);
  EXPECT_EQ(c->states, std::vector<int>({2, 3}));

  vornTestSetKeyToggle(VK_NUMLOCK, TRUE);
  vornTestSetKeyToggle(VK_SCRLLOCK, TRUE);
  WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, 1);
  // End mode survives the refresh from the keyboard.
  EXPECT_EQ(c->checkKBDState(), 1 | 2 | 4 | 8 | 16);
  c->setEndFlag(0);
  EXPECT_EQ(c->states, std::vector<int>({2, 3, 31, 30}));

  // The system's windows refresh the word on keyboard and focus messages.
  // A window of the system, bound to its view object.
  HWND w = (new MView(nullptr, 0, 0))->createWindow(HWND_OBJECT, nullptr, 0, 0, 0, 0, 0, NULLHANDLE, HWND_TOP, 1);
  ASSERT_NE(w, NULLHANDLE);
  vornTestSetKeyToggle(VK_SCRLLOCK, FALSE);
  WinSendMsg(w, WM_CHAR, nullptr, nullptr);
  EXPECT_EQ(c->getKeyboardState(), 2 | 4 | 8);
  EXPECT_EQ(c->states.back(), 2 | 4 | 8);
  WinDestroyWindow(w);
  vornTestSetKeyToggle(VK_CAPSLOCK, FALSE);
  vornTestSetKeyToggle(VK_NUMLOCK, FALSE);
  vornTestSetKeyToggle(VK_SCRLLOCK, FALSE);
  WinSetSysValue(HWND_DESKTOP, SV_INSERTMODE, 0);
}

TEST_F(ControllerTest, AtomsAreSharedNamesAndUnknownAtomsHaveNone) {
  MGController* c = makeController();
  int vorn = c->getAtomForVorn();
  EXPECT_NE(vorn, 0);
  EXPECT_EQ(c->findAtom("Vorn2"), vorn);
  int other = c->findAtom("Controller test atom");
  EXPECT_NE(other, vorn);
  char* name = c->getAtom(other);
  ASSERT_NE(name, nullptr);
  EXPECT_STREQ(name, "Controller test atom");
  MFree(name);
  EXPECT_EQ(c->getAtom(0xCFF0), nullptr);  // a string atom nobody added
  EXPECT_EQ(c->getAtom(0), nullptr);
}

TEST_F(ControllerTest, SeriousErrorShowsTheLastErrorAndDropsAddIns) {
  MGController* c = makeController();
  c->registerAddIn(reinterpret_cast<void*>(1), reinterpret_cast<void*>(&ctrltest::mainAnchor), 0);
  static const int types[] = {1, 0};
  c->registerFunctionAddIn("f", "f", "f()", "d", "e", types, reinterpret_cast<void*>(&ctrltest::mainAnchor));
  ASSERT_EQ(c->getAddInCount(), 1);
  vornTestClearMessageBoxes();
  CLASSINFO info{};
  ASSERT_FALSE(WinQueryClassInfo(hab, "No such class", &info));  // last error: invalid class
  c->seriousError("testing the controller");
  auto boxes = vornTestMessageBoxes();
  ASSERT_EQ(boxes.size(), 1u);
  char expected[200];
  std::snprintf(expected, sizeof expected,
                "A serious error occured while testing the controller.  Error #%d %x  Vorn is aborting.",
                PMERR_INVALID_CLASS, PMERR_INVALID_CLASS);
  EXPECT_EQ(boxes[0].text, expected);
  EXPECT_EQ(boxes[0].caption, "Severe Error");
  EXPECT_EQ(boxes[0].style, static_cast<ULONG>(MB_OK | MB_ICONEXCLAMATION));
  EXPECT_EQ(c->getAddInCount(), 0);
  EXPECT_EQ(c->getFuncAddInCount(), 0);
  // The registry still works afterwards.
  c->registerAddIn(reinterpret_cast<void*>(2), reinterpret_cast<void*>(&ctrltest::mainAnchor), 0);
  EXPECT_EQ(c->getAddInCount(), 1);
}

TEST_F(ControllerTest, BackgroundPrintControllerAnswersWithoutAFrontEnd) {
  int status = -1;
  auto* c = new MBkgPrintController("print", status, hab, 1);
  controller = c;
  for (int id : {0, 1000, 10013, 77}) {
    char* text = c->getCharRes(id);
    EXPECT_STREQ(text, "Resource") << id;
    MFree(text);
  }
  EXPECT_EQ(c->getAppFrameWindow(), HWND_DESKTOP);
  EXPECT_EQ(c->getAppClientWindow(), HWND_DESKTOP);
}

// ---- Open models ------------------------------------------------------------------------

TEST_F(ControllerTest, ModelsListRefusesASecondOpenOfTheSameSavedFile) {
  MGController* c = makeController();
  StandInModel saved, again, unsavedNamed, untitled1, untitled2, upper;
  saved.fileName = "/work/book.vrn";
  saved.named = 1;
  again.fileName = "/work/book.vrn";
  again.named = 1;
  unsavedNamed.fileName = "/work/other.vrn";
  upper.fileName = "/work/BOOK.VRN";
  upper.named = 1;

  EXPECT_EQ(c->addModel(saved.facade()), 1);
  EXPECT_EQ(c->addModel(saved.facade()), 1);  // already there: nothing changes
  EXPECT_EQ(c->addModel(again.facade()), 0);
  EXPECT_EQ(c->addModel(untitled1.facade()), 1);
  EXPECT_EQ(c->addModel(untitled2.facade()), 1);
  EXPECT_EQ(c->addModel(unsavedNamed.facade()), 1);
  // Linux file names differ by case.
  EXPECT_EQ(c->addModel(upper.facade()), 1);

  c->lockModel();
  EXPECT_EQ(c->findModel(saved.facade()), 0);
  EXPECT_EQ(c->findModel(again.facade()), -1);
  EXPECT_EQ(c->findModel(upper.facade()), 4);
  c->unlockModel();

  EXPECT_EQ(c->findModelChar("/work/book.vrn", 1), saved.facade());
  EXPECT_EQ(c->findModelChar("/work/BOOK.VRN", 1), upper.facade());
  EXPECT_EQ(c->findModelChar("/WORK/book.vrn", 1), nullptr);
  // A model that only carries a name without being saved under it.
  EXPECT_EQ(c->findModelChar("/work/other.vrn", 1), nullptr);
  EXPECT_EQ(c->findModelChar("/work/other.vrn", 0), unsavedNamed.facade());

  // Removal keeps the order of the others.
  c->removeModel(untitled1.facade());
  c->lockModel();
  EXPECT_EQ(c->findModel(untitled2.facade()), 1);
  EXPECT_EQ(c->findModel(upper.facade()), 3);
  c->unlockModel();
  // After the saved model leaves, the same file may open again.
  c->removeModel(saved.facade());
  EXPECT_EQ(c->addModel(again.facade()), 1);
}

TEST_F(ControllerTest, ModelsListGrowsAndTracksModifiedModels) {
  MGController* c = makeController();
  std::vector<StandInModel> many(40);
  for (auto& m : many) ASSERT_EQ(c->addModel(m.facade()), 1);
  c->lockModel();
  for (int i = 0; i < 40; ++i) EXPECT_EQ(c->findModel(many[i].facade()), i);
  c->unlockModel();
  EXPECT_EQ(c->unsavedModel(), 0);
  many[33].modified = 1;
  many[2].modified = 1;
  EXPECT_EQ(c->unsavedModel(), 1);
  c->setAllModelsToSaved();
  EXPECT_EQ(many[33].modified, 0);
  EXPECT_EQ(many[2].modified, 0);
  EXPECT_EQ(c->unsavedModel(), 0);
  for (auto& m : many) c->removeModel(m.facade());
}

namespace {

// A stand-in whose name query waits until released, and which can tell whether the
// controller's models lock is free while it is being asked.
struct GateModel {
  StandInModel model;
  std::mutex mu;
  std::condition_variable cv;
  bool entered = false;
  bool open = false;
};
GateModel* g_gate = nullptr;
MGController* g_gateController = nullptr;
std::atomic<int> g_lockFreeDuringQuery{-1};

char* gatedName(MVornModel* m) {
  if (g_gate != nullptr && m == g_gate->model.facade()) {
    // Could another thread take the models lock now?
    auto took = std::make_shared<std::atomic<bool>>(false);
    MGController* c = g_gateController;
    std::thread probe([took, c] {
      c->lockModel();
      c->unlockModel();
      *took = true;
    });
    for (int i = 0; i < 200 && !*took; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    g_lockFreeDuringQuery = *took ? 1 : 0;
    // With the lock held by our caller the probe gets it only after we return.
    if (*took)
      probe.join();
    else
      probe.detach();
    std::unique_lock<std::mutex> lk(g_gate->mu);
    g_gate->entered = true;
    g_gate->cv.notify_all();
    g_gate->cv.wait(lk, [] { return g_gate->open; });
  }
  return ctrltest::standInLink()->getFileName(m);
}

}  // namespace

TEST_F(ControllerTest, ModelsAreAskedWithoutTheModelsLockAndRemovalWaitsForLookups) {
  MGController* c = makeController();
  MModelLink link = *ctrltest::standInLink();
  link.getFileName = gatedName;
  setModelLink(&link);
  GateModel gate;
  gate.model.fileName = "/work/gate.vrn";
  gate.model.named = 1;
  StandInModel leaving;
  ASSERT_EQ(c->addModel(gate.model.facade()), 1);
  ASSERT_EQ(c->addModel(leaving.facade()), 1);
  g_gate = &gate;
  g_gateController = c;

  std::thread lookup([&] { EXPECT_EQ(c->findModelChar("/work/gate.vrn", 1), gate.model.facade()); });
  {
    std::unique_lock<std::mutex> lk(gate.mu);
    gate.cv.wait(lk, [&] { return gate.entered; });
  }
  EXPECT_EQ(g_lockFreeDuringQuery.load(), 1);

  // The lookup copied the list with `leaving` in it: removing it waits until the lookup ends,
  // so the model can be freed safely afterwards.
  Waiter remover([&] { c->removeModel(leaving.facade()); });
  EXPECT_TRUE(remover.seenWaiting()) << "the removal did not wait for the lookup";
  {
    std::lock_guard<std::mutex> lk(gate.mu);
    gate.open = true;
    gate.cv.notify_all();
  }
  lookup.join();
  remover.thread.join();
  EXPECT_TRUE(remover.through.load());
  g_gate = nullptr;
  setModelLink(ctrltest::standInLink());
  c->removeModel(gate.model.facade());
}

TEST_F(ControllerTest, ModelsComeAndGoWhileOthersOpenAndTheControllerEnds) {
  MGController* c = makeController();
  std::atomic<bool> stop{false};
  // One thread opens and closes named workbooks, another closes them the way a model's
  // destruction does (detach first, then free); nothing may hang or touch freed memory.
  std::thread opener([&] {
    for (int i = 0; i < 300; ++i) {
      auto* m = new StandInModel;
      m->fileName = "/work/churn" + std::to_string(i % 5) + ".vrn";
      m->named = 1;
      if (c->addModel(m->facade()) == 1) {
        c->findModelChar("/work/churn0.vrn", 1);
        MGController::detachModel(m->facade());
      }
      delete m;
    }
    stop = true;
  });
  while (!stop) {
    c->unsavedModel();
    c->findModelChar("/work/churn3.vrn", 1);
  }
  opener.join();
  destroyController();
  // Without a controller a model leaves quietly.
  StandInModel late;
  MGController::detachModel(late.facade());
}

TEST_F(ControllerTest, WorkbookModelsReachTheControllerThroughTheirHostTable) {
  MGController* c = makeController();
  StandInModel book;
  book.fileName = "/work/hosted.vrn";
  book.named = 1;
  EXPECT_EQ(modelHost::addModel(book.facade()), 1);
  EXPECT_EQ(c->findModelChar("/work/hosted.vrn", 1), book.facade());
  int undo = 0, layers = 0;
  modelHost::getDefaultUndoAndLayers(&undo, &layers);
  EXPECT_EQ(undo, 32);
  EXPECT_EQ(layers, 1);
  EXPECT_STREQ(modelHost::getCurrencyChars(1, 2), "\xBE");
  EXPECT_STREQ(modelHost::getCurrencyChars(3, 0), ",");
  MFont font{};
  modelHost::getDefaultFont(&font);
  EXPECT_EQ(font.getSize(), 12);
  EXPECT_NE(modelHost::tickTime(), 0u);
  modelHost::removeModel(book.facade());
  EXPECT_EQ(c->findModelChar("/work/hosted.vrn", 1), nullptr);
  destroyController();
  // Without a controller the model's own defaults apply again.
  modelHost::getDefaultUndoAndLayers(&undo, &layers);
  EXPECT_EQ(undo, 10);
  EXPECT_EQ(modelHost::addModel(book.facade()), 1);  // no list to refuse it
}

namespace {

// A front end that shows its own tag for code 7.
class TagController : public MGController {
 public:
  using MGController::MGController;
  void getShortErrorString(int code, char* buffer) override {
    if (code == 7)
      std::snprintf(buffer, theSHORTERRORSIZE, "!SEVEN");
    else
      MGController::getShortErrorString(code, buffer);
  }
};

}  // namespace

TEST_F(ControllerTest, FormulaErrorTagsComeFromTheControllerWhileItExists) {
  char before[theSHORTERRORSIZE];
  getShortErrorString(7, before);
  ASSERT_STRNE(before, "!SEVEN");

  int status = -1;
  controller = new TagController("test", status, hab, 1);
  ASSERT_EQ(status, 0);
  char tag[theSHORTERRORSIZE];
  getShortErrorString(7, tag);
  EXPECT_STREQ(tag, "!SEVEN");
  // Typed back, the controller's tag reads as its code.
  int code = -1;
  EXPECT_EQ(parseErrorTag("!seven+1", &code), 6);
  EXPECT_EQ(code, 7);

  destroyController();
  getShortErrorString(7, tag);
  EXPECT_STREQ(tag, before);
}
