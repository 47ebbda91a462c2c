// The facade's machinery: construction, posting and waiting, the seams it installs for the
// controller, the model host and selections, and the helpers its own bodies share.  The
// operations themselves are in MVornModelOps.cpp, in slot order.
#include "model/MVornModel.h"

#include <cstring>
#include <memory>
#include <vector>

#include "base/MException.h"
#include "base/MMemory.h"
#include "base/MMessage.h"
#include "base/MThread.h"
#include "controller/MModelLink.h"
#include "formula/MAddInValue.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MRequestArgs.h"
#include "model/MVornModelWait.h"
#include "pm/dos.h"

// ---- Waiting for a request ----

MVornModelWait::MVornModelWait() {
  cond.hev = NULLHANDLE;
  if (DosCreateEventSem(nullptr, &cond.hev, 0, FALSE) != NO_ERROR) cond.hev = NULLHANDLE;
}

MVornModelWait::~MVornModelWait() {
  if (cond.hev != NULLHANDLE) DosCloseEventSem(cond.hev);
}

void MVornModelWait::finish() {
  // The post returns early when the main thread's pump hook ends the wait; the model may
  // still be writing into the poster's error holder and result record, and will post this
  // event.  Wait on, without pumping, until it has.
  for (;;) {
    ULONG count = 0;
    if (DosQueryEventSem(cond.hev, &count) != NO_ERROR || count > 0) return;
    DosWaitEventSem(cond.hev, SEM_INDEFINITE_WAIT);
  }
}

namespace {
MModel* makeDefaultModel(MVornModel* owner) { return new MModel(owner); }

// A request that cannot be waited for must not be posted: the model would write into records
// that the caller frees on return.
void refuseUnwaitable(MException* err) {
  if (err != nullptr) err->setError(MERR_GENERAL, "the request could not be posted");
}
}  // namespace

// ---- Construction ----

MVornModel::MVornModel() : model(makeDefaultModel(this)) { installSeams(); }

MVornModel::MVornModel(MModel* (*makeModel)(MVornModel* owner))
    : model(makeModel != nullptr ? makeModel(this) : makeDefaultModel(this)) {
  installSeams();
}

MVornModel::~MVornModel() {
  // A model still running would go on serving its queue over freed memory: stop it first
  // (after cleanUp this is refused at once).
  if (model->getThreadNum() > 0 && getMyThreadNum() != model->getThreadNum()) model->cleanUp(nullptr);
  delete model;
  model = nullptr;
}

// ---- Posting ----

int MVornModel::send(MMessage* message, MVornModelWait& wait) {
  // Before setUp nothing would ever carry the request out: refuse it instead of hanging.
  if (model->getThreadNum() == 0) {
    delete message;
    return 0;
  }
  const bool ownThread = getMyThreadNum() == model->getThreadNum();
  int ok = model->postMessage(message, modelHost::waitingController());
  // On the model's own thread the request ran inside the call and no event is posted.
  if (ok != 0 && !ownThread) wait.finish();
  return ok;
}

int MVornModel::postNoWait(MMessage* message, bool clearRepeats) {
  if (model->getThreadNum() == 0) {
    delete message;
    return 0;
  }
  return clearRepeats ? model->postAndClearMessage(message, modelHost::waitingController())
                      : model->postMessage(message, modelHost::waitingController());
}

int MVornModel::request(int code, MRequestArgs* args, int handled, const MSelection* sel, MException* err,
                        void* result) {
  // The record is the request's from here on: given back on refusal, else the message's.
  std::unique_ptr<MRequestArgs> owned(args);
  MVornModelWait wait;
  if (!wait.valid()) {
    refuseUnwaitable(err);
    return 0;
  }
  return send(new MMessage(handled, sel, code, owned.release(), err, result, &wait.cond), wait);
}

int MVornModel::requestUnrecorded(int code, MRequestArgs* args, int handled, MException* err, void* result) {
  std::unique_ptr<MRequestArgs> owned(args);
  MVornModelWait wait;
  if (!wait.valid()) {
    refuseUnwaitable(err);
    return 0;
  }
  return send(new MMessage(handled, code, owned.release(), err, result, &wait.cond), wait);
}

// ---- The seams other parts of the system wait for ----

namespace {

MAddress absoluteAddress(int row, int col, int layer) {
  MAddress a(row & 0xFFFFFF, col, layer);
  a.setRowAbs(true);
  a.setColAbs(true);
  a.setLayerAbs(true);
  return a;
}

int errorOf(const MException& e) { return e.getErrorCode(); }

// The controller copies the block at once; each thread keeps its last copy so that the block
// handed out stays valid while the workbook changes underneath.
thread_local std::vector<char> t_namedDataCopy;

const MModelLink kLink = {
    [](MVornModel* m) { return m->getFileName(); },
    [](MVornModel* m) { return m->isNamed(); },
    [](MVornModel* m) { return m->isModified(); },
    [](MVornModel* m, int modified) { m->setModified(modified); },
    [](MVornModel* m) { return m->usesRealTimeData(); },
    [](MVornModel* m) { return m->isAutoRecalc(); },
    [](MVornModel* m) { m->recalc(nullptr, 0); },
    [](MVornModel* m, const char* name, int flag) { m->setFileName(name, flag); },
    [](MVornModel* m, int row, int col, int layer) -> char* {
      char* text = static_cast<char*>(MMalloc(64));
      if (text == nullptr) return nullptr;
      MAddress a = absoluteAddress(row, col, layer);
      m->addressToText(&a, text, 64, -1);
      return text;
    },
    [](MVornModel* m, int row1, int col1, int layer1, int row2, int col2, int layer2) -> char* {
      int capacity = 64;
      char* text = static_cast<char*>(MMalloc(capacity));
      if (text == nullptr) return nullptr;
      text[0] = 0;
      MAddress a = absoluteAddress(row1, col1, layer1), b = absoluteAddress(row2, col2, layer2);
      MLocalRange r;
      r.init(&a, &b);
      m->getRangeText(&r, nullptr, &text, &capacity);
      return text;
    },
    [](MVornModel* m, MAddInValue* v) -> int {
      MAddress at(v->row & 0xFFFFFF, v->column, v->layer & 0xFFF);
      if (!m->hasCell(&at)) return 0;
      m->getCellAddInValue(v);
      return 1;
    },
    [](MVornModel* m, const MAddInValue* v, int handled) { return m->setTypedValue(v, handled); },
    [](MVornModel* m, int layer, int rows, int cols, int handled) {
      MLocalException e;
      m->setLayerSize(layer, rows, cols, handled, nullptr, &e);
      return errorOf(e);
    },
    [](MVornModel* m, const char* name, const void* data, int length) { m->setNamedData(name, length, data); },
    [](MVornModel* m, const char* name, int* length) -> const void* {
      void* data = nullptr;
      int n = 0;
      if (m->getNamedData(name, &n, &data) == 0) return nullptr;
      t_namedDataCopy.assign(static_cast<char*>(data), static_cast<char*>(data) + n + 10);
      MFree(data);
      *length = n;
      return t_namedDataCopy.data();
    },
    [](MVornModel* m, int layer, int col, int width, int handled) {
      MAddress a(0, col, layer);
      MLocalRange r;
      r.init(&a);
      MLocalException e;
      m->setColWidths(&r, width, nullptr, handled, &e);
      return errorOf(e);
    },
    [](MVornModel* m, int layer, int row, int height, int handled) {
      MAddress a(row, 0, layer);
      MLocalRange r;
      r.init(&a);
      MLocalException e;
      m->setRowHeights(&r, height, nullptr, handled, &e);
      return errorOf(e);
    },
    [](MVornModel* m, int layer, int col) { return m->getColWidth(layer, col); },
    [](MVornModel* m, int layer, int row) { return m->getRowHeight(layer, row); },
    [](MVornModel* m) { return m->getLayerCount(); },
    [](MVornModel* m, int layer, int* rows, int* cols) { m->getLayerSize(layer, rows, cols); },
    [](MVornModel* m) { m->redisplayAll(); },
    [](MVornModel* m, const char* text, int layer, int row, int col, int handled) {
      MAddress a(row, col, layer);
      MLocalException e;
      m->setCellText(&a, text, 0, handled, &e, nullptr);
      return errorOf(e);
    },
    [](MVornModel* m, int layer, int row, int col) {
      MAddress a(row, col, layer);
      return m->getCellEditText(&a, 0);
    },
    [](MVornModel* m, int layer, int row, int col) {
      MAddress a(row, col, layer);
      return m->getCellDisplayText(&a);
    },
    [](MVornModel* m, int handled) { m->addLayer(handled, nullptr, nullptr); },
    [](MVornModel* m) {
      MLocalException e;
      m->saveFile(&e, nullptr);
      return errorOf(e);
    },
    [](MVornModel* m, const char* text, int* row, int* col, int* layer) {
      MAddress base(0, 0, 0), out(0, 0, 0);
      int length = 0;
      int ok = text != nullptr ? m->parseAddress(text, &base, &out, &length) : 0;
      if (ok != 0) {
        out.doMerge(&base);
      } else {
        out.set(0, 0, 0);
      }
      *row = out.getRow();
      *col = out.getCol();
      *layer = out.getLayer();
      return ok;
    },
    [](MVornModel* m, const char* text, int index, int out[6]) -> int {
      if (text == nullptr) return 0;
      MLocalRange r;
      r.init();
      MAddress base(0, 0, 0);
      int found = m->getLabelRange(text, &r);
      if (found == 0) {
        int length = 0;
        found = m->parseRangeList(text, &base, &r, &length);
      }
      int pairs = found != 0 ? r.getCount() : 0;
      if (pairs > 0 && index >= 0 && index < pairs) {
        MAddress a, b;
        r.getItem(index, a, b);
        if (b.isEmpty()) b = a;
        a.doMerge(&base);
        b.doMerge(&base);
        int values[6] = {a.getRow(), a.getCol(), a.getLayer(), b.getRow(), b.getCol(), b.getLayer()};
        for (int i = 0; i < 6; ++i) out[i] = values[i];
      }
      return pairs;
    },
};

char* scriptNameOf(MVornModel* m, int index) { return m != nullptr ? m->getScriptName(index) : nullptr; }

void deleteFacade(MVornModel* owner) { delete owner; }

}  // namespace

// Installed once, when the first facade is made: from then on the controller, selections and
// the model's end reach real facades.  (Not at load time: a process that never makes a facade
// keeps whatever it installed itself.)
void MVornModel::installSeams() {
  static const bool installed = [] {
    setModelLink(&kLink);
    setScriptNameQuery(scriptNameOf);
    setOwnerDeleter(deleteFacade);
    return true;
  }();
  (void)installed;
}
