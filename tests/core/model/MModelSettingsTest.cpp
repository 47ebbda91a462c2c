// Workbook settings: currency sets, the page setup and its record, the password verifier and
// its record (older hex records included), and the modified flag of both setters.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "EditTestSupport.h"
#include "base/MMemoryStream.h"
#include "draw/MPrintHead.h"
#include "model/MPassword.h"
#include "model/MRequestArgs.h"

using namespace edittest;

namespace {

// The length is passed along, so zero bytes inside a record don't cut it short.
std::string bytes(MMemoryStream& s) { return std::string(s.getBuffer(), static_cast<size_t>(s.getStreamLen())); }

// Two upper-case digits a byte, so 5 gives "05". Reading the bytes as unsigned char matters: a
// negative char would widen to more than two digits.
std::string hex(const std::string& s) {
  std::string out;
  char h[4];
  for (unsigned char c : s) {
    std::snprintf(h, sizeof h, "%02X", c);
    out += h;
  }
  return out;
}

// The sixteen texts are four groups of four, one entry per currency set: prefixes from 0, suffixes
// from 4, thousands separators from 8, decimal separators from 12.
void setCurrency(Book& b, const char* const texts[16]) { b.postQuiet(MRequest::setCurrencySettings, new MCurrencyArgs(texts)); }

// The caller owns the array and each of its sixteen texts, so both levels are freed here.
std::vector<std::string> currency(Book& b) {
  char** t = b.m->getCurrencySettings();
  std::vector<std::string> out;
  for (int i = 0; i < 16; ++i) {
    out.push_back(t[i]);
    MFree(t[i]);
  }
  MFree(t);
  return out;
}

// Prefixes and suffixes keep their spaces and full length, while a separator is cut to one
// character: ".," at index 10 becomes ".". An empty separator falls back to "," for thousands and
// "." for decimals.
TEST(MModelSettings, CurrencySeparatorsTakeOneCharacterOrTheirDefault) {
  Book b;
  const char* texts[16] = {"EUR ", "", "", "", "", " kr", "", "", "", "'", ".,", "", "", ",", "", ""};
  setCurrency(b, texts);
  std::vector<std::string> got = currency(b);
  EXPECT_EQ(got[0], "EUR ");
  EXPECT_EQ(got[5], " kr");
  EXPECT_EQ(got[8], ",") << "empty thousands separator";
  EXPECT_EQ(got[9], "'");
  EXPECT_EQ(got[10], ".") << "only the first character";
  EXPECT_EQ(got[12], ".") << "empty decimal separator";
  EXPECT_EQ(got[13], ",");
}

TEST(MModelSettings, CurrencyChangeMarksModifiedDropsShownTextsAndUndoes) {
  Book b;
  b.set("A1", "1234.5", 0);
  MFormat money = b.formatOf("A1");
  money.code = 0x402;  // currency, set 0, 2 places
  int f = b.m->addFormat(&money, nullptr, 0);
  b.set("A1", "1234.5", f);
  // The display text is fetched under the read lock because the model's own thread may be writing;
  // the copy and the free need no lock.
  auto shownText = [&]() {
    MAddress a1(0, 0, 0);
    b.m->lock.readLock();
    char* t = b.m->getCellDisplayText(&a1);
    b.m->lock.readUnlock();
    std::string s = t != nullptr ? t : "<none>";
    MFree(t);
    return s;
  };
  std::string before = shownText();
  std::string dumped = b.dump();
  // Cleared after the edits above, so the 1 read below comes from the currency request.
  b.m->modified = 0;
  // Set 0, which the cell's format uses, gets no prefix, the suffix " EUR", "." for thousands and
  // "," for decimals.
  const char* texts[16] = {"", "", "", "", " EUR", "", "", "", ".", ",", ",", ",", ",", ".", ".", "."};
  setCurrency(b, texts);
  EXPECT_EQ(b.m->modified.load(), 1);
  std::string shown = shownText();
  EXPECT_NE(shown, before) << "the amount is formatted again";
  EXPECT_NE(shown.find("EUR"), std::string::npos) << shown;
  b.undo();
  EXPECT_EQ(dumpDiff(b.dump(), dumped), "");
  // Undo has to drop the shown text as well; a kept one would still read EUR.
  EXPECT_EQ(shownText(), before);
}

// Pins the record field by field: nine empty texts, an empty range, eleven numbers, then eight
// pairs of a number and a font name. A changed order or default breaks it. Comparing as hex makes
// a mismatch readable.
TEST(MModelSettings, PageSetupRecordOfANewSetup) {
  MPrintHead head;
  MMemoryStream out;
  head.write(&out);
  std::string r = bytes(out);
  MMemoryStream expect;
  for (int i = 0; i < 9; ++i) expect.writeString("");
  MRange empty;
  empty.init();
  empty.write(&expect);
  for (uint32_t v : {0u, 0u, 0u, 1u, 0u, 100u, 0u, 72u, 72u, 72u, 72u}) expect.writeLong(v);
  for (int i = 0; i < 8; ++i) {
    expect.writeLong(12);
    expect.writeString("Helvetica");
  }
  EXPECT_EQ(hex(r), hex(bytes(expect)));
}

// What the record keeps and loses: the scale drops its fraction, 87.5 coming back as 87, while a
// null text stays null and does not turn into an empty one.
TEST(MModelSettings, PageSetupScaleNullTextsAndRangeRoundTrip) {
  MPrintHead head;
  head.setScale(87.5f);
  head.setText(2, nullptr);
  head.setText(4, "Page &p");
  MAddress a(0, 0, 0), z(9, 3, 0);
  MRange r;
  r.init(&a, &z);
  head.setPrintRange(&r);
  // Freed before the head is written, so the head must hold a range of its own by then.
  r._free();
  head.setMargin(3, 36);
  MMemoryStream out;
  head.write(&out);
  out.seek(0);
  MPrintHead back;
  back.read(&out);
  EXPECT_EQ(back.getScale(), 87.0f);
  EXPECT_EQ(back.getText(2), nullptr);
  EXPECT_STREQ(back.getText(4), "Page &p");
  EXPECT_EQ(back.getPrintRange()->getCount(), 1);
  EXPECT_EQ(back.getMargin(3), 36);
  EXPECT_EQ(out.isError(), 0);
  // Null empties the print range.
  back.setPrintRange(nullptr);
  EXPECT_EQ(back.getPrintRange()->getCount(), 0);
}

TEST(MModelSettings, PageSetupRequestMarksModifiedAndUndoes) {
  Book b;
  std::string before = b.dump();
  b.m->modified = 0;
  MPrintHead head;
  head.setLandscape(1);
  head.setText(0, "Title");
  auto* args = new MPrintHeadArgs();
  // The request only points at the local head, which therefore has to stay alive until the request
  // has run.
  args->printHead = &head;
  b.postQuiet(MRequest::setPrintHead, args);
  EXPECT_EQ(b.m->modified.load(), 1);
  MPrintHead now;
  b.m->getPrintHead(&now);
  EXPECT_EQ(now.getLandscape(), 1);
  EXPECT_STREQ(now.getText(0), "Title");
  std::string after = b.dump();
  b.undo();
  EXPECT_EQ(dumpDiff(b.dump(), before), "");
  b.redo();
  EXPECT_EQ(dumpDiff(b.dump(), after), "");
}

// ---- Password ----

std::string record(const MPassword& p) {
  MMemoryStream out;
  p.write(&out);
  return bytes(out);
}

// A record holding the older hex form of a text.
std::string olderRecord(int word, const std::string& hexText) {
  MMemoryStream out;
  out.writeShort(word);
  out.writeString(hexText.c_str());
  return bytes(out);
}

// Rewinds after filling the stream, since reading starts at the current position. The stream's
// error state is how a damaged record shows itself.
void readRecord(MPassword& p, const std::string& r, int* damaged = nullptr) {
  MMemoryStream in;
  in.write(r.data(), static_cast<int>(r.size()));
  in.seek(0);
  p.read(&in);
  if (damaged != nullptr) *damaged = in.isError();
}

// Having no password differs from having an empty one: even "" is refused when none is set.
TEST(MPassword, NoPasswordWritesTheEmptyRecord) {
  MPassword p;
  EXPECT_EQ(hex(record(p)), "00000100000000");
  MPassword back;
  readRecord(back, record(p));
  EXPECT_EQ(back.hasPassword(), 0);
  EXPECT_EQ(back.checkPassword(""), 0);
}

// The record carries an Argon2id verifier, so checking works after a reload although the text
// cannot be read from the record. Writing it again must not make a new verifier, or the two
// records would differ.
TEST(MPassword, ANewRecordHoldsNeitherThePasswordNorItsHex) {
  MPassword p;
  ASSERT_EQ(p.setPassword("Secret7"), 1);
  p.setWord(1);
  std::string r = record(p);
  EXPECT_EQ(r.find("Secret7"), std::string::npos);
  EXPECT_EQ(r.find(hex("Secret7")), std::string::npos);
  EXPECT_NE(r.find("$argon2id$"), std::string::npos);
  MPassword back;
  readRecord(back, r);
  EXPECT_EQ(back.getWord(), 1);
  EXPECT_EQ(back.checkPassword("Secret7"), 1);
  EXPECT_EQ(back.checkPassword("secret7"), 0) << "a wrong text is refused";
  EXPECT_EQ(back.checkPassword(nullptr), 0);
  // Re-written, the verifier travels unchanged: the record reads the same.
  EXPECT_EQ(record(back), r);
  back.setPassword(nullptr);
  EXPECT_EQ(back.hasPassword(), 0);
}

TEST(MPassword, AnOlderHexRecordKeepsItsPasswordAndBecomesAVerifier) {
  MPassword p;
  // Starts as 1 so that the 0 below shows the read really reported success.
  int damaged = 1;
  // "ab\x05" written the older way: two digits a byte, a byte below 16 with a leading 0.
  readRecord(p, olderRecord(1, "616205"), &damaged);
  EXPECT_EQ(damaged, 0);
  EXPECT_EQ(p.checkPassword("ab\x05"), 1);
  EXPECT_EQ(p.checkPassword("ab"), 0);
  std::string r = record(p);
  EXPECT_EQ(r.find("616205"), std::string::npos);
  EXPECT_NE(r.find("$argon2id$"), std::string::npos);
  // An odd last digit is dropped.
  MPassword odd;
  // "6162F" holds two full pairs, 61 and 62, which are "ab"; the lone F has no partner.
  readRecord(odd, olderRecord(0, "6162F"), &damaged);
  EXPECT_EQ(odd.checkPassword("ab"), 1);
}

// "not hex" is neither a verifier nor hex digits. The stream is marked damaged and no password is
// set, rather than one made from a guess.
TEST(MPassword, AStringThatIsNeitherFormIsDamage) {
  MPassword p;
  int damaged = 0;
  readRecord(p, olderRecord(1, "not hex"), &damaged);
  EXPECT_NE(damaged, 0);
  EXPECT_EQ(p.hasPassword(), 0);
}

TEST(MPassword, TheFacadeLendsTheModelsPassword) {
  Book b;
  EXPECT_EQ(b.m->password.hasPassword(), 0);
  MPassword kept;
  // The copy is taken while no password is set, so copying it back has to remove "x1" again.
  kept.copyFrom(&b.m->password);
  b.m->password.setPassword("x1");
  EXPECT_EQ(b.m->password.checkPassword("x1"), 1);
  b.m->password.copyFrom(&kept);
  EXPECT_EQ(b.m->password.hasPassword(), 0) << "a kept copy puts the old state back";
}

}  // namespace
