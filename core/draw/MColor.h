// An RGB colour: bits 0-7 blue, 8-15 green, 16-23 red.  A non-zero top byte marks a colour
// that the drawing layer sets without substitution.  The second word is carried along.
#pragma once

#include <cstdint>

class MStream;

class MColor {
 public:
  uint32_t rgb;
  uint32_t extra;

  void init(uint32_t value = 0) { rgb = value; extra = 0; }
  int red() const { return (rgb >> 16) & 0xFF; }
  int green() const { return (rgb >> 8) & 0xFF; }
  int blue() const { return rgb & 0xFF; }

  // The named colour (case-insensitive) and 1; any other name sets black and returns 0.
  int set(const char* name);
  // Channel-wise integer mean; the second word becomes 0.
  void average(MColor other);
  // The first entry with the same rgb, else the nearest by summed channel differences (the
  // first wins ties); 0 for an empty table.
  int nearestIndex(const MColor* table, int count) const;
  void read(MStream* s);
  void write(MStream* s) const;
};

static_assert(sizeof(MColor) == 8, "MColor is two 32-bit words");
