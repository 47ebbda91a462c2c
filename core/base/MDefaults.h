// Settings in the user profile.  Text and number settings are read with a default, and a
// missing key gets its default written back on the first read; settings stored as data blocks
// are never written back.  The application name comes last in every call.
#pragma once

extern "C" {

// The application of the program's own settings (queryDefault).
#define VORN_PROFILE_APPLICATION "Vorn2"

// A new MMalloc text: the value of (application, key), or a copy of defaultText when the key
// is missing (which is then written) or cannot be read whole (nothing is written).
char* getDefault(const char* key, const char* defaultText, const char* application);
// Writes text under (application, key).
void setDefault(const char* key, const char* text, const char* application);

// getDefault with the default formatted by "%d", converted back as a decimal number.
int getIntDefault(const char* key, int defaultValue, const char* application);
// setDefault with the value formatted by "%d".
void setIntDefault(const char* key, int value, const char* application);

// A new MMalloc buffer with the bytes of (application, key); *length gets their count, 0 when
// the key is missing (a 50-byte buffer then) or cannot be read whole.  Never writes.
void* getDefaultData(const char* key, int* length, const char* application);
// Writes length bytes under (application, key).
void setDefaultData(const char* key, const void* data, int length, const char* application);

// The text of key in the application "Vorn2" as a new MMalloc text; null when the key is
// missing (nothing is written).
char* queryDefault(const char* key);

}  // extern "C"
