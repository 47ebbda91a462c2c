// Every request code reaches its worker with the arguments in the protocol's order.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "ModelTestSupport.h"
#include "base/MMemory.h"
#include "model/VornCellData.h"

using namespace modeltest;

namespace {

// A recording model turns worker calls into strings such as setCalcMode(3,4096,change,journal),
// and the tests compare them with strings built by the same fmt, join and call helpers. The main
// test walks a table: a case supplies a request record, or none, with its expected calls; the
// record is posted, the queue drained and the strings compared. Values returned by workers are
// checked later through result records. g_error must be set before cases are built or run, since
// it decides whether an exception prints as "error" or "other". The remaining tests check what
// records copy and what the request tables answer.
MException* g_error = nullptr;

std::string fmt(int v) { return std::to_string(v); }
// The quotes keep a null pointer apart from real text: nullptr prints as null, the text null
// prints as "null", and an empty string prints as a pair of quotes.
std::string fmt(const char* t) { return t != nullptr ? "\"" + std::string(t) + "\"" : "null"; }
std::string fmt(const MAddress* a) {
  if (a == nullptr) return "null";
  char b[48];
  // Row and column print in decimal and the layer in hexadecimal, so row 6, column 7 on layer 0
  // gives A(6,7,0).
  std::snprintf(b, sizeof b, "A(%d,%d,%x)", a->row, a->col, a->layer);
  return b;
}
std::string fmt(const MRange* r) {
  if (r == nullptr) return "null";
  // Prints the pieces of a range in their stored order, so two ranges over the same cells with
  // their pieces in another order compare as different. One piece from row 1, column 2 to row 3,
  // column 4 gives R[A(1,2,0):A(3,4,0);]. A range without pieces gives R[], which stays distinct
  // from null.
  std::string s = "R[";
  for (int i = 0; i < r->getCount(); ++i) {
    MAddress a, b;
    r->getItem(i, a, b);
    s += fmt(&a) + ":" + fmt(&b) + ";";
  }
  return s + "]";
}
// Both the current cell and the range take part, so a selection that arrives with the right range
// but another current cell still fails the comparison.
std::string fmt(const MSelection* s) { return s != nullptr ? "S" + fmt(&s->current) + fmt(&s->range) : "null"; }
std::string fmt(const MFormat* f) {
  // The colour prints in decimal: 0x123456 with font index 1 reads F(1193046,1) in a failure
  // message.
  return f != nullptr ? "F(" + std::to_string(f->textColor.rgb) + "," + std::to_string(f->fontIndex) + ")" : "null";
}
std::string fmt(const MFont* f) { return f != nullptr ? "Font(" + std::to_string(f->size) + "," + f->face + ")" : "null"; }
std::string fmt(MColor c) { return "Col(" + std::to_string(c.rgb) + ")"; }
std::string fmt(const MPoint* p) {
  return p != nullptr ? "P(" + std::to_string(p->x) + "," + std::to_string(p->y) + ")" : "null";
}
std::string fmt(const MRect* r) {
  return r != nullptr ? "Rect(" + std::to_string(r->x) + "," + std::to_string(r->y) + "," + std::to_string(r->width) +
                            "," + std::to_string(r->height) + ")"
                      : "null";
}
// Only null or not null counts for a change or a journal. The objects a worker receives belong to
// the model, so the expectations can't know their addresses and pass any non-null pointer instead.
std::string fmt(MChange* c) { return c != nullptr ? "change" : "null"; }
std::string fmt(MJournal* j) { return j != nullptr ? "journal" : "null"; }
// The null test comes first because g_error itself starts out null; without that order a null
// exception would print as "error" until the test sets the pointer.
std::string fmt(MException* e) { return e == nullptr ? "null" : e == g_error ? "error" : "other"; }
// Reads exactly 16 entries, so the caller must pass an array of at least that length; single
// entries may be null. This function has to stay above the pointer template further down: texts[i]
// is a char*, which converts to const char* here, but with the template in view it would match
// that exactly and print addresses instead of texts.
std::string fmt(char** texts) {
  std::string s = "T[";
  for (int i = 0; i < 16; ++i) s += fmt(texts[i]) + ";";
  return s + "]";
}
// The length has to be passed in because a bare pointer carries none. Two keys 3 and 1 give
// K[3;1;], and n = 0 gives K[] without reading k.
std::string fmtKeys(int n, const int32_t* k) {
  std::string s = "K[";
  for (int i = 0; i < n; ++i) s += std::to_string(k[i]) + ";";
  return s + "]";
}
// Non-const forms print the same.
std::string fmt(MAddress* a) { return fmt(static_cast<const MAddress*>(a)); }
// These forwarders are needed for overload choice. For an MRange* the pointer template is an exact
// match, while the const MRange* form needs a conversion, so without this line the template would
// win and print an address. A recorded const argument and an expected non-const one would then
// never compare equal.
std::string fmt(MRange* r) { return fmt(static_cast<const MRange*>(r)); }
std::string fmt(MSelection* s) { return fmt(static_cast<const MSelection*>(s)); }
std::string fmt(MFormat* f) { return fmt(static_cast<const MFormat*>(f)); }
std::string fmt(MFont* f) { return fmt(static_cast<const MFont*>(f)); }
std::string fmt(MPoint* p) { return fmt(static_cast<const MPoint*>(p)); }
std::string fmt(MRect* r) { return fmt(static_cast<const MRect*>(r)); }
// Pointers the record does not own: compared by value.
template <typename T>
std::string fmt(T* p) {
  // Prints the address without reading what it points to, so made-up pointers are fine here. A
  // type that lacks its own fmt also lands here, and then two equal objects at different addresses
  // count as different.
  char b[32];
  std::snprintf(b, sizeof b, "ptr:%p", static_cast<const void*>(p));
  return b;
}

// Formats the first argument, then calls itself for the rest; the if constexpr ends the recursion,
// as join has no form for zero arguments. Arguments go by value so that string literals decay to
// const char*. The fmt overloads must be declared above this template: one added below would not
// be found, and a pointer of its type would quietly print as an address.
template <typename A, typename... R>
std::string join(A a, R... rest) {
  std::string s = fmt(a);
  if constexpr (sizeof...(rest) > 0) s += "," + join(rest...);
  return s;
}
// Needs at least one argument after the name, because join does. For example, call("deleteLabel",
// "Total", 4096) gives deleteLabel("Total",4096).
template <typename... R>
std::string call(const char* name, R... args) {
  return std::string(name) + "(" + join(args...) + ")";
}

// Inside a member function __func__ is the bare method name, without class or parameter types,
// which is what the expectations pass to call. Renaming an override therefore changes the recorded
// text. The arguments must be listed in the order of the signature, since that order is what the
// test compares.
#define REC(...) seen.push_back(call(__func__, __VA_ARGS__))

class RecordingModel : public TestModel {
 public:
  // Calls collect here in the order they happen, which matters for a request that makes more than
  // one. The test clears it before posting a case.
  std::vector<std::string> seen;
  void saveFile(MException* e, const MRange* r) override { REC(e, r); }
  void openFile(int h, MException* e) override { REC(h, e); }
  void setFileName(const char* n, int h) override { REC(n, h); }
  void setCellText(const MAddress* a, const char* t, int f, int h, MException* e, MChange* c, MJournal* j,
                   int x) override {
    REC(a, t, f, h, e, c, j, x);
  }
  void applyFormat(const MRange* r, const MFormat* f, int h, MChange* c, MJournal* j, MException* e) override {
    REC(r, f, h, c, j, e);
  }
  void recalc(const MAddress* a, int h, MChange* c) override { REC(a, h, c); }
  void fillSmartRight(const MRange* r, int h, MChange* c, MJournal* j, MException* e) override { REC(r, h, c, j, e); }
  void fillSmartDown(const MRange* r, int h, MChange* c, MJournal* j, MException* e) override { REC(r, h, c, j, e); }
  void fillSmartWithBase(const MAddress* a, const MRange* r, int h, MChange* c, MJournal* j, MException* e) override {
    REC(a, r, h, c, j, e);
  }
  void fillRight(const MRange* r, int h, MChange* c, MJournal* j, MException* e) override { REC(r, h, c, j, e); }
  void fillDown(const MRange* r, int h, MChange* c, MJournal* j, MException* e) override { REC(r, h, c, j, e); }
  void fillWithBase(const MAddress* a, const MRange* r, int h, MChange* c, MJournal* j, MException* e) override {
    REC(a, r, h, c, j, e);
  }
  // The clear, convert and aggregate workers take change and journal before the handle, while the
  // fill workers above take the handle first. The recorded text keeps that difference, so a call
  // written in the wrong family's order can't pass unnoticed.
  void clearRange(const MRange* r, MChange* c, MJournal* j, int h, MException* e) override { REC(r, c, j, h, e); }
  void clearSpecial(const MRange* r, int w, MChange* c, MJournal* j, int h, MException* e) override {
    REC(r, w, c, j, h, e);
  }
  void convertCells(const MRange* r, int w, MChange* c, MJournal* j, int h, MException* e) override {
    REC(r, w, c, j, h, e);
  }
  void insertAggregate(const MRange* r, int w, MChange* c, MJournal* j, int h, MException* e) override {
    REC(r, w, c, j, h, e);
  }
  void setLayerSize(int l, int r, int c2, int h, MChange* c, MJournal* j, MException* e, int x) override {
    REC(l, r, c2, h, c, j, e, x);
  }
  void copyByOffset(const MRange* r, const MAddress* o, MChange* c, MJournal* j, int h, MException* e, int x,
                    int y) override {
    REC(r, o, c, j, h, e, x, y);
  }
  // The returned 42 has nothing to do with the font; it is a marker that the test later looks for
  // in the result record, to show that the worker's return value reaches the poster.
  int addFont(const MFont* f, MJournal* j, int x) override {
    REC(f, j, x);
    return 42;
  }
  void cut(const MSelection* s, int m, MClipStream* cs, int h, MException* e, MChange* c, MJournal* j) override {
    REC(s, m, cs, h, e, c, j);
  }
  // Copying takes no handle, error, change or journal, unlike cut and paste, so only the
  // selection, the mode and the clip stream are compared.
  void copy(const MSelection* s, int m, MClipStream* cs) override { REC(s, m, cs); }
  void paste(const MSelection* s, int m, MClipStream* cs, int h, MException* e, MChange* c, MJournal* j) override {
    REC(s, m, cs, h, e, c, j);
  }
  void moveRange(const MRange* r, const MAddress* o, MChange* c, MJournal* j, int h, MException* e) override {
    REC(r, o, c, j, h, e);
  }
  void setScript(const char* n, const char* t, int f, int h, MChange* c, MJournal* j) override {
    REC(n, t, f, h, c, j);
  }
  void deleteScript(const char* n, int h, MChange* c, MJournal* j) override { REC(n, h, c, j); }
  void addLayer(int h, MException* e, MChange* c, MJournal* j) override { REC(h, e, c, j); }
  void deleteLayer(int l, int h, MException* e, MChange* c, MJournal* j) override { REC(l, h, e, c, j); }
  void applyFont(const MRange* r, const MFont* f, int h, MChange* c, MJournal* j, MException* e) override {
    REC(r, f, h, c, j, e);
  }
  void setColWidths(const MRange* r, int w, int h, MChange* c, MJournal* j, MException* e) override {
    REC(r, w, h, c, j, e);
  }
  void setRowHeights(const MRange* r, int w, int h, MChange* c, MJournal* j, MException* e) override {
    REC(r, w, h, c, j, e);
  }
  // The returned name is a literal with static lifetime, so it stays valid after the call. The
  // three methods that return frame names answer with different ones, which lets the test tell
  // their result records apart.
  const char* newFrame(const MRect* rc, const MAddress* a, const MRange* r, int k, int h, MChange* c,
                       MJournal* j) override {
    REC(rc, a, r, k, h, c, j);
    return "Chart1";
  }
  void setFrameColor(MColor col, const char* n, const MAddress* o, const MPoint* p, int h, MChange* c,
                     MJournal* j) override {
    REC(col, n, o, p, h, c, j);
  }
  void setFrameFont(const MFont* f, const char* n, const MAddress* o, const MPoint* p, int h, MChange* c,
                    MJournal* j) override {
    REC(f, n, o, p, h, c, j);
  }
  void setFrameFillColor(MColor col, const char* n, const MAddress* o, const MPoint* p, int h, MChange* c,
                         MJournal* j) override {
    REC(col, n, o, p, h, c, j);
  }
  const char* newPictureFrame(const MPoint* p, const MAddress* a, MImage* i, int h, MChange* c, MJournal* j) override {
    REC(p, a, i, h, c, j);
    return "Picture2";
  }
  void defineLabel(const char* n, const MRange* r, int h, MChange* c, MJournal* j) override { REC(n, r, h, c, j); }
  void deleteLabel(const char* n, int h, MChange* c, MJournal* j) override { REC(n, h, c, j); }
  void setLayerColor(int l, MColor col, int w, int h, MException* e, MChange* c, MJournal* j) override {
    REC(l, col, w, h, e, c, j);
  }
  void setLayerProtection(int l, int on, int h, MChange* c, MJournal* j) override { REC(l, on, h, c, j); }
  void setLayerShowGrid(int l, int on, int h, MChange* c, MJournal* j) override { REC(l, on, h, c, j); }
  void setLayerDefaultSizes(int l, int w, int ht, int h, MChange* c, MJournal* j) override { REC(l, w, ht, h, c, j); }
  void setAutoRecalc(int v, int h, MChange* c, MJournal* j) override { REC(v, h, c, j); }
  void setCalcMode(int v, int h, MChange* c, MJournal* j) override { REC(v, h, c, j); }
  void setIterations(int v, int h, MChange* c, MJournal* j) override { REC(v, h, c, j); }
  void setLayerName(int l, const char* n, int h, MChange* c, MJournal* j) override { REC(l, n, h, c, j); }
  void renameScript(int i, const char* n, int h, MChange* c, MJournal* j) override { REC(i, n, h, c, j); }
  void setPrintHead(const MPrintHead* p, int h, MChange* c, MJournal* j) override { REC(p, h, c, j); }
  void printPages(MDraw* d, const MRect* r, const MPrintHead* p, int f, int l, MException* e, int a, int b, int c2,
                  int d2) override {
    REC(d, r, p, f, l, e, a, b, c2, d2);
  }
  void setFrameSettings(const char* n, const MGraphSettings* s, int h, MChange* c, MJournal* j) override {
    REC(n, s, h, c, j);
  }
  void changeFrameKind(const char* n, int k, int h, MChange* c, MJournal* j) override { REC(n, k, h, c, j); }
  void clearSelection(const MSelection* s, MChange* c, MJournal* j, int h, MException* e) override {
    REC(s, c, j, h, e);
  }
  void frameToFront(const char* n, int v, int h, MChange* c, MJournal* j) override { REC(n, v, h, c, j); }
  void setBorders(const MSelection* s, int w, int h, MChange* c, MJournal* j, MException* e) override {
    REC(s, w, h, c, j, e);
  }
  // The table prints by content, not by address, so the comparison holds although the request
  // record carries its own copies of the 16 texts.
  void setCurrencySettings(char** t, int h, MChange* c, MJournal* j) override { REC(t, h, c, j); }
  void recalcRange(const MAddress* a, const MRange* r, int h, MChange* c) override { REC(a, r, h, c); }
  void setFontNameSize(const char* f, int s, const MRange* r, int h, MException* e, MChange* c, MJournal* j) override {
    REC(f, s, r, h, e, c, j);
  }
  void setFontStyle(int s, const MRange* r, int h, MException* e, MChange* c, MJournal* j) override {
    REC(s, r, h, e, c, j);
  }
  void importText(MStream* s, const MAddress* a, int h, MException* e, MChange* c, MJournal* j) override {
    REC(s, a, h, e, c, j);
  }
  void importDelimited(MStream* s, const MAddress* a, int f, int h, MException* e, MChange* c, MJournal* j) override {
    REC(s, a, f, h, e, c, j);
  }
  const char* addFrame(const MPoint* p, const MAddress* a, MFrame* f, int h, MChange* c, MJournal* j) override {
    REC(p, a, f, h, c, j);
    return "Shape3";
  }
  // Built by hand because REC would send the two key arrays to the pointer template and record
  // addresses. The case in the table must build the same shape: sortRange(, then range and three
  // ints, both key lists, then handle, change, journal and error. With two keys the middle part
  // reads 2,K[3;1;],K[1;0;],4096.
  void sortRange(const MRange* r, int hd, int bc, int n, const int32_t* k, const int32_t* d, int h, MChange* c,
                 MJournal* j, MException* e) override {
    seen.push_back(std::string("sortRange(") + join(r, hd, bc, n) + "," + fmtKeys(n, k) + "," + fmtKeys(n, d) + "," +
                   join(h, c, j, e) + ")");
  }
  void setScriptFlags(const char* n, int f, int h, MChange* c, MJournal* j) override { REC(n, f, h, c, j); }
  void setLayerFont(int l, const MFont* f, int h, MException* e, MChange* c, MJournal* j) override {
    REC(l, f, h, e, c, j);
  }
  MDDEClientItem* makeDDEItem(const char* n, const char* a, const char* t, const char* i, const MRange* r) override {
    REC(n, a, t, i, r);
    // A made-up item that is never read. Its only use is to turn up again as the first argument of
    // addDDEItem, which proves that the item made by one worker is handed to the next.
    return reinterpret_cast<MDDEClientItem*>(0x5150);
  }
  void addDDEItem(MDDEClientItem* item, int h, MChange* c, MJournal* j) override { REC(item, h, c, j); }
  void removeDDEItem(int i, int h, MChange* c, MJournal* j) override { REC(i, h, c, j); }
  void duplicateFrame(const char* n, const MPoint* p, const char* nn, int h, const MSelection* s, MChange* c,
                      MJournal* j) override {
    REC(n, p, nn, h, s, c, j);
  }
  void setFrameText(const char* n, const char* t, int h, const MSelection* s, MChange* c, MJournal* j) override {
    REC(n, t, h, s, c, j);
  }
  void setTypedValue(const MAddress* a, const MValue* v, int h, MException* e, MChange* c, MJournal* j) override {
    REC(a, v, h, e, c, j);
  }
  void extendLabelOnEntry(const MAddress* a, const MRange* r, int h, MException* e, MChange* c, MJournal* j) override {
    REC(a, r, h, e, c, j);
  }
  // In the two fit methods the journal comes before the change, the reverse of the other workers
  // here. The two print as different words, so swapping them shows up as change,journal in place
  // of journal,change.
  void fitRowHeights(int h, const MRange* r, const MSelection* s, MException* e, MJournal* j, MChange* c) override {
    REC(h, r, s, e, j, c);
  }
  void fitColWidths(int h, const MRange* r, const MSelection* s, MException* e, MJournal* j, MChange* c) override {
    REC(h, r, s, e, j, c);
  }
  void writeNativeFile(MStream* s, MException* e, const MRange* r) override { REC(s, e, r); }
  void readFile(MStream* s, int h, MException* e) override { REC(s, h, e); }
  void replaceInCell(const char* f, const char* r, int fl, int h, const MAddress* a, MException* e, MChange* c,
                     MJournal* j) override {
    REC(f, r, fl, h, a, e, c, j);
  }
  // The returned 9 is another marker, expected later in the result record's first field.
  int findAndReplace(const char* f, const char* r, int fl, int h, const MRange* rg, MException* e, MChange* c,
                     MJournal* j) override {
    REC(f, r, fl, h, rg, e, c, j);
    return 9;
  }
  void find(const char* t, int o, int d, const MRange* r, const MAddress* a, MAddress* found) override {
    // The output address is left out of the record because its value before the call means
    // nothing. It is filled afterwards with (8,9,1), a cell that differs from the search's start
    // cell, so a result that merely echoes the input would fail.
    REC(t, o, d, r, a);
    found->set(8, 9, 1);
  }
  void putCellData(void* v, int n, int o, int h, MException* e, MChange* c, MJournal* j) override {
    REC(v, n, o, h, e, c, j);
  }
  void* getCellData(int* n, const MRange* r, int o) override {
    // The count pointer is an output and isn't recorded; only the range and the option are
    // compared. The count of 3 must match the array made below, since whoever receives the cells
    // relies on it.
    REC(r, o);
    *n = 3;
    // As the worker makes them: records that own their texts, in a new[] array.
    auto* cells = new VornCellData[3];
    for (int i = 0; i < 3; ++i) cells[i].setStringValue("owned text");
    return cells;
  }
  void exportText(MStream* s, MException* e, const MRange* r, const char* sep, const char* le, int f) override {
    REC(s, e, r, sep, le, f);
  }
};

// Makes a one-piece range on layer 0. The tests that keep the returned range release it themselves
// with _free.
MRange rangeOf(int r1, int c1, int r2, int c2) {
  MRange r;
  MAddress a(r1, c1, 0), b(r2, c2, 0);
  r.init(&a, &b);
  return r;
}

// Turns a number into a pointer that is only passed along and compared. It must not reach code
// that reads or releases its target, so it suits just the arguments that the request hands through
// untouched.
template <typename T>
T* ptr(uintptr_t v) {
  return reinterpret_cast<T*>(v);
}

// One row of the table: a request code, a builder for its record and expected calls, and
// optionally a record that receives the answer. Building is put off until the row runs, so no
// record exists for a row that is never reached.
struct Case {
  int code;
  // Builds the record and the worker calls it must produce (in order).
  std::function<MRequestArgs*(std::vector<std::string>& expect)> build;
  // Stays null for requests that answer nothing. Otherwise it points to a local of the test whose
  // type must fit the request, since void* drops the type and the compiler can't check it.
  void* result = nullptr;
};

TEST(MRequests, EveryCodeReachesItsWorkerWithTheArgumentsInOrder) {
  auto* m = new RecordingModel();
  m->setUp(nullptr);
  MException error;
  error._init();
  // Set before any case is built, because the expected strings are formatted at build time and
  // would otherwise show "other" for this exception.
  g_error = &error;
  // The handle prints in decimal as 4096, while a stream at the same number prints with the ptr:
  // prefix, so the two can't be confused in a comparison.
  const int H = 0x1000;
  MSelection sel = sheetSelection(4, 5);
  // The range and the address below use different numbers for each coordinate: 1 to 4 here, 6 and
  // 7 there. A swapped row and column, or an address taken from the wrong field, then gives a
  // different string.
  MRange R = rangeOf(1, 2, 3, 4);
  MAddress A(6, 7, 0);
  MFont font;
  font.init("11.Courier");
  MFormat format;
  format.init();
  format.textColor.rgb = 0x123456;
  format.fontIndex = 1;
  MColor colour;
  colour.init(0xFF00FF);
  MPoint point;
  point.x = 2.5f;
  point.y = 3.5f;
  MRect rect;
  rect.set(10, 20, 30, 40);
  // Sixteen different texts, matching the fixed length that fmt reads, so a shifted or repeated
  // entry would be seen.
  const char* currency[16] = {"a", "b", "c", "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"};
  auto* stream = ptr<MStream>(0x1000);
  auto* clip = ptr<MClipStream>(0x2000);
  MSelectionArgs undoResult;
  MRequestArgs fontResult, countResult;
  MTextArgs frameName1, frameName2, frameName3;
  MAddressArgs found;
  MValueArgs cells;

  // The rows share one model and run in order. Codes 1000 and 1078 appear twice, to cover a
  // request with and without its range. A builder that returns nullptr posts a request without a
  // record. Where a record's constructor takes arguments in another order than the worker, as
  // MMoveArgs does with address before range for moveRange, the row checks that they are put in
  // the worker's order.
  std::vector<Case> cases = {
      {1000, [&](auto& e) { e = {call("saveFile", &error, &R)}; return new MRangeArgs(&R); }},
      {1000, [&](auto& e) {
         auto* a = new MRangeArgs(&R);
         // The record still holds R, but with the flag at 0 the worker must get null and not the
         // stored range. The cast below gives that null a type, as a bare nullptr fits several fmt
         // overloads.
         a->hasRange = 0;
         e = {call("saveFile", &error, static_cast<const MRange*>(nullptr))};
         return a;
       }},
      {1001, [&](auto& e) { e = {call("openFile", H, &error)}; return nullptr; }},
      {1002, [&](auto& e) { e = {call("setFileName", "/tmp/book.vrn", H)}; return new MTextArgs("/tmp/book.vrn"); }},
      {1003, [&](auto& e) {
         auto* a = new MTextRangeArgs();
         a->setText("=A1+1");
         a->address = A;
         // The 3 must arrive as the third argument, right after the text. The trailing 0 in the
         // expectation has no field set for it in this row.
         a->first = 3;
         e = {call("setCellText", &A, "=A1+1", 3, H, &error, ptr<MChange>(1), ptr<MJournal>(1), 0)};
         return a;
       }},
      {1005, [&](auto& e) { e = {call("applyFormat", &R, &format, H, ptr<MChange>(1), ptr<MJournal>(1), &error)}; return new MFormatArgs(&R, &format); }},
      {1006, [&](auto& e) { e = {call("recalc", &A, H, ptr<MChange>(1))}; return new MAddressArgs(&A); }},
      {1009, [&](auto& e) { e = {call("fillSmartRight", &R, H, ptr<MChange>(1), ptr<MJournal>(1), &error)}; return new MRangeArgs(&R); }},
      {1010, [&](auto& e) { e = {call("fillSmartDown", &R, H, ptr<MChange>(1), ptr<MJournal>(1), &error)}; return new MRangeArgs(&R); }},
      {1011, [&](auto& e) { e = {call("fillSmartWithBase", &A, &R, H, ptr<MChange>(1), ptr<MJournal>(1), &error)}; return new MMoveArgs(&A, &R); }},
      {1012, [&](auto& e) { e = {call("fillRight", &R, H, ptr<MChange>(1), ptr<MJournal>(1), &error)}; return new MRangeArgs(&R); }},
      {1013, [&](auto& e) { e = {call("fillDown", &R, H, ptr<MChange>(1), ptr<MJournal>(1), &error)}; return new MRangeArgs(&R); }},
      {1014, [&](auto& e) { e = {call("fillWithBase", &A, &R, H, ptr<MChange>(1), ptr<MJournal>(1), &error)}; return new MMoveArgs(&A, &R); }},
      {1015, [&](auto& e) { e = {call("clearRange", &R, ptr<MChange>(1), ptr<MJournal>(1), H, &error)}; return new MRangeArgs(&R); }},
      {1016, [&](auto& e) { e = {call("clearSpecial", &R, 2, ptr<MChange>(1), ptr<MJournal>(1), H, &error)}; return new MRangeArgs(&R, 2); }},
      {1017, [&](auto& e) { e = {call("convertCells", &R, 5, ptr<MChange>(1), ptr<MJournal>(1), H, &error)}; return new MRangeArgs(&R, 5); }},
      {1018, [&](auto& e) { e = {call("insertAggregate", &R, 1, ptr<MChange>(1), ptr<MJournal>(1), H, &error)}; return new MRangeArgs(&R, 1); }},
      {1019, [&](auto& e) { e = {call("setLayerSize", 2, 300, 40, H, ptr<MChange>(1), ptr<MJournal>(1), &error, 0)}; return new MTripleArgs(2, 300, 40); }},
      {1022, [&](auto& e) { e = {call("copyByOffset", &R, &A, ptr<MChange>(1), ptr<MJournal>(1), H, &error, 0, 0)}; return new MMoveArgs(&A, &R); }},
      {1023, [&](auto& e) { e = {call("addFont", &font, static_cast<MJournal*>(nullptr), 0)}; return new MFontArgs(&font); }, &fontResult},
      {1024, [&](auto& e) { e = {call("cut", &sel, 1, clip, H, &error, ptr<MChange>(1), ptr<MJournal>(1))}; return new MClipArgs(&sel, 1, clip); }},
      {1025, [&](auto& e) { e = {call("copy", &sel, 2, clip)}; return new MClipArgs(&sel, 2, clip); }},
      {1026, [&](auto& e) { e = {call("paste", &sel, 3, clip, H, &error, ptr<MChange>(1), ptr<MJournal>(1))}; return new MClipArgs(&sel, 3, clip); }},
      {1028, [&](auto& e) { e = {call("moveRange", &R, &A, ptr<MChange>(1), ptr<MJournal>(1), H, &error)}; return new MMoveArgs(&A, &R); }},
      {1029, [&](auto& e) { e = {call("setScript", "Main", "say 1", 1, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MTextArgs("Main", "say 1", 1); }},
      {1030, [&](auto& e) { e = {call("deleteScript", "Main", H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MTextArgs("Main"); }},
      {1031, [&](auto& e) { e = {call("addLayer", H, &error, ptr<MChange>(1), ptr<MJournal>(1))}; return nullptr; }},
      {1032, [&](auto& e) { e = {call("deleteLayer", 3, H, &error, ptr<MChange>(1), ptr<MJournal>(1))}; return new MRequestArgs(3); }},
      {1033, [&](auto& e) { e = {call("applyFont", &R, &font, H, ptr<MChange>(1), ptr<MJournal>(1), &error)}; return new MFontRangeArgs(&font, &R); }},
      {1034, [&](auto& e) { e = {call("setColWidths", &R, 80, H, ptr<MChange>(1), ptr<MJournal>(1), &error)}; return new MRangeArgs(&R, 80); }},
      {1035, [&](auto& e) { e = {call("setRowHeights", &R, 20, H, ptr<MChange>(1), ptr<MJournal>(1), &error)}; return new MRangeArgs(&R, 20); }},
      {1036, [&](auto& e) {
         auto* a = new MNewFrameArgs();
         a->first = 4;
         a->setRange(&R);
         a->anchor = A;
         // Rectangle, anchor and range travel in separate fields and come out in that order,
         // followed by the 4 from the general first field.
         a->rect = rect;
         e = {call("newFrame", &rect, &A, &R, 4, H, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }, &frameName1},
      {1037, [&](auto& e) { e = {call("setFrameColor", colour, "Chart1", &A, &point, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MFrameColorArgs(colour, &point, &A, "Chart1"); }},
      {1038, [&](auto& e) { e = {call("setFrameFont", &font, "Chart1", &A, &point, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MFrameFontArgs(&font, &point, &A, "Chart1"); }},
      {1039, [&](auto& e) { e = {call("setFrameFillColor", colour, "Chart1", &A, &point, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MFrameColorArgs(colour, &point, &A, "Chart1"); }},
      {1040, [&](auto& e) {
         auto* a = new MPictureFrameArgs();
         a->position = point;
         a->anchor = A;
         // The image is passed by pointer and compared by address, so the worker must get this
         // very pointer and not a copy.
         a->image = ptr<MImage>(0x3000);
         e = {call("newPictureFrame", &point, &A, ptr<MImage>(0x3000), H, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }, &frameName2},
      {1041, [&](auto& e) { e = {call("defineLabel", "Total", &R, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MLabelArgs(&R, "Total"); }},
      {1042, [&](auto& e) { e = {call("deleteLabel", "Total", H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MTextArgs("Total"); }},
      {1043, [&](auto& e) { e = {call("setLayerColor", 1, colour, 2, H, &error, ptr<MChange>(1), ptr<MJournal>(1))}; return new MPairArgs(colour, 1, 2); }},
      {1045, [&](auto& e) { e = {call("setLayerProtection", 1, 1, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MRequestArgs(1, 1); }},
      {1046, [&](auto& e) { e = {call("setLayerShowGrid", 1, 0, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MRequestArgs(1, 0); }},
      {1047, [&](auto& e) {
         auto* a = new MRequestArgs(1, 90);
         // The constructor fills the first two numbers only, so the third is set by hand. The
         // values 1, 90 and 18 must reach the worker in that order.
         a->third = 18;
         e = {call("setLayerDefaultSizes", 1, 90, 18, H, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }},
      {1048, [&](auto& e) { e = {call("setAutoRecalc", 0, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MRequestArgs(0); }},
      {1049, [&](auto& e) { e = {call("setCalcMode", 3, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MRequestArgs(3); }},
      {1050, [&](auto& e) { e = {call("setIterations", 12, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MRequestArgs(12); }},
      {1051, [&](auto& e) { e = {call("setLayerName", 2, "Budget", H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MTextArgs("Budget", nullptr, 2); }},
      {1052, [&](auto& e) { e = {call("renameScript", 0, "Start", H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MTextArgs("Start", nullptr, 0); }},
      {1053, [&](auto& e) {
         auto* a = new MPrintHeadArgs();
         a->printHead = ptr<MPrintHead>(0x4000);
         e = {call("setPrintHead", ptr<MPrintHead>(0x4000), H, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }},
      {1054, [&](auto& e) {
         auto* a = new MPrintHeadArgs();
         a->printHead = ptr<MPrintHead>(0x4000);
         a->target = ptr<MDraw>(0x4100);
         a->rect = rect;
         // The 2 and the 5 sit in the general number fields and follow the print head in the call.
         // This row sets nothing for the last four arguments, so 0, 0, 36 and 72 have to be
         // supplied on the way to the worker.
         a->first = 2;
         a->second = 5;
         e = {call("printPages", ptr<MDraw>(0x4100), &rect, ptr<MPrintHead>(0x4000), 2, 5, &error, 0, 0, 36, 72)};
         return a;
       }},
      {1055, [&](auto& e) {
         auto* a = new MFrameSettingsArgs();
         a->setText("Chart1");
         a->settings = ptr<MGraphSettings>(0x4200);
         e = {call("setFrameSettings", "Chart1", ptr<MGraphSettings>(0x4200), H, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }},
      {1056, [&](auto& e) { e = {call("changeFrameKind", "Chart1", 7, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MTextArgs("Chart1", nullptr, 7); }},
      {1057, [&](auto& e) { e = {call("clearSelection", &sel, ptr<MChange>(1), ptr<MJournal>(1), H, &error)}; return new MSelectionArgs(&sel); }},
      {1058, [&](auto& e) { e = {call("frameToFront", "Chart1", 1, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MTextArgs("Chart1", nullptr, 1); }},
      {1059, [&](auto& e) { e = {call("setBorders", &sel, 0x55, H, ptr<MChange>(1), ptr<MJournal>(1), &error)}; return new MSelectionArgs(&sel, 0x55); }},
      {1060, [&](auto& e) { e = {call("setCurrencySettings", const_cast<char**>(currency), H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MCurrencyArgs(currency); }},
      {1061, [&](auto& e) {
         auto* a = new MRangeArgs(&R);
         // The constructor takes just the range; the address has its own field and comes first in
         // the call.
         a->address = A;
         e = {call("recalcRange", &A, &R, H, ptr<MChange>(1))};
         return a;
       }},
      {1062, [&](auto& e) {
         auto* a = new MTextRangeArgs();
         a->setText("Times");
         a->first = 14;
         // This request acts on the range and leaves the record's address unset, whereas
         // setCellText uses the address of the same record type.
         a->range = R;
         e = {call("setFontNameSize", "Times", 14, &R, H, &error, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }},
      {1063, [&](auto& e) { e = {call("setFontStyle", 2, &R, H, &error, ptr<MChange>(1), ptr<MJournal>(1))}; return new MRangeArgs(&R, 2); }},
      {1064, [&](auto& e) {
         auto* a = new MStreamArgs();
         a->address = A;
         a->stream = stream;
         e = {call("importText", stream, &A, H, &error, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }},
      {1065, [&](auto& e) {
         auto* a = new MStreamArgs();
         a->address = A;
         a->stream = stream;
         // The sole difference from importText is this number, which must land between the address
         // and the handle.
         a->first = 6;
         e = {call("importDelimited", stream, &A, 6, H, &error, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }},
      {1066, [&](auto& e) {
         auto* a = new MAddFrameArgs();
         a->point = point;
         a->anchor = A;
         a->frame = ptr<MFrame>(0x4300);
         e = {call("addFrame", &point, &A, ptr<MFrame>(0x4300), H, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }, &frameName3},
      {1067, [&](auto& e) {
         // Local arrays are enough here: the expected text is finished before they go out of
         // scope, and the sort record keeps its own copies. The keys 3,1 and directions 1,0
         // differ, so exchanged arrays would show.
         int32_t keys[2] = {3, 1}, dirs[2] = {1, 0};
         e = {"sortRange(" + join(&R, 1, 0, 2) + "," + fmtKeys(2, keys) + "," + fmtKeys(2, dirs) + "," +
              join(H, ptr<MChange>(1), ptr<MJournal>(1), &error) + ")"};
         return new MSortArgs(&R, 1, 0, 2, keys, dirs);
       }},
      {1068, [&](auto& e) { e = {call("setScriptFlags", "Main", 2, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MTextArgs("Main", nullptr, 2); }},
      {1069, [&](auto& e) { e = {call("setLayerFont", 1, &font, H, &error, ptr<MChange>(1), ptr<MJournal>(1))}; return new MFontArgs(&font, 1); }},
      {1070, [&](auto& e) {
         auto* a = new MTextRangeArgs();
         a->setText("Link1");
         a->setSecondText("App");
         a->setThirdText("Topic");
         a->setFourthText("Item");
         a->address = A;
         // The record holds only an address, yet the worker expects a range, so the expectation
         // builds a range from that single cell. This request makes two calls, and the comparison
         // also fixes their order: the item is made first and then added.
         MRange target;
         target.init(&A);
         e = {call("makeDDEItem", "Link1", "App", "Topic", "Item", &target),
              call("addDDEItem", ptr<MDDEClientItem>(0x5150), H, ptr<MChange>(1), ptr<MJournal>(1))};
         // The range can be released at once because the expected calls are already plain strings
         // and no longer refer to it.
         target._free();
         return a;
       }},
      {1071, [&](auto& e) { e = {call("removeDDEItem", 4, H, ptr<MChange>(1), ptr<MJournal>(1))}; return new MRequestArgs(4); }},
      {1072, [&](auto& e) {
         auto* a = new MFrameCopyArgs();
         a->setText("Chart1");
         a->setSecondText("Chart9");
         a->rect = rect;
         // The record carries a full rectangle of 10, 20, 30, 40, but the worker gets only its
         // corner as the point (10,20). The selection in the expected call is the one passed when
         // posting, as the record has no field set for it.
         MPoint at;
         at.x = 10;
         at.y = 20;
         e = {call("duplicateFrame", "Chart1", &at, "Chart9", H, &sel, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }},
      {1073, [&](auto& e) { e = {call("setFrameText", "Box", "hello", H, &sel, ptr<MChange>(1), ptr<MJournal>(1))}; return new MTextArgs("Box", "hello"); }},
      {1074, [&](auto& e) {
         auto* a = new MTypedValueArgs();
         a->address = A;
         a->value = ptr<MValue>(0x4400);
         e = {call("setTypedValue", &A, ptr<MValue>(0x4400), H, &error, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }},
      {1075, [&](auto& e) { e = {call("extendLabelOnEntry", &A, &R, H, &error, ptr<MChange>(1), ptr<MJournal>(1))}; return new MMoveArgs(&A, &R); }},
      {1076, [&](auto& e) { e = {call("fitRowHeights", H, &R, &sel, &error, ptr<MJournal>(1), ptr<MChange>(1))}; return new MRangeArgs(&R); }},
      {1077, [&](auto& e) { e = {call("fitColWidths", H, &R, &sel, &error, ptr<MJournal>(1), ptr<MChange>(1))}; return new MRangeArgs(&R); }},
      {1078, [&](auto& e) {
         auto* a = new MStreamArgs();
         a->stream = stream;
         a->range = R;
         // Assigning the range isn't enough for this record type; the flag must be set as well.
         // The next row leaves it out and expects null despite the assigned range.
         a->hasRange = 1;
         e = {call("writeNativeFile", stream, &error, &R)};
         return a;
       }},
      {1078, [&](auto& e) {
         auto* a = new MStreamArgs();
         a->stream = stream;
         a->range = R;
         e = {call("writeNativeFile", stream, &error, static_cast<const MRange*>(nullptr))};
         return a;
       }},
      {1079, [&](auto& e) {
         auto* a = new MStreamArgs();
         a->stream = stream;
         e = {call("readFile", stream, H, &error)};
         return a;
       }},
      {1080, [&](auto& e) {
         auto* a = new MTextRangeArgs();
         a->setText("old");
         a->setSecondText("new");
         a->first = 1;
         // Replacing in one cell passes the address, while findAndReplace below passes the range
         // and also returns a count.
         a->address = A;
         e = {call("replaceInCell", "old", "new", 1, H, &A, &error, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }},
      {1081, [&](auto& e) {
         auto* a = new MTextRangeArgs();
         a->setText("old");
         a->setSecondText("new");
         a->first = 2;
         a->range = R;
         e = {call("findAndReplace", "old", "new", 2, H, &R, &error, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }, &countResult},
      {1082, [&](auto& e) {
         auto* a = new MTextRangeArgs();
         a->setText("needle");
         // The numbers 4 and 1 become the second and third arguments. The range comes next and the
         // start address last.
         a->first = 4;
         a->second = 1;
         a->range = R;
         a->address = A;
         e = {call("find", "needle", 4, 1, &R, &A)};
         return a;
       }, &found},
      {1083, [&](auto& e) {
         // The 7 and the 1 go to the worker as given. Nothing is read through the pointer, so its
         // size doesn't have to be real.
         auto* a = new MValueArgs(ptr<void>(0x4500), 7, 1);
         e = {call("putCellData", ptr<void>(0x4500), 7, 1, H, &error, ptr<MChange>(1), ptr<MJournal>(1))};
         return a;
       }},
      {1084, [&](auto& e) { e = {call("getCellData", &R, 5)}; return new MRangeArgs(&R, 5); }, &cells},
      {1085, [&](auto& e) {
         auto* a = new MStreamArgs();
         a->stream = stream;
         a->range = R;
         a->first = 3;
         // The two texts use the record's own setters and arrive in the order separator, then line
         // end, with the number 3 after them.
         a->setFirstText(";");
         a->setSecondText("\r\n");
         e = {call("exportText", stream, &error, &R, ";", "\r\n", 3)};
         return a;
       }},
  };

  // A new expectation list is made for each row, while the model and its recorder are reused. If
  // posting fails, ASSERT_TRUE leaves the whole test, whereas a mismatch is reported and the loop
  // goes on to the next code.
  for (Case& k : cases) {
    std::vector<std::string> expect;
    MRequestArgs* args = k.build(expect);
    m->seen.clear();
    // Every request is posted the way the table says (with the selection when recorded): the
    // workers of recorded requests see the cycle's journal, the others none.
    ASSERT_TRUE(m->postRequest(k.code, args, H, &sel, &error, k.result, nullptr)) << k.code;
    // Draining must come before the comparison, as a posted request may still be waiting in the
    // queue. It also keeps calls of this row from showing up in the next one.
    m->drain();
    // The whole list is compared, so a missing call, an additional call or a wrong order fails as
    // well as a wrong argument.
    EXPECT_EQ(m->seen, expect) << "request " << k.code << " (" << MModel::requestName(k.code) << ")";
  }
  // The result records were filled while the loop ran. The numbers and names expected here are the
  // markers the recording workers returned, which shows that each answer went to its own poster.
  EXPECT_EQ(fontResult.first, 42);
  EXPECT_STREQ(frameName1.getText(), "Chart1");
  EXPECT_STREQ(frameName2.getText(), "Picture2");
  EXPECT_STREQ(frameName3.getText(), "Shape3");
  EXPECT_EQ(countResult.first, 9);
  EXPECT_EQ(found.address, MAddress(8, 9, 1));
  EXPECT_EQ(cells.first, 3);
  ASSERT_NE(cells.value, nullptr);
  // Reading the last of the three records shows that the array arrived whole and its texts are
  // still alive after the request has finished.
  EXPECT_STREQ(static_cast<VornCellData*>(cells.value)[2].getStringValue(), "owned text");
  // With a result record the cells pass to the poster, who has to release them. The cast is needed
  // so that delete[] knows the element type and runs the three destructors.
  delete[] static_cast<VornCellData*>(cells.value);
  // A poster without a result record leaves the records to the request, which gives them back
  // the way they were made (the sanitizers see a mismatched or missing release).
  m->postRequest(1084, new MRangeArgs(&R, 0), H, nullptr, nullptr, nullptr, nullptr);
  m->drain();

  // The codes without a worker record: 1044 sets the depth from the int argument, 1027 the
  // modified flag; 1004 stores the named flag.
  m->seen.clear();
  // The depth travels in the handle position, so no record is needed. The drain comes before the
  // check because the value is set when the request runs.
  m->postRequest(1044, nullptr, 6, nullptr, nullptr, nullptr, nullptr);
  m->drain();
  EXPECT_EQ(m->undoDepth, 6);
  // No drain follows the next three posts: the modified and named flags are expected to have
  // changed by the time postRequest returns. Going to 0 and then to 1 shows that the flag follows
  // the argument and isn't just left at its starting value.
  m->postRequest(1027, nullptr, 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(m->modified, 0);
  m->postRequest(1027, nullptr, 1, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(m->modified, 1);
  // Unlike the modified flag, this one is read from the record, so the handle is 0 while the
  // record holds 1. Taking the wrong source would leave the flag at 0.
  m->postRequest(1004, new MRequestArgs(1), 0, nullptr, nullptr, nullptr, nullptr);
  EXPECT_EQ(m->named, 1);
  EXPECT_TRUE(m->seen.empty());

  error._destroy();
  sel.free();
  R._free();
  // The model is cleaned up before it is deleted, as the counterpart of the setUp call at the
  // start.
  m->cleanUp(nullptr);
  delete m;
}

TEST(MRequests, RecordsOwnCopiesOfWhatTheyCarry) {
  char name[] = "Total";
  MRange r = rangeOf(0, 0, 2, 2);
  auto* label = new MLabelArgs(&r, name);
  // Changes the caller's buffer after the record was made. If the record kept only the pointer,
  // its name would now read Xotal.
  name[0] = 'X';
  MAddress far(9, 9, 0);
  r.addRange(&far);  // the record's range stays as it was given
  EXPECT_STREQ(label->name, "Total");
  // The caller's range has two pieces by now, so a count of 1 shows that the record doesn't share
  // its storage.
  EXPECT_EQ(label->range.getCount(), 1);
  EXPECT_EQ(label->hasRange, 1);
  delete label;

  // The null in the third slot checks that copying skips missing texts and leaves them null, and
  // that the entries after the gap still land in their places.
  const char* texts[16] = {"a", "b", nullptr, "d", "e", "f", "g", "h", "i", "j", "k", "l", "m", "n", "o", "p"};
  auto* currency = new MCurrencyArgs(texts);
  // Different addresses prove a copy was made; the text check in the last slot proves that the
  // copying reached the end.
  EXPECT_NE(currency->texts[0], texts[0]);
  EXPECT_STREQ(currency->texts[15], "p");
  EXPECT_EQ(currency->texts[2], nullptr);
  delete currency;

  int32_t keys[3] = {1, 2, 3}, dirs[3] = {0, 1, 0};
  auto* sort = new MSortArgs(&r, 1, 1, 3, keys, dirs);
  keys[0] = 99;
  EXPECT_EQ(sort->keys[0], 1);
  EXPECT_EQ(sort->directions[1], 1);
  EXPECT_EQ(sort->keyCount, 3);
  // Two pieces are right here: the range was extended before this record was built, so the record
  // copies it in that state.
  EXPECT_EQ(sort->range.getCount(), 2);
  delete sort;

  MSelection sel = sheetSelection(3, 3);
  auto* sa = new MSelectionArgs(&sel, 4);
  // The original is released before the record is read. Were the range shared, the checks below
  // would look at freed storage.
  sel.free();
  EXPECT_EQ(sa->selection.current, MAddress(3, 3, 0));
  EXPECT_EQ(sa->selection.range.getCount(), 1);
  delete sa;

  auto* move = new MMoveArgs(&far, &r);
  EXPECT_EQ(move->getRange()->getCount(), 2);
  MRange one = rangeOf(5, 5, 6, 6);
  // Setting a range replaces the old one and doesn't add to it: the count falls from 2 to 1, where
  // adding would have given 3.
  move->setRange(&one);
  EXPECT_EQ(move->getRange()->getCount(), 1);
  delete move;

  auto* stream = new MStreamArgs();
  stream->setFirstText(",");
  stream->setFirstText(";");  // replacing frees the old copy
  EXPECT_STREQ(stream->firstText, ";");
  delete stream;

  // A record without a range answers null; the range records answer theirs.
  MRequestArgs plain;
  EXPECT_EQ(plain.getRange(), nullptr);
  MTextRangeArgs tr;
  // The answer isn't null even though no range was assigned, so a caller can't use it to find out
  // whether a range was given.
  EXPECT_NE(tr.getRange(), nullptr);
  one._free();
  r._free();
}

TEST(MRequests, TableFacts) {
  // Both ends are included, and the neighbours 999 and 1086 must give null, so the lookup has to
  // check its bounds before it touches the table.
  for (int code = 1000; code <= 1085; ++code) EXPECT_NE(MModel::requestName(code), nullptr) << code;
  EXPECT_EQ(MModel::requestName(999), nullptr);
  EXPECT_EQ(MModel::requestName(1086), nullptr);
  // Posters that do not wait.
  for (int code = 1000; code <= 1085; ++code) {
    // For these four codes the answer is 0 even when waiting is asked for with 1. For the others
    // the request to wait is honoured.
    bool noWait = code == 1006 || code == 1061 || code == 1044 || code == 1072;
    EXPECT_EQ(MModel::requestWaits(code, 1), noWait ? 0 : 1) << code;
  }
  // The second argument can also turn waiting off: the same code gives 0 or 1 depending on it.
  EXPECT_EQ(MModel::requestWaits(1003, 0), 0);
  EXPECT_EQ(MModel::requestWaits(1003, 1), 1);
  // Never posted, not recorded, recorded without a selection, read-only.
  EXPECT_EQ(MModel::requestRecording(1020), 3);
  // The checks here distinguish four modes: 3 for codes that are never posted, 0 for no recording,
  // 2 for recording without a selection, and 1 for ordinary recording. Read-only requests share 0
  // with the unrecorded ones.
  EXPECT_EQ(MModel::requestRecording(1021), 3);
  for (int code : {1000, 1001, 1002, 1004, 1006, 1023, 1027, 1044, 1054, 1061}) {
    EXPECT_EQ(MModel::requestRecording(code), 0) << code;
  }
  EXPECT_EQ(MModel::requestRecording(1079), 2);
  for (int code : {1025, 1078, 1082, 1084, 1085}) EXPECT_EQ(MModel::requestRecording(code), 0) << code;
  // A sample of codes that do record. It has neighbours of unrecorded codes, such as 1003 and 1005
  // around 1004, so a table shifted by one entry would fail.
  for (int code : {1003, 1005, 1007, 1008, 1031, 1032, 1051, 1072, 1083}) {
    EXPECT_EQ(MModel::requestRecording(code), 1) << code;
  }
}

// The names code uses for the requests post what their names say: a number mistyped in the
// code header would send a facade call to another worker.
TEST(MRequests, NamedCodesAreTheRequestsOfTheirNames) {
  struct Named {
    int code;
    const char* name;
  };
// Takes the number and the text from one identifier, so the two can't drift apart in this list. A
// name that MRequest lacks fails to compile.
#define R(n) {MRequest::n, #n}
  const Named named[] = {
      R(saveFile), R(openFile), R(setFileName), R(setCellText), R(setNamed), R(applyFormat),
      R(recalc), R(undo), R(redo), R(fillSmartRight), R(fillSmartDown), R(fillSmartWithBase),
      R(fillRight), R(fillDown), R(fillWithBase), R(clearRange), R(clearSpecial),
      R(convertCells), R(insertAggregate), R(setLayerSize), R(parseRangeList), R(parseAddress),
      R(copyByOffset), R(addFont), R(cut), R(copy), R(paste), R(setModified), R(moveRange),
      R(setScript), R(deleteScript), R(addLayer), R(deleteLayer), R(applyFont), R(setColWidths),
      R(setRowHeights), R(newFrame), R(setFrameColor), R(setFrameFont), R(setFrameFillColor),
      R(newPictureFrame), R(defineLabel), R(deleteLabel), R(setLayerColor), R(setUndoDepth),
      R(setLayerProtection), R(setLayerShowGrid), R(setLayerDefaultSizes), R(setAutoRecalc),
      R(setCalcMode), R(setIterations), R(setLayerName), R(renameScript), R(setPrintHead),
      R(printPages), R(setFrameSettings), R(changeFrameKind), R(clearSelection),
      R(frameToFront), R(setBorders), R(setCurrencySettings), R(recalcRange),
      R(setFontNameSize), R(setFontStyle), R(importText), R(importDelimited), R(addFrame),
      R(sortRange), R(setScriptFlags), R(setLayerFont), R(addDDEItem), R(removeDDEItem),
      R(duplicateFrame), R(setFrameText), R(setTypedValue), R(extendLabelOnEntry),
      R(fitRowHeights), R(fitColWidths), R(writeNativeFile), R(readFile), R(replaceInCell),
      R(findAndReplace), R(find), R(putCellData), R(getCellData), R(exportText)};
#undef R
  // The list must be in numeric order without gaps, as each entry is compared with a running
  // number. A new request belongs at the place its code dictates; put elsewhere, it makes the
  // entries from there on fail.
  int expected = MRequest::first;
  for (const Named& n : named) {
    EXPECT_EQ(n.code, expected++) << n.name;
    EXPECT_STREQ(MModel::requestName(n.code), n.name);
  }
  // After the last entry the counter stands one past it, so with 1085 as the last code it holds
  // 1086. This catches entries missing at the end of the list, which the loop alone can't notice.
  EXPECT_EQ(expected - 1, static_cast<int>(MRequest::last));
  EXPECT_EQ(MModel::FIRST_REQUEST, 1000);
  EXPECT_EQ(MModel::LAST_REQUEST, 1085);
}

}  // namespace
