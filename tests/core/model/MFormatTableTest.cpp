/*
 * Exercises the append-only format and font tables: index lookup, duplicate detection, growth by
 * doubling, and the journal records that undo and redo an append. add either returns the index of
 * an equal entry or appends a new one, and it writes a record only when it appends with a journal.
 * replayAdded takes a journaled entry off the end and writes its content to the redo journal;
 * replayRestored reads that content back, appends it and writes a fresh undo record. The last
 * tests run a second thread against the reader-writer lock that add is given.
 */
#include "model/MFormatTable.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <cstring>
#include <string>
#include <thread>

#include "base/MReadWriteLock.h"
#include "base/MSelection.h"
#include "model/MJournal.h"

namespace {

// The selection is declared before the journal because the journal's constructor is handed its
// address.
struct Journal {
  MSelection none;
  MJournal j{nullptr, &none};
};

// Reads the header of the element at `offset`; returns its kind and leaves the journal at
// the payload.
uint32_t headerAt(MJournal& j, int offset) {
  // A header is three longs, 12 bytes in all, and the kind is the third. The first two are read
  // only to move past them.
  j.seek(offset);
  j.readLong();
  j.readLong();
  return j.readLong();
}

// Two formats made with different text colours or codes are unequal, so each takes its own index
// in a table.
MFormat formatWith(uint32_t text, uint16_t code) {
  MFormat f;
  f.init();
  f.textColor.init(text);
  f.code = code;
  return f;
}

struct Formats {
  MFormatTable t;
  Formats() { t.init(); }
  ~Formats() { t.free(); }
};

// The given font becomes index 0, and init adds a second one at index 1, so the first font a test
// appends gets index 2.
struct Fonts {
  MFontTable t;
  explicit Fonts(const char* def) {
    MFont f;
    f.init(def);
    t.init(&f);
  }
  ~Fonts() { t.free(); }
};

TEST(MFormatTableTest, NewTableHoldsTheDefaultFormat) {
  Formats f;
  EXPECT_EQ(f.t.count, 1);
  EXPECT_EQ(f.t.capacity, 64);
  MFormat def;
  def.init();
  // Comparing bytes also covers the set mask, which find would let differ.
  EXPECT_EQ(std::memcmp(f.t.get(0), &def, sizeof(MFormat)), 0);
  EXPECT_EQ(f.t.find(&def), 0);
  // Indexes outside the table resolve to format 0.
  EXPECT_EQ(f.t.get(-1), f.t.get(0));
  EXPECT_EQ(f.t.get(1), f.t.get(0));
  EXPECT_EQ(f.t.get(100000), f.t.get(0));
}

TEST(MFormatTableTest, EqualityIgnoresOnlyTheSetMask) {
  Formats f;
  MFormat base = formatWith(0xFF0000, 0);
  int a = f.t.add(&base, nullptr, nullptr, nullptr, 0);
  EXPECT_EQ(a, 1);
  MFormat masked = base;
  masked.setMask = 0x1234;
  EXPECT_EQ(f.t.add(&masked, nullptr, nullptr, nullptr, 0), a);

  // Each case changes one field of the base format, which must be enough for a new index. The nine
  // cases take 2 to 10, and lastFound follows every append.
  struct Case {
    const char* what;
    void (*change)(MFormat&);
  } cases[] = {
      {"text colour", [](MFormat& x) { x.textColor.rgb ^= 1; }},
      {"second colour word", [](MFormat& x) { x.backColor.extra = 7; }},
      {"left colour", [](MFormat& x) { x.leftColor.rgb = 5; }},
      {"right colour", [](MFormat& x) { x.rightColor.rgb = 5; }},
      {"top colour", [](MFormat& x) { x.topColor.rgb = 5; }},
      {"bottom colour", [](MFormat& x) { x.bottomColor.rgb = 5; }},
      {"font index", [](MFormat& x) { x.fontIndex = 3; }},
      {"number code", [](MFormat& x) { x.code = 0x202; }},
      {"attributes", [](MFormat& x) { x.attributes ^= MFormat::WRAP; }},
  };
  int expected = 2;
  for (const Case& c : cases) {
    MFormat other = base;
    c.change(other);
    EXPECT_EQ(f.t.find(&other), -1) << c.what;
    EXPECT_EQ(f.t.add(&other, nullptr, nullptr, nullptr, 0), expected) << c.what;
    EXPECT_EQ(f.t.lastFound, expected) << c.what;
    ++expected;
  }
  // The last match is tried first and a match elsewhere moves the cache.
  EXPECT_EQ(f.t.find(&base), 1);
  EXPECT_EQ(f.t.lastFound, 1);
}

TEST(MFormatTableTest, TableGrowsByDoubling) {
  Formats f;
  for (int i = 1; i <= 150; ++i) {
    MFormat x = formatWith(static_cast<uint32_t>(i), 0);
    ASSERT_EQ(f.t.add(&x, nullptr, nullptr, nullptr, 0), i);
  }
  EXPECT_EQ(f.t.count, 151);
  // Format 0 and the 150 added make 151 entries: 64 doubles to 128, which is still too small, then
  // to 256.
  EXPECT_EQ(f.t.capacity, 256);
  // Every entry must keep its index and content through both growths.
  for (int i = 1; i <= 150; ++i) {
    MFormat x = formatWith(static_cast<uint32_t>(i), 0);
    ASSERT_EQ(f.t.find(&x), i);
  }
}

TEST(MFormatTableTest, JournaledAppendUndoesAndRedoes) {
  Formats f;
  MFormat x = formatWith(0x123456, 0x402);
  Journal forward;
  EXPECT_EQ(f.t.add(&x, nullptr, &forward.j, nullptr, 0), 1);
  EXPECT_EQ(forward.j.hasElements(), 1);
  // The undo record is a bare 12-byte header: undoing an append needs no content, as the entry is
  // still in the table.
  ASSERT_EQ(forward.j.getStreamLen(), 12);
  EXPECT_EQ(headerAt(forward.j, 0), 5u);
  // Finding it again journals nothing.
  Journal again;
  EXPECT_EQ(f.t.add(&x, nullptr, &again.j, nullptr, 0), 1);
  EXPECT_EQ(again.j.hasElements(), 0);

  Journal redo;
  f.t.replayAdded(nullptr, &redo.j, nullptr);
  EXPECT_EQ(f.t.count, 1);
  // The cached index 1 went away with the entry, so the cache must fall back to 0.
  EXPECT_EQ(f.t.lastFound, 0);
  // The redo record does carry content: 60 bytes after the header, from which the format is
  // rebuilt.
  ASSERT_EQ(redo.j.getStreamLen(), 12 + 60);
  // This check also positions the journal: it leaves it at the payload, where replayRestored below
  // starts reading.
  EXPECT_EQ(headerAt(redo.j, 0), 6u);

  Journal undo;
  f.t.replayRestored(nullptr, &redo.j, &undo.j, nullptr);
  EXPECT_EQ(f.t.count, 2);
  EXPECT_EQ(std::memcmp(f.t.get(1), &x, sizeof(MFormat)), 0);
  ASSERT_EQ(undo.j.getStreamLen(), 12);
  EXPECT_EQ(headerAt(undo.j, 0), 5u);

  // Format 0 is never removed.
  Formats fresh;
  fresh.t.replayAdded(nullptr, nullptr, nullptr);
  EXPECT_EQ(fresh.t.count, 1);
}

TEST(MFormatTableTest, ReplayKeepsFormatsAppendedWithoutJournal) {
  // Journaled A, then B without a journal: undoing A must not take B away.
  Formats f;
  MFormat a = formatWith(1, 0), b = formatWith(2, 0);
  Journal ja;
  f.t.add(&a, nullptr, &ja.j, nullptr, 0);
  f.t.add(&b, nullptr, nullptr, nullptr, 0);
  Journal redo;
  f.t.replayAdded(nullptr, &redo.j, nullptr);
  // A at index 1 is no longer last, and removing it would shift B from index 2. So the undo leaves
  // all three entries and has nothing to journal for redo.
  EXPECT_EQ(f.t.count, 3);
  EXPECT_EQ(f.t.find(&b), 2);
  EXPECT_EQ(redo.j.hasElements(), 0);

  // B without a journal, then journaled A: undoing A takes exactly A.
  Formats g;
  g.t.add(&b, nullptr, nullptr, nullptr, 0);
  Journal jb;
  g.t.add(&a, nullptr, &jb.j, nullptr, 0);
  g.t.replayAdded(nullptr, nullptr, nullptr);
  EXPECT_EQ(g.t.count, 2);
  EXPECT_EQ(g.t.find(&b), 1);
  EXPECT_EQ(g.t.find(&a), -1);
}

TEST(MFormatTableTest, DamagedRestoreAppendsNothing) {
  Formats f;
  Journal shortRecord;
  // A single long is 4 bytes, far short of the 60 a format needs; seek goes back to the start so
  // that the replay meets it.
  shortRecord.j.writeLong(1);
  shortRecord.j.seek(0);
  f.t.replayRestored(nullptr, &shortRecord.j, nullptr, nullptr);
  EXPECT_EQ(f.t.count, 1);
}

TEST(MFontTableTest, NewTableAndLookups) {
  Fonts f("10.Times New Roman");
  ASSERT_EQ(f.t.count, 2);
  EXPECT_EQ(f.t.capacity, 32);
  EXPECT_EQ(f.t.get(0)->size, 10);
  EXPECT_STREQ(f.t.get(0)->face, "Times New Roman");
  EXPECT_EQ(f.t.get(1)->size, 14);
  EXPECT_STREQ(f.t.get(1)->face, "Helvetica Bold");
  EXPECT_EQ(f.t.get(2), f.t.get(0));

  MFont same;
  same.init("14.Helvetica");
  // Bold is part of the face name here, so this font equals entry 1, "Helvetica Bold" at 14.
  same.makeBold(1);
  same.bitmap = 1;  // neither the bitmap flag nor the cache number count
  same.cacheNum = 9;
  EXPECT_EQ(f.t.find(&same), 1);
  MFont otherSize;
  otherSize.init("12.Helvetica Bold");
  EXPECT_EQ(f.t.find(&otherSize), -1);
  MFont otherCase;
  otherCase.init("14.helvetica bold");
  EXPECT_EQ(f.t.find(&otherCase), -1);
  EXPECT_EQ(f.t.add(&otherSize, nullptr, nullptr, nullptr, 0), 2);
  EXPECT_EQ(f.t.add(&otherSize, nullptr, nullptr, nullptr, 0), 2);
  for (int i = 0; i < 40; ++i) {
    MFont g;
    g.init("Courier");
    g.size = 100 + i;
    ASSERT_EQ(f.t.add(&g, nullptr, nullptr, nullptr, 0), 3 + i);
  }
  // The two initial fonts, the 12 point one and 40 Couriers make 43, past the first capacity of
  // 32.
  EXPECT_EQ(f.t.capacity, 64);
}

TEST(MFontTableTest, JournaledAppendUndoesAndRedoes) {
  Fonts f("12.Helvetica");
  MFont x;
  x.init("9.Courier");
  Journal forward;
  EXPECT_EQ(f.t.add(&x, nullptr, &forward.j, nullptr, 0), 2);
  ASSERT_EQ(forward.j.getStreamLen(), 12);
  EXPECT_EQ(headerAt(forward.j, 0), 7u);

  Journal redo;
  f.t.replayAdded(nullptr, &redo.j, nullptr);
  EXPECT_EQ(f.t.count, 2);
  // As with formats, reading the header leaves the journal at the payload for replayRestored.
  EXPECT_EQ(headerAt(redo.j, 0), 8u);

  Journal undo;
  f.t.replayRestored(nullptr, &redo.j, &undo.j, nullptr);
  ASSERT_EQ(f.t.count, 3);
  EXPECT_EQ(f.t.get(2)->size, 9);
  EXPECT_STREQ(f.t.get(2)->face, "Courier");
  EXPECT_EQ(headerAt(undo.j, 0), 7u);

  // An unjournaled font added later (a layer font) stays when the journaled one is undone.
  MFont later;
  later.init("30.Courier");
  f.t.add(&later, nullptr, nullptr, nullptr, 0);
  f.t.replayAdded(nullptr, nullptr, nullptr);
  EXPECT_EQ(f.t.count, 4);
  EXPECT_EQ(f.t.find(&later), 3);
  // Fonts 0 and 1 always stay.
  Fonts fresh("12.Helvetica");
  fresh.t.replayAdded(nullptr, nullptr, nullptr);
  EXPECT_EQ(fresh.t.count, 2);
}

TEST(MFormatTableTest, ReadersUnderTheLockSeeWholeEntries) {
  Formats f;
  MReadWriteLock lock;
  std::atomic<bool> done{false};
  std::thread reader([&] {
    while (!done.load()) {
      lock.readLock();
      // Count and entry are read under one hold of the lock, so no append can grow the table
      // between them.
      const MFormat* last = f.t.get(f.t.count - 1);
      volatile uint32_t v = last->textColor.rgb;
      (void)v;
      lock.readUnlock();
    }
  });
  for (int i = 1; i <= 500; ++i) {
    MFormat x = formatWith(static_cast<uint32_t>(i), 0);
    Journal j;
    // Odd rounds journal and even ones do not, so both paths through add run against the reader.
    ASSERT_EQ(f.t.add(&x, nullptr, i % 2 ? &j.j : nullptr, &lock, 0), i);
  }
  done = true;
  reader.join();
  EXPECT_EQ(f.t.count, 501);
}

// A journal that, when the first bytes of an element arrive, asks another thread to take
// the read lock and waits (bounded) for it: a table that still holds its writer lock while
// it journals keeps that reader out, and its views out of the workbook with it.
class ProbingJournal : public MJournal {
 public:
  ProbingJournal(MReadWriteLock& lock, const MSelection* none) : MJournal(nullptr, none), lock_(lock) {}
  // The thread uses the lock and the promise, so it must end before they do; destroying a joinable
  // thread would also terminate the program.
  ~ProbingJournal() override {
    if (reader_.joinable()) reader_.join();
  }
  int write(const void* data, int n) override {
    if (!probed_) {
      // Set before waiting, so only the first write starts a thread; a promise can hand out its
      // future only once.
      probed_ = true;
      std::future<void> in = entered_.get_future();
      reader_ = std::thread([this] {
        lock_.readLock();
        lock_.readUnlock();
        entered_.set_value();
      });
      // If add still held the writer lock here, the reader could not enter. The wait then ends
      // after ten seconds with false, so the test fails instead of hanging.
      readerGotIn = in.wait_for(std::chrono::seconds(10)) == std::future_status::ready;
    }
    return MJournal::write(data, n);
  }
  bool readerGotIn = false;

 private:
  MReadWriteLock& lock_;
  bool probed_ = false;
  std::promise<void> entered_;
  std::thread reader_;
};

TEST(MAppendTableTest, AppendsJournalAfterTheWriterLockIsReleased) {
  MSelection none;
  {
    Formats f;
    MReadWriteLock lock;
    // Declared after the lock, so it is destroyed first and joins its reader while the lock still
    // exists.
    ProbingJournal j(lock, &none);
    MFormat x = formatWith(0x123456, 0);
    EXPECT_EQ(f.t.add(&x, nullptr, &j, &lock, 0), 1);
    EXPECT_TRUE(j.readerGotIn) << "format table";
    EXPECT_EQ(headerAt(j, 0), 5u);
  }
  {
    Fonts f("12.Helvetica");
    MReadWriteLock lock;
    ProbingJournal j(lock, &none);
    MFont x;
    x.init("9.Courier");
    EXPECT_EQ(f.t.add(&x, nullptr, &j, &lock, 0), 2);
    EXPECT_TRUE(j.readerGotIn) << "font table";
    EXPECT_EQ(headerAt(j, 0), 7u);
  }
}

}  // namespace
