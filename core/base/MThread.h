// Threads, the spin word, and the caller's identity.
//
// Every lock of the core library is a spin word: a 32-bit word, 0 free and 1 held, taken by
// atomically exchanging 1 into it and giving up the processor for 1 ms between attempts.  A
// spin word has no owner and no queue; it guards a few instructions and is never held across
// a wait or a call into another component.  Threads are started through the platform layer
// with a 256 KB stack and carry small thread numbers (1 = the process's first thread).
#pragma once

#include <cstdint>

// A spin word embedded in the structure it guards.  Zero-initialised means free.
typedef uint32_t MSpinWord;

extern "C" {

// Gives up the processor for 1 ms.
void releaseThread(void);

// Sleeps for the given number of milliseconds.
void USleep(uint32_t milliseconds);

// Starts a thread running fn(arg) with a 262,144-byte stack; returns its thread number, or -1
// when no thread could be started.  The starter does not join it.
int forkThread(void (*fn)(void*), void* arg);

// Process id of the caller.
int getMyPID(void);

// Thread number of the caller; 1 is the process's first thread.
int getMyThreadNum(void);

}  // extern "C"

// One attempt: 1 when the word was free and is now held, else 0.
inline int tryTakeSpinWord(MSpinWord* word) {
  return __atomic_exchange_n(word, 1u, __ATOMIC_ACQUIRE) == 0 ? 1 : 0;
}

// Takes the spin word.  A holder keeps it for a few instructions only, so a short busy wait
// (a few hundred nanoseconds) usually sees it free again; after that the waiter sleeps 1 ms
// between attempts so that it stays off the processor.
inline void takeSpinWord(MSpinWord* word) {
  if (tryTakeSpinWord(word)) return;
  for (;;) {
    for (int i = 0; i < 128; ++i) {
      if (__atomic_load_n(word, __ATOMIC_RELAXED) == 0 && tryTakeSpinWord(word)) return;
#if defined(__x86_64__) || defined(__i386__)
      __builtin_ia32_pause();
#endif
    }
    releaseThread();
    if (tryTakeSpinWord(word)) return;
  }
}

inline void releaseSpinWord(MSpinWord* word) { __atomic_store_n(word, 0u, __ATOMIC_RELEASE); }

// A spin word held for a scope, so that every way out of the scope (an early return among
// them) gives it back.  release() gives it back before the scope ends, for code that must
// call out after its last guarded instruction.
class MSpinHeld {
 public:
  explicit MSpinHeld(MSpinWord* word) : word_(word) { takeSpinWord(word_); }
  ~MSpinHeld() { release(); }
  void release() {
    if (word_ == nullptr) return;
    releaseSpinWord(word_);
    word_ = nullptr;
  }
  MSpinHeld(const MSpinHeld&) = delete;
  MSpinHeld& operator=(const MSpinHeld&) = delete;

 private:
  MSpinWord* word_;
};
