// MGrowArray: the one way the core grows an array of the core allocator by doubling.
//
// Room for at least `needed` entries in `array`, a block of MMalloc/MRealloc (or null) that
// holds `capacity` entries: the capacity doubles (an empty array starts at `first`) until it
// holds them.  True when there is room (nothing moves when there already was); false, with the
// array and the capacity unchanged, when the block could not grow or would pass what one
// block may hold.  New entries are not initialised.  For entries that may move by their
// bytes: plain records and pointers.
#pragma once

#include <cstdint>
#include <type_traits>

#include "base/MMemory.h"

template <typename T>
bool MGrowArray(T*& array, int32_t& capacity, int32_t needed, int32_t first = 16) {
  static_assert(std::is_trivially_copyable_v<T> || std::is_pointer_v<T>, "entries move by their bytes");
  if (array != nullptr && needed <= capacity) return true;
  int64_t bigger = array != nullptr && capacity > 0 ? int64_t{capacity} * 2 : (first > 0 ? first : 1);
  while (bigger < needed) bigger *= 2;
  int64_t bytes = bigger * static_cast<int64_t>(sizeof(T));
  if (bytes > MMEM_MAX_REQUEST) return false;  // larger than any block: not even asked for
  T* moved = static_cast<T*>(MRealloc(array, static_cast<int>(bytes)));
  if (moved == nullptr) return false;
  array = moved;
  capacity = static_cast<int32_t>(bigger);
  return true;
}
