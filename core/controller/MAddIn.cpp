// Add-ins: the registry records, loading and unloading the libraries, hook dispatch,
// function add-ins and the service entry performAddInFunction.
#include "controller/MAddIn.h"

#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <vector>

#include "base/MAddress.h"
#include "base/MDefaults.h"
#include "base/MGrowArray.h"
#include "base/MMemory.h"
#include "base/MRange.h"
#include "base/MStrings.h"
#include "controller/CtrlText.h"
#include "formula/MAddInValue.h"
#include "formula/MStack.h"
#include "controller/MGController.h"

namespace {

// The module that holds a code address, or NULLHANDLE when it is in none we know.
HMODULE moduleOf(void* address) {
  // The system is asked which loaded module contains the address. A null address and a failed
  // query both give NULLHANDLE, so unloadAddIns does not match such an entry to a loaded library.
  HMODULE m = NULLHANDLE;
  if (address == nullptr ||
      DosQueryModFromEIP(&m, nullptr, 0, nullptr, nullptr, reinterpret_cast<ULONG_PTR>(address)) !=
          NO_ERROR)
    return NULLHANDLE;
  return m;
}

// Asks for room for one more pointer. Callers try this only when count has reached capacity, and
// on failure they drop the new entry and leave the list as it is.
template <typename T>
bool growArray(T*** array, int32_t* capacity) {
  return MGrowArray(*array, *capacity, *capacity + 1);
}

}  // namespace

// ---- Records ----------------------------------------------------------------------------

MAddIn::MAddIn(void* owner) : owner_(owner) {
  for (void*& h : hooks_) h = nullptr;
}
MAddIn::~MAddIn() = default;
// A kind outside 0..VORN_HOOK_KINDS - 1 reads as null here and is ignored by setHook, so neither
// can step outside hooks_.
void* MAddIn::getHook(int kind) { return kind >= 0 && kind < VORN_HOOK_KINDS ? hooks_[kind] : nullptr; }
void MAddIn::setHook(int kind, void* entry) {
  if (kind >= 0 && kind < VORN_HOOK_KINDS) hooks_[kind] = entry;
}
// The owner is the key under which registerAddIn finds a record again. unloadAddIns also compares
// it with the module handle, so a library that registers with its own handle loses its whole
// record on unloading.
void* MAddIn::getOwner() { return owner_; }

MFuncAddIn::MFuncAddIn() = default;
MFuncAddIn::~MFuncAddIn() { freeTexts(); }

// Each pointer is nulled after its text is freed, so set can run again on the same record and the
// destructor can follow without freeing a text twice.
void MFuncAddIn::freeTexts() {
  for (char** t : {&name_, &fbName_, &prototype_, &description_, &example_}) {
    MFree(*t);
    *t = nullptr;
  }
}

// The old texts are freed before the new ones are copied, so the arguments must not be this
// record's own texts. Null texts become empty ones through ctrlCopyText. The entry address is
// stored as given and may be null.
void MFuncAddIn::set(const char* name, const char* fbName, const char* prototype,
                     const char* description, const char* example, const int* types, void* entry) {
  freeTexts();
  name_ = ctrlCopyText(name);
  fbName_ = ctrlCopyText(fbName);
  prototype_ = ctrlCopyText(prototype);
  description_ = ctrlCopyText(description);
  example_ = ctrlCopyText(example);
  int n = 0;
  // Copies up to the first 0 or MAX_TYPES items, whichever comes first. The next loop zeroes the
  // rest including slot MAX_TYPES, so the list is terminated even when full: {3, 5, 0} is kept as
  // 3, 5 and then zeros.
  for (; types != nullptr && n < MAX_TYPES && types[n] != 0; ++n) types_[n] = types[n];
  for (; n <= MAX_TYPES; ++n) types_[n] = 0;
  entry_ = entry;
}

const char* MFuncAddIn::getName() { return name_; }
const char* MFuncAddIn::getFBName() { return fbName_; }
const char* MFuncAddIn::getFBPrototype() { return prototype_; }
const char* MFuncAddIn::getFBDescription() { return description_; }
const char* MFuncAddIn::getFBExample() { return example_; }
// Hands out the record's own zero-terminated array, not a copy, so it lives only as long as the
// record.
const int* MFuncAddIn::getMembers() { return types_; }
void* MFuncAddIn::getEntry() { return entry_; }

// ---- Loading and unloading --------------------------------------------------------------

void MGController::setupAddIns() { loadAddIns(); }

// Looks up the settings "AddIn 1" to "AddIn 100" and loads the library each one names. A missing
// number is skipped, not taken as the end, so gaps in the numbering are fine. A library that
// cannot be loaded is passed over silently.
void MGController::loadAddIns() {
  // Loading twice must not leave the first libraries' hooks pointing into freed code.
  if (libraryCount > 0) unloadAddIns();
  for (int i = 1; i <= 100; ++i) {
    char key[16];
    std::snprintf(key, sizeof key, "AddIn %d", i);
    char* path = queryDefault(key);
    if (path == nullptr) continue;
    char failure[90];
    HMODULE module = NULLHANDLE;
    PFN init = nullptr;
    if (DosLoadModule(failure, sizeof failure, path, &module) == NO_ERROR) {
      // Ordinal 0 makes the system look the entry up by its name.
      if (DosQueryProcAddr(module, 0, "AddInInit", &init) == NO_ERROR && init != nullptr) {
        if (libraryCount == libraryCapacity) MGrowArray(libraries, libraryCapacity, libraryCount + 1);
        // Still being full after the attempt to grow means that there was no memory. The module is
        // then freed without its AddInInit having run, so there is nothing to undo.
        if (libraryCount == libraryCapacity) {
          DosFreeModule(module);
        } else {
          // The module is recorded before its AddInInit runs, and addInLock is not held, so the
          // library can register hooks and functions from inside that call.
          libraries[libraryCount++] = module;
          reinterpret_cast<VornAddInInit>(init)(module);
        }
      } else {
        // Without its initialisation entry the library offers nothing: it is not kept.
        DosFreeModule(module);
      }
    }
    MFree(path);
  }
}

// Takes the libraries down one at a time in loading order: AddInFree, removal of the registry
// entries, waiting for running calls, then freeing the module. It must not be called from inside a
// hook or an add-in function: that call is itself counted in addInCalls, and the wait would never
// end.
void MGController::unloadAddIns() {
  for (int i = 0; i < libraryCount; ++i) {
    // AddInFree is called before the lock is taken, because the library may use services that take
    // addInLock themselves, and a spin word cannot be taken twice by one thread.
    HMODULE module = libraries[i];
    PFN done = nullptr;
    if (DosQueryProcAddr(module, 0, "AddInFree", &done) == NO_ERROR && done != nullptr)
      reinterpret_cast<VornAddInFree>(done)(module);
    // Nothing of the library may be called once it is gone: its hooks and functions leave
    // the registry first, and calls already running are waited out.
    MSpinHeld held(&addInLock);
    // The list is compacted in place. kept never passes a, so no record is overwritten before it
    // has been looked at, and the survivors keep their registration order, which callHooks relies
    // on.
    int kept = 0;
    for (int a = 0; a < addInCount; ++a) {
      MAddIn* rec = addIns[a];
      // A record can be tied to the library in two ways: by its owner, or by hooks whose code lies
      // in the module though they were registered under another owner. The second kind loses just
      // those hooks.
      bool owned = reinterpret_cast<uintptr_t>(rec->getOwner()) == module;
      for (int k = 0; k < VORN_HOOK_KINDS; ++k)
        if (rec->getHook(k) != nullptr && moduleOf(rec->getHook(k)) == module) rec->setHook(k, nullptr);
      bool empty = true;
      for (int k = 0; k < VORN_HOOK_KINDS; ++k)
        if (rec->getHook(k) != nullptr) empty = false;
      // A record under another owner goes too once no hook is left in it, since registerAddIn
      // makes a new one when needed.
      if (owned || empty)
        delete rec;
      else
        addIns[kept++] = rec;
    }
    addInCount = kept;
    kept = 0;
    for (int f = 0; f < funcAddInCount; ++f) {
      // Function records carry no owner, so the entry's address alone decides. Removing items
      // leaves the rest in name order, and no new sort is needed.
      if (moduleOf(funcAddIns[f]->getEntry()) == module)
        delete funcAddIns[f];
      else
        funcAddIns[kept++] = funcAddIns[f];
    }
    funcAddInCount = kept;
    // The lock must be given back before waiting, or a running call that asks for a service
    // needing it could not finish. Calls are counted under the same lock that guards the lists, so
    // a call starting after this point cannot pick up a removed entry.
    held.release();
    while (addInCalls.load() > 0) releaseThread();
    DosFreeModule(module);
  }
  // Clearing the pointer and both counts lets loadAddIns start again from an empty list.
  MFree(libraries);
  libraries = nullptr;
  libraryCount = libraryCapacity = 0;
}

// Empties both registries but leaves the loaded libraries alone. Running calls work from copied
// entry addresses, so deleting the records does not disturb them; the wait at the end lets them
// finish before the caller goes on. As with unloadAddIns, calling this from inside a hook would
// wait forever.
void MGController::deleteAddInRecords() {
  MSpinHeld held(&addInLock);
  for (int i = 0; i < addInCount; ++i) delete addIns[i];
  for (int i = 0; i < funcAddInCount; ++i) delete funcAddIns[i];
  MFree(addIns);
  MFree(funcAddIns);
  addIns = nullptr;
  funcAddIns = nullptr;
  addInCount = addInCapacity = funcAddInCount = funcAddInCapacity = 0;
  held.release();
  while (addInCalls.load() > 0) releaseThread();
}

int MGController::getAddInLibraryCount() { return libraryCount; }

int MGController::getAddInCount() {
  MSpinHeld held(&addInLock);
  return addInCount;
}

// ---- Hooks ------------------------------------------------------------------------------

void MGController::registerAddIn(void* owner, void* entry, int kind) {
  // The kind is checked first, so a bad one does not leave an empty record behind.
  if (kind < 0 || kind >= VORN_HOOK_KINDS) return;
  MSpinHeld held(&addInLock);
  MAddIn* rec = nullptr;
  // There is one record per owner, with one slot per kind. Registering the same owner and kind
  // again replaces the earlier entry, and a null entry clears it.
  for (int i = 0; i < addInCount && rec == nullptr; ++i)
    if (addIns[i]->getOwner() == owner) rec = addIns[i];
  // When the list is full and cannot grow, rec stays null and the registration is dropped without
  // a report.
  if (rec == nullptr && (addInCount < addInCapacity || growArray(&addIns, &addInCapacity))) {
    rec = new MAddIn(owner);
    addIns[addInCount++] = rec;
  }
  if (rec != nullptr) rec->setHook(kind, entry);
}

// Calls the hooks of a kind in registration order.  combine 1: OR of all results; 2: stop at
// the first nonzero result and return it; 0: call all, result 0.
int MGController::callHooks(int kind, int combine, const intptr_t* a, int) {
  // The entries are copied under the lock and called after it is released, so a hook may register
  // further hooks or use other services. A hook added meanwhile is first called the next time.
  std::vector<void*> entries;
  {
    MSpinHeld held(&addInLock);
    for (int i = 0; i < addInCount; ++i)
      if (void* e = addIns[i]->getHook(kind)) entries.push_back(e);
    // Counting inside the lock closes the gap between copying an address and calling it, in which
    // unloadAddIns could otherwise free the code. With no entries the count is untouched, and the
    // decrement below has the same condition.
    if (!entries.empty()) addInCalls.fetch_add(1);
  }
  int result = 0;
  for (void* e : entries) {
    int r = 0;
    // The kind decides the signature and how many words of a are read, from one for the model
    // hooks to five for the entry hook. The callers below must fill a to match.
    switch (kind) {
      case VORN_HOOK_MENU:
        r = reinterpret_cast<VornMenuHook>(e)(static_cast<int>(a[0]), static_cast<int>(a[1]));
        break;
      case VORN_HOOK_MESSAGE:
        r = reinterpret_cast<VornMessageHook>(e)(static_cast<uint32_t>(a[0]), static_cast<int>(a[1]), a[2], a[3]);
        break;
      case VORN_HOOK_DBLCLICK:
        r = reinterpret_cast<VornCellHook>(e)(reinterpret_cast<void*>(a[0]), static_cast<int>(a[1]),
                                              static_cast<int>(a[2]), static_cast<int>(a[3]));
        break;
      case VORN_HOOK_SAVE:
      case VORN_HOOK_OPENED:
      case VORN_HOOK_CLOSE:
        r = reinterpret_cast<VornModelHook>(e)(reinterpret_cast<void*>(a[0]));
        break;
      case VORN_HOOK_ENTRY:
        r = reinterpret_cast<VornEntryHook>(e)(reinterpret_cast<void*>(a[0]), static_cast<int>(a[1]),
                                               static_cast<int>(a[2]), static_cast<int>(a[3]),
                                               reinterpret_cast<const char*>(a[4]));
        break;
      default:
        break;
    }
    // With results 1 and 4, combine 1 gives 5. With results 0, 3 and 7, combine 2 gives 3 and the
    // third hook is not called. The break leaves the loop but still reaches the decrement of
    // addInCalls.
    if (combine == 1) {
      result |= r;
    } else if (combine == 2 && r != 0) {
      result = r;
      break;
    }
  }
  if (!entries.empty()) addInCalls.fetch_sub(1);
  return result;
}

int MGController::doAddInMenuFunction(int command, int query) {
  intptr_t a[2] = {command, query};
  return callHooks(VORN_HOOK_MENU, 1, a, 2);
}

int MGController::addInPMMessage(HWND hwnd, int message, MPARAM mp1, MPARAM mp2) {
  // Handles and pointers travel as plain words, and callHooks casts them back in this same order.
  intptr_t a[4] = {static_cast<intptr_t>(hwnd), message, reinterpret_cast<intptr_t>(mp1),
                   reinterpret_cast<intptr_t>(mp2)};
  return callHooks(VORN_HOOK_MESSAGE, 1, a, 4);
}

void MGController::addInDoubleClick(MVornModel* model, const MAddress* cell) {
  // Hooks get the cell as layer, row, column, whereas performAddInFunction's services hand
  // addresses back as row, column, layer.
  intptr_t a[4] = {reinterpret_cast<intptr_t>(model), cell->getLayer(), cell->getRow(), cell->getCol()};
  callHooks(VORN_HOOK_DBLCLICK, 0, a, 4);
}

int MGController::addInAboutToSave(MVornModel* model) {
  // The first hook that returns nonzero ends the round, and its value goes to the caller.
  intptr_t a[1] = {reinterpret_cast<intptr_t>(model)};
  return callHooks(VORN_HOOK_SAVE, 2, a, 1);
}

void MGController::addInOpened(MVornModel* model) {
  intptr_t a[1] = {reinterpret_cast<intptr_t>(model)};
  callHooks(VORN_HOOK_OPENED, 0, a, 1);
}

int MGController::addInAboutToClose(MVornModel* model) {
  intptr_t a[1] = {reinterpret_cast<intptr_t>(model)};
  return callHooks(VORN_HOOK_CLOSE, 2, a, 1);
}

int MGController::addInDataAboutToBeEntered(MVornModel* model, const MAddress* cell, const char* text) {
  intptr_t a[5] = {reinterpret_cast<intptr_t>(model), cell->getLayer(), cell->getRow(), cell->getCol(),
                   reinterpret_cast<intptr_t>(text)};
  return callHooks(VORN_HOOK_ENTRY, 2, a, 5);
}

// ---- Function add-ins -------------------------------------------------------------------

void MGController::sortFuncAddIns() {
  // An exchange sort on names without regard to case, the same comparison findSorted uses; the
  // binary search depends on the two agreeing. The caller must hold addInLock. Adding alpha after
  // BETA, GAMMA swaps twice: alpha, GAMMA, BETA, then alpha, BETA, GAMMA.
  for (int j = 0; j + 1 < funcAddInCount; ++j)
    for (int k = j + 1; k < funcAddInCount; ++k)
      if (MStrCmpCI(funcAddIns[j]->getName(), funcAddIns[k]->getName()) > 0) {
        MFuncAddIn* t = funcAddIns[j];
        funcAddIns[j] = funcAddIns[k];
        funcAddIns[k] = t;
      }
}

namespace {
// Tries the hinted position first, then searches by halves; -1 skips the hint. A stale hint does
// no harm, as the name there is compared before it is accepted. An empty list gives hi = -1 and so
// -1. The caller must hold addInLock.
int findSorted(MFuncAddIn** list, int count, const char* name, int hint) {
  if (hint >= 0 && hint < count && MStrCmpCI(list[hint]->getName(), name) == 0) return hint;
  int lo = 0;
  int hi = count - 1;
  while (lo <= hi) {
    int mid = lo + (hi - lo) / 2;
    // With five names the first probe is 2. If name sorts after it, lo becomes 3 and the next
    // probe is 3 + (4 - 3) / 2 = 3.
    int c = MStrCmpCI(name, list[mid]->getName());
    if (c == 0) return mid;
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}
}  // namespace

void MGController::registerFunctionAddIn(const char* name, const char* fbName, const char* prototype,
                                         const char* description, const char* example,
                                         const int* types, void* entry) {
  if (name == nullptr) return;
  // The record and its text copies are made before the lock is taken, which keeps that work out of
  // the guarded section.
  auto* rec = new MFuncAddIn;
  rec->set(name, fbName, prototype, description, example, types, entry);
  MSpinHeld held(&addInLock);
  bool added = false;
  // The first registration of a name wins: a later one that differs at most in case is discarded,
  // as is one the list has no room for.
  if (findSorted(funcAddIns, funcAddInCount, name, -1) < 0 &&
      (funcAddInCount < funcAddInCapacity || growArray(&funcAddIns, &funcAddInCapacity))) {
    funcAddIns[funcAddInCount++] = rec;
    sortFuncAddIns();
    added = true;
  }
  held.release();
  if (!added) delete rec;
}

// The index is valid only until the list changes, since a new name is sorted in and shifts those
// after it. Use it later as a hint, not as a lasting handle.
int MGController::findFuncAddIns(const char* name, int hint) {
  MSpinHeld held(&addInLock);
  return findSorted(funcAddIns, funcAddInCount, name, hint);
}

int MGController::getFuncAddInCount() {
  MSpinHeld held(&addInLock);
  return funcAddInCount;
}

// Each getter holds the lock for the lookup only. The text returned still belongs to the record
// and goes away with it when the library is unloaded. A bad index gives null.
#define FUNC_ADDIN_FIELD(method, getter)                                   \
  const char* MGController::method(int index) {                            \
    MSpinHeld held(&addInLock);                                            \
    return index >= 0 && index < funcAddInCount ? funcAddIns[index]->getter() : nullptr; \
  }
FUNC_ADDIN_FIELD(getFuncAddInName, getName)
FUNC_ADDIN_FIELD(getFuncAddInFBName, getFBName)
FUNC_ADDIN_FIELD(getFuncAddInFBPrototype, getFBPrototype)
FUNC_ADDIN_FIELD(getFuncAddInFBDescription, getFBDescription)
FUNC_ADDIN_FIELD(getFuncAddInFBExample, getFBExample)
#undef FUNC_ADDIN_FIELD

const int* MGController::getFuncAddInFBMembers(int index) {
  MSpinHeld held(&addInLock);
  return index >= 0 && index < funcAddInCount ? funcAddIns[index]->getMembers() : nullptr;
}

int MGController::performAddInFunction(const char* name, int count, int hint, MStack* stack,
                                       MVornModel* model) {
  // The entry address is copied and the call counted under one hold of the lock, then the function
  // runs without it, so it can use the services and its library stays loaded meanwhile.
  MSpinHeld held(&addInLock);
  int index = findSorted(funcAddIns, funcAddInCount, name, hint);
  void* entry = index >= 0 ? funcAddIns[index]->getEntry() : nullptr;
  if (index >= 0) addInCalls.fetch_add(1);
  held.release();
  if (index < 0) return -1;
  // A function registered with a null entry counts as found: nothing is called, the stack is left
  // alone and its index is returned.
  if (entry != nullptr) reinterpret_cast<VornAddInFunction>(entry)(count, stack, model);
  addInCalls.fetch_sub(1);
  // The index can be passed as hint next time, which saves the search while the list is unchanged.
  return index;
}

// ---- The service entry ------------------------------------------------------------------

namespace {

// Each of the six words in dst is the address of an int supplied by the add-in; none is checked
// for null.
void setPair(const int out[6], intptr_t* dst) {
  for (int i = 0; i < 6; ++i) *reinterpret_cast<int*>(dst[i]) = out[i];
}

// Ten zero bytes follow the data, so a block that holds text is terminated. The copy comes from
// MMalloc and belongs to whoever receives it.
char* copyBlock(const void* data, int length) {
  char* copy = static_cast<char*>(MMalloc(length + 10));
  if (copy == nullptr) return nullptr;
  if (length > 0) std::memcpy(copy, data, static_cast<size_t>(length));
  std::memset(copy + length, 0, 10);
  return copy;
}

intptr_t modelService(int service, const intptr_t* a) {
  // The model is reached only through this table of functions. The table itself or a single
  // function in it may be null, and the service then answers 0.
  const MModelLink* l = modelLink();
  if (l == nullptr) return 0;
  auto* m = reinterpret_cast<MVornModel*>(a[0]);
  auto I = [&](int i) { return static_cast<int>(a[i]); };
  auto S = [&](int i) { return reinterpret_cast<const char*>(a[i]); };
  switch (service) {
    case 4:
      // A model without a name gives 0 rather than whatever getFileName would return.
      if (l->isNamed == nullptr || l->getFileName == nullptr || l->isNamed(m) == 0) return 0;
      return reinterpret_cast<intptr_t>(l->getFileName(m));
    case 5:
      if (l->setFileName) l->setFileName(m, S(1), I(2));
      return 0;
    case 7:
      return l->addressToText ? reinterpret_cast<intptr_t>(l->addressToText(m, I(1), I(2), I(3))) : 0;
    case 8:
      return l->rangeToText
                 ? reinterpret_cast<intptr_t>(l->rangeToText(m, I(1), I(2), I(3), I(4), I(5), I(6)))
                 : 0;
    case 12:
      if (l->getCellAddInValue) l->getCellAddInValue(m, reinterpret_cast<MAddInValue*>(a[1]));
      return 0;
    case 13:
      return l->setTypedValue ? l->setTypedValue(m, reinterpret_cast<MAddInValue*>(a[1]), I(2)) : 0;
    case 15:
      if (l->setNamedData) l->setNamedData(m, S(1), reinterpret_cast<const void*>(a[2]), I(3));
      return 0;
    case 16: {
      // The add-in gets a copy to keep, not the model's own block. The length and pointer are
      // written only once the copy exists, so a result of 0 leaves both outputs untouched.
      int length = 0;
      const void* data = l->getNamedData ? l->getNamedData(m, S(1), &length) : nullptr;
      if (data == nullptr) return 0;
      char* copy = copyBlock(data, length);
      if (copy == nullptr) return 0;
      *reinterpret_cast<int*>(a[2]) = length;
      *reinterpret_cast<void**>(a[3]) = copy;
      return 1;
    }
    case 18:
      return l->setColWidth ? l->setColWidth(m, I(1), I(2), I(3), I(4)) : 0;
    case 19:
      return l->setRowHeight ? l->setRowHeight(m, I(1), I(2), I(3), I(4)) : 0;
    case 20:
      return l->getColWidth ? l->getColWidth(m, I(1), I(2)) : 0;
    case 21:
      return l->getRowHeight ? l->getRowHeight(m, I(1), I(2)) : 0;
    case 22: {
      if (l->getLayerCount == nullptr || l->getLayerSize == nullptr) return 0;
      // The layer is checked against 0..count - 1 before the sizes are asked for; outside it the
      // outputs stay as they were.
      if (I(1) < 0 || I(1) >= l->getLayerCount(m)) return 0;
      l->getLayerSize(m, I(1), reinterpret_cast<int*>(a[2]), reinterpret_cast<int*>(a[3]));
      return 1;
    }
    case 23:
      if (l->redisplayAll) l->redisplayAll(m);
      return 0;
    case 24:
      if (l->recalc) l->recalc(m);
      return 0;
    case 25:
      return l->setCellText ? l->setCellText(m, S(1), I(2), I(3), I(4), I(5)) : 0;
    case 26:
      return l->getCellEditText ? reinterpret_cast<intptr_t>(l->getCellEditText(m, I(1), I(2), I(3))) : 0;
    case 27:
      return l->getCellDisplayText ? reinterpret_cast<intptr_t>(l->getCellDisplayText(m, I(1), I(2), I(3)))
                                   : 0;
    case 41:
      return l->getLayerCount ? l->getLayerCount(m) : 0;
    case 42:
      if (l->addLayer) l->addLayer(m, I(1));
      return 0;
    case 43:
      return l->saveFile ? l->saveFile(m) : 0;
    case 44: {
      // Starting from zeros gives the outputs defined values even when there is no parser, since
      // they are written whatever the result.
      int row = 0, col = 0, layer = 0;
      int r = l->parseAddress ? l->parseAddress(m, S(1), &row, &col, &layer) : 0;
      *reinterpret_cast<int*>(a[2]) = row;
      *reinterpret_cast<int*>(a[3]) = col;
      *reinterpret_cast<int*>(a[4]) = layer;
      return r;
    }
    case 45: {
      int out[6] = {0, 0, 0, 0, 0, 0};
      int index = I(2);
      // The result is the number of pairs in the text, so an add-in can start at index 0 and learn
      // how far to go. With two pairs, index 1 writes the second and returns 2, while index 2
      // writes nothing and returns 0.
      int pairs = l->rangePairs && index >= 0 ? l->rangePairs(m, S(1), index, out) : 0;
      if (pairs <= 0 || index >= pairs) return 0;
      // The six output addresses are words 3 to 8. setPair writes through them and leaves the
      // array a itself unchanged, which is why the const can be cast away.
      setPair(out, const_cast<intptr_t*>(a + 3));
      return pairs;
    }
    default:
      return 0;
  }
}

// Maps the registration services to their hook kinds; -1 tells performAddInFunction that the
// service is something else.
int registerKind(int service) {
  switch (service) {
    case 2: return VORN_HOOK_MENU;
    case 31: return VORN_HOOK_DBLCLICK;
    case 32: return VORN_HOOK_SAVE;
    case 33: return VORN_HOOK_OPENED;
    case 34: return VORN_HOOK_CLOSE;
    case 35: return VORN_HOOK_ENTRY;
    case 36: return VORN_HOOK_MESSAGE;
    default: return -1;
  }
}

// How many words each service reads after its code.
int argCount(int service) {
  // Each count must match what callers pass, since reading a variable argument that was not passed
  // is undefined. The largest is 9, for service 45, and fills the array a in performAddInFunction;
  // a longer service needs that array enlarged as well.
  static const signed char counts[47] = {
      0, 0, 2, 0, 1, 3, 1, 4, 7, 1,  // 0-9
      3, 6, 2, 3, 5, 4, 4, 0, 5, 5,  // 10-19
      3, 3, 4, 1, 1, 6, 4, 4, 7, 3,  // 20-29
      3, 2, 2, 2, 2, 2, 2, 0, 0, 1,  // 30-39
      1, 1, 2, 1, 5, 9, 0};          // 40-46
  return service >= 0 && service <= 46 ? counts[service] : 0;
}

}  // namespace

// One entry for all services: the arguments are gathered as words, then registrations are handled,
// then services that need no controller, then the controller's own. What remains goes to
// modelService, so it too is reached only while a controller exists.
extern "C" intptr_t performAddInFunction(int service, ...) {
  if (service < 0 || service > 46) return 0;
  intptr_t a[9] = {0, 0, 0, 0, 0, 0, 0, 0, 0};
  va_list ap;
  va_start(ap, service);
  // Each argument is taken as a full intptr_t, so callers must pass word-sized values. Words the
  // service does not use stay 0.
  for (int i = 0; i < argCount(service); ++i) a[i] = va_arg(ap, intptr_t);
  va_end(ap);

  MGController* c = theController;
  auto I = [&](int i) { return static_cast<int>(a[i]); };
  auto P = [&](int i) { return reinterpret_cast<int*>(a[i]); };
  int kind = registerKind(service);
  // The result 1 means the request was handed on; registerAddIn reports nothing back, even when it
  // had no room.
  if (kind >= 0) {
    if (c == nullptr) return 0;
    c->registerAddIn(reinterpret_cast<void*>(a[0]), reinterpret_cast<void*>(a[1]), kind);
    return 1;
  }
  switch (service) {
    case 0:
      return 0;
    case 46:
      return VORN_ADDIN_VERSION;
    case 39:
      clearAddInValue(reinterpret_cast<MAddInValue*>(a[0]));
      return 0;
    case 40:
      freeAddInValue(reinterpret_cast<MAddInValue*>(a[0]));
      return 0;
    case 29: {
      auto* stack = reinterpret_cast<MStack*>(a[0]);
      // The value is the third word; the second is read from the caller but not used, here and in
      // service 30.
      auto* v = reinterpret_cast<MAddInValue*>(a[2]);
      if (stack != nullptr) {
        stack->popAddInValue(*v);
      } else {
        // Without a stack the add-in still gets a defined value, an underflow error. The code is
        // set last so that clearing cannot undo it.
        freeAddInValue(v);
        clearAddInValue(v);
        v->code = MERR_STACK_UNDERFLOW;
      }
      return 0;
    }
    case 30:
      if (a[0] != 0)
        reinterpret_cast<MStack*>(a[0])->pushAddInValue(*reinterpret_cast<MAddInValue*>(a[2]));
      return 0;
    default:
      break;
  }
  if (c == nullptr) return 0;
  switch (service) {
    case 1:
      return static_cast<intptr_t>(c->getAppMenuWindow());
    case 3:
      return reinterpret_cast<intptr_t>(c->getActiveModel());
    case 6:
      return reinterpret_cast<intptr_t>(c->openWorkbook(reinterpret_cast<const char*>(a[0])));
    case 9:
      c->selectRange(reinterpret_cast<const char*>(a[0]));
      return 0;
    case 10: {
      MAddress cell;
      int r = c->getCurrentCell(&cell);
      // The outputs, in the order row, column, layer, are written only when there is a current
      // cell.
      if (r != 0) {
        *P(0) = cell.getRow();
        *P(1) = cell.getCol();
        *P(2) = cell.getLayer();
      }
      return r;
    }
    case 11: {
      MLocalRange range;
      int r = c->getCurrentSelection(&range);
      int result = 0;
      if (r != 0 && !range.isEmpty()) {
        MAddress min, max;
        // Only the first item of a selection is reported, however many it has.
        range.getItem(0, min, max);
        // An item with an empty second corner is a single cell, so both corners get the same
        // address: row 4, column 2, layer 0 comes out as 4, 2, 0, 4, 2, 0.
        if (max.isEmpty()) max = min;
        int out[6] = {min.getRow(), min.getCol(), min.getLayer(), max.getRow(), max.getCol(), max.getLayer()};
        setPair(out, a);
        result = 1;
      }
      return result;
    }
    case 17:
      return reinterpret_cast<intptr_t>(c->newWorkbook());
    case 28:
      c->registerFunctionAddIn(reinterpret_cast<const char*>(a[0]), reinterpret_cast<const char*>(a[1]),
                               reinterpret_cast<const char*>(a[2]), reinterpret_cast<const char*>(a[3]),
                               reinterpret_cast<const char*>(a[4]), reinterpret_cast<const int*>(a[5]),
                               reinterpret_cast<void*>(a[6]));
      return 0;
    case 37:
      return static_cast<intptr_t>(c->getActiveWorkbookWindow());
    case 38:
      return static_cast<intptr_t>(c->getMainFrameWindow());
    // This case must be caught before the default, because modelService would take the first word,
    // a plain number here, for the model.
    case 14: {
      // The model comes last in this service.
      const MModelLink* l = modelLink();
      if (l == nullptr || l->setLayerSize == nullptr) return 0;
      return l->setLayerSize(reinterpret_cast<MVornModel*>(a[4]), I(0), I(1), I(2), I(3));
    }
    default:
      return modelService(service, a);
  }
}
