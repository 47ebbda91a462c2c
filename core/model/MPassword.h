// MPassword: the workbook password.
//
// The password itself is never kept, written or read back in the clear: setPassword keeps a
// salted Argon2id verifier ("$argon2id$...", libsodium's crypto_pwhash_str) and wipes every
// copy of the text it made; checkPassword verifies a text against it in constant time.
//
// Record (workbook record 18): u16 word, then one string (u32 length counting the
// terminator, the bytes, the zero) holding the verifier, empty when there is no password:
// 00 00 01 00 00 00 00.  Older files hold the password as hexadecimal digits (two uppercase
// digits per byte); such a string is decoded once (an odd last digit dropped), made a
// verifier and wiped, so that those files keep their password.  A reader that knows only the
// hex form cannot open files written now.
//
// The model embeds one; the facade lends it to the front end, so it has a lock of its own.
#pragma once

#include <cstdint>
#include <mutex>

#include "base/MObject.h"

class MStream;

class MPassword : public MObject {
 public:
  MPassword();
  ~MPassword() override;
  MPassword(const MPassword&) = delete;
  MPassword& operator=(const MPassword&) = delete;

  // Sets the password (null or empty: none).  Only the verifier is kept.  Returns 1, or 0
  // when no verifier could be made (the password is then left as it was).
  int setPassword(const char* text);
  // 1 when a password is set and text is it; 0 otherwise (also for null).
  int checkPassword(const char* text) const;
  int hasPassword() const;
  // The front end's protection word; the model keeps and stores it only.
  int getWord() const;
  void setWord(int word);
  // Makes this password (verifier and word) the same as other's: a dialog keeps a copy to put
  // back when the user cancels.
  void copyFrom(const MPassword* other);

  void write(MStream* s) const;
  // Reads the record: a verifier, the empty string, or the older hex form (see above).  A
  // string that is none of these leaves the stream damaged and the password unset.
  void read(MStream* s);

  // Longest verifier stored (libsodium's crypto_pwhash_STRBYTES, terminator included).
  static int verifierCapacity();

 private:
  void clear();
  mutable std::mutex guard;
  uint16_t word;
  char* verifier;  // null: no password
};
