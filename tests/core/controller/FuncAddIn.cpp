// A test add-in that adds functions to the formula language (and one about-to-save hook).
#include <atomic>
#include <cstring>
#include <thread>

#include "TestAddIns.h"
#include "base/MDefaults.h"
#include "controller/VornAddIn.h"

namespace {

// Adds three formula functions and an about-to-save hook to the running controller through
// numbered service calls. AddInInit hands over the function addresses; a later call brings an
// argument count and an evaluation stack, takes arguments off with service 29, builds a result
// record and pushes it with service 30. Records are prepared with service 39 before use and
// released with service 40 once they may own memory. A shared counter rises by 1 per function call
// and by 1000 per save, so a test can tell the two apart.
std::atomic<int> g_calls{0};

// The result goes into a record that service 40 releases, so the memory must come from MMalloc.
// Joining "ab" with itself takes 2 + 2 + 1 = 5 bytes.
char* copyText(const char* a, const char* b) {
  size_t na = std::strlen(a), nb = std::strlen(b);
  char* t = static_cast<char*>(MMalloc(static_cast<int>(na + nb + 1)));
  std::memcpy(t, a, na);
  // The extra byte carries over b's terminating zero.
  std::memcpy(t + na, b, nb + 1);
  return t;
}

// Doubles a number, repeats a text, keeps an error.
void twiceOf(const MAddInValue& in, MAddInValue& out) {
  out.kind = in.kind;
  out.code = in.code;
  if (in.kind == VORN_ADDIN_NUMBER) out.number = in.number * 2;
  if (in.kind == VORN_ADDIN_TEXT) out.text = copyText(in.text, in.text);
}

// Twice(value): every element of an array as well.
void twice(int count, void* stack, void*) {
  g_calls++;
  MAddInValue arg, result;
  performAddInFunction(39, VORN_ARG(&arg));
  performAddInFunction(39, VORN_ARG(&result));
  // All arguments go into the same record, so with several the last one taken off, the first
  // pushed, is the one that counts.
  for (int i = 0; i < count; ++i) performAddInFunction(29, VORN_ARG(stack), VORN_ARG(0), VORN_ARG(&arg));
  if (arg.kind == VORN_ADDIN_ARRAY) {
    int n = arg.rows * arg.columns;
    result.kind = VORN_ADDIN_ARRAY;
    result.rows = arg.rows;
    result.columns = arg.columns;
    result.elements = static_cast<MAddInValue*>(MMalloc(n * static_cast<int>(sizeof(MAddInValue))));
    for (int e = 0; e < n; ++e) {
      // twiceOf fills only the fields its kind needs, so the others, such as rows and columns,
      // must get defined values first.
      performAddInFunction(39, VORN_ARG(&result.elements[e]));
      twiceOf(arg.elements[e], result.elements[e]);
    }
  } else {
    twiceOf(arg, result);
  }
  // The push leaves the record as it was, so its memory still has to be released below.
  performAddInFunction(30, VORN_ARG(stack), VORN_ARG(0), VORN_ARG(&result));
  performAddInFunction(40, VORN_ARG(&arg));
  performAddInFunction(40, VORN_ARG(&result));
}

// Concat(a, b): the texts joined; a number argument gives error 43 (wrong type).
void concat(int count, void* stack, void*) {
  g_calls++;
  MAddInValue a, b, result;
  performAddInFunction(39, VORN_ARG(&a));
  performAddInFunction(39, VORN_ARG(&b));
  performAddInFunction(39, VORN_ARG(&result));
  // The stack gives the last argument first.
  if (count == 2) {
    performAddInFunction(29, VORN_ARG(stack), VORN_ARG(0), VORN_ARG(&b));
    performAddInFunction(29, VORN_ARG(stack), VORN_ARG(0), VORN_ARG(&a));
  }
  if (count == 2 && a.kind == VORN_ADDIN_TEXT && b.kind == VORN_ADDIN_TEXT) {
    result.kind = VORN_ADDIN_TEXT;
    result.text = copyText(a.text, b.text);
  } else {
    result.kind = VORN_ADDIN_ERROR;
    result.code = 43;
  }
  performAddInFunction(30, VORN_ARG(stack), VORN_ARG(0), VORN_ARG(&result));
  performAddInFunction(40, VORN_ARG(&a));
  performAddInFunction(40, VORN_ARG(&b));
  performAddInFunction(40, VORN_ARG(&result));
}

// Slow(): 1 after a pause, so that a test can unload the library while it runs.
void slow(int, void* stack, void*) {
  // Counted before the pause, so a caller watching the counter knows that the function is still
  // running.
  g_calls++;
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  MAddInValue result;
  performAddInFunction(39, VORN_ARG(&result));
  result.kind = VORN_ADDIN_NUMBER;
  result.number = 1;
  performAddInFunction(30, VORN_ARG(stack), VORN_ARG(0), VORN_ARG(&result));
}

// Returning 0 raises no objection, and the next save hook is asked.
int saveHook(void*) {
  g_calls += 1000;
  return 0;
}

}  // namespace

extern "C" {

int funcAddInCalls() { return g_calls.load(); }

void AddInInit(uint32_t module) {
  // Type lists have one entry per argument and end with 0.
  static const int oneNumber[] = {2, 0};
  static const int twoTexts[] = {1, 1, 0};
  performAddInFunction(28, VORN_ARG("Twice"), VORN_ARG("Twice"), VORN_ARG("Twice(value)"),
                       VORN_ARG("Doubles numbers and repeats texts"), VORN_ARG("Twice(21)"),
                       VORN_ARG(oneNumber), VORN_ARG(&twice));
  performAddInFunction(28, VORN_ARG("Concat"), VORN_ARG("Join"), VORN_ARG("Concat(a, b)"),
                       VORN_ARG("Joins two texts"), VORN_ARG("Concat(\"a\", \"b\")"), VORN_ARG(twoTexts),
                       VORN_ARG(&concat));
  performAddInFunction(28, VORN_ARG("Slow"), VORN_ARG("Slow"), VORN_ARG("Slow()"), VORN_ARG("Waits"),
                       VORN_ARG("Slow()"), VORN_ARG(nullptr), VORN_ARG(&slow));
  performAddInFunction(32, VORN_ARG(module), VORN_ARG(&saveHook));
}

// The mark goes into the profile because it must be readable after the library has gone.
void AddInFree(uint32_t) { setDefault(FUNC_ADDIN_FREED_KEY, "yes", VORN_PROFILE_APPLICATION); }

}  // extern "C"
