// The user profile: applications holding keys holding values (texts or bytes).
//
// Stored as one human-readable text file per user: $VORN_PROFILE when set, else
// $XDG_CONFIG_HOME/vorn/profile.ini, else ~/.config/vorn/profile.ini.  Every write is a
// read-modify-write of the whole file under an exclusive lock (flock on "<file>.lock"), so
// writers in other processes never lose each other's keys; the new file is written beside
// the old one, flushed to disk and renamed over it, so a crash leaves either the old or the
// new file whole.  Reads see every earlier write at once (the file is re-read when it
// changed).
//
// A text value is stored with its terminating NUL, as the texts are read back: the size of a
// text value is its length + 1.  A profile file that cannot be parsed is reported (last
// error PRFERR_CORRUPT, one line on standard error) and reads as empty; the first write
// after that keeps the damaged file as "<file>.corrupt-<time>" before writing a new one.  A
// profile file that exists but cannot be read is never replaced: writes fail with
// PRFERR_IO.
#pragma once

#include "pm/types.h"

typedef LHANDLE HINI;
typedef HINI* PHINI;

// Both name the user's profile: this system keeps no separate system-wide profile.
#define HINI_PROFILE ((HINI)0xFFFFFFFFu)
#define HINI_USERPROFILE ((HINI)0xFFFFFFFEu)

// Error codes of the last profile call on this thread (vornPrfGetLastError).
#define PRFERR_NONE 0
#define PRFERR_INVALID_PARAMETER 1  // null or unknown profile handle, null names
#define PRFERR_NOT_FOUND 2          // no such application or key
#define PRFERR_BUFFER_TOO_SMALL 3   // the value did not fit; the part that fits was copied
#define PRFERR_CORRUPT 4            // the file could not be parsed; it reads as empty
#define PRFERR_IO 5                 // the file or its folder could not be read or written

// In the queries, app and key must both be given (listing names is not offered).

// Size in bytes of the value of (app, key), text values including their NUL.  FALSE when
// it is missing.
BOOL PrfQueryProfileSize(HINI hini, PCSZ app, PCSZ key, PULONG size);

// Copies the value of (app, key) as a text into buffer (at most cchBufferMax bytes, always
// NUL-terminated when cchBufferMax > 0).  When the key is missing, copies defaultText
// instead (nothing when it is null).  Returns the number of bytes placed including the NUL;
// 0 when nothing was placed.
ULONG PrfQueryProfileString(HINI hini, PCSZ app, PCSZ key, PCSZ defaultText, PVOID buffer,
                            ULONG cchBufferMax);

// Copies the value of (app, key) into buffer; *size is the room on entry and the bytes
// copied on return.  TRUE when the whole value was copied; FALSE when it is missing or did
// not fit (then the part that fits was copied, PRFERR_BUFFER_TOO_SMALL).
BOOL PrfQueryProfileData(HINI hini, PCSZ app, PCSZ key, PVOID buffer, PULONG size);

// Writes text (with its NUL) under (app, key).  text null deletes the key; key null deletes
// the whole application (text is then ignored).
BOOL PrfWriteProfileString(HINI hini, PCSZ app, PCSZ key, PCSZ text);

// Writes size bytes under (app, key).  data null deletes the key; key null deletes the
// whole application.
BOOL PrfWriteProfileData(HINI hini, PCSZ app, PCSZ key, PVOID data, ULONG size);

// The PRFERR_* code of this thread's last profile call.
ULONG vornPrfGetLastError(void);

// The profile file in use (for messages and tests); copied into buffer, NUL-terminated.
// Returns its length, 0 when it does not fit or no path can be formed.
ULONG vornPrfQueryProfilePath(PSZ buffer, ULONG cchBufferMax);

// Test hook: called by a writer after the new file is complete on disk and before it
// replaces the old one (stage "rename"), so a test can stop the process there.
typedef void (*VornPrfWriteHook)(const char* stage);
void vornPrfSetWriteHook(VornPrfWriteHook hook);

// Developer check of the file format: reads text as a read of the profile file would and,
// when it reads as sound, writes it back as a write would, into a malloc block (*out, of
// *outLength bytes, freed by the caller).  FALSE (and *out null) when a read would call the
// text damaged.
BOOL vornPrfReformat(const char* text, ULONG length, PSZ* out, PULONG outLength);
