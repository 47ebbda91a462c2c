// A test add-in that registers one hook of every kind.
#include <cstdint>

#include "TestAddIns.h"
#include "base/MDefaults.h"
#include "controller/VornAddIn.h"

namespace {

// Registers a hook of each of seven kinds under its own module handle and logs what arrives. The
// hooks pass their arguments to record, which counts the call, keeps the arguments by kind and
// returns the answer stored for that kind. A test reaches this shared state through
// hookAddInState, so it can set answers before a dispatch and read the arguments after it.
HookAddInState g_state;

int record(int kind, intptr_t a = 0, intptr_t b = 0, intptr_t c = 0, intptr_t d = 0, intptr_t e = 0) {
  g_state.calls[kind]++;
  // Slots a hook does not use are stored as 0, so nothing from an earlier call remains in them.
  intptr_t args[5] = {a, b, c, d, e};
  for (int i = 0; i < 5; ++i) g_state.lastArgs[kind][i] = args[i];
  return g_state.results[kind];
}

int menuHook(int command, int query) { return record(0, command, query); }
int messageHook(uint32_t hwnd, int message, intptr_t mp1, intptr_t mp2) {
  return record(1, hwnd, message, mp1, mp2);
}
int clickHook(void* model, int layer, int row, int column) {
  return record(2, reinterpret_cast<intptr_t>(model), layer, row, column);
}
int saveHook(void* model) { return record(3, reinterpret_cast<intptr_t>(model)); }
int openedHook(void* model) { return record(4, reinterpret_cast<intptr_t>(model)); }
int closeHook(void* model) { return record(5, reinterpret_cast<intptr_t>(model)); }
int entryHook(void* model, int layer, int row, int column, const char* text) {
  // Only the address of the text is kept; it can be read back just as long as the caller's text
  // lives.
  return record(6, reinterpret_cast<intptr_t>(model), layer, row, column, reinterpret_cast<intptr_t>(text));
}

}  // namespace

extern "C" {

HookAddInState* hookAddInState() { return &g_state; }

void AddInInit(uint32_t module) {
  g_state.initCalls++;
  g_state.module = module;
  intptr_t owner = VORN_ARG(module);
  performAddInFunction(2, owner, VORN_ARG(&menuHook));
  performAddInFunction(36, owner, VORN_ARG(&messageHook));
  performAddInFunction(31, owner, VORN_ARG(&clickHook));
  performAddInFunction(32, owner, VORN_ARG(&saveHook));
  performAddInFunction(33, owner, VORN_ARG(&openedHook));
  performAddInFunction(34, owner, VORN_ARG(&closeHook));
  performAddInFunction(35, owner, VORN_ARG(&entryHook));
}

void AddInFree(uint32_t) { setDefault(HOOK_ADDIN_FREED_KEY, "yes", VORN_PROFILE_APPLICATION); }

}  // extern "C"
