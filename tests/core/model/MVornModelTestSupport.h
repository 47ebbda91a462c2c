// Helpers of the facade tests: a model that records every request message the facade posts
// (and still runs the real request handler over it), and a facade built around it.
#pragma once

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ModelTestSupport.h"
#include "base/MMessage.h"
#include "draw/MFrameSeam.h"
#include "model/MModel.h"
#include "model/MRequestArgs.h"
#include "model/MVornModel.h"

namespace facadetest {

// What the model saw of one request message.
struct Seen {
  int code = 0;
  int journaled = 0;
  int hasSelection = 0;
  MAddress selectionCell;
  int intArg = 0;
  bool hasArgs = false;
  bool hasCompletion = false;
  void* error = nullptr;
  void* result = nullptr;
  // Whether the posting call had already returned when the model finished the request.
  bool callerReturned = false;
  // The error the real handler left in a holder of its own when the poster gave none: 209 when
  // the argument record did not fit the request.
  int handlerError = 0;
  int addFrameHadFrame = 0;
  // The request's arguments as text, when a test installed describeArgs.
  std::string args;
};

// A test may have each request's arguments turned into a text (Seen::args), read before the
// handler runs.
using ArgsDescriber = std::string (*)(const MMessage*);
inline std::atomic<ArgsDescriber>& describeArgs() {
  static std::atomic<ArgsDescriber> describe{nullptr};
  return describe;
}

// Set by the test around each facade call: false while the call runs, true once it returned.
inline std::atomic<bool>& callerReturned() {
  static std::atomic<bool> returned{true};
  return returned;
}

inline std::atomic<int>& recordingModelsAlive() {
  static std::atomic<int> alive{0};
  return alive;
}

// Records each request, runs the real handler (workers that take the poster's pointers are
// replaced by ones that leave them alone), then writes known answers into the result records.
class RecordingModel : public MModel {
 public:
  explicit RecordingModel(MVornModel* owner) : MModel(owner) { ++recordingModelsAlive(); }
  ~RecordingModel() override { --recordingModelsAlive(); }

  // The factory the facade's seam constructor takes; remembers the model it made last.
  static MModel* make(MVornModel* owner) {
    auto* m = new RecordingModel(owner);
    last() = m;
    return m;
  }
  static RecordingModel*& last() {
    static RecordingModel* made = nullptr;
    return made;
  }

  void nts_dispatchMessage(MMessage* m) override {
    if (m == nullptr || m->code < FIRST_REQUEST || m->code > LAST_REQUEST) {
      MModel::nts_dispatchMessage(m);
      return;
    }
    if (ownMessage(m)) {
      MModel::nts_dispatchMessage(m);
      return;
    }
    Seen s;
    s.code = m->code;
    s.journaled = m->journaled;
    s.hasSelection = m->hasSelection;
    s.selectionCell = m->selection.current;
    s.intArg = m->intArg;
    s.hasArgs = m->args != nullptr;
    s.hasCompletion = m->completion != nullptr;
    s.error = m->firstPayload;
    s.result = m->secondPayload;
    if (auto* f = dynamic_cast<MAddFrameArgs*>(m->args)) s.addFrameHadFrame = f->frame != nullptr ? 1 : 0;
    if (ArgsDescriber d = describeArgs().load()) s.args = d(m);
    // Stand-in holder so that a misfitting record shows up.
    MException own;
    own._init();
    if (m->firstPayload == nullptr && m->code != 1001) m->firstPayload = &own;
    MModel::nts_dispatchMessage(m);
    if (m->firstPayload == &own) {
      s.handlerError = own.getErrorCode();
      m->firstPayload = nullptr;
    }
    own._destroy();
    answer(m);
    if (!s.hasCompletion) {
      // A poster that does not wait returns while the model is still busy with its request.
      for (int i = 0; i < 5000 && !callerReturned().load(); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    } else {
      // Give a poster that wrongly went on its way the time to return.
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    s.callerReturned = callerReturned().load();
    std::lock_guard<std::mutex> g(mutex);
    seen.push_back(s);
  }

  // The recalculations the model queues behind a change are its own, not the facade's.
  int enqueueAndClearMessage(MMessage* m, MGController* controller) override {
    {
      std::lock_guard<std::mutex> g(mutex);
      own.push_back(m);
    }
    return MModel::enqueueAndClearMessage(m, controller);
  }

  std::vector<Seen> take() {
    std::lock_guard<std::mutex> g(mutex);
    auto out = std::move(seen);
    seen.clear();
    return out;
  }

  // Workers whose arguments point at the poster's objects (streams, clip streams, drawings,
  // images, frames, cell-data arrays) leave them alone here; the test hands dummies.
  void openFile(int, MException*) override {}
  void readFile(MStream*, int, MException*) override {}
  void exportText(MStream*, MException*, const MRange*, const char*, const char*, int) override {}
  void writeNativeFile(MStream*, MException*, const MRange*) override {}
  void importText(MStream*, const MAddress*, int, MException*, MChange*, MJournal*) override {}
  void importDelimited(MStream*, const MAddress*, int, int, MException*, MChange*, MJournal*) override {}
  void cut(const MSelection*, int, MClipStream*, int, MException*, MChange*, MJournal*) override {}
  void copy(const MSelection*, int, MClipStream*) override {}
  void paste(const MSelection*, int, MClipStream*, int, MException*, MChange*, MJournal*) override {}
  void printPages(MDraw*, const MRect*, const MPrintHead*, int, int, MException*, int, int, int, int) override {}
  void setPrintHead(const MPrintHead*, int, MChange*, MJournal*) override {}
  void setFrameSettings(const char*, const MGraphSettings*, int, MChange*, MJournal*) override {}
  void putCellData(void*, int, int, int, MException*, MChange*, MJournal*) override {}
  void* getCellData(int* count, const MRange*, int) override {
    *count = 0;
    return nullptr;
  }
  const char* newPictureFrame(const MPoint*, const MAddress*, MImage*, int, MChange*, MJournal*) override {
    return nullptr;
  }
  const char* addFrame(const MPoint*, const MAddress*, MFrame* frame, int, MChange*, MJournal*) override {
    delete frame;
    return nullptr;
  }
  void setTypedValue(const MAddress*, const MValue*, int, MException*, MChange*, MJournal*) override {}
  // The link the model was asked to build: its texts and its target cell.
  MDDEClientItem* makeDDEItem(const char* name, const char* application, const char* topic, const char* item,
                              const MRange* target) override {
    std::lock_guard<std::mutex> g(mutex);
    ddeTexts = std::string(name) + "|" + application + "|" + topic + "|" + item;
    MAddress last;
    target->getItem(0, ddeTarget, last);
    return nullptr;
  }
  std::string ddeTexts;
  MAddress ddeTarget;

  // Answers the facade must carry back to its caller.
  static MSelection undoneSelection() { return modeltest::sheetSelection(12, 5); }

 private:
  static void answer(MMessage* m) {
    void* r = m->secondPayload;
    if (r == nullptr) return;
    switch (m->code) {
      case 1007: {
        auto* a = static_cast<MSelectionArgs*>(r);
        a->first = 1;
        MSelection s = undoneSelection();
        a->selection = s;
        s.free();
        break;
      }
      case 1023: static_cast<MRequestArgs*>(r)->first = 7; break;
      case 1081: static_cast<MRequestArgs*>(r)->first = 3; break;
      case 1036: case 1040: case 1066: static_cast<MTextArgs*>(r)->setText("Frame1"); break;
      case 1082: static_cast<MAddressArgs*>(r)->address = MAddress(9, 8, 0); break;
      case 1084: {
        auto* a = static_cast<MValueArgs*>(r);
        a->first = 4;
        a->value = nullptr;
        break;
      }
      default: break;
    }
  }

  bool ownMessage(MMessage* m) {
    std::lock_guard<std::mutex> g(mutex);
    for (size_t i = 0; i < own.size(); ++i) {
      if (own[i] == m) {
        own.erase(own.begin() + static_cast<long>(i));
        return true;
      }
    }
    return false;
  }

  std::mutex mutex;
  std::vector<Seen> seen;
  std::vector<MMessage*> own;
};

// Waits until every request queued before it has run.
inline void drain(MModel* m) {
  modeltest::Event done;
  m->postMessage(new MMessage(0, 2, &done.cond), nullptr);
}

}  // namespace facadetest
