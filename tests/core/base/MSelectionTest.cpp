/*
 * Exercises a selection that holds a current cell, an anchor, a range and selected frames for one
 * layer, and remembers the state of other layers in nested selections. Changing the layer files
 * the state being left and brings back the one stored for the new layer, or a fresh one. Script
 * layers instead carry a name, fetched through a globally installed query function, which the
 * fixture replaces for the length of a test. The later tests cover comparison, deep copying, the
 * stream form with damaged input, and the release of storage by the local holder types.
 */
#include "base/MSelection.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StreamBytes.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"

using vorn::test::Bytes;
using vorn::test::bytesOf;
using vorn::test::ReadStream;

namespace {

// A stand-in for the workbook facade: it only knows its scripts' names.  The selection
// never looks inside the model; it hands the pointer to the installed query.
struct StandInModel {
  std::vector<std::string> scripts;
  // Indexes in the order they were queried, so a test can tell a fresh question from a remembered
  // name.
  std::vector<int> asked;
  // The pointer is only a disguise: it may be passed around and cast back by standInScriptName,
  // but must not be used as a real MVornModel.
  MVornModel* facade() { return reinterpret_cast<MVornModel*>(this); }
};

char* standInScriptName(MVornModel* facade, int index) {
  StandInModel* model = reinterpret_cast<StandInModel*>(facade);
  // The index is logged before the range check, so a query out of range is recorded too.
  model->asked.push_back(index);
  // Both paths return a newly allocated copy, even for an unknown index, so the caller can treat
  // the results alike.
  if (index < 0 || index >= static_cast<int>(model->scripts.size())) return copyOfString("");
  return copyOfString(model->scripts[index].c_str());
}

// Rows and columns count from zero: at(0, 0) is A1 and at(2, 2) is C3.
MAddress at(int row, int col, int layer = 0) { return MAddress(row, col, layer); }

// A selection that frees itself at the end of a test.
using Sel = MLocalSelection;

class MSelectionTest : public ::testing::Test {
 protected:
  void SetUp() override { previous = setScriptNameQuery(standInScriptName); }
  void TearDown() override { setScriptNameQuery(previous); }
  MScriptNameQuery previous = nullptr;
};

TEST_F(MSelectionTest, EmptySelection) {
  Sel s;
  EXPECT_EQ(s.layerWord, 0);
  // A new selection stands on A1 with a real current cell and anchor; only the range is empty, and
  // that alone does not count as having a selection.
  EXPECT_EQ(s.current, at(0, 0));
  EXPECT_EQ(s.anchor, at(0, 0));
  EXPECT_TRUE(s.range.isEmpty());
  EXPECT_EQ(s.isZapped(), 0);
  EXPECT_EQ(s.hasSelection(), 0);
  EXPECT_EQ(s.isSheetLayer(), 1);
  EXPECT_EQ(s.isASpreadsheet(), 1);
  EXPECT_TRUE(s.runTime1.isEmpty());
  EXPECT_TRUE(s.runTime2.isEmpty());
}

TEST_F(MSelectionTest, SetMovesLayerAndAnchor) {
  Sel s;
  MAddress a = at(1, 1), b = at(3, 3);
  // The corners are passed in reverse order on purpose, since setAndSort has to order them itself.
  s.setAndSort(&b, &a);
  EXPECT_EQ(s.hasSelection(), 1);
  // Both flags are set beforehand to show which survive: moving to layer 2 rewrites the anchor's
  // layer and drops its layer flag but leaves the row flag.
  s.anchor.setRowAbs(true);
  s.anchor.setLayerAbs(true);
  MAddress c3 = at(2, 2, 2);
  s.set(&c3);
  EXPECT_EQ(s.layerWord, 2);
  EXPECT_TRUE(s.range.isEmpty());
  EXPECT_EQ(s.anchor.getLayer(), 2);
  EXPECT_TRUE(s.anchor.isRowAbs()) << "row and column flags stay";
  EXPECT_FALSE(s.anchor.isLayerAbs());
  // A plain MRange does not give its storage back by itself here, so it needs _free after each
  // fill.
  MRange out;
  // With an empty range, fillRange falls back to the current cell and yields one pair whose second
  // address is empty.
  s.fillRange(&out);
  EXPECT_EQ(out.getCount(), 1);
  MAddress min, max;
  out.getItem(0, min, max);
  EXPECT_EQ(min, c3);
  EXPECT_TRUE(max.isEmpty());
  out._free();

  MRange r;
  MAddress x = at(5, 5, 2), y = at(6, 6, 2);
  r.init(&x, &y);
  r.addRange(&y);
  s.setAddressAndRange(&x, &r);
  // Source and destination are the same object, so releasing the old pairs before copying would
  // lose them.
  s.setAddressAndRange(&x, &s.range);  // its own range
  EXPECT_EQ(s.range == r, 1);
  s.fillRange(&out);
  EXPECT_EQ(out == r, 1);
  out._free();
  r._free();
}

TEST_F(MSelectionTest, SwitchingLayersRemembersAndRestores) {
  Sel s;
  MAddress b2 = at(1, 1, 0);
  s.set(&b2);
  s.setLayer(1, nullptr);
  EXPECT_EQ(s.layerWord, 1);
  EXPECT_EQ(s.current, at(0, 0, 1)) << "a layer never visited starts at A1";
  EXPECT_EQ(s.anchor, at(0, 0, 1));
  EXPECT_TRUE(s.range.isEmpty());
  MAddress c5 = at(4, 2, 1);
  s.set(&c5);
  s.setLayer(0, nullptr);
  EXPECT_EQ(s.current, b2);
  // Leaving layer 0 filed one state and leaving layer 1 filed another. Later switches update these
  // entries in place, so the count stays at 2.
  ASSERT_EQ(s.nestedCount, 2);
  EXPECT_NE(s.findSelection(0), nullptr);
  EXPECT_NE(s.findSelection(1), nullptr);
  EXPECT_EQ(s.findSelection(1)->current, c5);
  EXPECT_EQ(s.findSelection(0)->nestedCount, 0) << "remembered states carry no nested selections";
  s.setLayer(1, nullptr);
  EXPECT_EQ(s.current, c5);
  EXPECT_EQ(s.nestedCount, 2);
  s.setLayer(1, nullptr);
  EXPECT_EQ(s.nestedCount, 2) << "the same layer changes nothing";
}

TEST_F(MSelectionTest, ScriptLayerAsksTheModelForItsName) {
  StandInModel model;
  model.scripts = {"Start", "Totals", "Other", "Macro3"};
  Sel s;
  MAddress c3 = at(2, 2);
  s.set(&c3);
  s.setFrameSelection("Chart1");
  // The low half of the word is the script's index: 0x10003 asks for script 3, "Macro3". Cells,
  // range and frames have no meaning there and are cleared after the sheet's state is filed.
  s.setLayer(0x10003, model.facade());
  EXPECT_EQ(s.isScriptLayer(), 1);
  EXPECT_EQ(s.isSheetLayer(), 0);
  EXPECT_TRUE(s.current.isEmpty());
  EXPECT_TRUE(s.anchor.isEmpty());
  EXPECT_TRUE(s.range.isEmpty());
  EXPECT_EQ(s.frameCount, 0);
  ASSERT_NE(s.name, nullptr);
  EXPECT_STREQ(s.name, "Macro3");
  EXPECT_EQ(model.asked, std::vector<int>{3});
  EXPECT_EQ(s.isFrameSelected(), 0);
  EXPECT_EQ(s.hasSelection(), 0);

  // Back on the sheet: the frame selection comes back, the name goes.
  s.setLayer(0, model.facade());
  EXPECT_EQ(s.name, nullptr);
  EXPECT_EQ(s.isFrameSelected("CHART1"), 1);
  // Returning to the script takes the remembered name, without asking again.
  s.setLayer(0x10003, model.facade());
  EXPECT_STREQ(s.name, "Macro3");
  EXPECT_EQ(model.asked.size(), 1u);

  // Without a model there is nobody to ask.
  Sel t;
  t.setLayer(0x10001, nullptr);
  EXPECT_EQ(t.isScriptLayer(), 1);
  EXPECT_EQ(t.name, nullptr);

  // A word that is neither sheet nor script only remembers the state left.
  Sel u;
  u.setLayer(0x20000, model.facade());
  EXPECT_EQ(u.layerWord, 0);
  EXPECT_EQ(u.nestedCount, 1);
}

TEST_F(MSelectionTest, FrameSelection) {
  Sel s;
  s.setFrameSelection("One");
  // A second call replaces the first name instead of adding to it, and names match without regard
  // to case.
  s.setFrameSelection("Two");
  EXPECT_EQ(s.isFrameSelected(), 1);
  EXPECT_EQ(s.isFrameSelected("two"), 1);
  EXPECT_EQ(s.isFrameSelected("One"), 0);
  EXPECT_EQ(s.isASpreadsheet(), 0);
  s.setFrameSelection(nullptr);
  EXPECT_EQ(s.frameCount, 0);

  Sel script;
  script.setLayer(0x10000, nullptr);
  // Frames cannot be selected on a script layer, so the call has no effect; makeARange then leads
  // back to layer 0.
  script.setFrameSelection("One");
  EXPECT_EQ(script.frameCount, 0);
  script.makeARange();
  EXPECT_EQ(script.layerWord, 0);
}

TEST_F(MSelectionTest, ComparingSelections) {
  Sel a, b;
  a.setFrameSelection("Chart");
  b.setFrameSelection("CHART");
  // areDifferent ignores the case of frame names, but deltaOnlyRange needs the exact spelling:
  // "Chart" against "CHART" gives 0 until both are written alike.
  EXPECT_EQ(a.areDifferent(&b), 0);
  EXPECT_EQ(a.deltaOnlyRange(&b), 0);
  b.setFrameSelection("Chart");
  EXPECT_EQ(a.deltaOnlyRange(&b), 1);

  Sel c, d;
  MAddress b2 = at(1, 1);
  d.set(&b2);
  EXPECT_EQ(c.areDifferent(&d), 1);
  EXPECT_EQ(c.deltaOnlyRange(&d), 1) << "cells do not count";
  MAddress a1 = at(0, 0), c3 = at(2, 2);
  d.set(&a1);
  d.setAndSort(&a1, &c3);
  EXPECT_EQ(c.areDifferent(&d), 1) << "ranges differ";
  // Passing the corners the other way round yields the same sorted range, so the two selections
  // become equal.
  c.setAndSort(&c3, &a1);
  EXPECT_EQ(c.areDifferent(&d), 0);
  c.current.makeEmpty();
  EXPECT_EQ(c.areDifferent(&d), 1) << "an empty current cell is always a difference";

  Sel s1, s2;
  s1.setLayer(0x10001, nullptr);
  EXPECT_EQ(s1.areDifferent(&s2), 1);
  s2.setLayer(0x10002, nullptr);
  // The anchors are empty on script layers, so 0x10001 and 0x10002 look alike to areDifferent
  // although the words differ, while deltaOnlyRange still says 0.
  EXPECT_EQ(s1.areDifferent(&s2), 0) << "script selections compare their anchors' layers";
  EXPECT_EQ(s1.deltaOnlyRange(&s2), 0);
}

TEST_F(MSelectionTest, PrimingOtherLayers) {
  Sel s;
  MAddress d4 = at(3, 3, 2);
  s.prime(2, &d4);
  EXPECT_EQ(s.layerWord, 0) << "priming another layer leaves this one";
  MSelection* two = s.findSelection(2);
  ASSERT_NE(two, nullptr);
  EXPECT_EQ(two->current, d4);
  // The element began on layer 0 and switched to layer 2, and that switch filed its starting state
  // as a nested entry.
  ASSERT_NE(two->findSelection(0), nullptr) << "the new element remembers its starting state";

  MAddress e5 = at(4, 4, 2);
  s.prime(2, &e5);
  // The second call finds the element for layer 2 and updates it; a duplicate would raise the
  // count to 2.
  EXPECT_EQ(s.nestedCount, 1);
  EXPECT_EQ(s.findSelection(2)->current, e5);

  MRange r;
  MAddress a = at(0, 0, 3), b = at(1, 1, 3);
  r.init(&a, &b);
  s.prime(3, &a, &r);
  ASSERT_NE(s.findSelection(3), nullptr);
  EXPECT_EQ(s.findSelection(3)->range == r, 1);
  r._free();

  MAddress here = at(7, 7, 0);
  // Priming the layer already shown acts on the selection itself, not on a nested element.
  s.prime(0, &here);
  EXPECT_EQ(s.current, here);

  Sel given;
  given.setFrameSelection("Pie");
  given.setLayer(1, nullptr);  // gives it a nested selection
  given.setLayer(4, nullptr);
  s.prime(4, &given);
  ASSERT_NE(s.findSelection(4), nullptr);
  EXPECT_EQ(s.findSelection(4)->nestedCount, 0) << "a new element is copied without nested selections";
  s.prime(4, &given);
  EXPECT_EQ(s.findSelection(4)->nestedCount, given.nestedCount) << "an existing element takes them";
  // Priming from one of its own nested selections.
  MSelection* four = s.findSelection(4);
  // The source lies in the same nested array as the target. The element for layer 4 already
  // exists, so nothing is added, and the pointer taken before the call can still be read
  // afterwards.
  s.prime(4, s.findSelection(2));
  EXPECT_EQ(four->current, e5);
  EXPECT_EQ(four->layerWord, 2) << "the copy takes the given selection's layer word";
  // Here the whole selection is overwritten from one of its own elements, layer word included, so
  // it ends on layer 3 although 0 was primed.
  s.prime(0, s.findSelection(3));
  EXPECT_EQ(s.layerWord, 3);
}

TEST_F(MSelectionTest, CopiesAreDeepAndCarryRunTimeAddresses) {
  Sel s;
  s.setFrameSelection("F");
  s.runTime1 = at(1, 2, 3);
  // The switch files frame "F" and runTime1 with layer 0, so runTime1 is looked for in the nested
  // entry below, and runTime2 in the outer selection.
  s.setLayer(2, nullptr);
  s.runTime2 = at(4, 5, 6);
  Sel copy;
  copy = s;
  EXPECT_EQ(copy.runTime2, at(4, 5, 6));
  EXPECT_EQ(copy.nestedCount, 1);
  EXPECT_NE(copy.nested, s.nested);
  EXPECT_EQ(copy.nested[0].runTime1, at(1, 2, 3));
  Sel flat;
  // The second argument decides whether nested selections are copied; 0 leaves them out.
  flat.init(&s, 0);
  EXPECT_EQ(flat.nestedCount, 0);
  // The storage is released before init is used again on the same object. A null source then gives
  // the default state at A1.
  flat.free();
  flat.init(nullptr, 1);
  EXPECT_EQ(flat.current, at(0, 0));
  // Assigning from one's own nested selection.
  static_cast<MSelection&>(copy) = copy.nested[0];
  // The source was part of the target's own nested array, so its values had to be taken before
  // that array was given up. Layer 0 and the frame name show that they arrived.
  EXPECT_EQ(copy.layerWord, 0);
  EXPECT_EQ(copy.isFrameSelected("f"), 1);
  s.makeScript();
  EXPECT_TRUE(s.runTime1.isEmpty());
  EXPECT_TRUE(s.runTime2.isEmpty());
  EXPECT_EQ(s.isZapped(), 1);
}

TEST_F(MSelectionTest, StreamRoundTripWithNestedSelections) {
  Sel s;
  s.setFrameSelection("Chart 1");
  // setFrameSelection keeps a single name, so a second one is put in by hand. The array has to
  // grow before the slot is written, and frameCount must match the filled slots, because writing
  // and freeing go by it.
  s.frames = static_cast<char**>(MRealloc(s.frames, 2 * static_cast<int>(sizeof(char*))));
  s.frames[1] = copyOfString("Pic");
  s.frameCount = 2;
  s.name = copyOfString("Named");
  s.runTime1 = at(9, 9, 9);
  s.setLayer(1, nullptr);
  MAddress a = at(2, 3, 1), b = at(5, 6, 1);
  s.setAndSort(&b, &a);
  s.setLayer(0, nullptr);
  s.runTime2 = at(8, 8, 8);

  MMemoryStream out;
  s.write(&out);
  ReadStream in(bytesOf(out));
  Sel back;
  back.init(in.get());
  EXPECT_EQ(in->isError(), 0);
  // The reader must consume exactly what was written; a wrong field size would leave the position
  // elsewhere.
  EXPECT_EQ(in->getPos(), out.getStreamLen());
  EXPECT_EQ(back.layerWord, 0);
  ASSERT_EQ(back.frameCount, 2);
  EXPECT_STREQ(back.frames[0], "Chart 1");
  EXPECT_STREQ(back.frames[1], "Pic");
  EXPECT_STREQ(back.name, "Named");
  ASSERT_EQ(back.nestedCount, 2);
  const MSelection* one = back.findSelection(1);
  ASSERT_NE(one, nullptr);
  EXPECT_EQ(one->range == s.findSelection(1)->range, 1);
  EXPECT_EQ(back.areDifferent(&s), 0);
  // Run-time addresses are not part of the stream form, so they come back empty at both levels,
  // though copying a selection keeps them.
  EXPECT_TRUE(back.runTime1.isEmpty());
  EXPECT_TRUE(back.runTime2.isEmpty());
  EXPECT_TRUE(back.nested[0].runTime1.isEmpty());

  // A selection holding a name and a nested record that itself has nested records.
  Sel deep;
  deep.name = copyOfString("Outer");
  MAddress d = at(1, 1, 5);
  // Priming creates an element for layer 5 that itself remembers layer 0, which gives the two
  // levels checked below.
  deep.prime(5, &d);
  MMemoryStream out2;
  deep.write(&out2);
  ReadStream in2(bytesOf(out2));
  Sel back2;
  back2.init(in2.get());
  EXPECT_STREQ(back2.name, "Outer");
  ASSERT_EQ(back2.nestedCount, 1);
  EXPECT_EQ(back2.nested[0].nestedCount, 1);
  EXPECT_EQ(back2.nested[0].nested[0].layerWord, 0);
}

TEST_F(MSelectionTest, StreamBytesOfTheEmptySelection) {
  Sel s;
  MMemoryStream out;
  s.write(&out);
  // Seven fields of four bytes make 28 bytes in all; a null name is written as length -1, distinct
  // from an empty one.
  Bytes expected = {0, 0, 0, 0,                    // layer word
                    0x80, 0, 0, 0, 0x80, 0, 0, 0,  // current, anchor
                    0, 0, 0, 0,                    // empty range
                    0, 0, 0, 0,                    // no frames
                    0xFF, 0xFF, 0xFF, 0xFF,        // no name
                    0, 0, 0, 0};                   // no nested selections
  EXPECT_EQ(bytesOf(out), expected);
}

TEST_F(MSelectionTest, DamagedCountsAreErrors) {
  // The sound start of a record: layer word, current cell, anchor and empty range. The frame
  // count, name and nested count follow in each variant.
  Bytes base = {0, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0};
  Bytes hugeFrames = base;
  hugeFrames.insert(hugeFrames.end(), {0xFF, 0xFF, 0xFF, 0x0F, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  Bytes hugeNested = base;
  // Sixteen nested selections are announced but no bytes follow. Both counts must end at 0,
  // because the destructor of s would otherwise free entries that were never read.
  hugeNested.insert(hugeNested.end(), {0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0x10, 0, 0, 0});
  for (const Bytes& b : {hugeFrames, hugeNested}) {
    ReadStream in(b);
    Sel s;
    s.init(in.get());
    EXPECT_EQ(in->isError(), MStream::DAMAGED);
    EXPECT_EQ(s.frameCount, 0);
    EXPECT_EQ(s.nestedCount, 0);
  }
}

TEST_F(MSelectionTest, DeepNestingInAStreamIsRefused) {
  // Each record opens one nested record: far deeper than any selection nests.
  Bytes record = {0, 0, 0, 0, 0x80, 0, 0, 0, 0x80, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 1, 0, 0, 0};
  Bytes b;
  // Each 28-byte record ends with a nested count of 1, so the next record is read as its child,
  // 200 levels down. Without a depth limit the input alone would decide how deep the reader goes.
  for (int i = 0; i < 200; ++i) b.insert(b.end(), record.begin(), record.end());
  ReadStream in(b);
  Sel s;
  s.init(in.get());
  EXPECT_EQ(in->isError(), MStream::DAMAGED);
  EXPECT_EQ(s.nestedCount, 0);
}

}  // namespace

TEST_F(MSelectionTest, LocalHoldersGiveBackWhatTheyHoldOnEveryWayOut) {
  // Each holder leaves its scope holding storage of its own (a range's pair array, frame
  // names and nested selections, detail and warning texts), once by an early return; the
  // leak check sees whatever is left behind, a double free shows as an error.
  auto fill = [](bool early) -> int {
    MLocalRange r;
    MAddress a = at(0, 0), b = at(1, 1), c = at(5, 5);
    r.set(&a, &b);
    r.addRange(&c, &c);
    // Pairs are appended even where they overlap earlier ones, so the range now holds three.
    r.addRange(&a, &c);
    MLocalRange copy(r);  // deep: each frees its own array
    MLocalSelection s;
    s.set(&b);
    s.setLayer(1, nullptr);
    s.setLayer(0, nullptr);
    s.setFrameSelection("Chart1");
    MLocalSelection other(s);
    MLocalException e;
    e.setError(30, "detail");
    e.addWarning(31, "warning");
    // The return value is worked out first and the holders are destroyed afterwards, so the count
    // of 3 is still valid and the destructors do the entire release.
    if (early) return copy.getCount();
    r._free();  // given back before the end: the holder frees nothing twice
    other.free();
    // free() must also reset the counts: the destructor runs on the same object next, and 0 is
    // what this path returns.
    return other.nestedCount;
  };
  EXPECT_EQ(fill(true), 3);
  EXPECT_EQ(fill(false), 0);
}
