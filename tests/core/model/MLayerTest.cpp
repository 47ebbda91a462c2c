/*
 * Checks a layer's record format, ruler geometry and naming, then the requests that change layers
 * on a started model, and the journals and lookups beneath them. Most checks of change compare
 * serialised bytes: a layer or a whole model is written to a memory stream before and after a
 * step, so a field that is not restored shows up without being named. The model fixture posts
 * numbered requests, where 1007 undoes and 1008 redoes, and reads the model directly once a post
 * returns. Other tests call the worker, table and query functions on a model that is not started,
 * and then own the journals themselves. Tests that install a model host put the old one back after
 * their model is gone.
 */
#include "model/MLayer.h"

#include <gtest/gtest.h>

#include <cstring>
#include <atomic>
#include <functional>
#include <thread>
#include <string>
#include <vector>

#include "base/MChange.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"
#include "model/MFormatTable.h"
#include "model/MJournal.h"
#include "model/MLayerOps.h"
#include "model/MModel.h"
#include "model/MModelHost.h"
#include "model/MRequestArgs.h"
#include "ModelTestSupport.h"
#include "TestSupport.h"

namespace {

using modeltest::RecordingInterest;
using modeltest::sheetSelection;

// The written record serves as the layer's value for comparison: two layers count as equal when
// their bytes are. A field that write() leaves out would escape such a check.
std::string recordOf(const MLayer& l) {
  MMemoryStream s;
  l.write(&s);
  return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
}

// A layer without a model that frees itself.
struct Layer {
  MLayer l;
  // The null model makes the layer fall back on built-in values, for example a row height not
  // taken from a font table.
  Layer() { l.init(nullptr); }
  ~Layer() { l.free(); }
};

TEST(MLayerTest, NewLayerDefaults) {
  Layer a;
  EXPECT_EQ(a.l.getColor(0).rgb, 0xFFFFFFu);
  for (int i = 1; i <= 3; ++i) EXPECT_EQ(a.l.getColor(i).rgb, 0xCCCCCCu) << i;
  EXPECT_EQ(a.l.font, 1);
  EXPECT_EQ(a.l.showGrid, 1);
  EXPECT_EQ(a.l.name, nullptr);
  EXPECT_EQ(a.l.protection, 0);
  EXPECT_EQ(a.l.readOnly, 0);
  EXPECT_EQ(a.l.rows, 32);
  EXPECT_EQ(a.l.cols, 32);
  EXPECT_EQ(a.l.getDefaultColWidth(), 72);
  // The height is a font size plus 6. Without a model the size is 12, giving 18; the model below
  // has a 20-point font 0, giving 26.
  EXPECT_EQ(a.l.getDefaultRowHeight(), 12 + 6);

  // In a model: the bold 14-point Helvetica is the model's font 1, rows follow font 0.
  MModelHost host{};
  host.getDefaultFont = [](MFont* f) { f->init("20.Times New Roman"); };
  // The host lives on this test's stack, so the old one has to be put back before it goes out of
  // scope. The inner block destroys the model while its host is still installed.
  const MModelHost* old = setModelHost(&host);
  {
    MModel m(nullptr);
    ASSERT_NE(m.layers, nullptr);
    ASSERT_EQ(m.layerCount, 1);
    EXPECT_EQ(m.layers[0].font, 1);
    // The count is 2 because the host's font takes index 0 and the layer's own font index 1.
    EXPECT_EQ(m.fontTable.count, 2);
    EXPECT_EQ(m.layers[0].getDefaultRowHeight(), 26);
    EXPECT_EQ(m.layers[0].model, &m);
  }
  setModelHost(old);
}

TEST(MLayerTest, GeometryGoesThroughTheRulers) {
  Layer a;
  a.l.setColSize(3, 100, nullptr, nullptr);
  // The start of column 5 is the sum of columns 0 to 4: four at the default 72 and column 3 at
  // 100, which is 388.
  EXPECT_EQ(a.l.getColStart(0, 5), 72 * 4 + 100);
  EXPECT_EQ(a.l.getColSize(3), 100);
  // Starts are measured to the extent at most; sizes beyond it are 0.
  EXPECT_EQ(a.l.getColStart(0, 1000), a.l.getColStart(0, 32));
  EXPECT_EQ(a.l.getColSize(32), 0);
  EXPECT_EQ(a.l.getColSize(-1), 0);
  EXPECT_EQ(a.l.getRowSize(40), 0);
  // Column 3 covers 216 to 315, so 72 * 3 + 99 = 315 is the last position still inside it; one
  // more would be column 4.
  EXPECT_EQ(a.l.getColFromPoint(0, 72 * 3 + 99), 3);
  a.l.setRowSize(2, 40, nullptr, nullptr);
  EXPECT_EQ(a.l.getRowStart(0, 4), 18 * 3 + 40);
  // Row 2 begins at 36 and is 40 high, so 75 is its last position.
  EXPECT_EQ(a.l.getRowFromPoint(0, 18 * 2 + 39), 2);
  a.l.setDefaultSizes(50, 20);
  // A new default moves the items without a size of their own. Column 3 keeps its 100, so the sum
  // becomes 200 + 100 = 300.
  EXPECT_EQ(a.l.getColStart(0, 5), 50 * 4 + 100);
  int w = 0, h = 0;
  a.l.getDefaultSizes(&w, &h);
  EXPECT_EQ(w, 50);
  EXPECT_EQ(h, 20);
  a.l.setColPageBreak(6, 1);
  a.l.setRowPageBreak(7, 1);
  EXPECT_EQ(a.l.isColPageBreak(6), 1);
  EXPECT_EQ(a.l.isRowPageBreak(7), 1);
  EXPECT_EQ(a.l.isRowPageBreak(6), 0);
}

TEST(MLayerTest, HiddenItemsAndVisibleIndexes) {
  Layer a;
  // Row 0 and column 0 refuse to be hidden, so a layer keeps at least one visible item and the
  // walks over visible items have a place to start.
  a.l.setColHidden(0, 1);
  a.l.setRowHidden(0, 1);
  EXPECT_EQ(a.l.isColHidden(0), 0);
  EXPECT_EQ(a.l.isRowHidden(0), 0);

  a.l.setRowHidden(1, 1);
  a.l.setRowHidden(2, 1);
  // With rows 1 and 2 hidden the visible rows run 0, 3, 4, 5, so visible index 3 is row 5. Going
  // the other way, rows 0, 3 and 4 lie before row 5, which makes 3. A negative index is held to
  // row 0.
  EXPECT_EQ(a.l.rowOfVisibleIndex(3), 5);
  EXPECT_EQ(a.l.rowOfVisibleIndex(0), 0);
  EXPECT_EQ(a.l.rowOfVisibleIndex(-2), 0);
  EXPECT_EQ(a.l.visibleRowsBefore(5), 3);
  EXPECT_EQ(a.l.visibleRowsBefore(1), 1);
  // The last rows hidden: the last visible one is below them; the walk stops there.
  a.l.setRowHidden(31, 1);
  a.l.setRowHidden(30, 1);
  EXPECT_EQ(a.l.lastVisibleRow(), 29);
  EXPECT_EQ(a.l.rowOfVisibleIndex(1000), 29);
  int r = 0, c = 0;
  a.l.getVisibleSize(&r, &c);
  // Four of the 32 rows are hidden by now: 1, 2, 30 and 31.
  EXPECT_EQ(r, 32 - 4);
  EXPECT_EQ(c, 32);
  // Items beyond the extent do not count.
  a.l.setColHidden(40, 1);
  a.l.setColHidden(5, 1);
  a.l.getVisibleSize(&r, &c);
  // Column 40 is hidden too but lies outside the 32 columns, so just column 5 is taken off.
  EXPECT_EQ(c, 31);
  EXPECT_EQ(a.l.colOfVisibleIndex(5), 6);
  EXPECT_EQ(a.l.lastVisibleCol(), 31);
  EXPECT_EQ(a.l.visibleColsBefore(6), 5);
}

TEST(MLayerTest, NameAndColours) {
  Layer a;
  a.l.setName("Sales");
  EXPECT_STREQ(a.l.name, "Sales");
  // An empty name is stored as no name at all, so code that asks whether a layer is named has a
  // single case to test, the null pointer.
  a.l.setName("");
  EXPECT_EQ(a.l.name, nullptr);
  a.l.setName(nullptr);
  EXPECT_EQ(a.l.name, nullptr);
  MColor red;
  red.init(0xFF0000);
  for (int i = 0; i < 4; ++i) {
    MColor c;
    c.init(0x10 + static_cast<uint32_t>(i));
    a.l.setColor(i, c);
  }
  // Indexes outside 0 to 3 are ignored. The loop after these two calls proves that neither of them
  // touched a neighbouring colour.
  a.l.setColor(4, red);
  a.l.setColor(-1, red);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(a.l.getColor(i).rgb, 0x10u + static_cast<uint32_t>(i));
  // Stored as colour 0, 3, 1, 2.
  std::string rec = recordOf(a.l);
  uint32_t order[4];
  // Each colour takes 8 bytes of the record and its rgb value comes first, hence the step of 8 and
  // the copy of 4.
  for (int k = 0; k < 4; ++k) std::memcpy(&order[k], rec.data() + 8 * k, 4);
  EXPECT_EQ(order[0], 0x10u);
  EXPECT_EQ(order[1], 0x13u);
  EXPECT_EQ(order[2], 0x11u);
  EXPECT_EQ(order[3], 0x12u);
}

// Moves the fields away from their defaults, so that one lost between writing and reading changes
// the bytes. The record offsets in the older-record test depend on the length of the name set
// here.
void fillLayer(MLayer& l) {
  MColor c;
  c.init(0x123456);
  c.extra = 9;
  l.setColor(2, c);
  l.font = 4;
  l.showGrid = 0;
  l.setName("Quarter 1");
  l.protection = 1;
  l.readOnly = 1;
  l.rows = 100;
  l.cols = 40;
  l.setColSize(3, 100, nullptr, nullptr);
  l.setColHidden(7, 1);
  l.setRowSize(9, 30, nullptr, nullptr);
  l.setRowPageBreak(12, 1);
}

TEST(MLayerTest, RecordRoundTripsByteEqual) {
  Layer a;
  fillLayer(a.l);
  std::string first = recordOf(a.l);
  MMemoryStream in(first.data(), static_cast<int>(first.size()));
  // A plain MLayer is used because the stream form of init() builds the layer itself; it then has
  // to be freed by hand.
  MLayer b;
  b.init(nullptr, &in);
  EXPECT_EQ(in.isError(), 0);
  // Reaching the end shows that the reader used exactly the bytes the writer produced. In a longer
  // stream, a reader that stopped early would misplace everything after the layer.
  EXPECT_EQ(in.atEnd(), 1);
  EXPECT_EQ(recordOf(b), first);
  EXPECT_STREQ(b.name, "Quarter 1");
  EXPECT_EQ(b.getColStart(0, 5), a.l.getColStart(0, 5));
  EXPECT_EQ(b.isColHidden(7), 1);
  EXPECT_EQ(b.isRowPageBreak(12), 1);
  // read() replaces what a layer held.
  MMemoryStream again(first.data(), static_cast<int>(first.size()));
  Layer c;
  c.l.setName("old");
  c.l.read(&again);
  EXPECT_EQ(recordOf(c.l), first);
  b.free();

  // An unnamed layer stores the no-name length.
  Layer plain;
  std::string p = recordOf(plain.l);
  uint32_t len = 0;
  // The name length follows 32 bytes of colours and two 4-byte words, so it sits at offset 40. All
  // bits set tells a layer without a name from a length.
  std::memcpy(&len, p.data() + 40, 4);
  EXPECT_EQ(len, 0xFFFFFFFFu);
}

TEST(MLayerTest, OlderRecordHasNoReadOnlyWord) {
  Layer a;
  fillLayer(a.l);
  std::string current = recordOf(a.l);
  // The older record: the same bytes without the read-only word after the columns.
  size_t readOnlyAt = 32 + 8 + 4 + 10 + 4 + 4 + 4;
  std::string older = current.substr(0, readOnlyAt) + current.substr(readOnlyAt + 4);
  MMemoryStream in(older.data(), static_cast<int>(older.size()));
  MLayer b;
  b.initOld(nullptr, &in);
  EXPECT_EQ(in.isError(), 0);
  EXPECT_EQ(b.readOnly, 0);
  // The old form has no such word and reads as 0, while the source layer had 1. Setting it by hand
  // leaves the other fields to be compared in one go.
  b.readOnly = 1;
  EXPECT_EQ(recordOf(b), current);
  b.free();
}

TEST(MLayerTest, DamagedRecordsAreRefusedWithoutFaults) {
  Layer a;
  fillLayer(a.l);
  std::string whole = recordOf(a.l);
  // The cuts fall at different stages: nothing at all, inside the first colour, just before the
  // name length, inside the name (bytes 44 to 53), and twice in the last bytes of the record.
  for (size_t cut : {size_t{0}, size_t{5}, size_t{40}, size_t{50}, whole.size() - 13, whole.size() - 1}) {
    std::string part = whole.substr(0, cut);
    MMemoryStream in(part.data(), static_cast<int>(part.size()));
    MLayer b;
    b.init(nullptr, &in);
    EXPECT_NE(in.isError(), 0) << cut;
    // Even after a failed read the extent stays within its limits and free() has to work, since a
    // caller may still hold the layer.
    EXPECT_GE(b.rows, 0);
    EXPECT_LE(b.rows, 32767);
    b.free();
  }
  // Extents beyond the limits are held to them.
  Layer big;
  // The fields are set directly, and write() stores them as they are; it is the reader that holds
  // them to 32767 rows and 18278 columns.
  big.l.rows = 0x7FFFFFFF;
  big.l.cols = 50000;
  std::string rec = recordOf(big.l);
  MMemoryStream in(rec.data(), static_cast<int>(rec.size()));
  MLayer b;
  b.init(nullptr, &in);
  EXPECT_EQ(b.rows, 32767);
  EXPECT_EQ(b.cols, 18278);
  b.free();
}

// ---- The layer requests on a model ----

// The plain model (no worker of its own) with a dump of its layer records.
class LayerModel : public MModel {
 public:
  LayerModel() : MModel(nullptr) {}

  std::string dump() {
    MMemoryStream s;
    // The count goes first, so dumps of models with different numbers of layers differ from the
    // start.
    s.writeLong(static_cast<uint32_t>(layerCount));
    for (int i = 0; i < layerCount; ++i) layers[i].write(&s);
    return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen()));
  }
};

class LayerRequests : public ::testing::Test {
 protected:
  // The observer and the selection belong to the fixture and outlive the model, which keeps using
  // the observer after addInterest. The end of a test follows the reverse path: cleanUp() comes
  // before the delete.
  void SetUp() override {
    model = new LayerModel();
    model->setUp(nullptr);
    model->addInterest(&observer);
    sel = sheetSelection(0, 0);
  }
  void TearDown() override {
    sel.free();
    model->cleanUp(nullptr);
    delete model;
  }
  // Arguments are allocated for one post and never deleted by the tests, so an argument object
  // must not be posted twice. The tests look at the model straight after this call and so rely on
  // the request being finished by then.
  void post(int code, MRequestArgs* args, MException* error = nullptr) {
    model->postRequest(code, args, 0, &sel, error, nullptr, nullptr);
  }
  LayerModel* model;
  RecordingInterest observer;
  MSelection sel;
};

TEST_F(LayerRequests, EveryLayerRequestUndoesAndRedoesToTheSameRecords) {
  MFont courier;
  courier.init("11.Courier");
  MColor blue;
  blue.init(0x0000FF);
  struct Case {
    const char* what;
    int code;
    // A function rather than a ready object, because the arguments are given away with the post.
    // The captured font and colour have to stay alive until the loop ends.
    std::function<MRequestArgs*()> args;
  } cases[] = {
      {"add layer", 1031, [] { return static_cast<MRequestArgs*>(nullptr); }},
      {"name", 1051, [] { return new MTextArgs("Budget", nullptr, 1); }},
      {"font", 1069, [&] { return new MFontArgs(&courier, 1); }},
      {"colour", 1043, [&] { return new MPairArgs(blue, 1, 2); }},
      {"protection", 1045, [] { return new MRequestArgs(1, 1); }},
      {"grid", 1046, [] { return new MRequestArgs(1, 0); }},
      {"default sizes", 1047,
       [] {
         auto* a = new MRequestArgs(1, 50);
         // The third value is the row height, next to the layer 1 and the column width 50.
         a->third = 30;
         return a;
       }},
  };
  for (const Case& c : cases) {
    std::string before = model->dump();
    int undo = model->undoCount;
    post(c.code, c.args());
    std::string after = model->dump();
    // Without this check a request that did nothing would pass all the undo and redo comparisons
    // below.
    EXPECT_NE(after, before) << c.what;
    EXPECT_EQ(model->undoCount, undo + 1) << c.what;
    post(1007, nullptr);
    EXPECT_EQ(model->dump(), before) << c.what;
    post(1008, nullptr);
    EXPECT_EQ(model->dump(), after) << c.what;
    // Undo once more and redo again: the redo journal replays the same way.
    post(1007, nullptr);
    EXPECT_EQ(model->dump(), before) << c.what;
    post(1008, nullptr);
    EXPECT_EQ(model->dump(), after) << c.what;
  }
  ASSERT_EQ(model->layerCount, 2);
  EXPECT_STREQ(model->layers[1].name, "Budget");
  // A layer stores an index into the model's font table, not the font, so the size is looked up
  // through the table.
  EXPECT_EQ(model->fontTable.entries[model->layers[1].font].size, 11);
  EXPECT_EQ(model->layers[1].getColor(2).rgb, 0x0000FFu);
  EXPECT_EQ(model->layers[1].protection, 1);
  EXPECT_EQ(model->layers[1].showGrid, 0);
  EXPECT_EQ(model->layers[1].getDefaultColWidth(), 50);
  EXPECT_EQ(model->layers[1].getDefaultRowHeight(), 30);
}

TEST_F(LayerRequests, NameLengthRules) {
  struct Case {
    const char* text;
    bool taken;
  } cases[] = {
      {"ab", false},
      {"a", false},
      {"abc", true},
      {"0123456789abcdef", true},   // 16
      {"0123456789abcdefg", false}, // 17
      {"", true},                   // removes the name
  };
  post(1051, new MTextArgs("Start", nullptr, 0));
  for (const Case& c : cases) {
    std::string before = model->dump();
    const char* old = model->layers[0].name;
    // Copied before the request, because a taken name replaces the string this pointer refers to.
    std::string oldName = old != nullptr ? old : "";
    int undo = model->undoCount;
    post(1051, new MTextArgs(c.text, nullptr, 0));
    const char* now = model->layers[0].name;
    if (c.taken) {
      if (*c.text == '\0') EXPECT_EQ(now, nullptr);
      else EXPECT_STREQ(now, c.text);
      EXPECT_EQ(model->undoCount, undo + 1) << c.text;
    } else {
      EXPECT_EQ(model->dump(), before) << c.text;
      EXPECT_EQ(model->undoCount, undo) << c.text << ": nothing recorded";
    }
    // Puts the earlier name back so that each case starts from "Start". This records a journal of
    // its own, which is why the undo count is read afresh in each round.
    post(1051, new MTextArgs(oldName.c_str(), nullptr, 0));
  }
  // A layer beyond the count: nothing.
  std::string before = model->dump();
  post(1051, new MTextArgs("Other", nullptr, 5));
  EXPECT_EQ(model->dump(), before);
}

// records/layer-name-70-bytes: a layer record naming the layer with 70 bytes, longer than
// any rename allows.  Kept, it overran the 64 bytes a reference is printed into as soon as a
// formula referring to the layer was printed.
TEST_F(LayerRequests, ALayerNameLongerThanRenamingAllowsIsADamagedRecord) {
  std::string record = vorn::test::regressionInput("records", "layer-name-70-bytes", true);
  ASSERT_FALSE(record.empty());
  MMemoryStream in(record.data(), static_cast<int>(record.size()));
  // Read straight into a layer of the model, so that the printing below goes through the same
  // layer the damaged record was meant for.
  model->layers[0].read(&in);
  EXPECT_EQ(in.isError(), MStream::DAMAGED);
  EXPECT_EQ(model->layers[0].name, nullptr);
  MAddress a(4, 2, 0);
  char out[64];
  model->addressToText(&a, out, sizeof out, -1);
  // An unnamed layer prints as its letter, A for index 0. Row 4 and column 2 count from 0 and
  // print as C5.
  EXPECT_STREQ(out, "[A]C5");

  // The longest name a record may hold reads as it stands.
  Layer sound;
  sound.l.setName("0123456789abcdef");
  std::string good = recordOf(sound.l);
  MMemoryStream again(good.data(), static_cast<int>(good.size()));
  // Reading into the same layer again shows that the refused record left nothing behind that
  // spoils a later one.
  model->layers[0].read(&again);
  EXPECT_EQ(again.isError(), 0);
  EXPECT_STREQ(model->layers[0].name, "0123456789abcdef");
}

// Whatever a layer's name, printing a reference never writes past the buffer it is given:
// the text is cut there and terminated.
TEST_F(LayerRequests, PrintedReferencesStayInsideTheirBuffers) {
  // Set on the layer directly, since the rename request would refuse 70 characters.
  model->layers[0].setName(std::string(70, 'N').c_str());
  MAddress a(4, 2, 0);
  a.setLayerAbs(true);
  struct Case {
    int size;
    const char* text;
  } cases[] = {
      {1, ""},
      {3, "[$"},
      {8, "[$NNNNN"},
  };
  for (const Case& c : cases) {
    std::vector<char> out(static_cast<size_t>(c.size), 'x');
    model->addressToText(&a, out.data(), c.size, 0);
    EXPECT_STREQ(out.data(), c.text) << c.size;
  }
  char wide[128];
  model->addressToText(&a, wide, sizeof wide, 0);
  EXPECT_EQ(std::string(wide), "[$" + std::string(70, 'N') + "]C5");
  // A range over the layer prints through the same bound.
  MRange r;
  MAddress b(9, 3, 0);
  r.init(&a, &b);
  char* text = nullptr;
  int capacity = 0;
  model->rangeToText(&r, nullptr, &text, &capacity);
  ASSERT_NE(text, nullptr);
  // Each end of the range is longer than 63 characters and is cut there, and one separator stands
  // between them, which makes 127. The text grows from a null pointer with capacity 0, and the
  // caller frees it.
  EXPECT_EQ(std::strlen(text), 63u + 1u + 63u) << text;
  MFree(text);
  r._free();
}

TEST_F(LayerRequests, RenamingMarksTheWorkbookModified) {
  model->modified = 0;
  post(1051, new MTextArgs("Renamed", nullptr, 0));
  EXPECT_EQ(model->modified, 1);
  model->modified = 0;
  post(1051, new MTextArgs("xy", nullptr, 0));
  EXPECT_EQ(model->modified, 0) << "an ignored name changes nothing";
}

TEST_F(LayerRequests, NotificationsFollowTheMasks) {
  // Empties the list first, so that notifications from setting up the model are not counted with
  // those of the request.
  observer.take();
  post(1051, new MTextArgs("Named", nullptr, 0));
  EXPECT_EQ(observer.take(), std::vector<std::string>{"changedSize"});
  post(1045, new MRequestArgs(0, 1));
  EXPECT_TRUE(observer.take().empty()) << "protection tells no view";
  EXPECT_EQ(model->layers[0].protection, 1);
  post(1046, new MRequestArgs(0, 0));
  EXPECT_EQ(observer.take(), std::vector<std::string>{"changedSize"});
  post(1031, nullptr);
  EXPECT_EQ(observer.take(), std::vector<std::string>{"changedSize"});
}

// Request 1023 in its journaled form (a selection given): the appended font undoes and
// redoes; a font the table already holds answers its index and records nothing.
TEST_F(LayerRequests, JournaledFontRequestUndoesAndRedoes) {
  MFont courier;
  courier.init("11.Courier");
  struct Case {
    const char* what;
    const char* font;
    int index;
    bool appended;
  } cases[] = {
      {"new font", "11.Courier", 2, true},
      {"the same again", "11.Courier", 2, false},
      {"font 1 already held", "14.Helvetica", -1, false},
  };
  for (const Case& c : cases) {
    MFont f;
    f.init(c.font);
    // The string form carries no bold flag, so it has to be added to match the model's font 1.
    // Without it this would be a new font and would be appended. The index -1 in the table marks
    // this case.
    if (c.index < 0) f.makeBold(1);
    int expected = c.index >= 0 ? c.index : 1;
    int count = model->fontTable.count;
    int undo = model->undoCount;
    MRequestArgs result;
    // No font has the index -9, so a request that failed to write its answer would be noticed.
    result.first = -9;
    modeltest::Event done;
    model->postMessage(new MMessage(0, &sel, 1023, new MFontArgs(&f), nullptr, &result, &done.cond), nullptr);
    EXPECT_EQ(result.first, expected) << c.what;
    EXPECT_EQ(model->fontTable.count, count + (c.appended ? 1 : 0)) << c.what;
    EXPECT_EQ(model->undoCount, undo + (c.appended ? 1 : 0)) << c.what;
  }
  ASSERT_EQ(model->fontTable.count, 3);
  // One undo is enough: of the three requests above, just the first changed the table and left a
  // journal.
  post(1007, nullptr);
  EXPECT_EQ(model->fontTable.count, 2) << "undo removes the appended font";
  EXPECT_EQ(model->findFont(&courier), -1);
  post(1008, nullptr);
  EXPECT_EQ(model->fontTable.count, 3);
  EXPECT_EQ(model->findFont(&courier), 2);
  EXPECT_EQ(model->fontTable.entries[2].size, 11);
  post(1007, nullptr);
  EXPECT_EQ(model->fontTable.count, 2);
}

// A format appended with the request's journal, as a cell worker does, is taken back by
// undo and returns with redo; the default format 0 never goes.
TEST_F(LayerRequests, FormatAppendUndoesThroughTheModel) {
  MFormat wrap;
  wrap.init();
  wrap.attributes |= MFormat::WRAP;
  // The model thread is idle between waited requests; the append and the push stand in
  // for a worker's.
  auto* journal = new MJournal(model, &sel);
  // The index is 1 because the default format holds 0. The second call finds the format and must
  // not journal another append, or undo would have two to take back.
  EXPECT_EQ(model->addFormat(&wrap, journal, 0), 1);
  EXPECT_EQ(model->addFormat(&wrap, journal, 0), 1) << "found, not appended twice";
  EXPECT_EQ(model->findFormat(&wrap), 1);
  // The journal belongs to the model from here on and is not deleted by the test.
  model->pushJournal(journal, 0);
  ASSERT_EQ(model->formatTable.count, 2);
  post(1007, nullptr);
  EXPECT_EQ(model->formatTable.count, 1);
  EXPECT_EQ(model->findFormat(&wrap), -1);
  MFormat plain;
  plain.init();
  EXPECT_EQ(model->findFormat(&plain), 0);
  post(1008, nullptr);
  EXPECT_EQ(model->formatTable.count, 2);
  EXPECT_EQ(model->findFormat(&wrap), 1);
  EXPECT_EQ(model->undoCount, 1);
  post(1007, nullptr);
  post(1007, nullptr);  // nothing left to undo: format 0 stays
  EXPECT_EQ(model->formatTable.count, 1);
  EXPECT_EQ(model->findFormat(&plain), 0);
}

TEST_F(LayerRequests, DeletingALayerUndoesAndRedoesToTheSameRecords) {
  // The deletion changes values, so automatic recalculation would queue a request whose
  // redisplay may or may not arrive before the notifications are taken; only the deletion's
  // own notification is looked at here.
  model->autoRecalc = 0;
  post(1031, nullptr);
  post(1051, new MTextArgs("Budget", nullptr, 1));
  std::string before = model->dump();
  observer.take();
  MException error;
  error._init();
  post(1032, new MRequestArgs(0), &error);
  // The error holder shows that the deletion was accepted; the record comparison alone could not
  // tell why nothing had changed.
  EXPECT_EQ(error.getErrorCode(), 0);
  ASSERT_EQ(model->layerCount, 1);
  char* name = model->getLayerName(0);
  EXPECT_STREQ(name, "Budget") << "the later layer moved down into the deleted one's place";
  MFree(name);
  EXPECT_EQ(observer.take(), std::vector<std::string>{"resetView"});
  std::string after = model->dump();
  post(1007, nullptr);
  EXPECT_EQ(model->dump(), before);
  post(1008, nullptr);
  EXPECT_EQ(model->dump(), after);
  error._destroy();
}

// Not started: the replay runs on the test's thread, as it would on the model's.
TEST(LayerJournal, RulerChangesUndoThroughTheJournal) {
  LayerModel m;
  LayerModel* model = &m;
  MSelection sel = sheetSelection(0, 0);
  std::string before = model->dump();
  // These journals are never pushed to the model, so the test deletes each of them at the end.
  MJournal* forward = new MJournal(model, &sel);
  MChange change;
  MLayer& l = model->layers[0];
  l.setColSize(3, 100, forward, &change);
  // Column 3 changes twice in one journal. Undo has to take the hiding back before the width to
  // end at the default of 72, so the elements must be replayed from last to first.
  l.setColSize(3, MRun::HIDE, forward, &change);
  l.setRowSize(5, 40, forward, &change);
  l.setRowSize(0, MRun::BREAK_ON, forward, &change);
  EXPECT_EQ(change.getAll(), 1);
  std::string after = model->dump();
  ASSERT_NE(after, before);

  MJournal* redo = new MJournal(model, &sel);
  // Replaying a journal writes the inverse steps into the one passed in, which can then be
  // replayed itself. The chain runs undo, redo, undo, and its dumps alternate between before and
  // after.
  forward->undo(&change, redo);
  EXPECT_EQ(model->dump(), before);
  MJournal* undoAgain = new MJournal(model, &sel);
  redo->undo(&change, undoAgain);
  EXPECT_EQ(model->dump(), after);
  EXPECT_EQ(model->layers[0].isColHidden(3), 1);
  // A hidden column measures 0 although its width of 100 is kept.
  EXPECT_EQ(model->layers[0].getColSize(3), 0);
  MJournal* last = new MJournal(model, &sel);
  undoAgain->undo(&change, last);
  EXPECT_EQ(model->dump(), before);
  // An item no ruler can hold changes and journals nothing.
  MJournal* nothing = new MJournal(model, &sel);
  l.setColSize(-1, 50, nothing, &change);
  l.setRowSize(0x1000000, 50, nothing, &change);
  EXPECT_EQ(nothing->hasElements(), 0);
  EXPECT_EQ(nothing->getStreamLen(), 0);
  EXPECT_EQ(model->dump(), before);
  delete nothing;
  delete forward;
  delete redo;
  delete undoAgain;
  delete last;
  sel.free();
}

TEST(LayerLimits, AddingALayerWhen701ExistDoesNothing) {
  MModelHost host{};
  host.getDefaultUndoAndLayers = [](int* u, int* l) {
    *u = 5;
    *l = 701;
  };
  const MModelHost* old = setModelHost(&host);
  {
    // The constructor asks the host for its defaults, so the host must be installed before this
    // line for the model to start with 701 layers.
    LayerModel m;
    ASSERT_EQ(m.layerCount, 701);
    std::string before = m.dump();
    MSelection none;
    MJournal journal(&m, &none);
    MChange change;
    m.modified = 0;
    layerWorkers::addLayer(&m, 0, nullptr, &change, &journal);
    EXPECT_EQ(m.layerCount, 701);
    // The limit is checked before anything is journaled, marked or flagged as modified. An element
    // recorded here would make undo remove a layer that was never added.
    EXPECT_EQ(journal.hasElements(), 0);
    EXPECT_EQ(change.getAll(), 0);
    EXPECT_EQ(m.modified, 0);
    EXPECT_EQ(m.dump(), before);
  }
  setModelHost(old);
}

TEST(LayerLimits, ArrayGrowsWhenFullAndNewLayersAreWhole) {
  LayerModel m;
  ASSERT_EQ(m.layerCapacity, 4);
  for (int i = 0; i < 9; ++i) layerWorkers::addLayer(&m, -1, nullptr, nullptr, nullptr);
  EXPECT_EQ(m.layerCount, 10);
  // Ten layers do not fit the first 4 places, so the array has grown by now. The loop checks that
  // each layer still refers to its model and knows its index after that.
  EXPECT_EQ(m.layerCapacity, 16);
  for (int i = 0; i < 10; ++i) {
    EXPECT_EQ(m.layers[i].model, &m);
    EXPECT_EQ(m.layers[i].getDefaultColWidth(), 72);
    EXPECT_EQ(m.layers[i].indexInModel(), i);
  }
  char* name = m.getLayerName(3);
  EXPECT_STREQ(name, "D");
  MFree(name);
}

TEST(LayerLimits, DamagedLayerElementsRestoreNothing) {
  LayerModel m;
  layerWorkers::addLayer(&m, -1, nullptr, nullptr, nullptr);
  std::string before = m.dump();
  MSelection none;
  for (int kind : {12, 13, 14, 15}) {
    // Each element holds a layer index beyond the count, or is cut short.
    for (bool cut : {false, true}) {
      MJournal j(&m, &none);
      if (!cut) j.writeLong(kind == 14 ? 0 : 9);
      // The journal is written and read at one position, so it has to go back to the start before
      // the replay.
      j.seek(0);
      MJournal other(&m, &none);
      // The answer 1 says that the kind belongs to the layer workers, not that anything was
      // restored. The unknown kind 16 below answers 0 and never touches its null arguments.
      EXPECT_EQ(layerWorkers::replayElement(&m, kind, &j, nullptr, &other), 1);
      EXPECT_EQ(m.dump(), before) << kind << " " << cut;
    }
  }
  EXPECT_EQ(layerWorkers::replayElement(&m, 16, nullptr, nullptr, nullptr), 0);
}

TEST(ModelTables, JournaledAppendsUndoThroughTheModelAndUnjournaledOnesStay) {
  LayerModel m;
  MSelection sel = sheetSelection(0, 0);
  MFormat wrap;
  wrap.init();
  wrap.attributes |= MFormat::WRAP;
  MFont courier;
  courier.init("9.Courier");
  auto* forward = new MJournal(&m, &sel);
  EXPECT_EQ(modelTables::addFormat(&m, &wrap, forward, 0), 1);
  EXPECT_EQ(modelTables::addFont(&m, &courier, forward, 0), 2);
  EXPECT_EQ(modelTables::findFormat(&m, &wrap), 1);
  EXPECT_EQ(modelTables::findFont(&m, &courier), 2);
  // A layer font arrives without a journal afterwards.
  MFont times;
  times.init("30.Times New Roman");
  // This font goes on top of the journaled one, so Courier holds index 2 and the layer refers to
  // index 3.
  layerWorkers::setLayerFont(&m, 0, &times, -1, nullptr, nullptr, nullptr);
  ASSERT_EQ(m.layers[0].font, 3);
  ASSERT_EQ(m.fontTable.count, 4);

  auto* redo = new MJournal(&m, &sel);
  MChange change;
  forward->undo(&change, redo);
  EXPECT_EQ(m.formatTable.count, 1) << "the journaled format is taken back";
  // Removing Courier from index 2 would shift or drop the entry the layer refers to, so its undo
  // is skipped and the count stays at 4. The format has nothing above it and goes.
  EXPECT_EQ(m.fontTable.count, 4) << "the layer's font is not taken from under it";
  EXPECT_EQ(modelTables::fontAt(&m, m.layers[0].font)->size, 30);
  // An index beyond the table answers entry 0, so a cell that still holds a removed format index
  // gets the default format.
  EXPECT_EQ(modelTables::formatAt(&m, 1), modelTables::formatAt(&m, 0));

  auto* again = new MJournal(&m, &sel);
  redo->undo(&change, again);
  EXPECT_EQ(m.formatTable.count, 2);
  EXPECT_EQ(modelTables::findFormat(&m, &wrap), 1);
  // The font was never removed, so redo must not append it a second time.
  EXPECT_EQ(m.fontTable.count, 4);
  delete forward;
  delete redo;
  delete again;
  sel.free();
}

TEST(ModelTables, ANewModelAtAFreedAddressStartsWithItsOwnTables) {
  MFormat f;
  f.init();
  f.code = 0x203;
  for (int round = 0; round < 3; ++round) {
    // A model made right after another was deleted may get the same address. Bookkeeping tied to
    // that address must start anew, or the appends without a journal at the end of one round would
    // block the undo in the next.
    auto* m = new LayerModel();
    MSelection sel = sheetSelection(0, 0);
    auto* j = new MJournal(m, &sel);
    // An unjournaled append first would keep the journaled one if the counts carried over.
    EXPECT_EQ(modelTables::addFormat(m, &f, j, 0), 1);
    auto* redo = new MJournal(m, &sel);
    j->undo(nullptr, redo);
    EXPECT_EQ(m->formatTable.count, 1) << round;
    modelTables::addFormat(m, &f, nullptr, 0);
    modelTables::addFormat(m, &f, nullptr, 0);
    delete j;
    delete redo;
    sel.free();
    delete m;
  }
}

TEST(LayerQueries, CellRectanglesAndPoints) {
  LayerModel m;
  MLayer& l = m.layers[0];
  const int rh = l.getDefaultRowHeight();
  l.setColSize(3, 100, nullptr, nullptr);
  l.setRowHidden(2, 1);
  MAddress origin(1, 1, 0);
  MAddress cell(3, 4, 0);
  MRect r;
  layerQueries::getCellRect(&m, &origin, &cell, &r);
  // Measured from column 1 to column 4: columns 1 and 2 at 72 and column 3 at 100, which is 244.
  // Downwards just row 1 counts.
  EXPECT_EQ(r.x, 72.0f + 72.0f + 100.0f);
  EXPECT_EQ(r.y, static_cast<float>(rh));  // row 2 is hidden
  EXPECT_EQ(r.width, 72.0f);
  EXPECT_EQ(r.height, static_cast<float>(rh));
  MAddress elsewhere(3, 4, 7);
  // The rectangle still holds the earlier answer, so the zeros prove that a missing layer clears
  // it rather than leaving it alone.
  layerQueries::getCellRect(&m, &elsewhere, &cell, &r);
  EXPECT_EQ(r.x, 0.0f);
  EXPECT_EQ(r.width, 0.0f);

  struct Case {
    const char* what;
    float x, y;
    int clamp;
    int row, col;
  } cases[] = {
      {"inside the wide column", 250.7f, 5.0f, 0, 0, 3},
      {"just before it", 215.9f, 5.0f, 0, 0, 2},
      {"a row further down", 0.0f, static_cast<float>(rh) + 1.0f, 0, 1, 0},
      {"past the hidden row", 0.0f, static_cast<float>(2 * rh) + 1.0f, 0, 3, 0},
      {"far right, clamped", 100000.0f, 0.0f, 1, 0, 31},
      {"far down, clamped", 0.0f, 1e9f, 1, 31, 0},
      {"far right, not clamped", 10000.0f, 0.0f, 0, 0, 3 + (10000 - 316) / 72 + 1},
      {"negative", -50.0f, -50.0f, 0, 0, 0},
  };
  MAddress top(0, 0, 0);
  // The origin is absolute in both directions, and the checks in the loop make sure that the
  // computed address does not take this over.
  top.setRowAbs(true);
  top.setColAbs(true);
  for (const Case& c : cases) {
    MPoint p;
    p.x = c.x;
    p.y = c.y;
    MAddress a = layerQueries::addressFromPoint(&m, &top, &p, c.clamp);
    EXPECT_EQ(a.getRow(), c.row) << c.what;
    EXPECT_EQ(a.getCol(), c.col) << c.what;
    EXPECT_FALSE(a.isRowAbs()) << c.what;
    EXPECT_FALSE(a.isColAbs()) << c.what;
    EXPECT_EQ(a.getLayer(), 0) << c.what;
  }
  MPoint p;
  p.x = 300.0f;
  p.y = 300.0f;
  MAddress missing(5, 5, 9);
  MAddress a = layerQueries::addressFromPoint(&m, &missing, &p, 0);
  EXPECT_EQ(a.getRow(), 0);
  EXPECT_EQ(a.getCol(), 0);
  // A missing layer gives row 0 and column 0, but the layer number asked for is passed on.
  EXPECT_EQ(a.getLayer(), 9);
}

TEST(LayerQueries, LockedAndUnlockedAnswers) {
  LayerModel m;
  MLayer& l = m.layers[0];
  l.setColSize(3, 100, nullptr, nullptr);
  l.setColHidden(5, 1);
  l.setRowHidden(4, 1);
  l.protection = 1;
  l.showGrid = 0;
  EXPECT_EQ(layerQueries::getColWidth(&m, 0, 3), 100);
  EXPECT_EQ(layerQueries::getColWidth(&m, 0, 40), 0);
  // The two failures differ: a column beyond the extent has width 0, while a missing layer answers
  // -1. The other queries below answer 0 for a missing layer.
  EXPECT_EQ(layerQueries::getColWidth(&m, 1, 3), -1);
  EXPECT_EQ(layerQueries::isColHiddenLocked(&m, 0, 5), 1);
  EXPECT_EQ(layerQueries::isColHiddenLocked(&m, 3, 5), 0);
  EXPECT_EQ(layerQueries::isColHidden(&m, 0, 5), 1);
  EXPECT_EQ(layerQueries::isRowHidden(&m, 0, 4), 1);
  EXPECT_EQ(layerQueries::getLayerShowGridLocked(&m, 0), 0);
  EXPECT_EQ(layerQueries::isLayerProtectedLocked(&m, 0), 1);
  EXPECT_EQ(layerQueries::isLayerProtectedLocked(&m, 2), 0);
  int w = -1, h = -1;
  layerQueries::getDefaultSizes(&m, 0, &w, &h);
  EXPECT_EQ(w, 72);
  EXPECT_EQ(h, l.getDefaultRowHeight());
  layerQueries::getDefaultSizes(&m, 4, &w, &h);
  EXPECT_EQ(w, 0);
  int rows = 0, cols = 0;
  layerQueries::getVisibleSize(&m, 0, &rows, &cols);
  EXPECT_EQ(rows, 31);
  EXPECT_EQ(cols, 31);
  // Row 4 is hidden, so the visible rows run 0, 1, 2, 3, 5 and visible index 4 is row 5.
  EXPECT_EQ(layerQueries::rowOfVisibleIndex(&m, 0, 4), 5);
  EXPECT_EQ(layerQueries::colOfVisibleIndex(&m, 0, 5), 6);
  EXPECT_EQ(layerQueries::visibleRowsBefore(&m, 0, 6), 5);
  EXPECT_EQ(layerQueries::visibleColsBefore(&m, 0, 6), 5);
  EXPECT_EQ(layerQueries::lastVisibleRow(&m, 0), 31);
  EXPECT_EQ(layerQueries::lastVisibleCol(&m, 9), 0);
}

TEST_F(LayerRequests, ReadersUnderTheReaderLockWhileLayersChange) {
  std::atomic<bool> done{false};
  std::atomic<int> reads{0};
  std::thread reader([&] {
    while (!done.load()) {
      // The reader asks for eight layers while the model grows from one to seven, so it meets
      // missing layers as well as an array being replaced. Its answers depend on timing and are
      // not compared; each name is a copy the reader frees.
      for (int layer = 0; layer < 8; ++layer) {
        layerQueries::getColWidth(model, layer, 3);
        char* name = model->getLayerName(layer);
        MFree(name);
      }
      ++reads;
    }
  });
  for (int i = 0; i < 6; ++i) {
    post(1031, nullptr);
    post(1051, new MTextArgs(i % 2 ? "Odd one" : "Even one", nullptr, i));
    post(1047, new MRequestArgs(i, 40 + i));
    // Undo and redo take back and repeat just the default sizes, the last request posted, so the
    // added layer and its name stay.
    post(1007, nullptr);
    post(1008, nullptr);
  }
  while (reads.load() < 3) std::this_thread::yield();
  // Set after at least three full passes, so the reader has really run. It has to be joined before
  // the fixture deletes the model it reads.
  done = true;
  reader.join();
  EXPECT_EQ(model->layerCount, 7);
  EXPECT_STREQ(model->layers[5].name, "Odd one");
}

}  // namespace
