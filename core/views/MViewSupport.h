// Small helpers shared by the view classes.
#pragma once

#include "pm/types.h"

// The core library's own module (its resources: menus, string tables).
HMODULE viewsModule();

// Whole numbers toward zero, as window positions and sizes take them.
inline long truncToLong(float v) { return static_cast<long>(v); }

// The low and high 16 bits of a message parameter.
inline int lowWord(MPARAM mp) { return static_cast<int>(SHORT1FROMMP(mp)); }
inline int highWord(MPARAM mp) { return static_cast<int>(SHORT2FROMMP(mp)); }
inline int lowSigned(MPARAM mp) { return static_cast<int>(static_cast<short>(SHORT1FROMMP(mp))); }
inline int highSigned(MPARAM mp) { return static_cast<int>(static_cast<short>(SHORT2FROMMP(mp))); }
