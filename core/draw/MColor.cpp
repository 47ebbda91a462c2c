/*
 * Finds colours by name, averages them, picks the closest entry of a palette and stores them on a
 * stream as two 32-bit words. The palette search compares just the three colour channels, so a
 * marker in the top byte has no effect on it, while read and write carry both words whole.
 */
#include "draw/MColor.h"

#include "base/MStream.h"
#include "base/MStrings.h"

namespace {
struct NamedColor {
  const char* name;
  uint32_t rgb;
};

const NamedColor kNamedColors[] = {
    {"BLACK", 0x000000},   {"WHITE", 0xFFFFFF},  {"RED", 0xFF0000},     {"GREEN", 0x00FF00},
    {"BLUE", 0x0000FF},    {"GRAY", 0x808080},   {"YELLOW", 0xFFFF00},  {"CYAN", 0x00FFFF},
    {"MAGENTA", 0xFF00FF}, {"LTGRAY", 0xCCCCCC}, {"DKGRAY", 0x555555},
};

// Compares the low 24 bits alone: 0x102030 against 0x122000 gives 2 + 0 + 48 = 50.
int channelDistance(uint32_t a, uint32_t b) {
  int d = 0;
  for (int shift = 0; shift <= 16; shift += 8) {
    int x = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    d += x < 0 ? -x : x;
  }
  return d;
}
}  // namespace

int MColor::set(const char* name) {
  for (const NamedColor& c : kNamedColors) {
    if (name != nullptr && MStrCmpCI(name, c.name) == 0) {
      rgb = c.rgb;
      extra = 0;
      return 1;
    }
  }
  rgb = 0;
  extra = 0;
  return 0;
}

void MColor::average(MColor other) {
  // Halves round down (255 and 0 give 127); building rgb from three channels also drops a top-byte
  // marker.
  uint32_t r = static_cast<uint32_t>((red() + other.red()) / 2);
  uint32_t g = static_cast<uint32_t>((green() + other.green()) / 2);
  uint32_t b = static_cast<uint32_t>((blue() + other.blue()) / 2);
  rgb = (r << 16) | (g << 8) | b;
  extra = 0;
}

int MColor::nearestIndex(const MColor* table, int count) const {
  if (table == nullptr || count <= 0) return 0;
  uint32_t mine = rgb & 0xFFFFFF;
  for (int i = 0; i < count; ++i)
    if ((table[i].rgb & 0xFFFFFF) == mine) return i;
  int best = 0, bestDistance = channelDistance(mine, table[0].rgb);
  for (int i = 1; i < count; ++i) {
    int d = channelDistance(mine, table[i].rgb);
    if (d < bestDistance) {
      best = i;
      bestDistance = d;
    }
  }
  return best;
}

void MColor::read(MStream* s) {
  // A stream that cannot supply both words is marked damaged and the colour becomes black, never
  // half read.
  if (!s->canRead(2, 4)) {
    s->setDamaged();
    init();
    return;
  }
  rgb = s->readLong();
  extra = s->readLong();
}

void MColor::write(MStream* s) const {
  s->writeLong(rgb);
  s->writeLong(extra);
}
