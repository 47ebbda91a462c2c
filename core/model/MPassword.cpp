/*
 * Turns password text into an Argon2id verifier string, checks later texts against it, and carries
 * it with a 16-bit word through a stream. New verifiers come from makeVerifier, whether the text
 * arrives by setPassword or by an older hex record in read. Slow hashing runs before the mutex is
 * taken, so the lock covers only short copies, swaps and the writing of the record.
 */
#include "model/MPassword.h"

#include <sodium.h>

#include <cstring>

#include "base/MMemory.h"
#include "base/MStream.h"

namespace {

// Sodium's own start-up, once per process; 0 or 1 when ready.
bool sodiumReady() {
  // The static local runs sodium_init once, even with several threads arriving together, and a
  // failure is remembered for the life of the process.
  static const int ready = sodium_init();
  return ready >= 0;
}

constexpr char kVerifierPrefix[] = "$argon2id$";

// The strict limit leaves room for the terminator, so checkPassword can copy an accepted verifier
// into its fixed buffer without cutting it.
bool isVerifier(const char* s, size_t n) {
  return n < crypto_pwhash_STRBYTES && std::strncmp(s, kVerifierPrefix, sizeof kVerifierPrefix - 1) == 0;
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

bool isHex(const char* s, size_t n) {
  for (size_t i = 0; i < n; ++i)
    if (hexDigit(s[i]) < 0) return false;
  return n > 0;
}

// A new verifier of the text, or null.  The text is hashed from where it lies; nothing is
// copied.
char* makeVerifier(const char* text, size_t n) {
  if (!sodiumReady()) return nullptr;
  char out[crypto_pwhash_STRBYTES];
  if (crypto_pwhash_str(out, text, n, crypto_pwhash_OPSLIMIT_INTERACTIVE, crypto_pwhash_MEMLIMIT_INTERACTIVE) != 0)
    return nullptr;
  return copyOfString(out);
}

void wipeAndFree(char* s) {
  if (s == nullptr) return;
  // sodium_memzero is used because a plain memset just before a free may be optimised away.
  sodium_memzero(s, std::strlen(s));
  MFree(s);
}

}  // namespace

MPassword::MPassword() : word(0), verifier(nullptr) {}

MPassword::~MPassword() { clear(); }

// Takes no lock itself: setPassword, copyFrom and read call it with guard held, and std::mutex
// cannot be locked twice by one thread.
void MPassword::clear() {
  if (verifier != nullptr) MFree(verifier);
  verifier = nullptr;
}

int MPassword::verifierCapacity() { return static_cast<int>(crypto_pwhash_STRBYTES); }

int MPassword::setPassword(const char* text) {
  char* made = nullptr;
  if (text != nullptr && *text != '\0') {
    made = makeVerifier(text, std::strlen(text));
    // Returns before the lock and clear(), so a failed hash leaves the old verifier in force.
    if (made == nullptr) return 0;
  }
  std::lock_guard<std::mutex> held(guard);
  clear();
  verifier = made;
  return 1;
}

int MPassword::checkPassword(const char* text) const {
  if (text == nullptr || !sodiumReady()) return 0;
  char stored[crypto_pwhash_STRBYTES];
  {
    std::lock_guard<std::mutex> held(guard);
    if (verifier == nullptr) return 0;
    std::strncpy(stored, verifier, sizeof stored - 1);
    stored[sizeof stored - 1] = '\0';
  }
  // Verified outside the lock: it takes a while, and the copy is the password as it was.
  return crypto_pwhash_str_verify(stored, text, std::strlen(text)) == 0 ? 1 : 0;
}

int MPassword::hasPassword() const {
  std::lock_guard<std::mutex> held(guard);
  return verifier != nullptr ? 1 : 0;
}

int MPassword::getWord() const {
  std::lock_guard<std::mutex> held(guard);
  return word;
}

void MPassword::setWord(int w) {
  std::lock_guard<std::mutex> held(guard);
  // Keeps the low 16 bits: setWord(-1) makes getWord return 65535.
  word = static_cast<uint16_t>(w);
}

void MPassword::copyFrom(const MPassword* other) {
  if (other == nullptr || other == this) return;
  char* copy = nullptr;
  uint16_t w;
  {
    // The two locks are held one after the other, never together, so two objects copied into each
    // other by two threads cannot deadlock.
    std::lock_guard<std::mutex> held(other->guard);
    copy = other->verifier != nullptr ? copyOfString(other->verifier) : nullptr;
    w = other->word;
  }
  std::lock_guard<std::mutex> held(guard);
  clear();
  verifier = copy;
  word = w;
}

void MPassword::write(MStream* s) const {
  std::lock_guard<std::mutex> held(guard);
  s->writeShort(word);
  s->writeString(verifier != nullptr ? verifier : "");
}

void MPassword::read(MStream* s) {
  uint16_t w = static_cast<uint16_t>(s->readUShort());
  char* stored = static_cast<char*>(s->readPtr());
  char* made = nullptr;
  bool damaged = false;
  size_t n = stored != nullptr ? std::strlen(stored) : 0;
  if (n == 0) {
    // No password (also a stored null string).
  } else if (isVerifier(stored, n)) {
    made = copyOfString(stored);
  } else if (isHex(stored, n)) {
    // The older form: two digits a byte, high digit first; an odd last digit is dropped and
    // a zero byte ends the text.
    size_t bytes = n / 2;
    char* text = static_cast<char*>(MMalloc(static_cast<int>(bytes + 1)));
    size_t k = 0;
    for (; k < bytes; ++k) {
      // isHex has vouched for each digit, so hexDigit cannot give -1 here; "414" gives 4 * 16 + 1
      // = 65, "A", and the last 4 is left over.
      int b = hexDigit(stored[2 * k]) * 16 + hexDigit(stored[2 * k + 1]);
      if (b == 0) break;
      text[k] = static_cast<char>(b);
    }
    text[k] = '\0';
    // With k at 0, from a single digit or a leading "00", the record counts as no password, not as
    // damage.
    if (k > 0) {
      made = makeVerifier(text, k);
      damaged = made == nullptr;
    }
    sodium_memzero(text, bytes + 1);
    MFree(text);
  } else {
    damaged = true;
  }
  // The string may be the password in hex, so it is wiped on every path; null is accepted.
  wipeAndFree(stored);
  if (damaged) s->setDamaged();
  std::lock_guard<std::mutex> held(guard);
  clear();
  verifier = made;
  word = w;
}
