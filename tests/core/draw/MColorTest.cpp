/*
 * Checks colour values through names, averaging, nearest-entry search and the stream form. Each
 * test builds its inputs with color() and compares rgb, and often the extra word beside it, which
 * setting a name or averaging must clear and streaming must keep.
 */
#include "draw/MColor.h"

#include <gtest/gtest.h>

#include <vector>

#include "base/MMemoryStream.h"

namespace {

MColor color(uint32_t rgb) {
  MColor c;
  c.init(rgb);
  return c;
}

TEST(MColor, NamedColours) {
  struct Case {
    const char* name;
    uint32_t rgb;
    int result;
  } cases[] = {
      {"BLACK", 0x000000, 1},  {"white", 0xFFFFFF, 1},  {"Red", 0xFF0000, 1},    {"GREEN", 0x00FF00, 1},
      {"blue", 0x0000FF, 1},   {"GRAY", 0x808080, 1},   {"yellow", 0xFFFF00, 1}, {"CYAN", 0x00FFFF, 1},
      {"magenta", 0xFF00FF, 1}, {"LTGRAY", 0xCCCCCC, 1}, {"dkgray", 0x555555, 1}, {"purple", 0, 0},
      {"", 0, 0},              {nullptr, 0, 0},          {"LTGRAYX", 0, 0},
  };
  for (const Case& c : cases) {
    // Starting from non-zero values shows that even a failed lookup resets both fields. Names
    // match in any case but only whole, so LTGRAYX fails.
    MColor m = color(0x123456);
    m.extra = 7;
    EXPECT_EQ(m.set(c.name), c.result) << (c.name ? c.name : "null");
    EXPECT_EQ(m.rgb, c.rgb) << (c.name ? c.name : "null");
    EXPECT_EQ(m.extra, 0u);
  }
}

TEST(MColor, AverageIsChannelWise) {
  MColor a = color(0xFF0000);
  a.average(color(0x0000FF));
  // 0xFF and 0 give 255 / 2 = 127, or 0x7F; halves round down and no carry crosses channels.
  EXPECT_EQ(a.rgb, 0x7F007Fu);
  MColor b = color(0x010203);
  b.extra = 9;
  b.average(color(0x020304));
  EXPECT_EQ(b.rgb, 0x010203u);
  EXPECT_EQ(b.extra, 0u);
}

TEST(MColor, NearestIndex) {
  std::vector<MColor> bw = {color(0x000000), color(0xFFFFFF)};
  // White is 127 away per channel, black 128.
  EXPECT_EQ(color(0x808080).nearestIndex(bw.data(), 2), 1);
  std::vector<MColor> tie = {color(0x7F7F7F), color(0x818181)};
  // Both entries differ by 1, and the first wins.
  EXPECT_EQ(color(0x808080).nearestIndex(tie.data(), 2), 0);
  EXPECT_EQ(color(0x808080).nearestIndex(nullptr, 0), 0);
  // An exact match wins over a nearer-looking earlier entry; the top byte takes no part.
  std::vector<MColor> exact = {color(0x101010), color(0x01202020)};
  EXPECT_EQ(color(0x202020).nearestIndex(exact.data(), 2), 1);
}

TEST(MColor, StreamForm) {
  MColor c = color(0x00ABCDEF);
  c.extra = 0x01020304;
  MMemoryStream out;
  c.write(&out);
  ASSERT_EQ(out.getStreamLen(), 8);
  const unsigned char* b = reinterpret_cast<const unsigned char*>(out.getBuffer());
  EXPECT_EQ(b[0], 0xEF);
  EXPECT_EQ(b[2], 0xAB);
  EXPECT_EQ(b[4], 0x04);
  MMemoryStream in(out.getBuffer(), 8);
  MColor back;
  back.read(&in);
  EXPECT_EQ(back.rgb, c.rgb);
  EXPECT_EQ(back.extra, c.extra);

  // Five bytes hold all of rgb but only one byte of extra.
  MMemoryStream shortIn(out.getBuffer(), 5);
  back.read(&shortIn);
  EXPECT_EQ(shortIn.isError(), MStream::DAMAGED);
}

}  // namespace
