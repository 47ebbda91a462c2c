// The real-time feed table: keyed numbers shared by every process of the machine's user.
//
// A value is addressed by two text keys, of which only the first 28 characters count and
// whose letters a-z and A-Z are the same.  The table holds at most 2500 pairs and carries
// the time of its last change, so that a reader can tell cheaply whether anything changed.
// All four functions may be called from any thread.
#pragma once

#include <pm/dos.h>

extern "C" {

// 1 and the value stored through value when the pair is present; 0 when it is absent (or
// there is no table), value untouched.
int getRTFValue(const char* key1, const char* key2, double* value);

// 1 when the value was stored or was already equal; 0 when the pair is new and the table
// already holds 2500 pairs (nothing changes), or when there is no table.
int setRTFValue(const char* key1, const char* key2, double value);

// Copies the 12-byte time of the last change into time and returns 0; returns non-zero and
// leaves time untouched when there is no table.
int getRTFTime(DATETIME* time);

// The version of this interface: 1.
int RTFVersion(void);

}
