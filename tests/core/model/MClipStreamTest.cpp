// The clipboard stream: its write buffers, bounded reads, the record framing over it, what
// reaches the clipboard on destruction, and the carrier that never touches the clipboard.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "model/MClipStream.h"
#include "pm/dos.h"
#include "pm/win.h"

namespace {

class ClipStream : public ::testing::Test {
 protected:
  void SetUp() override {
    hab = WinInitialize(0);
    ASSERT_NE(hab, 0u);
    hmq = WinCreateMsgQueue(hab, 0);
    ASSERT_NE(hmq, 0u);
  }
  void TearDown() override {
    MClipStream::setBufferLimitForTest(0);
    WinDestroyMsgQueue(hmq);
    WinTerminate(hab);
  }
  // Puts blocks of the given formats on the clipboard directly, replacing what it held.
  void putDirect(const std::vector<std::pair<unsigned long, std::string>>& items) {
    ASSERT_TRUE(WinOpenClipbrd(hab));
    WinEmptyClipbrd(hab);
    for (const auto& [format, bytes] : items) {
      PVOID p = nullptr;
      ASSERT_EQ(DosAllocSharedMem(&p, nullptr, static_cast<ULONG>(bytes.size()),
                                  PAG_COMMIT | PAG_READ | PAG_WRITE | OBJ_GIVEABLE),
                0u);
      std::memcpy(p, bytes.data(), bytes.size());
      ASSERT_TRUE(WinSetClipbrdData(hab, reinterpret_cast<ULONG_PTR>(p), format, CFI_POINTER));
    }
    WinCloseClipbrd(hab);
  }
  // What the clipboard holds now: "text|private" with "-" for an absent format.
  std::string held() {
    MClipStream s(hab);
    int n = 0;
    const char* p = s.getPrivate(n);
    return std::string(s.getText() != nullptr ? s.getText() : "-") + "|" + (p != nullptr ? std::string(p, 1) : "-");
  }
  HAB hab = 0;
  HMQ hmq = 0;
};

TEST_F(ClipStream, WriteBuffersGrowLeavingAByteFreeAndSeekStaysWithinTheWrittenData) {
  MClipStream s(MClipStream::Carrier{}, nullptr);
  s.beginWrite();
  s.newBuffer();
  EXPECT_EQ(s.getCapacity(), 4096);
  std::vector<char> bytes(4194304, 'x');
  EXPECT_EQ(s.write(bytes.data(), 4096), 4096);
  EXPECT_EQ(s.getCapacity(), 8192);
  EXPECT_EQ(s.write(bytes.data(), 4194304 - 4096), 4194304 - 4096);
  // Doubling up to 4,194,304; from 4,000,000 on the buffer grows by half.
  EXPECT_EQ(s.getCapacity(), 6291456);
  EXPECT_EQ(s.seek(1 << 30), 4194304);
  EXPECT_EQ(s.seek(10), 10);
  s.endText();
  EXPECT_EQ(s.getPos(), 0);
  EXPECT_EQ(s.write("a", 1), -1);  // no current buffer after filing
  EXPECT_TRUE(s.hasText());
}

TEST_F(ClipStream, ReadsStopAtTheEndOfTheData) {
  MClipStream carrier(MClipStream::Carrier{}, "abc");
  carrier.readText();
  EXPECT_EQ(carrier.getStreamLen(), 4);
  char buffer[10];
  std::memset(buffer, 'z', sizeof buffer);
  EXPECT_EQ(carrier.read(buffer, 10), 4);
  EXPECT_EQ(std::string(buffer, 10), std::string("abc\0\0\0\0\0\0\0", 10));
  EXPECT_EQ(carrier.getError(), MStream::DAMAGED);

  // Private data of exactly one page from another writer: reading on stops at its end and
  // reports damage instead of touching the page behind it.
  putDirect({{MClipStream::privateFormat(), std::string(4096, 'p')}});
  MClipStream s(hab);
  ASSERT_TRUE(s.hasPrivate());
  s.readPrivate();
  std::vector<char> big(8192, 'z');
  EXPECT_EQ(s.read(big.data(), 8192), 4096);
  EXPECT_EQ(big[4095], 'p');
  EXPECT_EQ(big[4096], 0);
  EXPECT_EQ(s.getError(), MStream::DAMAGED);
}

TEST_F(ClipStream, SectionsWrittenAndFiledReadBackThroughTheFraming) {
  putDirect({});
  {
    MClipStream s(hab);
    s.beginWrite();
    s.newBuffer();
    s.setupWrite(1);
    s.writeLong(2);
    s.endWrite();
    s.setupWrite(2);
    s.endWrite();
    s.endPrivate();
    s.newBuffer();
    s.write("1\t2\r\n", 6);
    s.endText();
  }
  MClipStream s(hab);
  ASSERT_TRUE(s.hasPrivate());
  ASSERT_STREQ(s.getText(), "1\t2\r\n");
  s.readPrivate();
  EXPECT_EQ(s.setupRead(), 1);
  EXPECT_EQ(s.readLong(), 2u);
  s.endRead();
  EXPECT_EQ(s.setupRead(), 2);
  EXPECT_EQ(s.getError(), 0);
  // The same format again from its start.
  s.readPrivate();
  EXPECT_EQ(s.setupRead(), 1);
}

TEST_F(ClipStream, WhatReachesTheClipboard) {
  const unsigned long priv = MClipStream::privateFormat();
  struct Case {
    const char* name;
    void (*use)(MClipStream& s);
    const char* after;
  } cases[] = {
      {"only read", [](MClipStream& s) { s.readText(); }, "old|P"},
      {"written text replaces everything", [](MClipStream& s) {
         s.beginWrite();
         s.newBuffer();
         s.write("new", 4);
         s.endText();
       }, "new|-"},
      {"dont stuff", [](MClipStream& s) {
         s.beginWrite();
         s.newBuffer();
         s.write("new", 4);
         s.endText();
         s.setDontStuff(1);
       }, "old|P"},
      {"a failed growth fails the copy", [](MClipStream& s) {
         MClipStream::setBufferLimitForTest(8192);
         s.beginWrite();
         s.newBuffer();
         std::string big(10000, 'x');
         s.write(big.data(), static_cast<int>(big.size()) + 1);
         s.endText();
       }, "old|P"},
  };
  for (const Case& c : cases) {
    putDirect({{CF_TEXT, std::string("old", 4)}, {priv, "P"}});
    {
      MClipStream s(hab);
      c.use(s);
      MClipStream::setBufferLimitForTest(0);
    }
    EXPECT_EQ(held(), c.after) << c.name;
  }
}

TEST_F(ClipStream, ACarrierHoldsItsTextAndNeverTouchesTheClipboard) {
  putDirect({{CF_TEXT, std::string("old", 4)}, {MClipStream::privateFormat(), "P"}});
  // Another holder has the clipboard open: a carrier does not wait for it.
  ASSERT_TRUE(WinOpenClipbrd(hab));
  {
    MClipStream carrier(MClipStream::Carrier{}, "1\t2");
    EXPECT_FALSE(carrier.hasPrivate());
    EXPECT_FALSE(carrier.hasLink());
    ASSERT_TRUE(carrier.hasText());
    EXPECT_STREQ(carrier.getText(), "1\t2");
    carrier.beginWrite();
    carrier.newBuffer();
    carrier.write("x", 2);
    carrier.endText();
  }
  WinCloseClipbrd(hab);
  EXPECT_EQ(held(), "old|P");
}

TEST_F(ClipStream, ATextWithoutItsZeroReadsAsAbsent) {
  putDirect({{MClipStream::linkFormat(), "Vorn2"}});  // five bytes, no terminator
  MClipStream s(hab);
  EXPECT_TRUE(s.hasLink());
  EXPECT_EQ(s.getLink(), nullptr);
}

}  // namespace
