/*
 * Pins the stream's byte format and its behaviour on bad input, using a growing memory stream for
 * writing and a read stream built from literal bytes. Records are written between setupWrite and
 * endWrite, which fills in the length, and read between setupRead and endRead, which skips what
 * was not read. A second family of calls uses 16-bit tags and lengths for records, texts and
 * blobs. The last tests cover the memory stream itself: growth, seeking, a buffer owned by the
 * caller, and an error state that persists once set.
 */
#include "base/MStream.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "StreamBytes.h"
#include "base/MMemory.h"
#include "base/MMemoryStream.h"

using vorn::test::Bytes;
using vorn::test::bytesOf;
using vorn::test::ReadStream;

namespace {

TEST(MStreamFraming, RecordWithThreeFieldsByteForByte) {
  MMemoryStream s;
  // The header is a one-byte tag and a four-byte little-endian length that counts the header too:
  // 5 + 3 * 4 = 17, or 0x11.
  s.setupWrite(5);
  s.writeLong(1);
  s.writeLong(2);
  s.writeLong(3);
  s.endWrite();
  EXPECT_EQ(s.getPos(), 17);
  Bytes expected = {0x05, 0x11, 0, 0, 0, 1, 0, 0, 0, 2, 0, 0, 0, 3, 0, 0, 0};
  EXPECT_EQ(bytesOf(s), expected);

  ReadStream in(expected);
  EXPECT_EQ(in->setupRead(), 5);
  EXPECT_EQ(in->readLong(), 1u);
  // Only one of the three values was read, so endRead moves from position 9 to the record's end at
  // 17. unsetRead then returns to its start, where the same header can be read again.
  in->endRead();
  EXPECT_EQ(in->getPos(), 17);
  in->unsetRead();
  EXPECT_EQ(in->getPos(), 0);
  EXPECT_EQ(in->setupRead(), 5);
  EXPECT_EQ(in->isError(), 0);
}

TEST(MStreamFraming, UnsoundHeadersReadAsTheEndRecord) {
  struct Case {
    Bytes bytes;
    int expectedTag;
    int expectedError;
    const char* what;
  } cases[] = {
      {{0x07, 0x03, 0, 0, 0, 0xAA}, 2, 0, "end before its own fields"},
      {{0x07, 0x05, 0, 0}, 2, 0, "header cut short"},
      {{}, 2, 0, "nothing left"},
      {{0x07, 0x40, 0, 0, 0, 1, 2}, 2, MStream::DAMAGED, "end beyond the stream"},
      {{0x07, 0x05, 0, 0, 0}, 7, 0, "empty record"},
  };
  for (const Case& c : cases) {
    // A length of 3 is smaller than the 5-byte header and 0x40 = 64 exceeds the 7 bytes present;
    // just the latter marks the stream as damaged. Tag 2 lets a reading loop stop in both cases. A
    // length of exactly 5 is a valid record without payload.
    ReadStream in(c.bytes);
    EXPECT_EQ(in->setupRead(), c.expectedTag) << c.what;
    EXPECT_EQ(in->isError(), c.expectedError) << c.what;
  }
}

TEST(MStreamFraming, FileVariantReadsFourByteTagsButWritesOne) {
  ReadStream in(Bytes{0x34, 0x12, 0, 0, 0x0C, 0, 0, 0, 9, 9, 9, 9});
  // In this variant the header takes 4 + 4 bytes, so the length 12 leaves four bytes of payload.
  // Writing keeps the one-byte tag, and 0x1234 is cut to 0x34.
  in->setFileVariant(1);
  EXPECT_EQ(in->setupRead(), 0x1234);
  in->endRead();
  EXPECT_EQ(in->getPos(), 12);

  MMemoryStream out;
  out.setFileVariant(1);
  out.setupWrite(0x1234);
  out.endWrite();
  EXPECT_EQ(bytesOf(out), (Bytes{0x34, 5, 0, 0, 0}));
}

TEST(MStreamFraming, ReadersAreBoundedByTheOpenRecord) {
  // A record of 4 payload bytes whose string claims 20: the string would run into the next
  // record, so it is refused.
  MMemoryStream s;
  // This value doubles as the length prefix that readPtr will see. The next record's bytes would
  // cover it, so a check against the end of the stream alone would let it pass.
  s.setupWrite(3);
  s.writeLong(20);
  s.endWrite();
  s.setupWrite(4);
  for (int i = 0; i < 24; ++i) s.writeByte('x');
  s.endWrite();
  Bytes all = bytesOf(s);
  ReadStream in(all);
  EXPECT_EQ(in->setupRead(), 3);
  EXPECT_EQ(in->readPtr(), nullptr);
  EXPECT_EQ(in->isError(), MStream::DAMAGED);

  // The same data without a record around it is a sound 20-byte block.
  ReadStream plain(Bytes(all.begin() + 5, all.end()));
  char* block = static_cast<char*>(plain->readPtr());
  ASSERT_NE(block, nullptr);
  MFree(block);
  EXPECT_EQ(plain->isError(), 0);
}

TEST(MStreamFraming, ReadingOnPastTheRecordEndIsNotBounded) {
  // Unframed data may follow a record; once a reader is at the record's end the stream
  // bounds it again.
  MMemoryStream s;
  s.setupWrite(3);
  s.writeLong(7);
  s.endWrite();
  s.writeString("after");
  ReadStream in(bytesOf(s));
  EXPECT_EQ(in->setupRead(), 3);
  EXPECT_EQ(in->readLong(), 7u);
  // No endRead comes first: the reader stands exactly at the record's end, so the limit is now the
  // stream's end and not the finished record.
  char* after = static_cast<char*>(in->readPtr());
  ASSERT_NE(after, nullptr);
  EXPECT_STREQ(after, "after");
  MFree(after);
  EXPECT_EQ(in->isError(), 0);
}

TEST(MStreamBlocks, StringsAndPointerBlocks) {
  struct Case {
    const char* text;
    int n;
    Bytes expected;
  } cases[] = {
      {nullptr, 5, {0xFF, 0xFF, 0xFF, 0xFF}},
      {"ab", 3, {0x03, 0, 0, 0, 'a', 'b', 0}},
      {"", 1, {0x01, 0, 0, 0, 0}},
      {"xyz", 0, {0, 0, 0, 0}},
  };
  for (const Case& c : cases) {
    MMemoryStream s;
    // A null pointer is written as length -1 and its count of 5 is ignored, while a count of 0
    // gives an empty block even with text present.
    s.writePtr(c.text, c.n);
    EXPECT_EQ(bytesOf(s), c.expected);
  }
  MMemoryStream s;
  // writeString counts the terminator, so "ab" is stored with length 3.
  s.writeString("ab");
  s.writeString(nullptr);
  EXPECT_EQ(bytesOf(s), (Bytes{3, 0, 0, 0, 'a', 'b', 0, 0xFF, 0xFF, 0xFF, 0xFF}));

  ReadStream in(Bytes{3, 0, 0, 0, 'a', 'b', 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0});
  char* ab = static_cast<char*>(in->readPtr());
  ASSERT_NE(ab, nullptr);
  EXPECT_STREQ(ab, "ab");
  MFree(ab);
  EXPECT_EQ(in->readPtr(), nullptr);
  // An empty block is a real allocation and has to be freed; only length -1 stands for null.
  void* emptyBlock = in->readPtr();
  EXPECT_NE(emptyBlock, nullptr) << "a zero-length block is an empty block, not null";
  MFree(emptyBlock);
  EXPECT_EQ(in->isError(), 0);
  // The length itself cannot be read: null.
  EXPECT_EQ(in->readPtr(), nullptr);
}

TEST(MStreamBlocks, DamagedStringIsTerminatedAndBounded) {
  // A stored text without its terminator still reads back terminated.
  ReadStream in(Bytes{3, 0, 0, 0, 'a', 'b', 'c'});
  char* t = static_cast<char*>(in->readPtr());
  ASSERT_NE(t, nullptr);
  // Three bytes were stored without a zero, so the reader has to allocate one more and add the
  // terminator itself.
  EXPECT_STREQ(t, "abc");
  MFree(t);

  // The length reads as 0x7FFFFFF0 with one byte left, so it is refused.
  ReadStream huge(Bytes{0xF0, 0xFF, 0xFF, 0x7F, 'a'});
  EXPECT_EQ(huge->readPtr(), nullptr);
  EXPECT_EQ(huge->isError(), MStream::DAMAGED);
}

TEST(MStreamBlocks, ReadPtrIntoNeverWritesPastTheBuffer) {
  MMemoryStream s;
  s.writeString("Helvetica");
  s.writeString("A much longer face name than fits");
  s.writeString(nullptr);
  s.writeLong(0xCAFE);
  ReadStream in(bytesOf(s));
  char buf[12];
  // The filler makes a write past the given size visible: buf[8] must still be '#' after a read
  // limited to 8.
  std::memset(buf, '#', sizeof buf);
  EXPECT_EQ(in->readPtrInto(buf, 10), 10);
  EXPECT_STREQ(buf, "Helvetica");
  std::memset(buf, '#', sizeof buf);
  // The result is the stored length, 33 characters plus the terminator, not the number copied. The
  // buffer receives 7 characters and a zero, and a caller can detect the cut because 34 is more
  // than 8.
  EXPECT_EQ(in->readPtrInto(buf, 8), 34);
  EXPECT_STREQ(buf, "A much ");
  EXPECT_EQ(buf[8], '#');
  // A null block returns -1 but still leaves an empty string, so the old text cannot be mistaken
  // for the new.
  EXPECT_EQ(in->readPtrInto(buf, 8), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(in->readLong(), 0xCAFEu) << "the rest of the long block was skipped";
  EXPECT_EQ(in->isError(), 0);

  ReadStream bad(Bytes{50, 0, 0, 0, 'x'});
  EXPECT_EQ(bad->readPtrInto(buf, 8), -1);
  EXPECT_EQ(bad->isError(), MStream::DAMAGED);
}

TEST(MStreamText, PlainAndEscapedText) {
  MMemoryStream s;
  s.writeText("a{");
  EXPECT_EQ(bytesOf(s), (Bytes{'a', '{'}));
  MMemoryStream r;
  // Braces and backslashes steer RTF, so each gets a backslash in front; writeText puts out the
  // same kind of text unchanged, without length or terminator.
  r.writeRTFString("a{b}\\");
  EXPECT_EQ(bytesOf(r), (Bytes{'a', '\\', '{', 'b', '\\', '}', '\\', '\\'}));
  MMemoryStream plain;
  plain.writeRTFString("line\r\nend");
  EXPECT_EQ(bytesOf(plain).size(), 9u);
}

TEST(MStreamRecord16, LengthAndValueReaders) {
  MMemoryStream s;
  s.beginRecord16(0x0D);
  for (int i = 1; i <= 6; ++i) s.writeByte(i);
  // Here the length covers the payload alone, 6 and not 10, unlike the records made by setupWrite.
  s.endRecord16();
  EXPECT_EQ(bytesOf(s), (Bytes{0x0D, 0, 0x06, 0, 1, 2, 3, 4, 5, 6}));
  EXPECT_EQ(s.getPos(), 10);

  MMemoryStream b;
  b.beginBiffRecord(0x203);
  b.endBiffRecord();
  EXPECT_EQ(bytesOf(b), (Bytes{0x03, 0x02, 0, 0}));

  // 0xFFFE is read as a signed 16-bit value, -2. The last eight bytes are 1.0 as a little-endian
  // double.
  ReadStream in(Bytes{0xFE, 0xFF, 0x05, 0x00, 0, 0, 0, 0, 0, 0, 0xF0, 0x3F});
  EXPECT_EQ(in->readShort(), -2);
  EXPECT_EQ(in->readShort(), 5);
  EXPECT_DOUBLE_EQ(in->readDouble(), 1.0);
}

TEST(MStreamRecord16, LengthsTheFieldCannotHoldAreErrors) {
  MMemoryStream s;
  s.beginRecord16(1);
  std::string big(70000, 'b');
  s.write(big.data(), 70000);
  // The length is known only when the record is closed, so the error arises here. writeBlob16
  // knows it beforehand and refuses before a single byte is written.
  s.endRecord16();
  EXPECT_NE(s.isError(), 0) << "a record longer than 65535 bytes cannot be framed";
  MMemoryStream b;
  b.writeBlob16(big.data(), 70000);
  EXPECT_NE(b.isError(), 0);
  EXPECT_EQ(b.getStreamLen(), 0);
}

TEST(MStreamRecord16, RKNumbers) {
  struct Case {
    uint32_t word;
    double expected;
  } cases[] = {
      {0x16, 5.0},
      {0x17, 0.05},
      {0xFFFFFFFEu, -1.0},
      {0x3FF00000u, 1.0},
      {0x3FF00001u, 0.01},
      {0x40590000u, 100.0},
  };
  // Bit 0 of an RK word means divide by 100 and bit 1 means a signed 30-bit integer: 0x16 is 5
  // shifted left by two with bit 1 set, and 0x17 gives 5 / 100 = 0.05. With bit 1 clear, the upper
  // 30 bits are the top of a double, so 0x3FF00000 is 1.0.
  for (const Case& c : cases) {
    MMemoryStream s;
    s.writeLong(c.word);
    ReadStream in(bytesOf(s));
    EXPECT_DOUBLE_EQ(in->readRK(), c.expected) << std::hex << c.word;
  }
}

TEST(MStreamRecord16, CountedTextAndBlobs) {
  ReadStream in(Bytes{3, 0, 'a', 'b', 'c', 5, 0, 'h', 'e', 'l', 'l', 'o', 0, 0, 2, 0, 'x', 'y'});
  char buf[4];
  EXPECT_EQ(in->readString16(buf, 4), 3);
  EXPECT_STREQ(buf, "abc");
  // The full length 5 is returned though only "hel" fits, and the remaining bytes are skipped so
  // that the next read starts at the blob.
  EXPECT_EQ(in->readString16(buf, 4), 5);
  EXPECT_STREQ(buf, "hel");
  int n = -1;
  // A blob of length 0 comes back as null with a count of 0, unlike readPtr, which returns an
  // empty block.
  EXPECT_EQ(in->readBlob16(&n), nullptr);
  EXPECT_EQ(n, 0);
  char* blob = static_cast<char*>(in->readBlob16(&n));
  ASSERT_NE(blob, nullptr);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(std::string(blob, 2), "xy");
  MFree(blob);
  EXPECT_EQ(in->isError(), 0);

  MMemoryStream out;
  out.writeBlob16("pq", 2);
  out.writeBlob16(nullptr, 7);
  EXPECT_EQ(bytesOf(out), (Bytes{2, 0, 'p', 'q', 0, 0}));

  ReadStream negative(Bytes{0xFF, 0xFF, 'a'});
  // Lengths in this reader are signed, so 0xFFFF is -1 and is refused instead of being taken as
  // 65535.
  EXPECT_EQ(negative->readString16(buf, 4), -1);
  EXPECT_EQ(negative->isError(), MStream::DAMAGED);
  ReadStream tooLong(Bytes{9, 0, 'a'});
  EXPECT_EQ(tooLong->readBlob16(), nullptr);
  EXPECT_EQ(tooLong->isError(), MStream::DAMAGED);
}

TEST(MMemoryStream, GrowthKeepsMoreThanAHundredSpareBytes) {
  {
    MMemoryStream s;
    EXPECT_EQ(s.getCapacity(), 8196);
    std::string data(8095, 'a');
    // 8196 - 8095 leaves 101 spare bytes, which is enough; one byte more leaves 100, and the
    // capacity doubles to 16392.
    EXPECT_EQ(s.write(data.data(), 8095), 8095);
    EXPECT_EQ(s.getCapacity(), 8196);
    EXPECT_EQ(s.write("b", 1), 1);
    EXPECT_EQ(s.getCapacity(), 16392);
  }
  {
    MMemoryStream s;
    std::string data(8096, 'a');
    EXPECT_EQ(s.write(data.data(), 8096), 8096);
    EXPECT_EQ(s.getCapacity(), 16392);
    // A large write doubles as often as needed, at once.
    std::string big(70000, 'c');
    // The total is 8096 + 70000 = 78096. Doubling 16392 gives 32784, 65568 and then 131136, the
    // first with enough room.
    EXPECT_EQ(s.write(big.data(), 70000), 70000);
    EXPECT_EQ(s.getCapacity(), 131136);
    EXPECT_EQ(s.getStreamLen(), 78096);
  }
}

TEST(MMemoryStream, SeekReadAndLength) {
  MMemoryStream s;
  s.write("hello", 5);
  // Positions are held within the data: 100 becomes 5, the length, and -4 becomes 0.
  EXPECT_EQ(s.seek(100), 5);
  EXPECT_EQ(s.seek(-4), 0);
  EXPECT_EQ(s.atEnd(), 0);
  s.seek(1);
  s.write("EY", 2);
  EXPECT_EQ(s.getStreamLen(), 5) << "overwriting inside keeps the length";
  s.seek(0);
  char buf[8] = {};
  EXPECT_EQ(s.read(buf, 8), 5);
  EXPECT_STREQ(buf, "hEYlo");
  EXPECT_EQ(s.atEnd(), 1);
  EXPECT_EQ(s.read(buf, 3), 0);
}

TEST(MMemoryStream, CallersBufferIsOnlyRead) {
  char data[4] = {'a', 'b', 'c', 'd'};
  MMemoryStream s(data, 4);
  // The refused write sets no lasting error, as the read after it still delivers all four bytes.
  EXPECT_EQ(s.write("zz", 2), -1);
  EXPECT_EQ(data[0], 'a');
  char buf[4];
  EXPECT_EQ(s.read(buf, 4), 4);
  EXPECT_EQ(s.getBuffer(), data);

  MMemoryStream none(nullptr, 0);
  EXPECT_EQ(none.read(buf, 1), -1);
  EXPECT_EQ(none.write(buf, 1), -1);
}

TEST(MMemoryStream, FirstErrorSticks) {
  MMemoryStream s;
  s.write("abc", 3);
  s.seek(0);
  // Once the error is set, reads and writes both return -1, even though three bytes are waiting
  // and there is room for more.
  s.setDamaged();
  char buf[3];
  EXPECT_EQ(s.read(buf, 3), -1);
  EXPECT_EQ(s.write("x", 1), -1);
  EXPECT_EQ(s.getError(), MStream::DAMAGED);
  EXPECT_EQ(s.getStreamLen(), 3);
}

}  // namespace
