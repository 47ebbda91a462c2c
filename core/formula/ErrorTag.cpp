#include "formula/ErrorTag.h"

#include <atomic>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/MException.h"
#include "base/MStrings.h"

namespace {

std::atomic<MShortErrorStringHook> g_shortTagHook{nullptr};
std::atomic<MMaxErrorNumberHook> g_maxNumberHook{nullptr};

MShortErrorStringHook currentShortTag() {
  MShortErrorStringHook h = g_shortTagHook.load(std::memory_order_acquire);
  return h != nullptr ? h : MDefaultShortErrorString;
}

MMaxErrorNumberHook currentMaxNumber() {
  MMaxErrorNumberHook h = g_maxNumberHook.load(std::memory_order_acquire);
  return h != nullptr ? h : MDefaultMaxErrorNumber;
}

// The tags of one hook pair.  The compiler asks for a tag at every operand, so the tags are
// fetched once and kept; a table is never changed after it is published.
struct TagTable {
  MShortErrorStringHook shortTag = nullptr;
  MMaxErrorNumberHook maxNumber = nullptr;
  std::vector<std::string> tags;  // index = error code
  bool firstChar[256] = {};       // upper-cased first characters of the tags
};

std::atomic<const TagTable*> g_table{nullptr};
std::mutex g_tableLock;
// Every table ever published; tables replaced by a new hook pair stay alive, since a reader
// on another thread may still hold one.
std::vector<std::unique_ptr<TagTable>>& allTables() {
  static std::vector<std::unique_ptr<TagTable>> tables;
  return tables;
}

unsigned char upper(unsigned char c) { return (c >= 'a' && c <= 'z') ? c - 'a' + 'A' : c; }

const TagTable* tagTable() {
  MShortErrorStringHook shortTag = currentShortTag();
  MMaxErrorNumberHook maxNumber = currentMaxNumber();
  const TagTable* t = g_table.load(std::memory_order_acquire);
  if (t != nullptr && t->shortTag == shortTag && t->maxNumber == maxNumber) return t;

  std::lock_guard<std::mutex> guard(g_tableLock);
  t = g_table.load(std::memory_order_acquire);
  if (t != nullptr && t->shortTag == shortTag && t->maxNumber == maxNumber) return t;
  auto fresh = std::make_unique<TagTable>();
  fresh->shortTag = shortTag;
  fresh->maxNumber = maxNumber;
  int highest = maxNumber();
  // A bound against a hook that answers nonsense: every code needs a lookup.
  if (highest > 65535) highest = 65535;
  for (int code = 0; code <= highest; ++code) {
    char buffer[theSHORTERRORSIZE];
    buffer[0] = 0;
    shortTag(code, buffer);
    buffer[theSHORTERRORSIZE - 1] = 0;
    fresh->tags.emplace_back(buffer);
    if (buffer[0] != 0) fresh->firstChar[upper(static_cast<unsigned char>(buffer[0]))] = true;
  }
  t = fresh.get();
  allTables().push_back(std::move(fresh));
  g_table.store(t, std::memory_order_release);
  return t;
}

}  // namespace

void setErrorTagHooks(MShortErrorStringHook shortTag, MMaxErrorNumberHook maxNumber) {
  g_shortTagHook.store(shortTag, std::memory_order_release);
  g_maxNumberHook.store(maxNumber, std::memory_order_release);
}

void MDefaultShortErrorString(int code, char* buffer) {
  if (buffer == nullptr) return;
  if (code < 0 || code > 0x7FFFFFFF - 12000 ||
      MLoadCoreString(12000 + code, buffer, theSHORTERRORSIZE) == 0)
    std::snprintf(buffer, theSHORTERRORSIZE, "ERR#%d", code);
}

int MDefaultMaxErrorNumber() { return theMAXERRORNUMBER; }

void getShortErrorString(int code, char* buffer) {
  if (buffer == nullptr) return;
  buffer[0] = 0;
  currentShortTag()(code, buffer);
  buffer[theSHORTERRORSIZE - 1] = 0;
}

int parseErrorTag(const char* text, int* code) {
  if (text == nullptr || text[0] == 0) return 0;
  const TagTable* t = tagTable();
  if (!t->firstChar[upper(static_cast<unsigned char>(text[0]))]) return 0;
  int bestLength = 0;
  int bestCode = 0;
  for (size_t i = 0; i < t->tags.size(); ++i) {
    int n = static_cast<int>(t->tags[i].size());
    if (n > bestLength && MStrNCmpCI(text, t->tags[i].c_str(), n) == 0) {
      bestLength = n;
      bestCode = static_cast<int>(i);
    }
  }
  if (bestLength > 0 && code != nullptr) *code = bestCode;
  return bestLength;
}
