/*
 * Evaluates workbook functions that read live data, cell attributes and settings, or start work
 * outside the formula. Each handler takes its arguments from the evaluation's MStack, last one
 * first, answers with a value or an error, and returns 1. Texts and values are held in the stack's
 * reusable buffers, so what outlives a call must be copied. An opcode table links the handlers to
 * the evaluator and is registered during static initialisation. Only pipe messages use threads,
 * bounded by one atomic counter.
 */
#include "formula/SpecialFunctions.h"

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "base/MDefaults.h"
#include "base/MErrorCodes.h"
#include "base/MMemory.h"
#include "base/MStrings.h"
#include "base/MThread.h"
#include "formula/FormulaOpcodes.h"
#include "formula/FormulaServices.h"
#include "formula/MEvaluator.h"
#include "formula/MStack.h"
#include "pm/vornenv.h"

namespace {

constexpr int kMaxWriters = 8;
// Slots claimed by writers. A slot is claimed before its thread starts and given back by the
// thread, or by the sender if no thread starts.
std::atomic<int> g_writers{0};

const char* textOf(const MString& s) { return s.getText() != nullptr ? s.getText() : ""; }

// ---- FEED ----

// The next argument as a text: a text value is taken over as it lies (no copy), anything
// else goes through popString into scratch.
int popText(MStack* s, MValue& holder, MString& scratch, const char*& out) {
  const MValue* top = s->top();
  if (top != nullptr && top->getKind() == MValue::TEXT) {
    s->pop(holder);
    // The result points into holder, or into scratch below, so it lasts only until that buffer is
    // released or reused.
    out = textOf(holder.getString());
    return 0;
  }
  int e = s->popString(scratch);
  out = textOf(scratch);
  return e;
}

int feed(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  // The stack's spare values hold the texts taken over: no values are built per call.
  MValue& first = s->spare[0];
  MValue& second = s->spare[1];
  const char* code1 = "";
  const char* code2 = "";
  int error = popText(s, second, s->texts[1], code2);
  // Popped even if the other argument failed, so the stack stays balanced; the second argument's
  // error wins.
  int e = popText(s, first, s->texts[0], code1);
  if (error == 0) error = e;
  double v = 0.0;
  if (error == 0) {
    // Marked even when the pair is missing: it may appear later.
    c.model->noteFeedRead();
    const MFormulaServices* services = formulaServices();
    error = services != nullptr && services->getRealTimeValue != nullptr
                ? services->getRealTimeValue(code1, code2, &v)
                : MERR_FEED_NOT_FOUND;
  }
  // Released only after the service call, because code1 and code2 may point into these values.
  first.release();
  second.release();
  if (error == 0) s->pushNumber(v, -1);
  else s->pushError(error);
  return 1;
}

// ---- SIGNAL ----

struct PipeMessage {
  const MFormulaServices* services;
  // Both texts are owned copies: the stack's texts may be reused while the thread is still
  // writing.
  char* pipe;
  char* message;
};

void writerThread(void* arg) {
  auto* m = static_cast<PipeMessage*>(arg);
  m->services->writePipeMessage(m->pipe, m->message);
  MFree(m->pipe);
  MFree(m->message);
  delete m;
  // Comes last, so whoever reads a count of 0 knows that the messages are freed too.
  g_writers.fetch_sub(1, std::memory_order_acq_rel);
}

// Writes on a thread of its own, so a pipe that blocks does not hold up the evaluation.
void sendPipeMessage(const char* pipe, const char* message) {
  const MFormulaServices* services = formulaServices();
  if (services == nullptr || services->writePipeMessage == nullptr) return;
  // The name comes from a workbook: only a plain object name may form the pipe's path.
  if (!vorn::env::validName(pipe)) {
    std::fprintf(stderr, "vorn: SIGNAL refused: unsafe pipe name\n");
    return;
  }
  // Claiming before testing keeps two evaluations from both taking the last slot. fetch_add gives
  // the old count: 7 lets this one go ahead as the eighth, 8 makes it give the slot back.
  if (g_writers.fetch_add(1, std::memory_order_acq_rel) >= kMaxWriters) {
    g_writers.fetch_sub(1, std::memory_order_acq_rel);
    std::fprintf(stderr, "vorn: SIGNAL to \"%s\" not sent: %d messages are still being written\n", pipe,
                 kMaxWriters);
    return;
  }
  auto* m = new PipeMessage{services, copyOfString(pipe), copyOfString(message)};
  // Once the thread has started it owns m, which must not be touched here; if the start fails,
  // ownership and the slot are still ours to undo.
  if (forkThread(writerThread, m) < 0) {
    MFree(m->pipe);
    MFree(m->message);
    delete m;
    g_writers.fetch_sub(1, std::memory_order_acq_rel);
  }
}

int signal(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  double condition = 0.0;
  int e2 = s->popString(s->texts[1]);
  int e1 = s->popString(s->texts[0]);
  int e0 = s->popNumber(condition);
  // All three arguments are popped by now; the condition's error goes first, then the message's,
  // then the pipe name's.
  int error = e0 != 0 ? e0 : (e2 != 0 ? e2 : e1);
  if (error != 0) {
    s->pushError(error);
    return 1;
  }
  // NaN is not 0 either.
  if (!(condition == 0.0) && c.model->allowWorkbookCode())
    sendPipeMessage(textOf(s->texts[0]), textOf(s->texts[1]));
  // The result is the message text, whether or not it was sent.
  if (MValue* slot = s->pushSlot()) slot->setString(textOf(s->texts[1]));
  return 1;
}

// ---- RUNSCRIPT ----

int runScript(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  double condition = 0.0;
  int error = s->popString(s->texts[0]);
  int e = s->popNumber(condition);
  if (error == 0) error = e;
  if (error != 0) {
    s->pushError(error);
    return 1;
  }
  // Unlike in signal, a tiny condition such as 1e-13 counts as 0, and NaN fails the comparison, so
  // neither queues a script.
  if (std::fabs(condition) >= 1e-12 && c.model->allowWorkbookCode()) {
    const MFormulaServices* services = formulaServices();
    if (services != nullptr && services->queueMacro != nullptr)
      services->queueMacro(c.model->getScriptTextByName(textOf(s->texts[0])));
  }
  s->pushNumber(condition, -1);
  return 1;
}

// ---- GETINPUT ----

int getInput(MEvalContext& c, int, int) {
  MStack* s = c.stack;
  MAddress at;
  int error = s->popAddress(at);
  if (error == 0 && at.isEmpty()) error = MERR_NEED_REFERENCE;
  if (error != 0) {
    s->pushError(error);
    return 1;
  }
  // Merged with the formula's own cell before the lookup, so findCell gets the final position.
  at.doMerge(c.cell);
  const MCell* cell = c.model->findCell(at);
  char* text = cell != nullptr ? c.model->getEditText(cell) : nullptr;
  if (MValue* slot = s->pushSlot()) slot->setString(text != nullptr ? text : "");
  // The edit text belongs to the caller; the slot has been filled by now.
  if (text != nullptr) MFree(text);
  return 1;
}

// ---- @CELL and CELLPOINTER ----

void formatCode(int code, char* out) {
  // The low four bits become the number after the letter: 0x202 matches 0x200 and gives "F2". The
  // wider mask 0xFFC0 also accepts 0x412, which gives "C2".
  int p = code & 15;
  if ((code & 0xFFF0) == 0x200) std::snprintf(out, 16, "F%d", p);
  else if ((code & 0xFFF0) == 0x240) std::snprintf(out, 16, "S%d", p);
  else if ((code & 0xFFF0) == 0x280) std::snprintf(out, 16, "P%d", p);
  else if ((code & 0xFFC0) == 0x400) std::snprintf(out, 16, "C%d", p);
  else if ((code & 0xFFC0) == 0x440) std::snprintf(out, 16, ",%d", p);
  else if (code == 0x40) std::strcpy(out, "T");
  else if (code == 0x80) std::strcpy(out, "H");
  else if ((code & 0xFFF0) == 0x600) std::strcpy(out, "D1");
  else if ((code & 0xFFF0) == 0x640) std::strcpy(out, "D6");
  else std::strcpy(out, "G");
}

void pushText(MStack* s, const char* t) {
  if (MValue* slot = s->pushSlot()) slot->setString(t);
}

// Pushes the attribute of the cell at the resolved address.
void cellAttribute(MEvalContext& c, const char* keyword, const MAddress& at) {
  MStack* s = c.stack;
  // May be null for a cell that does not exist; the branches below must allow for that.
  const MCell* cell = c.model->findCell(at);
  MCellValue v;
  if (cell != nullptr) c.model->getCellValue(cell, v);
  auto is = [keyword](const char* k) { return MStrCmpCI(keyword, k) == 0; };
  if (is("ADDRESS")) {
    // A copy is made absolute, so the caller's address keeps its own flags.
    MAddress a = at;
    a.setRowAbs(true);
    a.setColAbs(true);
    a.setLayerAbs(true);
    char out[256];
    out[0] = 0;
    c.model->addressToText(&a, out, sizeof out, c.cell->getLayer());
    pushText(s, out);
  } else if (is("COL")) {
    // Indexes count from 0 but are shown from 1: column index 2 gives 3.
    s->pushNumber(at.getCol() + 1, -1);
  } else if (is("ROW")) {
    s->pushNumber(at.getRow() + 1, -1);
  } else if (is("LAY")) {
    s->pushNumber(at.getLayer() + 1, -1);
  } else if (is("COLOR")) {
    s->pushNumber(0, -1);
  } else if (is("CONTENTS")) {
    MValue value;
    // Error code 0 stands for an empty value, not for a failure.
    if (cell != nullptr && s->readCell(at, value, -1)) s->push(value);
    else s->pushError(0);
  } else if (is("FILENAME")) {
    const char* name = c.model->getFileName();
    pushText(s, name != nullptr ? name : "");
  } else if (is("FORMAT")) {
    char out[16];
    formatCode(c.model->getCellFormatInfo(cell).numberFormat, out);
    pushText(s, out);
  } else if (is("PREFIX")) {
    const char* mark = "";
    if (cell != nullptr && v.kind == MCellValue::TEXT) {
      int a = c.model->getCellFormatInfo(cell).alignment;
      // Only texts have a mark: alignment 2 gives a double quote, 3 a caret, 1 or less an
      // apostrophe, and anything else none.
      mark = a == 2 ? "\"" : (a == 3 ? "^" : (a <= 1 ? "'" : ""));
    }
    pushText(s, mark);
  } else if (is("PROTECT")) {
    s->pushNumber(c.model->getCellFormatInfo(cell).locked ? 1 : 0, -1);
  } else if (is("TYPE")) {
    // A code of 0 is an empty cell and gives "b"; another code counts as a value and gives "v".
    bool blank = cell == nullptr || v.kind == MCellValue::NONE || (v.kind == MCellValue::CODE && v.code == 0);
    pushText(s, blank ? "b" : (v.kind == MCellValue::TEXT ? "l" : "v"));
  } else if (is("WIDTH")) {
    s->pushNumber(c.model->getColumnWidth(at.getLayer(), at.getCol()), -1);
  } else {
    s->pushError(MERR_GENERAL);
  }
}

int cellInfo(MEvalContext& c, int op, int argCount) {
  MStack* s = c.stack;
  // Drops surplus arguments from the top: with 4, two go and the first two remain.
  for (int i = argCount; i > 2; --i) {
    MValue dropped;
    s->pop(dropped);
  }
  MAddress at = c.model->getCurrentAddress();
  bool haveCell = true;
  if ((op == theFN_AT_CELL || op == theFN_CELL) && argCount >= 2) {
    MValue& second = s->spare[1];
    s->pop(second);
    // Stays false unless the argument yields an address, so a number or text here ends in
    // MERR_GENERAL.
    haveCell = false;
    if (second.getKind() == MValue::REFERENCE) {
      at = second.getAddress();
      haveCell = true;
    } else if (second.getKind() == MValue::RANGE && second.getRange().getCount() > 0) {
      MAddress b;
      // Of a range, only the first address of its first pair counts.
      second.getRange().getItem(0, at, b);
      haveCell = !at.isEmpty();
    }
    second.release();
    if (haveCell) at.doMerge(c.cell);
  }
  // The keyword is popped even without a cell, to clear the stack, and its own error comes first.
  int error = s->popString(s->texts[0]);
  if (error == 0 && !haveCell) error = MERR_GENERAL;
  if (error != 0) {
    s->pushError(error);
    return 1;
  }
  cellAttribute(c, textOf(s->texts[0]), at);
  return 1;
}

// ---- UNAME ----

const char* identification() {
  static std::once_flag once;
  static std::string text;
  // Evaluations on several threads may arrive together; the text must not change afterwards, since
  // callers hold its c_str().
  std::call_once(once, [] {
    char* t = queryDefault("UNAME");
    text = t != nullptr ? t : "Vorn2";
    if (t != nullptr) MFree(t);
  });
  return text.c_str();
}

int uname(MEvalContext& c, int, int argCount) {
  for (int i = 0; i < argCount; ++i) {
    MValue dropped;
    c.stack->pop(dropped);
  }
  pushText(c.stack, identification());
  return 1;
}

struct Entry {
  int opcode;
  MEvalFunction handler;
};

// Both spellings share a handler; cellInfo alone looks at the opcode, to tell CELL from
// CELLPOINTER.
const Entry kEntries[] = {
    {theFN_FEED, feed},           {theFN_AT_FEED, feed},           {theFN_SIGNAL, signal},
    {theFN_AT_SIGNAL, signal},    {theFN_RUNSCRIPT, runScript},    {theFN_AT_RUNSCRIPT, runScript},
    {theFN_GETINPUT, getInput},   {theFN_AT_GETINPUT, getInput},   {theFN_AT_CELL, cellInfo},
    {theFN_CELL, cellInfo},       {theFN_AT_CELLPOINTER, cellInfo}, {theFN_CELLPOINTER, cellInfo},
    {theFN_UNAME, uname},         {theFN_AT_UNAME, uname},
};

// Must stay below kEntries, since objects in one source file are initialised in order of
// definition.
[[maybe_unused]] const bool g_registered = registerSpecialFunctions();

}  // namespace

bool registerSpecialFunctions() {
  bool ok = true;
  // The call stands before "&& ok", so one refused opcode does not stop the rest from being
  // registered.
  for (const Entry& e : kEntries) ok = setEvalFunction(e.opcode, e.handler) && ok;
  return ok;
}

int runningSignalWriters() { return g_writers.load(std::memory_order_acquire); }

// The evaluation model's defaults for the reads above.
char* MEvalModel::getEditText(const MCell*) const { return nullptr; }
// With these defaults FORMAT gives "G", as code 0 matches no pattern, and PROTECT gives 1.
MEvalModel::MCellFormatInfo MEvalModel::getCellFormatInfo(const MCell*) const { return {0, 0, true}; }
int MEvalModel::getColumnWidth(int, int) const { return 0; }
// The first cell, so CELLPOINTER gives 1 for "COL" and "ROW" unless a model overrides this.
MAddress MEvalModel::getCurrentAddress() const {
  MAddress a(0, 0, 0);
  a.setRowAbs(true);
  a.setColAbs(true);
  a.setLayerAbs(true);
  return a;
}
