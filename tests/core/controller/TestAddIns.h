// What the two test add-in libraries export for the tests that load them.
#pragma once

#include <cstdint>

// The hook add-in: one hook of every kind, each counting its calls and returning results[kind].
struct HookAddInState {
  int results[7];
  int calls[7];
  intptr_t lastArgs[7][5];
  int initCalls;
  uint32_t module;
};
typedef HookAddInState* (*HookAddInStateFn)();

// The function add-in: the functions it registered were called this often.
typedef int (*FuncAddInCallsFn)();

// Profile keys (application "Vorn2") the add-ins write from AddInFree.
#define HOOK_ADDIN_FREED_KEY "Test hook add-in freed"
#define FUNC_ADDIN_FREED_KEY "Test function add-in freed"
